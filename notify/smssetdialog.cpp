/*
 * Settings dialog for the alarm SMS. The constructor copies the shared `sms` settings into members
 * under a read lock. Every edit then changes only those copies. OK writes the ini file, stores the
 * phone list through sStore_SMS_User against the list as it was when the dialog opened, and only
 * then publishes the values to `sms` under a write lock. A one-second timer polls the test outcome
 * and the modem fields of `sms`. The test button is the one path that writes port and type to
 * `sms` before OK.
 */
#include "smssetdialog.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include "api.h"
#include "emaileventselectdialog.h"
#include "entrylist.h"
#include "inital.h"
#include "notifyformat.h"
#include "settingsnotice.h"
#include "smsphonenumberdialog.h"
#include "ui_smssetdialog.h"

namespace {

// A status field shows its text from the beginning, and is left alone while it stays the same.
void showStatus(QLineEdit *field, const QString &text)
{
    // The timer rewrites these fields every second, so skipping an unchanged text stops the cursor
    // and any selection from jumping back to the start each tick.
    if (field->text() == text)
        return;
    field->setText(text);
    field->setCursorPosition(0);
}

// Prefix of the offered serial devices.
const QString name = QStringLiteral("/dev/ttyS");

// Network standard of a fresh installation (WCDMA).
constexpr int kDefaultSmsType = 1;

} // namespace

// m_timer is created without a parent, so the destructor deletes it by hand before ui.
SMSSetDialog::SMSSetDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_SMSSetDialog)
    , m_timer(new QTimer)
{
    ui->setupUi(this);
    // The returned label sits in the given layouts; showEventState only toggles its visibility.
    m_noEventLabel = NotifyFormat::noEventNotice(
        tr("Alarm SMS is on, but no event is selected: no alarm SMS is sent. Choose "
           "the events with Event selection."),
        this, ui->verticalLayout_right, ui->horizontalLayout_event);
    ui->comboBox_type->clear();
    ui->comboBox_type->addItems(typeList);

    int type = 0;
    {
        // Every field is read under one lock, so the copy is a consistent snapshot.
        // m_openedPhoneList is the baseline that OK later hands to sStore_SMS_User together with
        // the edited list.
        QReadLocker locker(&sms.lock);
        m_smsOn = sms.sms_flag;
        m_storedPortName = sms.sms_comName;
        m_eventMask = sms.sms_log_choose;
        m_phoneList = sms.sms_phoneList;
        m_openedPhoneList = m_phoneList;
        type = sms.sms_type;
    }
    // A stored value outside the list shows (and is saved as) the default.
    ui->comboBox_type->setCurrentIndex(type >= 0 && type < ui->comboBox_type->count() ? type
                                                                                      : kDefaultSmsType);

    // Offers /dev/ttyS1 to /dev/ttyS9.
    ui->comboBox_com->clear();
    for (int n = 1; n <= 9; ++n)
        ui->comboBox_com->addItem(name + QString::number(n));
    // A port outside the offered ones stays selectable, so OK keeps it.
    if (!m_storedPortName.isEmpty() && ui->comboBox_com->findText(m_storedPortName) < 0)
        ui->comboBox_com->insertItem(0, m_storedPortName);
    // With no stored port, findText returns -1 and the combo shows no selection. In that case
    // currentText is empty, and OK would save an empty port name.
    ui->comboBox_com->setCurrentIndex(ui->comboBox_com->findText(m_storedPortName));

    // forTimer runs once before the timer starts, so the status fields are filled at once instead
    // of after the first second.
    InitShowMessage();
    On_Refresh_ListView();
    forTimer();
    connect(m_timer, &QTimer::timeout, this, &SMSSetDialog::forTimer);
    m_timer->start(1000);
}

SMSSetDialog::~SMSSetDialog()
{
    delete m_timer;
    delete ui;
}

void SMSSetDialog::showEventState()
{
    // The notice appears only when SMS is switched on with an empty event mask.
    m_noEventLabel->setVisible(m_smsOn && m_eventMask == 0);
}

// Enables the controls from m_smsOn. When SMS is on, modify and delete stay disabled until a list
// row is clicked (on_listWidget_clicked). When it is off, the checkbox is unticked as well.
void SMSSetDialog::InitShowMessage()
{
    showEventState();
    ui->checkBox_smtpflag->setChecked(m_smsOn);
    const bool on = m_smsOn;
    ui->bt_sendtest->setEnabled(on);
    ui->bt_eventselected->setEnabled(on);
    ui->lineEdit_sendaddress->setEnabled(on);
    ui->groupBox_3->setEnabled(on);
    ui->comboBox_com->setEnabled(on);
    if (on) {
        ui->groupBox->setEnabled(true);
        ui->bt_modify->setEnabled(false);
        ui->bt_delete->setEnabled(false);
    } else {
        ui->checkBox_smtpflag->setChecked(false);
    }
}

void SMSSetDialog::On_Refresh_ListView()
{
    EntryList::show(ui->listWidget, m_phoneList);
}

// notQueued overrides any stored outcome. For example, a press made while SMS was off shows the
// "not queued" text even if an older test is still Sent. Stage::None gives an empty label.
QString SMSSetDialog::testStateText(const sms_thread::TestOutcome &outcome, bool notQueued)
{
    using Stage = sms_thread::TestOutcome;
    if (notQueued)
        return tr("Test SMS not queued: SMS is switched off; tick Start SMS function and press OK first");
    switch (outcome.stage) {
    case Stage::None:
        return QString();
    case Stage::Queued:
        return tr("Test SMS to %1 queued").arg(outcome.number);
    case Stage::Sending:
        return tr("Test SMS to %1 being sent").arg(outcome.number);
    case Stage::Waiting:
        return tr("Test SMS to %1 waits for the modem: %2").arg(outcome.number, outcome.detail);
    case Stage::Sent:
        return tr("Test SMS to %1 sent at %2")
            .arg(outcome.number, outcome.at.toString(QStringLiteral("HH:mm:ss")));
    case Stage::Refused:
        return tr("Test SMS to %1 refused by the network: %2").arg(outcome.number, outcome.detail);
    case Stage::NotSent:
        return tr("Test SMS to %1 not sent: %2").arg(outcome.number, outcome.detail);
    }
    return QString();
}

// The test label is set only when its text changes. It turns red for a test that was not queued
// and for the Waiting, Refused and NotSent stages.
void SMSSetDialog::forTimer()
{
    {
        const sms_thread::TestOutcome test = sms_thread::testOutcome();
        const QString text = testStateText(test, m_testNotQueued);
        if (ui->label_testState->text() != text)
            ui->label_testState->setText(text);
        const bool bad = m_testNotQueued || test.stage == sms_thread::TestOutcome::Waiting
            || test.stage == sms_thread::TestOutcome::Refused
            || test.stage == sms_thread::TestOutcome::NotSent;
        ui->label_testState->setStyleSheet(bad ? QStringLiteral("color:red") : QString());
    }
    // This lock is held to the end of the method and covers every read of `sms` below.
    QReadLocker locker(&sms.lock);
    if (sms.sms_flag) {
        // A sms_state outside 0 to 3 leaves the previous text and colour in place.
        switch (sms.sms_state) {
        case 0:
            showStatus(ui->lineEdit_status, tr("Serial port close"));
            ui->lineEdit_status->setStyleSheet(QStringLiteral("color:red"));
            break;
        case 1:
            showStatus(ui->lineEdit_status, tr("Serial port open failure"));
            ui->lineEdit_status->setStyleSheet(QStringLiteral("color:red"));
            break;
        case 2:
            showStatus(ui->lineEdit_status, tr("Modem connection failure"));
            ui->lineEdit_status->setStyleSheet(QStringLiteral("color:red"));
            break;
        case 3:
            showStatus(ui->lineEdit_status, tr("Communication OK"));
            ui->lineEdit_status->setStyleSheet(QString());
            break;
        default:
            break;
        }
    } else {
        ui->lineEdit_status->clear();
        ui->lineEdit_status->setStyleSheet(QString());
    }
    showStatus(ui->lineEdit_addr, sms.sms_centre);
    showStatus(ui->lineEdit_model, sms.sms_model);
    showStatus(ui->lineEdit_ver, sms.sms_revision);
    showStatus(ui->lineEdit_manu, sms.sms_manufacturer);
    showStatus(ui->lineEdit_oper, sms.sms_operator);
    showStatus(ui->lineEdit_quality, QString::number(sms.sms_signal));
    // Signal 20 or below is red, 21 to 60 yellow, above 60 plain. For example, 45 shows in yellow.
    if (sms.sms_signal <= 20)
        ui->lineEdit_quality->setStyleSheet(QStringLiteral("color:red"));
    else if (sms.sms_signal <= 60)
        ui->lineEdit_quality->setStyleSheet(QStringLiteral("color:yellow"));
    else
        ui->lineEdit_quality->setStyleSheet(QString());
}

// Only the local flag and the enabled controls change; `sms` stays untouched until OK.
void SMSSetDialog::on_checkBox_smtpflag_clicked()
{
    m_smsOn = ui->checkBox_smtpflag->isChecked();
    InitShowMessage();
}

void SMSSetDialog::on_listWidget_clicked(const QModelIndex &)
{
    EntryList::enableEditButtons(ui->listWidget, ui->bt_modify, ui->bt_delete);
}

// A cancelled dialog adds nothing; an accepted one may append an empty number, since the phone
// dialog accepts empty text.
void SMSSetDialog::on_bt_add_clicked()
{
    SMSPhoneNumberDialog dlg;
    dlg.setWindowTitle(tr("Adding Phone number"));
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    if (dlg.exec() != QDialog::Accepted)
        return;
    EntryList::append(ui->listWidget, m_phoneList, dlg.phoneNumber());
}

void SMSSetDialog::on_bt_modify_clicked()
{
    // A negative row means there is no row to edit, and nothing opens.
    const int row = EntryList::editableRow(ui->listWidget, m_phoneList);
    if (row < 0)
        return;
    SMSPhoneNumberDialog dlg;
    dlg.setWindowTitle(tr("Modify Phone number"));
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.ShowModifyInfo(m_phoneList.at(row));
    if (dlg.exec() != QDialog::Accepted)
        return;
    EntryList::replace(ui->listWidget, m_phoneList, row, dlg.phoneNumber());
}

void SMSSetDialog::on_bt_delete_clicked()
{
    EntryList::removeCurrent(ui->listWidget, m_phoneList);
}

// The mask changes only when the selection dialog is accepted. The notice is re-evaluated in
// either case.
void SMSSetDialog::on_bt_eventselected_clicked()
{
    EmailEventSelectDialog dlg;
    dlg.InitEventLog(m_eventMask);
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("Event Selection"));
    dlg.setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/rss.png")));
    if (dlg.exec() == QDialog::Accepted)
        m_eventMask = dlg.eventMask();
    showEventState();
}

void SMSSetDialog::on_bt_ok_clicked()
{
    // With SMS unticked, only sms_flag = false is written. Port, type, mask and the edited phone
    // list are neither saved nor published.
    if (!ui->checkBox_smtpflag->isChecked()) {
        SettingsNotice::write(path.ini_file, { { QStringLiteral("sms_flag"), false } });
        {
            QWriteLocker locker(&sms.lock);
            sms.sms_flag = false;
        }
        accept();
        close();
        return;
    }

    const QString comName = ui->comboBox_com->currentText();
    const int type = ui->comboBox_type->currentIndex();
    // The ini file is written before the list is stored. When storing fails, the method returns
    // with the ini already written, `sms` unchanged and the dialog still open.
    SettingsNotice::write(path.ini_file,
                          { { QStringLiteral("sms_flag"), m_smsOn },
                            { QStringLiteral("sms_comName"), comName },
                            { QStringLiteral("sms_log_choose"), m_eventMask },
                            { QStringLiteral("sms_type"), type } });
    // Both lists are passed, so the change made in the dialog is applied to whatever the stored
    // list is now.
    const ListStore stored = sStore_SMS_User(m_openedPhoneList, m_phoneList);
    if (!EntryList::tellStored(stored, path.sms_file,
                               tr("The phone number list could not be stored in %1: it is used only until "
                                  "the station stops.")
                                   .arg(path.sms_file)))
        return;
    {
        // The list is read back from `sms` after the store. It then becomes the new baseline for a
        // later OK.
        QReadLocker locker(&sms.lock);
        m_phoneList = sms.sms_phoneList;
    }
    m_openedPhoneList = m_phoneList;
    On_Refresh_ListView();
    {
        // The new settings reach `sms` last, together, under the write lock.
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = m_smsOn;
        sms.sms_comName = comName;
        sms.sms_log_choose = m_eventMask;
        sms.sms_type = type;
    }
    accept();
    close();
}

// An empty number does nothing. Port and type are written to `sms` before the number is checked,
// so they take effect even when the number is then rejected.
void SMSSetDialog::on_bt_sendtest_clicked()
{
    const QString number = ui->lineEdit_sendaddress->text();
    if (number.isEmpty())
        return;
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_comName = ui->comboBox_com->currentText();
        sms.sms_type = ui->comboBox_type->currentIndex();
    }
    if (!NotifyFormat::isPhoneNumber(number)) {
        ui->lineEdit_sendaddress->clear();
        QMessageBox::warning(nullptr, tr("Warning"), tr("Illegal format!"), QMessageBox::Yes);
        return;
    }
    {
        // m_testNotQueued records that SMS was off at this press; testStateText then reports the
        // test as not queued.
        QReadLocker locker(&sms.lock);
        m_testNotQueued = !sms.sms_flag;
    }
    sSend_Test_SMS(number);
    // Called directly so the new test state shows without waiting for the next tick.
    forTimer();
}

// Closes without writing anything; the edits live only in the dialog's members.
void SMSSetDialog::on_bt_cancel_clicked()
{
    close();
}
