#pragma once

#include <functional>

#include <QPageLayout>
#include <QString>

class QPrinter;
class QWidget;
class ReportPrinter;

// Printing and file choice of the log viewers. Tests can set up the printer (a PDF file, say) and
// give the file name instead of the save dialog.
class ReportOutput
{
public:
    // Gives the report its head, columns and rows.
    using ReportWriter = std::function<void(ReportPrinter &)>;
    using PrinterSetup = std::function<void(QPrinter &)>;

    // Shows the print dialog, a modal window of its own over the parent, with the orientation
    // proposed, and prints the pages, copies and order chosen when it is accepted.
    static void print(QWidget *parent, const QString &documentName, QPageLayout::Orientation orientation,
                      const ReportWriter &write);
    // Asks for a file to save to; empty when cancelled.
    static QString saveFileName(QWidget *parent, const QString &title, const QString &proposed);

    // Tells that the export file did not open: a warning box, or an
    // information box, with one button.
    static void showOpenFailure(QWidget *parent, bool warning, const QString &title, const QString &text,
                                const QString &buttonText);

    // Applied to the printer before the print dialog shows it.
    static void setPrinterSetup(PrinterSetup setup);
    // A non-empty path is answered instead of showing the save dialog.
    static void setSavePath(const QString &fileName);
};
