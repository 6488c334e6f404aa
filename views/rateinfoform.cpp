/*
 * Fills a two-column product table: column 0 holds captions and group headers, column 1 holds the
 * selected device's identity strings and rated values. InitRateData builds the 24 rows once, from
 * the constructor. RefreshRateInfo then acts on select_dev_lost. When it is 1, the reading rows
 * are zeroed. When it is 0, the selected entry of ups_list is copied under the read side of
 * data_lock and formatted through the Reading helpers. Any other select_dev_lost value leaves the
 * table untouched.
 */
#include "rateinfoform.h"

#include <QHeaderView>
#include <QReadLocker>

#include "inital.h"
#include "readingformat.h"
#include "ui_rateinfoform.h"

namespace {

// This row count must match the length of kRowCaption, which is indexed for every row.
constexpr int kRows = 24;
const QColor kHeaderColor(QStringLiteral("#46A3FF"));

// Caption index of rateDataArray per row; -1 for header and empty rows.
constexpr int kRowCaption[kRows]
    = { -1, 11, 10, 15, 13, 12, 14, 16, -1, 5, 4, 0, 1, 2, 3, 6, -1, 7, 8, 9, -1, -1, -1, -1 };
// Identity string of rows 1 to 7.
constexpr int kRowIdent[8] = { -1, 1, 0, 5, 3, 2, 4, 6 };

// Out-of-range indexes, including the -1 marker, give an empty caption instead of reading past the
// end of rateDataArray.
QString caption(int index)
{
    return index >= 0 && index < rateDataArray.size() ? rateDataArray.at(index) : QString();
}

} // namespace

RateInfoForm::RateInfoForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RateInfoForm)
{
    ui->setupUi(this);
    InitRateData();
}

RateInfoForm::~RateInfoForm()
{
    delete ui;
}

void RateInfoForm::InitRateData()
{
    // Header rows 0, 8 and 16 get a coloured caption, plus an empty coloured cell in column 1 so
    // the band covers both columns.
    QTableWidget *t = ui->tableWidget;
    t->setRowCount(kRows);
    t->setColumnCount(2);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setVisible(false);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);

    const struct
    {
        int row;
        const char *text;
    } headers[]
        = { { 0, QT_TR_NOOP("UPS Info") }, { 8, QT_TR_NOOP("Rate Info") }, { 16, QT_TR_NOOP("Other Info") } };
    for (const auto &h : headers) {
        auto *item = new QTableWidgetItem(tr(h.text));
        item->setBackground(kHeaderColor);
        item->setForeground(QColor(255, 255, 255, 255));
        item->setFont(QFont(QStringLiteral("Helvetica"), 10));
        t->setItem(h.row, 0, item);
        auto *empty = new QTableWidgetItem();
        empty->setBackground(QBrush(kHeaderColor, Qt::SolidPattern));
        t->setItem(h.row, 1, empty);
    }
    // Rows whose kRowCaption entry is -1 keep the header item set above or stay empty. For
    // example, row 1 takes rateDataArray[11] and row 11 takes rateDataArray[0].
    for (int r = 0; r < kRows; ++r)
        if (kRowCaption[r] >= 0)
            t->setItem(r, 0, new QTableWidgetItem(caption(kRowCaption[r])));
}

void RateInfoForm::setValue(int row, const QString &text)
{
    // Each call installs a new item, and the table deletes the item it replaces.
    ui->tableWidget->setItem(row, 1, new QTableWidgetItem(text));
}

void RateInfoForm::InitRateFormInfo()
{
    RefreshRateInfo();
}

void RateInfoForm::RefreshRateInfo()
{
    if (Globa.select_dev_lost == 1)
        InitRTData();
    else if (Globa.select_dev_lost == 0)
        Show_RateData_View();
}

void RateInfoForm::InitRTData()
{
    // Only reading rows 9 to 15 and 17 to 19 are reset; identity rows 1 to 7 keep their last text.
    for (int r : { 9, 10, 11, 12, 13, 14, 15, 17, 18, 19 })
        setValue(r, QStringLiteral("0"));
}

void RateInfoForm::Show_RateData_View()
{
    if (Globa.select_dev_ip.isEmpty())
        return;
    // Readings and identities are copied out while the lock is held, so formatting and table
    // updates run without it.
    qint32 v[UPS_VALUE_COUNT];
    QString ident[UPS_IDENT_COUNT];
    {
        QReadLocker locker(&data_lock);
        const int index = Globa.select_dev_index;
        // If the selection names no entry, the method returns without touching the table.
        if (index < 0 || index >= ups_list.size())
            return;
        const _UPS &ups = ups_list.at(index);
        for (int k = 0; k < UPS_VALUE_COUNT; ++k)
            v[k] = ups.values[k];
        for (int k = 0; k < UPS_IDENT_COUNT; ++k)
            ident[k] = ups.ident[k];
    }
    // Row r shows ident[kRowIdent[r]], so row 1 shows ident[1] and row 2 shows ident[0].
    for (int r = 1; r <= 7; ++r)
        setValue(r, ident[kRowIdent[r]]);
    using namespace Reading;
    setValue(9, pairText(v, SLOT_RATED_APPARENT_POWER));
    setValue(10, pairText(v, SLOT_RATED_ACTIVE_POWER));
    setValue(11, integerText(v, SLOT_RATED_INPUT_VOLTAGE));
    setValue(12, tenthsText(v, SLOT_RATED_INPUT_FREQ));
    setValue(13, integerText(v, SLOT_RATED_OUTPUT_VOLTAGE));
    setValue(14, tenthsText(v, SLOT_RATED_OUTPUT_FREQ));
    setValue(15, integerText(v, SLOT_RATED_BATTERY_TIME));
    // Buzzer values other than 0 or 1 leave row 17 with its previous text.
    if (v[SLOT_BUZZER] == 0)
        setValue(17, tr("Off"));
    else if (v[SLOT_BUZZER] == 1)
        setValue(17, tr("On"));
    setValue(18, integerText(v, SLOT_LOW_TRANSFER));
    setValue(19, integerText(v, SLOT_HIGH_TRANSFER));
}
