#include "rtdataform.h"

#include <QHeaderView>
#include <QReadLocker>

#include "inital.h"
#include "readingformat.h"
#include "ui_rtdataform.h"

namespace {

constexpr int kRows = 23;
const QColor kHeaderColor(QStringLiteral("#46A3FF"));

QString caption(int index)
{
    return index >= 0 && index < rtDataArray.size() ? rtDataArray.at(index) : QString();
}

QString batteryText(qint32 status)
{
    return (status >= 1 && status <= 4) ? batteryStatusText(status) : batteryStatusText(2);
}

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
    QTableWidget *t = ui->tableWidget;
    auto *head = new QTableWidgetItem(tr("Real Info"));
    head->setBackground(kHeaderColor);
    head->setForeground(QColor(255, 255, 255, 255));
    head->setFont(QFont(QStringLiteral("Helvetica"), 14));
    t->setItem(0, 0, head);
    for (int c = 1; c < 3; ++c) {
        auto *item = new QTableWidgetItem();
        item->setBackground(QBrush(kHeaderColor, Qt::SolidPattern));
        t->setItem(0, c, item);
    }
    const struct
    {
        int row;
        int span;
        const char *text;
    } groups[] = { { 1, 7, QT_TR_NOOP("Battery Info") },
                   { 8, 5, QT_TR_NOOP("Input Info") },
                   { 13, 6, QT_TR_NOOP("Output Info") },
                   { 19, 4, QT_TR_NOOP("Bypass Info") } };
    for (int r = 1; r < kRows; ++r)
        t->setItem(r, 0, new QTableWidgetItem());
    for (const auto &g : groups) {
        t->item(g.row, 0)->setText(tr(g.text));
        t->setSpan(g.row, 0, g.span, 1);
    }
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
    auto three = [&](QString (*fmt)(const qint32 *, int), int slot, int step) {
        return fmt(v, slot) + QLatin1Char('/') + fmt(v, slot + step) + QLatin1Char('/')
            + fmt(v, slot + 2 * step);
    };

    setValue(1, batteryText(v[SLOT_BATTERY_STATUS]));
    setValue(2, integerText(v, 1));
    setValue(3, integerText(v, 2));
    setValue(4, integerText(v, 3));
    setValue(5, tenthsText(v, 4));
    setValue(6, tenthsText(v, 5));
    setValue(7, integerText(v, 6));
    setValue(8, integerText(v, 7));

    if (isThreePhase(v, SLOT_INPUT_NUM_LINES)) {
        setValue(9, three(integerText, 9, 1));
        setCaption(9, 22);
        setValue(10, three(tenthsText, 12, 1));
        setCaption(10, 23);
        setValue(11, three(tenthsText, 15, 1));
        setCaption(11, 24);
        setValue(12, three(pairText, 18, 2));
        setCaption(12, 25);
    } else {
        setValue(9, integerText(v, 9));
        setCaption(9, 8);
        setValue(10, tenthsText(v, 12));
        setCaption(10, 9);
        setValue(11, tenthsText(v, 15));
        setCaption(11, 10);
        setValue(12, pairText(v, 18));
        setCaption(12, 11);
    }

    setValue(13, sourceText(v[SLOT_OUTPUT_SOURCE]));
    setValue(14, tenthsText(v, 25));

    if (isThreePhase(v, SLOT_OUTPUT_NUM_LINES)) {
        setValue(15, three(integerText, 27, 1));
        setCaption(15, 26);
        setValue(16, three(tenthsText, 30, 1));
        setCaption(16, 27);
        setValue(17, three(pairText, 33, 2));
        setCaption(17, 28);
        setValue(18, three(integerText, 39, 1));
        setCaption(18, 29);
    } else {
        setValue(15, integerText(v, 27));
        setCaption(15, 14);
        setValue(16, tenthsText(v, 30));
        setCaption(16, 15);
        setValue(17, pairText(v, 33));
        setCaption(17, 16);
        setValue(18, integerText(v, 39));
        setCaption(18, 17);
    }

    setValue(19, tenthsText(v, 42));

    if (isThreePhase(v, SLOT_BYPASS_NUM_LINES)) {
        setValue(20, three(integerText, 44, 1));
        setCaption(20, 30);
        setValue(21, three(tenthsText, 47, 1));
        setCaption(21, 31);
        setValue(22, three(pairText, 50, 2));
        setCaption(22, 32);
    } else {
        setValue(20, integerText(v, 44));
        setCaption(20, 19);
        setValue(21, tenthsText(v, 47));
        setCaption(21, 20);
        setValue(22, pairText(v, 50));
        setCaption(22, 21);
    }
}
