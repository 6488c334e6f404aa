#include "smseventdialog.h"

#include <algorithm>
#include <optional>

#include <QDate>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTimer>
#include <QVariant>

#include "adminstyle.h"
#include "inital.h"
#include "logview.h"
#include "reportoutput.h"
#include "reportprinter.h"
#include "sqlconnectionguard.h"
#include "ui_smseventdialog.h"

int rowCount = 0;

namespace {

constexpr int kColumns = 5;

QString smsLogFile()
{
    return QStringLiteral("%1/sms_log.db").arg(path.data_dir);
}

QString eventCell(int code)
{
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
    QTableWidget *table = ui->tableWidget;
    table->setRowCount(10);
    table->setColumnCount(kColumns);
    table->setColumnWidth(0, 150);
    table->setColumnWidth(1, 100);
    table->setColumnWidth(2, 100);
    table->setColumnWidth(3, 280);
    QHeaderView *header = table->horizontalHeader();
    header->setStretchLastSection(true);
    LogView::fitHeaderHeight(header);
    header->setStyleSheet(AdminStyle::header());
    header->setSectionResizeMode(QHeaderView::Interactive);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);

    setupContentsInfo();
    ui->bt_print->setEnabled(false);
    ui->bt_save->setEnabled(false);

    m_timer = new QTimer(this);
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
    m_statusCaptions << tr("Faild") << tr("Success");
    QTableWidget *table = ui->tableWidget;
    const QStringList heads = titles();
    table->setHorizontalHeaderLabels(heads);
    // Wide enough for its title and, in the first column, a whole date and time.
    for (int c = 0; c + 1 < kColumns; ++c) {
        int width
            = std::max(table->columnWidth(c), LogView::titleWidth(table->horizontalHeader(), heads.at(c)));
        if (c == 0)
            width = std::max(width, LogView::cellWidth(table, LogView::timeSample()));
        table->setColumnWidth(c, width);
    }
}

void SMSEventDialog::addRow(const QSqlQuery &query)
{
    QTableWidget *table = ui->tableWidget;
    if (rowCount >= table->rowCount())
        table->insertRow(table->rowCount());
    const int flag = query.value(4).toInt();
    const QString cells[kColumns]
        = { query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            eventCell(query.value(3).toInt()),
            flag >= 0 && flag < m_statusCaptions.size() ? m_statusCaptions.at(flag) : QString() };
    for (int c = 0; c < kColumns; ++c)
        table->setItem(rowCount, c, new QTableWidgetItem(cells[c]));
    ++rowCount;
}

void SMSEventDialog::RefreshSMSTimer()
{
    m_timer->stop();
    const QString fileName = smsLogFile();
    std::optional<SqlConnectionGuard> guard;
    if (QFileInfo::exists(fileName)) {
        guard.emplace(QStringLiteral("sms_log_form"), fileName);
        if (!guard->open())
            guard.reset();
    }
    // An unchanged summary of the log means the rows on screen are still its
    // rows: they are read again only when it differs.
    QVariantList summary;
    if (guard) {
        QSqlQuery query(guard->database());
        if (query.exec(QStringLiteral("select count(*), max(rowid), max(time), min(time), total(event), "
                                      "total(flag) from sms"))
            && query.next())
            for (int c = 0; c < 6; ++c)
                summary << query.value(c);
    }
    if (summary != m_summary) {
        m_summary = summary;
        rowCount = 0;
        ui->tableWidget->clearContents();
        if (guard) {
            QSqlQuery query(guard->database());
            if (query.exec(QStringLiteral("select * from sms order by time desc")))
                while (query.next())
                    addRow(query);
        }
        fitColumns();
    }
    if (rowCount == 0) {
        ui->bt_save->setEnabled(false);
        ui->bt_print->setEnabled(false);
    } else if (Globa.auto_level != 0) {
        ui->bt_save->setEnabled(true);
        ui->bt_print->setEnabled(true);
    }
    m_timer->start(5000);
}

// Widens a column whose texts do not fit; the last one stretches to the edge.
void SMSEventDialog::fitColumns()
{
    QTableWidget *table = ui->tableWidget;
    for (int c = 0; c + 1 < kColumns; ++c) {
        int widest = 0;
        for (int r = 0; r < rowCount; ++r)
            widest = std::max(widest, LogView::cellWidth(table, cellText(r, c)));
        if (widest > table->columnWidth(c))
            table->setColumnWidth(c, widest);
    }
}

QString SMSEventDialog::cellText(int row, int column) const
{
    const QTableWidgetItem *item = ui->tableWidget->item(row, column);
    return item ? item->text() : QString();
}

// The rows on screen when the export or print starts: the reload goes on meanwhile.
ReportProgress::Rows SMSEventDialog::shownRows() const
{
    ReportProgress::Rows rows;
    rows.reserve(rowCount);
    for (int r = 0; r < rowCount; ++r) {
        ReportProgress::Row row;
        for (int c = 0; c < kColumns; ++c)
            row << cellText(r, c);
        rows << row;
    }
    return rows;
}

void SMSEventDialog::on_bt_save_clicked()
{
    const QString fileName = ReportOutput::saveFileName(
        this, tr("Save As"),
        QStringLiteral("SMSLog_%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    if (fileName.isEmpty())
        return;
    const ReportProgress::Rows rows = shownRows();
    ReportOutput::saveText(
        this, fileName, { titles().join(QLatin1Char(',')) }, rows.size(),
        [&rows](qsizetype first, qsizetype count, bool *) { return rows.mid(first, count); },
        [](const ReportProgress::Row &row) { return row.join(QLatin1Char(',')); }, false);
}

void SMSEventDialog::on_bt_print_clicked()
{
    printReport();
}

void SMSEventDialog::printReport()
{
    const ReportProgress::Rows rows = shownRows();
    ReportOutput::print(
        this, QStringLiteral("SMSLog_%1").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))),
        QPageLayout::Portrait, [this, &rows](ReportPrinter &report) {
            report.setColumns(titles(), { 20, 15, 15, 45, 5 });
            report.setOneLineColumns({ 0 });
            report.setRows(rows.size(), [&rows](qsizetype first, qsizetype count, bool *) {
                return rows.mid(first, count);
            });
        });
}

void SMSEventDialog::on_bt_clear_clicked()
{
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
            if (!ok || !db.commit())
                db.rollback();
        }
    } else {
        rowCount = 0;
        ui->tableWidget->clearContents();
    }
}
