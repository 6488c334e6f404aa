/*
 * Shows the shared event log in a read-only table of time, address, name and event text. The
 * constructor builds the model and styled header, fills the table once, then a timer calls
 * RefreshlistTimer every 5000 ms. Each refresh copies real_log under its read lock and writes only
 * cells whose text differs, creating an item the first time a row and column are reached.
 */
#include "alarmmsgform.h"

#include <QHeaderView>
#include <QReadLocker>
#include <QStandardItemModel>
#include <QTimer>

#include "inital.h"
#include "ui_alarmmsgform.h"

alarmMsgForm::alarmMsgForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::alarmMsgForm)
{
    ui->setupUi(this);
    m_model = new QStandardItemModel(this);
    m_model->setHorizontalHeaderLabels({ tr("Time"), tr("IP"), tr("Name"), tr("Event") });
    ui->tableView->setModel(m_model);
    ui->tableView->setColumnWidth(0, 150);
    ui->tableView->setColumnWidth(1, 150);
    ui->tableView->setColumnWidth(2, 150);
    QHeaderView *header = ui->tableView->horizontalHeader();
    header->setStretchLastSection(true);
    header->setFixedHeight(20);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStyleSheet(
        QStringLiteral("QHeaderView::section "
                       "{background-color:rgb(70,163,255);color:rgb(255,255,255);padding-left: 4px;border: "
                       "1px solid #6c6c6c;font: 12pt;};"));
    ui->tableView->verticalHeader()->hide();
    ui->tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tableView->setSelectionMode(QAbstractItemView::NoSelection);
    ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Filled once before the timer starts, so the table is not empty for the first five seconds.
    RefreshlistTimer();
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("refreshTimer"));
    connect(m_timer, &QTimer::timeout, this, &alarmMsgForm::RefreshlistTimer);
    m_timer->start(5000);
}

alarmMsgForm::~alarmMsgForm()
{
    delete ui;
}

void alarmMsgForm::reject() { }

void alarmMsgForm::RefreshlistTimer()
{
    // The log is copied inside this block so the read lock is held only for the copy, not while
    // the model is updated.
    QList<_REAL_LOG> entries;
    {
        QReadLocker locker(&real_log_lock);
        entries = real_log;
    }
    for (int row = 0; row < entries.size(); ++row) {
        const _REAL_LOG &e = entries.at(row);
        const QString cells[4] = { e.time, e.ip, e.name, eventText(e.event) };
        for (int col = 0; col < 4; ++col) {
            QStandardItem *item = m_model->item(row, col);
            if (!item) {
                item = new QStandardItem;
                item->setEditable(false);
                m_model->setItem(row, col, item);
            }
            // Unchanged text is not set again, so an unchanged log leaves the model untouched on
            // each tick.
            if (item->text() != cells[col])
                item->setText(cells[col]);
        }
    }
}
