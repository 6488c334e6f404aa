/*
 * Shows one selected device in five tabs: data, chart, state, product info and remote control. The
 * constructor builds every page up front and replaces the designer's tabs with them.
 * RefreshInfoTimer copies the selected entry of ups_list under data_lock. It then updates the
 * header, tab enabling and chart page, and refreshes only the visible tab. ShowPointDevInfo
 * handles a change of selection and otherwise does the same refresh. Both rely on the selection
 * fields of Globa.
 */
#include "childform.h"

#include <QReadLocker>
#include <QScrollArea>

#include "chartform.h"
#include "inital.h"
#include "rateinfoform.h"
#include "rtdataform.h"
#include "rteventform.h"
#include "setinfoform.h"
#include "ui_childform.h"

namespace {

// The translated titles label the tabs and also identify them in tabWidget_currentChanged; their
// order must match the pages array and the switch cases.
const char *const kTabTitles[]
    = { QT_TRANSLATE_NOOP("ChildForm", "Real Time Data"), QT_TRANSLATE_NOOP("ChildForm", "Real Time Chart"),
        QT_TRANSLATE_NOOP("ChildForm", "Real Time State"), QT_TRANSLATE_NOOP("ChildForm", "Product Info"),
        QT_TRANSLATE_NOOP("ChildForm", "Remote Control") };

// The header lines are disabled (display only) but keep dark, readable text.
const QString kHeaderText = QStringLiteral("color: rgb(0, 0, 0);");
const QString kLostStyle = QStringLiteral("background-color: qlineargradient(spread:reflect, x1:0, y1:0, "
                                          "x2:1, y2:0, stop:0 rgba(233, 131, 131, 255), "
                                          "stop:1 rgba(233, 75, 75, 255));")
    + kHeaderText;
const QString kConnectedStyle = QStringLiteral("background-color: qlineargradient(spread:reflect, x1:0, "
                                               "y1:0, x2:1, y2:0, stop:0 rgba(131, 233, 131, 255), "
                                               "stop:1 rgba(75, 225, 75, 255));")
    + kHeaderText;
const QString kWaitingStyle = QStringLiteral("background-color: qlineargradient(spread:reflect, x1:0, "
                                             "y1:0, x2:1, y2:0, stop:0 rgba(240, 228, 150, 255), "
                                             "stop:1 rgba(232, 208, 96, 255));")
    + kHeaderText;

// A device that answers again has its readings cleared until the first full
// reply: until then it counts as not connected, so no page of zeros is shown.
bool hasReadings(const _UPS &ups)
{
    // Any nonzero value or any non-empty ident string counts as a reading; a reply whose values
    // are all zero and whose strings are all empty does not.
    for (const qint32 v : ups.values) {
        if (v != 0)
            return true;
    }
    for (const QString &text : ups.ident) {
        if (!text.isEmpty())
            return true;
    }
    return false;
}

// A page taller or wider than the room the window leaves scrolls instead of
// making the window taller than the screen. The remote-control page keeps
// its command result in sight itself.
QWidget *scrolled(QWidget *page)
{
    // Returned unwrapped, so the remote-control tab holds the page itself rather than a scroll
    // area.
    if (qobject_cast<SetInfoForm *>(page))
        return page;
    auto *area = new QScrollArea;
    area->setObjectName(page->objectName() + QStringLiteral("Area"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(page);
    return area;
}

bool deviceListEmpty()
{
    QReadLocker locker(&data_lock);
    return ups_list.isEmpty();
}

} // namespace

ChildForm::ChildForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ChildForm)
{
    dataForm = new RTDataForm(this);
    chartForm = new ChartForm(this);
    eventForm = new RTEventForm(this);
    rateForm = new RateInfoForm(this);
    setForm = new SetInfoForm(this);

    ui->setupUi(this);
    ui->lineEdit_ip->setEnabled(false);
    ui->lineEdit_name->setEnabled(false);
    ui->lineEdit_commustate->setEnabled(false);
    ui->lineEdit_ip->setStyleSheet(kHeaderText);
    ui->lineEdit_name->setStyleSheet(kHeaderText);
    // Removes and deletes every placeholder tab from the form, so the five pages land at the known
    // indices 0 to 4.
    while (ui->tabWidget->count() > 0) {
        QWidget *page = ui->tabWidget->widget(0);
        ui->tabWidget->removeTab(0);
        delete page;
    }
    QWidget *pages[] = { dataForm, chartForm, eventForm, rateForm, setForm };
    for (int i = 0; i < 5; ++i)
        ui->tabWidget->insertTab(i, scrolled(pages[i]), tr(kTabTitles[i]));
    ui->tabWidget->setCurrentIndex(0);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &ChildForm::tabWidget_currentChanged);
}

ChildForm::~ChildForm()
{
    delete ui;
}

// The header tells what the tree and the map tell: whether the device answers,
// and, once it does, whether its first readings have come.
void ChildForm::showCommState(int state)
{
    if (state == CommLost) {
        ui->lineEdit_commustate->setText(tr("Unconnected"));
        ui->lineEdit_commustate->setStyleSheet(kLostStyle);
    } else if (state == CommWaiting) {
        ui->lineEdit_commustate->setText(tr("Waiting for readings"));
        ui->lineEdit_commustate->setStyleSheet(kWaitingStyle);
    } else if (state == CommConnected) {
        ui->lineEdit_commustate->setText(tr("Connected"));
        ui->lineEdit_commustate->setStyleSheet(kConnectedStyle);
    }
}

void ChildForm::RefreshInfoTimer()
{
    // Everything needed is copied under the lock, so the widgets below are updated without holding
    // data_lock.
    qint32 values[UPS_VALUE_COUNT];
    QString ip;
    QString name;
    int commLost = 1;
    bool readings = false;
    {
        QReadLocker locker(&data_lock);
        const int index = Globa.select_dev_index;
        if (ups_list.isEmpty() || index < 0 || index >= ups_list.size())
            return;
        const _UPS &ups = ups_list.at(index);
        commLost = ups.comm_lost;
        ip = ups.ip;
        name = ups.name;
        // The pages wait for the first readings: no page of zeros.
        readings = hasReadings(ups);
        // A device that answers but has no readings yet is published as lost (1), which disables
        // the tabs below. Example: comm_lost 0 with all-zero readings gives 1; other values pass
        // through unchanged.
        Globa.select_dev_lost = (ups.comm_lost == 0 && !readings) ? 1 : ups.comm_lost;
        for (int k = 0; k < UPS_VALUE_COUNT; ++k)
            values[k] = ups.values[k];
    }
    // The name as the list holds it now (a modified device keeps its address).
    if (ip == Globa.select_dev_ip && ui->lineEdit_ip->text() == ip && ui->lineEdit_name->text() != name) {
        // Only when the header already shows the selected address and the list holds a different
        // name is the name taken over, including by the remote-control page.
        Globa.select_dev_name = name;
        ui->lineEdit_name->setText(name);
        setForm->setDevice(Globa.select_dev_ip, name);
    }
    // comm_lost 1 maps to lost, 0 to connected or waiting depending on readings, and any other
    // value to -1, which leaves the header as it is.
    const int state = commLost == 1 ? CommLost
        : commLost == 0             ? (readings ? CommConnected : CommWaiting)
                                    : -1;
    // shown_lost caches the state last drawn, so text and style sheet are set only on a change.
    if (state >= 0 && state != shown_lost) {
        showCommState(state);
        shown_lost = state;
    }
    // Values other than 0 and 1 leave the tabs as they were.
    if (Globa.select_dev_lost == 1)
        ui->tabWidget->setEnabled(false);
    else if (Globa.select_dev_lost == 0)
        ui->tabWidget->setEnabled(true);
    const int before = chartForm->getCurrentIndex();
    // The chart page follows isThreePhase on the copied values at every tick; only a flip
    // reinitialises the chart, so a steady page keeps its curves.
    chartForm->setCurrentIndex(isThreePhase(values, SLOT_INPUT_NUM_LINES) ? 1 : 0);
    if (chartForm->getCurrentIndex() != before)
        chartForm->initFormInfo(false);
    UpdatePointTabInfo(current_tab);
}

void ChildForm::ShowPointDevInfo()
{
    // shown_lost 255 matches no state, so the next refresh redraws the header even if the state is
    // unchanged.
    if (deviceListEmpty()) {
        ui->tabWidget->setEnabled(false);
        ui->lineEdit_ip->clear();
        ui->lineEdit_name->clear();
        ui->lineEdit_commustate->clear();
        setForm->setDevice(QString(), QString());
        shown_lost = 255;
        chartForm->initFormInfo(false);
        return;
    }
    // A header address that differs from the selection means another device: the view goes back to
    // the first tab, and protocol 1 or 0 enables or disables Product Info.
    if (ui->lineEdit_ip->text() != Globa.select_dev_ip) {
        ui->lineEdit_ip->setText(Globa.select_dev_ip);
        ui->lineEdit_name->setText(Globa.select_dev_name);
        setForm->setDevice(Globa.select_dev_ip, Globa.select_dev_name);
        ui->tabWidget->setCurrentIndex(0);
        dataForm->InitRTDataFormInfo();
        if (Globa.select_dev_protocol == 1)
            ui->tabWidget->setTabEnabled(3, true);
        else if (Globa.select_dev_protocol == 0)
            ui->tabWidget->setTabEnabled(3, false);
        // Another device: its curves start empty. The same device keeps its history.
        RefreshInfoTimer();
        // Runs after RefreshInfoTimer has picked the chart page for this device, so the reset
        // reaches the right page.
        chartForm->initFormInfo(false);
        return;
    }
    RefreshInfoTimer();
}

void ChildForm::tabWidget_currentChanged(int index)
{
    // Tabs are matched by title, so a title with no match leaves current_tab unchanged and the
    // previous tab is refreshed.
    const QString title = ui->tabWidget->tabText(index);
    for (int i = 0; i < 5; ++i) {
        if (title != tr(kTabTitles[i]))
            continue;
        current_tab = i;
        switch (i) {
        case 0:
            dataForm->InitRTDataFormInfo();
            break;
        case 1:
            chartForm->initFormInfo(true);
            break;
        case 2:
            eventForm->InitRTEventFormInfo();
            break;
        case 3:
            rateForm->InitRateFormInfo();
            break;
        case 4:
            setForm->InitSettingFormInfo();
            break;
        }
        break;
    }
    UpdatePointTabInfo(current_tab);
}

void ChildForm::UpdatePointTabInfo(int tab)
{
    switch (tab) {
    case 0:
        dataForm->RefreshRTDataInfo();
        break;
    case 1:
        chartForm->refreshFormInfo();
        break;
    case 2:
        eventForm->RefreshRTEventInfo();
        break;
    case 3:
        rateForm->RefreshRateInfo();
        break;
    // The remote-control tab, and any unknown index, get no periodic refresh.
    default:
        break;
    }
}
