#pragma once

#include <functional>

#include <QString>

class QWidget;

// Printing and file choice of the log viewers. Tests can take the printed
// HTML and give the file name instead of the dialogs.
class ReportOutput
{
public:
    using PrintSink = std::function<void(const QString &documentName, const QString &html)>;

    // Shows the print dialog and prints the HTML when it is accepted.
    static void print(QWidget *parent, const QString &documentName, const QString &html);
    // Asks for a file to save to; empty when cancelled.
    static QString saveFileName(QWidget *parent, const QString &title, const QString &proposed);

    // Tells that the export file did not open: a warning box, or an
    // information box, with one button.
    static void showOpenFailure(QWidget *parent, bool warning, const QString &title, const QString &text,
                                const QString &buttonText);

    static void setPrintSink(PrintSink sink);
    // A non-empty path is answered instead of showing the save dialog.
    static void setSavePath(const QString &fileName);
};
