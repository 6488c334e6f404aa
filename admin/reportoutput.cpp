#include "reportoutput.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

#include "adminstyle.h"

namespace {
ReportOutput::PrintSink printSink;
QString savePath;
}

void ReportOutput::print(QWidget *parent, const QString &documentName, const QString &html)
{
    if (printSink) {
        printSink(documentName, html);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(documentName);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowFlags(Qt::WindowCloseButtonHint);
    dialog.setStyleSheet(AdminStyle::background());
    if (dialog.exec() == QDialog::Accepted) {
        QTextDocument document;
        document.setHtml(html);
        document.print(&printer);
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

void ReportOutput::setPrintSink(PrintSink sink)
{
    printSink = std::move(sink);
}

void ReportOutput::setSavePath(const QString &fileName)
{
    savePath = fileName;
}
