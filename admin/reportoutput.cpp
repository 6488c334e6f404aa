#include "reportoutput.h"

#include <algorithm>
#include <cstdio>

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPageRanges>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QStringConverter>
#include <QTextStream>

#include "adminstyle.h"
#include "reportprinter.h"

namespace {
ReportOutput::PrinterSetup printerSetup;
QString savePath;
constexpr qsizetype kBatchRows = 1000;
} // namespace

void ReportOutput::print(QWidget *parent, const QString &documentName, QPageLayout::Orientation orientation,
                         const ReportWriter &write)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(documentName);
    printer.setPageOrientation(orientation);
    if (printerSetup)
        printerSetup(printer);
    QPrintDialog dialog(&printer, parent);
    // Ranges, copies and their order are printed as chosen; a selection or a current page has no
    // meaning for a log.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange
                      | QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintShowPageSize);
    // A dialog window with only a close button; without the window type it would be a child widget
    // inside the viewer.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setStyleSheet(AdminStyle::background());
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialog.close();
    if (!accepted)
        return;

    ReportPrinter report(&printer);
    write(report);
    ReportProgress progress(parent, tr("Print"));
    switch (report.print(&progress)) {
    case ReportPrinter::Outcome::Printed:
        sayMissing(parent, tr("Print"), progress, report.rowCount());
        break;
    case ReportPrinter::Outcome::Cancelled:
        // What was cut short is no report: a file printed to is not left half written.
        if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
            QFile::remove(printer.outputFileName());
        break;
    case ReportPrinter::Outcome::PastTheEnd: {
        const QPageRanges ranges = printer.pageRanges();
        QMessageBox box(QMessageBox::Information, tr("Print"),
                        tr("The report has %1 pages: pages %2 to %3 are past its end. Nothing was printed.")
                            .arg(report.pageCount())
                            .arg(ranges.firstPage())
                            .arg(ranges.lastPage()),
                        QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("pastTheEnd"));
        box.exec();
        break;
    }
    case ReportPrinter::Outcome::Failed:
        std::fprintf(stderr, "%s: the printer did not take the report\n", qPrintable(documentName));
        break;
    }
}

QString ReportOutput::saveFileName(QWidget *parent, const QString &title, const QString &proposed)
{
    if (!savePath.isEmpty())
        return savePath;
    return QFileDialog::getSaveFileName(parent, title, proposed);
}

void ReportOutput::saveText(QWidget *parent, const QString &fileName, const QStringList &head, qsizetype rows,
                            const ReportProgress::RowReader &reader, const LineMaker &line, bool warning)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        showOpenFailure(parent, warning, tr("file open failed"), file.errorString(), tr("OK"));
        return;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::System);
    for (const QString &text : head)
        out << text << "\n";
    ReportProgress progress(parent, tr("Save As"));
    qsizetype next = 0;
    const bool done = progress.run([&]() {
        while (next < rows) {
            ReportProgress::Rows batch;
            const qsizetype count = std::min(kBatchRows, rows - next);
            const ReportProgress::Read read = progress.read(reader, next, count, &batch);
            if (read == ReportProgress::Read::Wait)
                return false;
            for (const ReportProgress::Row &row : std::as_const(batch))
                out << line(row) << "\n";
            next += count;
            progress.show(tr("Saving row %1 of %2"), next, rows);
            if (progress.sliceOver())
                return next >= rows;
        }
        return true;
    });
    out.flush();
    if (!done) {
        file.cancelWriting();
        return;
    }
    if (!file.commit()) {
        showOpenFailure(parent, warning, tr("file open failed"), file.errorString(), tr("OK"));
        return;
    }
    sayMissing(parent, tr("Save As"), progress, rows);
}

void ReportOutput::sayMissing(QWidget *parent, const QString &title, const ReportProgress &progress,
                              qsizetype rows)
{
    if (progress.missing().isEmpty())
        return;
    const QString text
        = tr("The report is incomplete: another program held the file, and rows %1 of %2 could not be read.")
              .arg(progress.missingText())
              .arg(rows);
    std::fprintf(stderr, "%s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("reportIncomplete"));
    box.exec();
}

void ReportOutput::showOpenFailure(QWidget *parent, bool warning, const QString &title, const QString &text,
                                   const QString &buttonText)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                    QMessageBox::NoButton, parent);
    box.addButton(buttonText, QMessageBox::AcceptRole);
    box.exec();
}

void ReportOutput::setPrinterSetup(PrinterSetup setup)
{
    printerSetup = std::move(setup);
}

void ReportOutput::setSavePath(const QString &fileName)
{
    savePath = fileName;
}
