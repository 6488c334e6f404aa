/*
 * Edits a 64-bit event mask through a checkable list. Row 0 is EVENT_COMM_LOST, and rows 1 to 31
 * are bits 0 to kLastOfferedBit. The labels come from event_log, copied under data_lock. Apply
 * writes each row's check state back into its bit; every other bit of m_mask keeps the value given
 * to InitEventLog.
 */
#include "emaileventselectdialog.h"

#include <QListWidgetItem>
#include <QReadLocker>

#include "inital.h"
#include "ui_emaileventselectdialog.h"

namespace {

constexpr int kLastOfferedBit = 30;

bool bitSet(quint64 mask, int bit)
{
    // bit must be 0 to 63, or the shift is undefined.
    return (mask >> bit) & 1U;
}

quint64 withBit(quint64 mask, int bit, bool on)
{
    const quint64 m = quint64(1) << bit;
    return on ? (mask | m) : (mask & ~m);
}

} // namespace

EmailEventSelectDialog::EmailEventSelectDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_EmailEventSelectDialog)
{
    ui->setupUi(this);
    QReadLocker locker(&data_lock);
    m_eventTexts = event_log;
}

EmailEventSelectDialog::~EmailEventSelectDialog()
{
    delete ui;
}

void EmailEventSelectDialog::InitEventLog(quint64 mask)
{
    m_mask = mask;
    ui->listWidget->clear();
    auto addRow = [this](int code) {
        auto *item = new QListWidgetItem(m_eventTexts.value(code), ui->listWidget);
        // Each row starts checked exactly when its bit is set in the mask that was passed in.
        item->setData(Qt::CheckStateRole, bitSet(m_mask, code) ? Qt::Checked : Qt::Unchecked);
    };
    addRow(EVENT_COMM_LOST);
    for (int i = 0; i <= kLastOfferedBit; ++i)
        addRow(i);
}

void EmailEventSelectDialog::on_bt_apply_clicked()
{
    const int rows = ui->listWidget->count();
    // An empty list would make item(0) null, so row 0 is read only when there are rows.
    if (rows > 0)
        m_mask = withBit(m_mask, EVENT_COMM_LOST, ui->listWidget->item(0)->checkState() == Qt::Checked);
    // Row i+1 holds bit i; for example, row 5 sets or clears bit 4. The bound also stops at bit 30
    // if the list has more rows.
    for (int i = 0; i < rows - 1 && i <= kLastOfferedBit; ++i)
        m_mask = withBit(m_mask, i, ui->listWidget->item(i + 1)->checkState() == Qt::Checked);
    accept();
}

void EmailEventSelectDialog::on_bt_selectall_clicked()
{
    setAllRows(Qt::Checked);
}

void EmailEventSelectDialog::on_bt_remove_clicked()
{
    setAllRows(Qt::Unchecked);
}

// Select all and Remove only change the check marks; m_mask changes only on Apply.
void EmailEventSelectDialog::setAllRows(Qt::CheckState state)
{
    for (int i = 0; i < ui->listWidget->count(); ++i)
        ui->listWidget->item(i)->setCheckState(state);
}
