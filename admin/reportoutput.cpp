#include "reportoutput.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include "adminstyle.h"
#include "reportprinter.h"

namespace {
ReportOutput::PrinterSetup printerSetup;
QString savePath;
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
    if (dialog.exec() == QDialog::Accepted) {
        ReportPrinter report(&printer);
        write(report);
        report.print();
    }
    dialog.close();
}

QString ReportOutput::saveFileName(QWidget *parent, const QString &title, const QString &proposed)
{
    if (!savePath.isEmpty())
        return savePath;
    return QFileDialog::getSaveFileName(parent, title, proposed);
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
