/*
 * Shows the SMS log, a database file in the data directory, in a paged table that is reloaded
 * every 5 seconds. m_index is updated from the file, and showRows hands it to LogView with
 * makeRow, which turns each query row into five cells. Print and save copy the index when they
 * start and read its rows in batches through ReportOutput, using the same makeRow. Clear asks
 * first, then drops the sms table and creates it again within one transaction.
 */
#include "smseventdialog.h"

#include <algorithm>
#include <climits>

#include <QDate>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTimer>
#include <QVariant>

#include "inital.h"
#include "logview.h"
#include "reportoutput.h"
#include "reportprinter.h"
#include "sqlconnectionguard.h"
#include "tablewidget.h"
#include "ui_smseventdialog.h"

// The loaded row count, capped to the int range and set on each showRows.
int rowCount = 0;

namespace {

constexpr int kColumns = 5;

QString smsLogFile()
{
    return QStringLiteral("%1/sms_log.db").arg(path.data_dir);
}

QString eventCell(int code)
{
    // Codes past the end of event_log show its last entry, or an empty text when the list is
    // empty.
    if (code >= event_log.size())
        return event_log.isEmpty() ? QString() : event_log.last();
    return eventText(code);
}

} // namespace

SMSEventDialog::SMSEventDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SMSEventDialog)
{
    ui->setupUi(this);
    m_table = new TableWidget(this);
    ui->verticalLayout_2->addWidget(m_table);
    setupContentsInfo();
    ui->bt_print->setEnabled(false);
    ui->bt_save->setEnabled(false);

    m_timer = new QTimer(this);
    // The first load runs directly below, before the timeout is connected. RefreshSMSTimer stops
    // and restarts this timer.
    m_timer->start(5000);
    RefreshSMSTimer();
    connect(m_timer, &QTimer::timeout, this, &SMSEventDialog::RefreshSMSTimer);
    if (Globa.auto_level == 0)
        ui->bt_clear->setEnabled(false);
}

SMSEventDialog::~SMSEventDialog()
{
    delete ui;
}

QStringList SMSEventDialog::titles() const
{
    return { tr("Date/Time"), tr("IP"), tr("Phone"), tr("Event Description"), tr("Status") };
}

void SMSEventDialog::setupContentsInfo()
{
    // The captions' positions are the flag values: 0 gives the first and 1 the second. Any other
    // flag gives an empty cell in makeRow.
    m_statusCaptions << tr("Faild") << tr("Success");
    const QStringList heads = titles();
    m_table->set_title(heads);
    m_table->set_record_page(20);
    // Wide enough for its title and, in the first column, a whole date and time.
    QTableWidget *table = m_table->table();
    // Preset widths of the first four columns; Status keeps the table's own width. Each width is
    // raised to its title's width, and the first column also to a sample date and time.
    const int widths[kColumns - 1] = { 150, 100, 100, 280 };
    for (int c = 0; c + 1 < kColumns; ++c) {
        int width = std::max(widths[c], LogView::titleWidth(table->horizontalHeader(), heads.at(c)));
        if (c == 0)
            width = std::max(width, LogView::cellWidth(table, LogView::timeSample()));
        m_table->set_columnWidth(c, width);
    }
}

TableWidget::Row SMSEventDialog::makeRow(const QSqlQuery &query) const
{
    // The query's fifth value is the status flag, and its fourth is the event code.
    const int flag = query.value(4).toInt();
    return { query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
             eventCell(query.value(3).toInt()),
             flag >= 0 && flag < m_statusCaptions.size() ? m_statusCaptions.at(flag) : QString() };
}

// Reads only what the log gained since the last load; the page shown is read from the file, and its
// cells change only where their texts did.
void SMSEventDialog::RefreshSMSTimer()
{
    // The timer is stopped during the reload so that the next 5 seconds count from the end of this
    // refresh.
    m_timer->stop();
    m_index.update(smsLogFile());
    showRows();
    m_timer->start(5000);
}

void SMSEventDialog::showRows()
{
    rowCount = int(std::min<qsizetype>(m_index.size(), INT_MAX));
    LogView::showRows(
        m_table, m_index, [this](const QSqlQuery &query) { return makeRow(query); }, ui->bt_print,
        ui->bt_save);
}

void SMSEventDialog::on_bt_save_clicked()
{
    const QString fileName = ReportOutput::saveFileName(
        this, tr("Save As"),
        QStringLiteral("SMSLog_%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    if (fileName.isEmpty())
        return;
    // The rows loaded when the export starts: the reload goes on meanwhile.
    const LogFileIndex rows = m_index;
    const auto make = [this](const QSqlQuery &query) { return makeRow(query); };
    ReportOutput::saveText(
        this, fileName, { titles().join(QLatin1Char(',')) }, rows.size(),
        [&rows, &make](qsizetype first, qsizetype count, bool *busy) {
            return rows.read(first, count, make, busy);
        },
        [](const ReportProgress::Row &row) { return row.join(QLatin1Char(',')); }, false);
}

void SMSEventDialog::on_bt_print_clicked()
{
    printReport();
}

void SMSEventDialog::printReport()
{
    // The print reads this copy, so reloads during the job do not change the rows it counts.
    const LogFileIndex rows = m_index;
    const auto make = [this](const QSqlQuery &query) { return makeRow(query); };
    ReportOutput::print(
        this, QStringLiteral("SMSLog_%1").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))),
        QPageLayout::Portrait, [this, &rows, &make](ReportPrinter &report) {
            // Widths add up to 100 percent; the date and time column is never broken over lines.
            report.setColumns(titles(), { 20, 15, 15, 45, 5 });
            report.setOneLineColumns({ 0 });
            report.setRows(rows.size(), [&rows, &make](qsizetype first, qsizetype count, bool *busy) {
                return rows.read(first, count, make, busy);
            });
        });
}

void SMSEventDialog::on_bt_clear_clicked()
{
    // No is the default button; anything but Yes leaves the log alone.
    if (QMessageBox::warning(nullptr, tr("warning"), tr("Delete Records?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    const QString fileName = smsLogFile();
    if (QFileInfo::exists(fileName)) {
        SqlConnectionGuard guard(QStringLiteral("delete_sms"), fileName);
        if (guard.open()) {
            // The create runs also when the drop fails, so that a log without its table gets one
            // again; in one transaction, so that the log never loses its table.
            QSqlDatabase &db = guard.database();
            db.transaction();
            QSqlQuery query(db);
            query.exec(QStringLiteral("drop table sms"));
            const bool ok = query.exec(QStringLiteral("create table if not exists sms(time varchar,ip "
                                                      "varchar,user varchar,event INTEGER,flag INTEGER)"));
            query.finish();
            // The drop's result is not checked. A failed create or commit rolls back, which
            // restores the table.
            if (!ok || !db.commit())
                db.rollback();
        }
    } else {
        m_index.clear();
        showRows();
    }
}
