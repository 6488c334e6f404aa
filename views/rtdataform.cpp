/*
 * Fills a three-column real-time table: InfoTable groups go in column 0, captions in column 1 and
 * formatted readings in column 2. The constructor lays out the 23 rows and their captions.
 * RefreshRTDataInfo then resets every value row when select_dev_lost is 1. When it is 0, it
 * formats a snapshot taken by Reading::copySelected. Input, output and bypass rows switch both
 * value and caption between single-phase and three-phase forms, according to isThreePhase on that
 * group's line-count slot.
 */
#include "rtdataform.h"

#include <initializer_list>

#include <QHeaderView>
#include <QReadLocker>

#include "infotable.h"
#include "inital.h"
#include "readingformat.h"
#include "ui_rtdataform.h"

namespace {

constexpr int kRows = 23;

QString caption(int index)
{
    return index >= 0 && index < rtDataArray.size() ? rtDataArray.at(index) : QString();
}

// Status codes outside 1 to 4 are shown with the text for status 2.
QString batteryText(qint32 status)
{
    return (status >= 1 && status <= 4) ? batteryStatusText(status) : batteryStatusText(2);
}

// Source codes outside 1 to 7 are shown with the text for mode 2.
QString sourceText(qint32 source)
{
    return (source >= 1 && source <= 7) ? supplyModeText(source) : supplyModeText(2);
}

} // namespace

RTDataForm::RTDataForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RTDataForm)
{
    ui->setupUi(this);
    QTableWidget *t = ui->tableWidget;
    t->setColumnCount(3);
    t->setRowCount(kRows);
    t->setColumnWidth(0, 150);
    t->setColumnWidth(1, 350);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setVisible(false);
    t->setTextElideMode(Qt::ElideMiddle);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setupContentsInfo();
}

RTDataForm::~RTDataForm()
{
    delete ui;
}

void RTDataForm::setupContentsInfo()
{
    InfoTable::setupGroups(ui->tableWidget, tr("Real Info"), kRows,
                           { { 1, 7, tr("Battery Info") },
                             { 8, 5, tr("Input Info") },
                             { 13, 6, tr("Output Info") },
                             { 19, 4, tr("Bypass Info") } });
    // Default captions follow the row: row r gets rtDataArray[r - 1]. Show_RTData_View later
    // overwrites the captions of the phase rows.
    for (int r = 1; r < kRows; ++r)
        setCaption(r, r - 1);
}

void RTDataForm::setValue(int row, const QString &text)
{
    ui->tableWidget->setItem(row, 2, new QTableWidgetItem(text));
}

void RTDataForm::setCaption(int row, int captionIndex)
{
    ui->tableWidget->setItem(row, 1, new QTableWidgetItem(caption(captionIndex)));
}

void RTDataForm::InitRTDataFormInfo()
{
    // Only the emptiness check runs under the lock; the refresh takes its own snapshot.
    bool any = false;
    {
        QReadLocker locker(&data_lock);
        any = !ups_list.isEmpty();
    }
    if (any)
        RefreshRTDataInfo();
}

void RTDataForm::RefreshRTDataInfo()
{
    if (Globa.select_dev_lost == 1)
        InitRTData();
    else if (Globa.select_dev_lost == 0)
        Show_RTData_View();
}

void RTDataForm::InitRTData()
{
    // The battery status row shows the text for status 2 rather than "0".
    setValue(1, batteryStatusText(2));
    for (int r = 2; r < kRows; ++r)
        setValue(r, QStringLiteral("0"));
}

void RTDataForm::Show_RTData_View()
{
    qint32 v[UPS_VALUE_COUNT];
    if (!Reading::copySelected(v))
        return;
    using namespace Reading;
    // Joins three slots that lie step apart. For example, slot 9 with step 1 gives slots 9/10/11,
    // and slot 18 with step 2 gives slots 18/20/22; step 2 is used only for the pairText rows.
    auto three = [&](QString (*fmt)(const qint32 *, int), int slot, int step) {
        return fmt(v, slot) + QLatin1Char('/') + fmt(v, slot + step) + QLatin1Char('/')
            + fmt(v, slot + 2 * step);
    };
    // Rows that show one phase, or all three joined by '/', with a caption to match.
    struct PhaseRow
    {
        int row;
        QString (*fmt)(const qint32 *, int);
        int slot;
        int step;
        int singleCaption;
        int threeCaption;
    };
    // isThreePhase is asked once per group, and each row's value and caption are chosen from the
    // same flag, so the two always match.
    auto phaseRows = [&](int linesSlot, std::initializer_list<PhaseRow> rows) {
        const bool threePhase = isThreePhase(v, linesSlot);
        for (const PhaseRow &p : rows) {
            setValue(p.row, threePhase ? three(p.fmt, p.slot, p.step) : p.fmt(v, p.slot));
            setCaption(p.row, threePhase ? p.threeCaption : p.singleCaption);
        }
    };

    // Rows 2 to 8 show slots 1 to 7 directly, with slots 4 and 5 shown in tenths.
    setValue(1, batteryText(v[SLOT_BATTERY_STATUS]));
    setValue(2, integerText(v, 1));
    setValue(3, integerText(v, 2));
    setValue(4, integerText(v, 3));
    setValue(5, tenthsText(v, 4));
    setValue(6, tenthsText(v, 5));
    setValue(7, integerText(v, 6));
    setValue(8, integerText(v, 7));

    // For example, row 10 shows tenthsText of slot 12 with caption 9 for a single phase, or slots
    // 12/13/14 with caption 23 for three phases.
    phaseRows(SLOT_INPUT_NUM_LINES,
              { { 9, integerText, 9, 1, 8, 22 },
                { 10, tenthsText, 12, 1, 9, 23 },
                { 11, tenthsText, 15, 1, 10, 24 },
                { 12, pairText, 18, 2, 11, 25 } });

    setValue(13, sourceText(v[SLOT_OUTPUT_SOURCE]));
    setValue(14, tenthsText(v, 25));

    phaseRows(SLOT_OUTPUT_NUM_LINES,
              { { 15, integerText, 27, 1, 14, 26 },
                { 16, tenthsText, 30, 1, 15, 27 },
                { 17, pairText, 33, 2, 16, 28 },
                { 18, integerText, 39, 1, 17, 29 } });

    // Row 19 shows slot 42 in tenths, whatever the phase count.
    setValue(19, tenthsText(v, 42));

    phaseRows(SLOT_BYPASS_NUM_LINES,
              { { 20, integerText, 44, 1, 19, 30 },
                { 21, tenthsText, 47, 1, 20, 31 },
                { 22, pairText, 50, 2, 21, 32 } });
}
