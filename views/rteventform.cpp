/*
 * Shows the device's alarm and status conditions as Yes or No in a three-column table. InitRTEvent
 * builds the layout and takes the event names from event_log. Show_RTEvent_View unpacks the
 * selected device's status_bits into stateList, one entry per bit, and maps each row to a bit
 * through kRowCodes. RefreshRTEventInfo chooses between the two by select_dev_lost, and does
 * nothing for values other than 0 or 1.
 */
#include "rteventform.h"

#include <QHeaderView>
#include <QReadLocker>

#include "infotable.h"
#include "inital.h"
#include "ui_rteventform.h"

namespace {

constexpr int kRows = 33;

// Event code of rows 1 to 32, grouped by UPS, battery, input/output and other.
constexpr int kRowCodes[32] = { 0,  5, 15, 18, 22, 14, 20, 21, 1,  2,  26, 27, 3,  4,  28, 6,
                                29, 7, 8,  30, 23, 9,  10, 16, 17, 19, 24, 25, 13, 31, 12, 11 };

} // namespace

RTEventForm::RTEventForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RTEventForm)
{
    ui->setupUi(this);
    // Index 0 is "Yes" and index 1 is "No", matching the state values that Show_RTEvent_View
    // builds.
    stateTexts << tr("Yes") << tr("No");
    InitRTEvent();
}

RTEventForm::~RTEventForm()
{
    delete ui;
}

int RTEventForm::rowEventCode(int row)
{
    return (row >= 1 && row <= 32) ? kRowCodes[row - 1] : -1;
}

void RTEventForm::InitRTEventFormInfo()
{
    RefreshRTEventInfo();
}

void RTEventForm::RefreshRTEventInfo()
{
    if (Globa.select_dev_lost == 1)
        InitRTEvent();
    else if (Globa.select_dev_lost == 0)
        Show_RTEvent_View();
}

void RTEventForm::InitRTEvent()
{
    QTableWidget *t = ui->tableWidget;
    t->setRowCount(kRows);
    t->setColumnCount(3);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setVisible(false);
    t->setColumnWidth(0, 200);
    t->setColumnWidth(1, 450);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);

    InfoTable::setupGroups(t, tr("Event Info"), kRows,
                           { { 1, 8, tr("UPS Info") },
                             { 9, 7, tr("Battery Info") },
                             { 16, 5, tr("Input/output Info") },
                             { 21, 12, tr("Other Info") } });

    QStringList texts;
    {
        QReadLocker locker(&data_lock);
        texts = event_log;
    }
    // Row r names event_log[kRowCodes[r - 1]]; a code past the end of the log leaves the name
    // empty.
    for (int r = 1; r < kRows; ++r) {
        const int code = rowEventCode(r);
        t->setItem(r, 1, new QTableWidgetItem(code < texts.size() ? texts.at(code) : QString()));
    }
}

void RTEventForm::Show_RTEvent_View()
{
    // The bits are copied out under the lock, so the table is filled without holding it.
    unsigned char bits[UPS_STATUS_BYTES] = {};
    {
        QReadLocker locker(&data_lock);
        const int index = Globa.select_dev_index;
        if (index < 0 || index >= ups_list.size())
            return;
        const _UPS &ups = ups_list.at(index);
        for (int b = 0; b < UPS_STATUS_BYTES; ++b)
            bits[b] = ups.status_bits[b];
    }
    stateList.clear();
    for (int b = 0; b < UPS_STATUS_BYTES; ++b)
        for (int i = 0; i < 8; ++i)
            stateList.append((bits[b] >> i) & 1 ? 0 : 1);

    QTableWidget *t = ui->tableWidget;
    for (int r = 1; r < kRows; ++r) {
        const int code = rowEventCode(r);
        const int state = stateList.at(code);
        auto *item = new QTableWidgetItem(stateTexts.at(state));
        // Active conditions are drawn in red, except rows 27 and 28, which map to codes 24 and 25
        // and keep the default colour.
        if (state == 0 && r != 27 && r != 28)
            item->setForeground(QColor(233, 71, 71));
        t->setItem(r, 2, item);
    }
}
