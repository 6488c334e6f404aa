/*
 * Shows one device's yearly event file as date and event text, for the current year or one of the
 * nine before it. A 5-second timer reloads through the year combo's slot, which does nothing while
 * m_reloadGuard is false. The guard is cleared while the combos are filled or the device changes,
 * and while printing, saving or clearing. eventCell turns codes into texts and is also the caption
 * maker for the report's tall-row search.
 */
#include "eventlogform.h"

#include <QDate>
#include <QMessageBox>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include "api.h"
#include "inital.h"
#include "logview.h"
#include "reportoutput.h"
#include "reportprinter.h"
#include "tablewidget.h"
#include "ui_eventlogform.h"

namespace {

// A code beyond the table shows its last text.
QString eventCell(int code)
{
    // Example: with twelve texts, code 12 or 20 shows the twelfth; an empty table gives an empty
    // text.
    if (code >= event_log.size())
        return event_log.isEmpty() ? QString() : event_log.last();
    return eventText(code);
}

TableWidget::Row eventRow(const QSqlQuery &query)
{
    // Column 0 of the file is the time and column 1 the event code.
    return TableWidget::Row { query.value(0).toString(), eventCell(query.value(1).toInt()) };
}

// Events whose date may not fit its column of the report.
QString tallWhere(const ReportPrinter::RowFit &fit)
{
    return LogView::mayNotFit({ LogView::textFits(QStringLiteral("time"), 0, fit) });
}

// The event's code, null where its text fits.
QStringList tallCodes(const ReportPrinter::RowFit &fit)
{
    // Column 1 is the event code; codeOrNull gets the number of event texts and eventCell.
    return { LogView::codeOrNull(QStringLiteral("event"), 1, int(event_log.size()), eventCell, fit) };
}

TableWidget::Row codeRow(const QSqlQuery &query)
{
    const QVariant code = query.value(0);
    // The code is the query's first column, the only one tallCodes gives; it goes in the event
    // cell, and the time cell stays empty.
    return TableWidget::Row { QString(), code.isNull() ? QString() : eventCell(code.toInt()) };
}

int thisYear()
{
    // The year as a number, used both to fill the combo and to turn a combo index back into a
    // year.
    return QDate::currentDate().toString(QStringLiteral("yyyy")).toInt();
}

} // namespace

EventLogForm::EventLogForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::EventLogForm)
{
    m_reloadGuard = false;
    ui->setupUi(this);
    m_table = new TableWidget(this);
    ui->verticalLayout->addWidget(m_table);
    setupContentsInfo();
    if (Globa.auto_level != 0)
        ui->Event_Clean->setEnabled(true);

    m_timer = new QTimer(this);
    m_timer->start(5000);
    connect(m_timer, &QTimer::timeout, this, &EventLogForm::RefreshEventLogInfo);

    // The guard is still false here, so index changes caused by filling the combo load nothing;
    // the single load follows once the guard is set.
    ui->comboBox->clear();
    const int year = thisYear();
    for (int i = 0; i < 10; ++i)
        ui->comboBox->addItem(QString::number(year - i), year - i);
    m_reloadGuard = true;
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());

    // It only shows the name: read-only keeps its text as dark as any other.
    ui->lineEdit_name->setReadOnly(true);
    m_deviceIp = Globa.select_dev_ip;
    LogView::styleList(ui->comboBox_ip);
    LogView::fillDeviceIps(ui->comboBox_ip, Globa.select_dev_index);
    ui->lineEdit_name->setText(Globa.select_dev_name);
    ui->Event_Clean->setFocusPolicy(Qt::NoFocus);
    ui->Event_Print->setFocusPolicy(Qt::NoFocus);
    ui->Event_Save->setFocusPolicy(Qt::NoFocus);
}

EventLogForm::~EventLogForm()
{
    delete ui;
}

void EventLogForm::setupContentsInfo()
{
    m_table->set_title({ tr("Date/Time"), tr("Event") });
}

void EventLogForm::on_comboBox_ip_currentIndexChanged(int index)
{
    // The guard keeps year-combo signals from loading while the device is switched; the view then
    // reloads once for the new device.
    m_reloadGuard = false;
    LogView::selectDevice(index, m_deviceIp, ui->lineEdit_name);
    m_reloadGuard = true;
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());
}

void EventLogForm::on_comboBox_currentIndexChanged(int index)
{
    if (!m_reloadGuard)
        return;
    // Index 0 is the current year and index 2 is two years earlier; the year is computed from the
    // index, not read from the item.
    const QString year = QString::number(thisYear() - index);
    // The path is log_dir, then log, the device IP and the year, ending in .db.
    m_filePath = QStringLiteral("%1/log%2%3.db").arg(path.log_dir, m_deviceIp, year);
    show_event_view();
}

void EventLogForm::RefreshEventLogInfo()
{
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());
}

// Reads only what the file gained since the last load; a missing file shows no rows.
void EventLogForm::show_event_view()
{
    m_index.update(m_filePath);
    LogView::showRows(m_table, m_index, eventRow, ui->Event_Print, ui->Event_Save);
}

void EventLogForm::on_Event_Clean_clicked()
{
    m_reloadGuard = false;
    if (QMessageBox::warning(nullptr, tr("warning"), tr("Delete Records?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        delete_device_log(m_deviceIp);
    m_reloadGuard = true;
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());
}

void EventLogForm::on_Event_Print_clicked()
{
    // The timer keeps running here; with the guard false its reload returns at once, so m_index
    // stays as the report reads it.
    m_reloadGuard = false;
    printReport();
    m_reloadGuard = true;
}

// The rows are read from the file a batch at a time.
void EventLogForm::printReport()
{
    ReportOutput::print(
        this, QStringLiteral("EventLog_%1").arg(ui->comboBox->currentText()), QPageLayout::Portrait,
        [this](ReportPrinter &report) {
            LogView::printHead(report, { tr("Device Ip"), tr("Device Name"), tr("Date") },
                               { m_deviceIp, ui->lineEdit_name->text(), ui->comboBox->currentText() });
            // Widths: 30 for the date and 70 for the event text.
            report.setColumns({ tr("Date/Time"), tr("Event") }, { 30, 70 });
            report.setOneLineColumns({ 0 });
            report.setRows(m_index.size(), [this](qsizetype first, qsizetype count, bool *busy) {
                return LogView::heldRead(m_index, first, count, eventRow, busy);
            });
            report.setTallRows(LogView::tallRows(m_index, eventRow, tallWhere, tallCodes, codeRow));
        });
}

void EventLogForm::on_Event_Save_clicked()
{
    m_reloadGuard = false;
    const QString fileName = ReportOutput::saveFileName(
        this, tr("Save As"),
        QStringLiteral("EventLog%1_%2.txt").arg(m_deviceIp, ui->comboBox->currentText()));
    if (!fileName.isEmpty()) {
        const QString device = tr("Device Ip") + QLatin1Char(':') + m_deviceIp + QLatin1Char(',')
            + tr("Device Name") + QLatin1Char(':') + ui->lineEdit_name->text() + QLatin1Char(',') + tr("Year")
            + QLatin1Char(':') + ui->comboBox->currentText();
        // The header uses label:value fields; each row writes its date and event text separated by
        // a comma.
        ReportOutput::saveText(
            this, fileName, { device, tr("Date/Time") + QLatin1Char(',') + tr("Event") }, m_index.size(),
            [this](qsizetype first, qsizetype count, bool *busy) {
                return LogView::heldRead(m_index, first, count, eventRow, busy);
            },
            [](const ReportProgress::Row &row) { return row.value(0) + QLatin1Char(',') + row.value(1); },
            false);
    }
    m_reloadGuard = true;
}
