/*
 * Runs the remote-control tab. Radio groups choose a test or power command, and sendCommand passes
 * it to write_set_buf and reports the result through say. onOutcome receives
 * CommandOutcome::reported and turns the answer to a queued command into its final result line.
 * Results and radio choices are kept per device: setDevice stores the shown device's state in
 * m_choices and restores the next device's state, and say writes into that store for devices not
 * shown. The self-test schedule applies to all devices; it is read from control under its lock
 * when the tab is built and written back together with the ini file.
 */
#include "setinfoform.h"

#include <QMessageBox>
#include <QReadLocker>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTime>
#include <QWriteLocker>

#include "api.h"
#include "commandoutcome.h"
#include "inital.h"
#include "settingsnotice.h"
#include "ui_setinfoform.h"

namespace {

// Empty text becomes 0, and the validator admits only digits, so "60" gives 60.
int minutes(const QString &text)
{
    return text.isEmpty() ? 0 : text.toInt(nullptr, 10);
}

} // namespace

SetInfoForm::SetInfoForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SetInfoForm)
{
    ui->setupUi(this);
    // These ids are what checkedId returns. They select the switch cases in the OK handlers and
    // are the values DeviceChoices.test and .off store.
    ui->DevTest_Group->setId(ui->DevTest_0, 0);
    ui->DevTest_Group->setId(ui->DevTest_1, 1);
    ui->DevTest_Group->setId(ui->DevTest_2, 2);
    ui->DevTest_Group->setId(ui->DevTest_3, 3);
    ui->OffSet_Group->setId(ui->OffSet_0, 0);
    ui->OffSet_Group->setId(ui->OffSet_1, 1);
    ui->OffSet_Group->setId(ui->OffSet_2, 2);
    ui->OffSet_Group->setId(ui->OffSet_3, 3);
    ui->TestCy_Group->setId(ui->TestCy_0, 0);
    ui->TestCy_Group->setId(ui->TestCy_1, 1);
    ui->DevTest_Group->setExclusive(true);
    ui->OffSet_Group->setExclusive(true);
    ui->TestCy_Group->setExclusive(true);

    // One validator serves both edits and allows up to eight digits. The max lengths then cap the
    // test minutes at two digits (0..99) and the standby minutes at four (0..9999).
    auto *validator = new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("^[0-9]{1,8}$"))), this);
    ui->DevTest_1_Time->setMaxLength(2);
    ui->OffSet_1_Time->setMaxLength(4);
    ui->DevTest_1_Time->setValidator(validator);
    ui->OffSet_1_Time->setValidator(validator);
    // These starting texts match the DeviceChoices defaults, so a device shown for the first time
    // sees the same values.
    ui->DevTest_1_Time->setText(QStringLiteral("10"));
    ui->OffSet_1_Time->setText(QStringLiteral("60"));

    ui->DevTest_0->setChecked(true);
    ui->OffSet_0->setChecked(true);
    ui->TestCy_0->setChecked(true);
    // Outcomes of all commands arrive here; onOutcome keeps only those whose id this tab queued.
    connect(CommandOutcome::instance(), &CommandOutcome::reported, this, &SetInfoForm::onOutcome);

    // With Globa.auto_level at 0, none of the three OK buttons can be pressed, so nothing is sent
    // or saved from this tab.
    if (Globa.auto_level == 0) {
        ui->TestCy_OK->setEnabled(false);
        ui->Offset_OK->setEnabled(false);
        ui->DevTest_OK->setEnabled(false);
    }

    // The read lock is held until the constructor ends. A stored flag of 1 shows the saved day and
    // time; the time is applied only if it parses in the HH:mm:ss form that on_TestCy_OK_clicked
    // writes. Any other flag selects TestCy_1.
    QReadLocker locker(&control.lock);
    if (control.test_flag == 1) {
        ui->TestCy_0->setChecked(true);
        ui->TestCy_0_Day->setValue(control.test_day);
        const QTime t = QTime::fromString(control.test_time, QStringLiteral("HH:mm:ss"));
        if (t.isValid())
            ui->TestCy_0_Time->setTime(t);
    } else {
        ui->TestCy_1->setChecked(true);
    }
}

SetInfoForm::~SetInfoForm()
{
    delete ui;
}

void SetInfoForm::setScheduleInputsEnabled(bool on)
{
    ui->TestCy_0_Day->setEnabled(on);
    ui->TestCy_0_Time->setEnabled(on);
}

// The constructor checks a schedule button without touching the day and time editors, so the
// editors match the checked button only after this call or a click.
void SetInfoForm::InitSettingFormInfo()
{
    setScheduleInputsEnabled(ui->TestCy_Group->checkedId() == 0);
}

void SetInfoForm::on_TestCy_0_clicked()
{
    setScheduleInputsEnabled(true);
}

void SetInfoForm::on_TestCy_1_clicked()
{
    setScheduleInputsEnabled(false);
}

// Only a change of address swaps state. The leaving device's result and choices are saved, unless
// no device was shown yet. The new device's entry is then removed from the store and shown; a
// missing entry gives defaults: empty result, first buttons, "10" and "60". A repeated address
// only updates the name.
void SetInfoForm::setDevice(const QString &ip, const QString &name)
{
    if (ip != m_ip) {
        if (!m_ip.isEmpty())
            m_choices.insert(m_ip, shownChoices());
        showChoices(m_choices.take(ip));
    }
    m_ip = ip;
    m_name = name;
}

SetInfoForm::DeviceChoices SetInfoForm::shownChoices() const
{
    DeviceChoices c;
    c.result = ui->commandStatus->text();
    c.test = ui->DevTest_Group->checkedId();
    c.off = ui->OffSet_Group->checkedId();
    c.testMinutes = ui->DevTest_1_Time->text();
    c.offMinutes = ui->OffSet_1_Time->text();
    return c;
}

void SetInfoForm::showChoices(const DeviceChoices &choices)
{
    ui->commandStatus->setText(choices.result);
    // An id of -1 (nothing was checked when the state was saved) matches no button, so the current
    // check stays.
    if (QAbstractButton *b = ui->DevTest_Group->button(choices.test))
        b->setChecked(true);
    if (QAbstractButton *b = ui->OffSet_Group->button(choices.off))
        b->setChecked(true);
    ui->DevTest_1_Time->setText(choices.testMinutes);
    ui->OffSet_1_Time->setText(choices.offMinutes);
}

// Shutdown, standby and restart switch the output: asked first, No by default.
bool SetInfoForm::confirmCommand(const QString &command)
{
    // Plain text keeps an address or name from being read as markup. No as the default keeps Enter
    // from confirming, and only Yes returns true.
    QMessageBox box(QMessageBox::Warning, tr("Remote Control"),
                    tr("Do you want to send \"%1\" to the device %2 (%3)?").arg(command, m_ip, m_name),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("commandQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    box.setStyleSheet(QStringLiteral("background-color: rgb(205, 240, 255);"));
    return box.exec() == QMessageBox::Yes;
}

void SetInfoForm::sendCommand(const QString &command, int code, int value)
{
    QString text;
    quint64 id = 0;
    // Only a queued command is kept under its id, together with the command text, address and name
    // at that moment. Its answer is therefore reported for that device even after the tab has
    // moved on. Any status other than the three named ones is reported as too many commands
    // waiting.
    switch (write_set_buf(m_ip, code, value, &id)) {
    case SET_QUEUED:
        text = tr("\"%1\" queued for the device %2 (%3): waiting for its answer");
        m_waiting.insert(id, Waiting { command, m_ip, m_name });
        break;
    case SET_NOT_AVAILABLE:
        text = tr("\"%1\" is not available over SNMP: nothing was sent to the device %2 (%3)");
        break;
    case SET_NOT_CONNECTED:
        text = tr("\"%1\" was not sent: the device %2 (%3) is not connected");
        break;
    default:
        text = tr("\"%1\" was not sent to the device %2 (%3): too many commands are waiting");
        break;
    }
    // Filling all three placeholders in one arg call means a % inside the command text is not
    // substituted again.
    say(m_ip, text.arg(command, m_ip, m_name));
}

void SetInfoForm::say(const QString &ip, const QString &text)
{
    // A device not shown keeps its result for when it is shown again.
    if (ip == m_ip)
        ui->commandStatus->setText(text);
    else
        m_choices[ip].result = text;
    // The signal is emitted for every result, whether or not the device is shown.
    emit commandSent(text);
}

void SetInfoForm::onOutcome(quint64 id, const QString &, int, int result, const QString &detail)
{
    // Ids not waiting here are ignored: commands queued elsewhere or already answered. The entry
    // is copied before erase, which invalidates the iterator, so each id is answered once and for
    // its saved device.
    const auto it = m_waiting.constFind(id);
    if (it == m_waiting.constEnd())
        return;
    const Waiting w = it.value();
    m_waiting.erase(it);
    QString text;
    switch (result) {
    case CommandOutcome::Done:
        text = tr("\"%1\" done by the device %2 (%3)").arg(w.command, w.ip, w.name);
        break;
    case CommandOutcome::Refused:
        text = tr("\"%1\" refused by the device %2 (%3): %4").arg(w.command, w.ip, w.name, detail);
        break;
    case CommandOutcome::NoAnswer:
        text = tr("\"%1\": no answer from the device %2 (%3)").arg(w.command, w.ip, w.name);
        break;
    // Any other result is reported as not sent, with the detail text.
    default:
        text = tr("\"%1\" was not sent to the device %2 (%3): %4").arg(w.command, w.ip, w.name, detail);
        break;
    }
    say(w.ip, text);
}

QString SetInfoForm::minutesText(int minutes) const
{
    // The singular is used only for exactly 1, so 0 gives "0 minutes".
    return minutes == 1 ? tr("%1 minute").arg(minutes) : tr("%1 minutes").arg(minutes);
}

void SetInfoForm::on_DevTest_OK_clicked()
{
    // Without a device nothing is sent; tests are sent without a question.
    if (m_ip.isEmpty())
        return;
    switch (ui->DevTest_Group->checkedId()) {
    case 0:
        sendCommand(ui->DevTest_0->text(), CMD_SELF_TEST, CMD_NO_VALUE);
        break;
    case 1: {
        // For example, "10" in the field gives the value 10 and the command text of the label
        // followed by "10 minutes".
        const int value = minutes(ui->DevTest_1_Time->text());
        sendCommand(QStringLiteral("%1 %2").arg(ui->DevTest_1->text(), minutesText(value)),
                    CMD_DISCHARGE_TEST, value);
        break;
    }
    case 2:
        sendCommand(ui->DevTest_2->text(), CMD_DISCHARGE_TO_LOW, CMD_NO_VALUE);
        break;
    case 3:
        sendCommand(ui->DevTest_3->text(), CMD_CANCEL_TEST, CMD_NO_VALUE);
        break;
    default:
        break;
    }
}

void SetInfoForm::on_Offset_OK_clicked()
{
    if (m_ip.isEmpty())
        return;
    // The question shows the same text that is then sent, for example the label followed by "60
    // minutes". A wake-up (id 2) is sent without asking.
    switch (ui->OffSet_Group->checkedId()) {
    case 0:
        if (confirmCommand(ui->OffSet_0->text()))
            sendCommand(ui->OffSet_0->text(), CMD_SHUTDOWN, 12);
        break;
    case 1: {
        const int value = minutes(ui->OffSet_1_Time->text());
        const QString command = QStringLiteral("%1 %2").arg(ui->OffSet_1->text(), minutesText(value));
        if (confirmCommand(command))
            sendCommand(command, CMD_STANDBY_RESTART, value);
        break;
    }
    case 2:
        sendCommand(ui->OffSet_2->text(), CMD_WAKE_UP, CMD_NO_VALUE);
        break;
    case 3:
        if (confirmCommand(ui->OffSet_3->text()))
            sendCommand(ui->OffSet_3->text(), CMD_STANDBY_RESTART, 1);
        break;
    default:
        break;
    }
}

void SetInfoForm::on_TestCy_OK_clicked()
{
    // The schedule does not depend on a device, so none is needed here. The ini file is written
    // first, then control is changed under its write lock. The changed flag is set only when a
    // schedule is turned on; turning it off clears test_flag alone.
    if (ui->TestCy_0->isChecked()) {
        const QString time = ui->TestCy_0_Time->time().toString(QStringLiteral("HH:mm:ss"));
        const int day = ui->TestCy_0_Day->text().toInt();
        SettingsNotice::write(path.ini_file,
                              { { QStringLiteral("test_flag"), true },
                                { QStringLiteral("test_time"), time },
                                { QStringLiteral("test_day"), day } });
        QWriteLocker locker(&control.lock);
        control.test_flag = 1;
        control.test_day = day;
        control.test_time = time;
        control.changed = 1;
    } else if (ui->TestCy_1->isChecked()) {
        SettingsNotice::write(path.ini_file, { { QStringLiteral("test_flag"), false } });
        QWriteLocker locker(&control.lock);
        control.test_flag = 0;
    }
}
