#pragma once

#include <functional>

#include <QCoreApplication>
#include <QPageLayout>
#include <QString>
#include <QStringList>

#include "reportprogress.h"

class QPrinter;
class QWidget;
class ReportPrinter;

// Printing, exporting and file choice of the log viewers. Both run under a progress dialog with
// Cancel and say when rows of the report could not be read. Tests can set up the printer (a PDF
// file, say) and give the file name instead of the save dialog.
class ReportOutput
{
    Q_DECLARE_TR_FUNCTIONS(ReportOutput)
public:
    // Gives the report its head, columns and rows.
    using ReportWriter = std::function<void(ReportPrinter &)>;
    using PrinterSetup = std::function<void(QPrinter &)>;
    using LineMaker = std::function<QString(const ReportProgress::Row &)>;

    // Shows the print dialog, a modal window of its own over the parent, with the orientation
    // proposed, and prints the pages, copies and order chosen when it is accepted. A print to a file
    // goes to a temporary beside it that replaces it only when finished; a target that is no regular
    // file (a pipe, a socket, a device, a folder) is refused with a box, never opened.
    static void print(QWidget *parent, const QString &documentName, QPageLayout::Orientation orientation,
                      const ReportWriter &write);
    // Asks for a file to save to; empty when cancelled.
    static QString saveFileName(QWidget *parent, const QString &title, const QString &proposed);
    // Writes the head lines, then a line for every row, to the file in the system encoding; a file
    // already there is replaced only by a finished export whose every byte was written and synced.
    // A failure is told by a warning box or an information box and keeps the old file.
    static void saveText(QWidget *parent, const QString &fileName, const QStringList &head, qsizetype rows,
                         const ReportProgress::RowReader &reader, const LineMaker &line, bool warning);

    // Tells that the export file did not open: a warning box, or an
    // information box, with one button.
    static void showOpenFailure(QWidget *parent, bool warning, const QString &title, const QString &text,
                                const QString &buttonText);

    // Applied to the printer before the print dialog shows it.
    static void setPrinterSetup(PrinterSetup setup);
    // A non-empty path is answered instead of showing the save dialog.
    static void setSavePath(const QString &fileName);

private:
    static void sayMissing(QWidget *parent, const QString &title, const ReportProgress &progress,
                           qsizetype rows);
};
