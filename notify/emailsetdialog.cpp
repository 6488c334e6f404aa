/*
 * Edits a private copy of the alarm e-mail part of the shared smtp record, read under smtp.lock in
 * the constructor. On OK it writes the settings to the ini file through SettingsNotice. It then
 * stores the recipient list with sStore_Smtp_User and updates the shared record with smtp_changed
 * set. The mail switch decides which controls are enabled through InitShowMessage, and sub-dialogs
 * edit one address or the event mask. Send test checks the fields and runs sSend_test_mail on its
 * own QThread. While that thread exists, Esc, the close box, OK and Cancel cannot close the
 * dialog.
 */
#include "emailsetdialog.h"

#include <memory>

#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include "api.h"
#include "emailaddressdialog.h"
#include "emaileventselectdialog.h"
#include "entrylist.h"
#include "inital.h"
#include "notifyformat.h"
#include "settingsnotice.h"
#include "ui_emailsetdialog.h"

EmailSetDialog::EmailSetDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_EmailSetDialog)
{
    ui->setupUi(this);
    // noEventNotice makes the warning label and places it in the given layouts; showEventState
    // alone sets whether it is shown.
    m_noEventLabel = NotifyFormat::noEventNotice(
        tr("Alarm e-mail is on, but no event is selected: no alarm mail is sent. "
           "Choose the events with Event selection."),
        this, ui->verticalLayout, ui->horizontalLayout_event);
    ui->ld_code->setEchoMode(QLineEdit::Password);
    {
        QReadLocker locker(&smtp.lock);
        // Any non-zero flag value counts as on.
        m_mailOn = smtp.smtp_flag != 0;
        m_confirm = smtp.smtp_confirmflag != 0;
        // The stored password stays in m_storedCode; the password field is not filled with it.
        m_storedCode = smtp.smtp_code;
        ui->ld_account->setText(smtp.smtp_account);
        m_eventMask = smtp.smtp_log_choose;
        m_recipients = smtp.smtp_list;
        // This snapshot lets sStore_Smtp_User tell what this dialog changed from what it found.
        m_openedRecipients = m_recipients;
        ui->lineEdit_server->setText(smtp.smtp_server);
        ui->lineEdit_sendaddress->setText(smtp.smtp_addr);
        ui->lineEdit_port->setText(QString::number(smtp.smtp_port));
    }
    showPasswordState();

    // InitShowMessage may clear this check again when the mail is off.
    ui->checkBox_smtpflag->setChecked(m_mailOn);
    InitShowMessage();
    On_Refresh_ListView();
}

EmailSetDialog::~EmailSetDialog()
{
    // Deleting a running QThread is an error, so the destructor first waits for the test send to
    // return.
    if (m_testThread) {
        m_testThread->wait();
        delete m_testThread;
    }
    delete ui;
}

void EmailSetDialog::reject()
{
    // The dialog stays until the test mail has ended.
    if (!testRunning())
        QDialog::reject();
}

void EmailSetDialog::closeEvent(QCloseEvent *event)
{
    // While the test runs, the close box and close() from Cancel or OK are ignored.
    if (testRunning())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void EmailSetDialog::showPasswordState()
{
    // With nothing stored, the placeholder is cleared so the empty field does not suggest a
    // password exists.
    ui->ld_code->setPlaceholderText(m_storedCode.isEmpty() ? QString() : tr("Password stored"));
}

void EmailSetDialog::on_bt_clearlogin_clicked()
{
    ui->ld_account->clear();
    ui->ld_code->clear();
    // Dropping m_storedCode means passwordToStore gives an empty password on OK unless a new one
    // is typed.
    m_storedCode.clear();
    showPasswordState();
}

void EmailSetDialog::showEventState()
{
    // The notice is shown only when alarm mail is on and the mask is 0, because then no mail would
    // ever be sent.
    m_noEventLabel->setVisible(m_mailOn && m_eventMask == 0);
}

void EmailSetDialog::InitShowMessage()
{
    showEventState();
    const bool on = m_mailOn;
    // The test button also stays off while a test runs. The finished handler calls this method
    // again to turn it back on.
    ui->bt_sendtest->setEnabled(on && !testRunning());
    ui->bt_clearlogin->setEnabled(on);
    ui->bt_eventselected->setEnabled(on);
    ui->lineEdit_port->setEnabled(on);
    ui->lineEdit_server->setEnabled(on);
    ui->lineEdit_sendaddress->setEnabled(on);
    ui->groupBox_3->setEnabled(on);
    ui->ld_code->setEnabled(on);
    ui->ld_account->setEnabled(on);
    if (on) {
        ui->groupBox->setEnabled(true);
        // Every refresh disables modify and delete until a row is clicked again, since the
        // selection may no longer name an entry.
        ui->bt_modify->setEnabled(false);
        ui->bt_delete->setEnabled(false);
    } else {
        // When mail is off, the check box is forced to match m_mailOn.
        ui->checkBox_smtpflag->setChecked(false);
    }
}

void EmailSetDialog::On_Refresh_ListView()
{
    EntryList::show(ui->listWidget, m_recipients);
}

void EmailSetDialog::on_checkBox_smtpflag_clicked()
{
    // Only the private flag changes here; the shared record keeps its value until OK.
    m_mailOn = ui->checkBox_smtpflag->isChecked();
    InitShowMessage();
}

void EmailSetDialog::on_listWidget_clicked(const QModelIndex &)
{
    EntryList::enableEditButtons(ui->listWidget, ui->bt_modify, ui->bt_delete);
}

void EmailSetDialog::on_bt_add_clicked()
{
    EmailAddressDialog dlg;
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("Adding e-mail"));
    if (dlg.exec() != QDialog::Accepted)
        return;
    EntryList::append(ui->listWidget, m_recipients, dlg.address());
}

void EmailSetDialog::on_bt_modify_clicked()
{
    // A row of -1 means there is no current row or it lies past the list, so nothing is edited.
    const int row = EntryList::editableRow(ui->listWidget, m_recipients);
    if (row < 0)
        return;
    EmailAddressDialog dlg;
    dlg.setWindowTitle(tr("Modify e-mail"));
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    // The address dialog opens with the current entry so it can be corrected rather than retyped.
    dlg.ShowModifyInfo(m_recipients.at(row));
    if (dlg.exec() != QDialog::Accepted)
        return;
    EntryList::replace(ui->listWidget, m_recipients, row, dlg.address());
}

void EmailSetDialog::on_bt_delete_clicked()
{
    EntryList::removeCurrent(ui->listWidget, m_recipients);
}

void EmailSetDialog::on_bt_eventselected_clicked()
{
    EmailEventSelectDialog dlg;
    dlg.InitEventLog(m_eventMask);
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/email.png")));
    // The mask is replaced only on Apply. The notice is refreshed either way, because Select all
    // or Remove without Apply leave the mask as it was.
    if (dlg.exec() == QDialog::Accepted)
        m_eventMask = dlg.eventMask();
    showEventState();
}

// No parent: a modal box owned by this modal dialog locks the focus of some
// window managers in a loop.
void EmailSetDialog::warnIllegalFormat()
{
    QMessageBox::warning(nullptr, tr("Warning"), tr("Illegal format!"), QMessageBox::Yes);
}

void EmailSetDialog::refuseField(QLineEdit *field, const QString &text)
{
    // The bad field is focused and selected before the modal box, so the operator can type over it
    // afterwards.
    field->setFocus();
    field->selectAll();
    QMessageBox::warning(nullptr, tr("Warning"), text, QMessageBox::Yes);
}

// The checks run in this order: sender format, port format, port range, then a missing sender. A
// badly formatted field is cleared, while a range or missing-value failure keeps the text
// selected. For example, an empty port skips the format check, but portNumber returns 0, so it is
// refused with the range message.
bool EmailSetDialog::checkFields(bool senderNeeded)
{
    const QString sender = ui->lineEdit_sendaddress->text();
    if (!sender.isEmpty() && !NotifyFormat::isEmailAddress(sender)) {
        ui->lineEdit_sendaddress->clear();
        warnIllegalFormat();
        return false;
    }
    const QString port = ui->lineEdit_port->text();
    if (!port.isEmpty() && !NotifyFormat::isPortNumber(port)) {
        ui->lineEdit_port->clear();
        warnIllegalFormat();
        return false;
    }
    if (portNumber() == 0) {
        refuseField(ui->lineEdit_port, tr("The port must be a number from 1 to 65535!"));
        return false;
    }
    if (senderNeeded && sender.isEmpty()) {
        refuseField(ui->lineEdit_sendaddress,
                    tr("Alarm e-mail needs a sender address: enter the sender E-mail address!"));
        return false;
    }
    return true;
}

int EmailSetDialog::portNumber() const
{
    bool ok = false;
    const int port = ui->lineEdit_port->text().toInt(&ok, 10);
    // For example, "65535" gives 65535, while "0", "65536" and "abc" all give 0. 0 means "no port"
    // for checkFields.
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

QString EmailSetDialog::passwordToStore() const
{
    const QString typed = ui->ld_code->text();
    // An empty field keeps the stored password, and any typed text replaces it.
    return typed.isEmpty() ? m_storedCode : typed;
}

bool EmailSetDialog::storeRecord()
{
    // If the list file is busy, tellStored returns false and the record below is left unchanged,
    // so the dialog stays open.
    const ListStore stored = sStore_Smtp_User(m_openedRecipients, m_recipients);
    if (!EntryList::tellStored(stored, path.smtp_file,
                               tr("The recipient list could not be stored in %1: it is used only until the "
                                  "station stops.")
                                   .arg(path.smtp_file)))
        return false;
    // What OK stored is what a later OK starts from.
    {
        QReadLocker locker(&smtp.lock);
        // Reading the list back takes in what the store merged, so the view and the next snapshot
        // match the stored list.
        m_recipients = smtp.smtp_list;
    }
    m_openedRecipients = m_recipients;
    On_Refresh_ListView();
    // The write lock is held to the end of the method, so a reader under the read lock sees either
    // the old settings or all of the new ones together.
    QWriteLocker locker(&smtp.lock);
    smtp.smtp_confirmflag = m_confirm ? 1 : 0;
    smtp.smtp_addr = ui->lineEdit_sendaddress->text();
    smtp.smtp_account = ui->ld_account->text();
    smtp.smtp_code = passwordToStore();
    smtp.smtp_server = ui->lineEdit_server->text();
    smtp.smtp_port = portNumber();
    smtp.smtp_log_choose = m_eventMask;
    smtp.smtp_changed = 1;
    smtp.smtp_flag = m_mailOn ? 1 : 0;
    return true;
}

void EmailSetDialog::on_bt_ok_clicked()
{
    // With mail switched off, only smtp_flag is written to the ini file and the record; the other
    // edits in the form are dropped.
    if (!ui->checkBox_smtpflag->isChecked()) {
        SettingsNotice::write(path.ini_file, { { QStringLiteral("smtp_flag"), false } });
        {
            QWriteLocker locker(&smtp.lock);
            smtp.smtp_flag = 0;
        }
        accept();
        close();
        return;
    }

    // With mail on, OK needs a sender address; Send test does not.
    if (!checkFields(true))
        return;
    // The address, server, password and account pass through getXorEncryptDecrypt(..., 0) before
    // they reach the ini file. The port, flags and mask are written as they are.
    SettingsNotice::write(
        path.ini_file,
        { { QStringLiteral("smtp_confirmflag"), m_confirm },
          { QStringLiteral("smtp_port"), portNumber() },
          { QStringLiteral("smtp_addr"), getXorEncryptDecrypt(ui->lineEdit_sendaddress->text(), 0) },
          { QStringLiteral("smtp_server"), getXorEncryptDecrypt(ui->lineEdit_server->text(), 0) },
          { QStringLiteral("smtp_flag"), m_mailOn },
          { QStringLiteral("smtp_log_choose"), m_eventMask },
          { QStringLiteral("smtp_code"), getXorEncryptDecrypt(passwordToStore(), 0) },
          { QStringLiteral("smtp_account"), getXorEncryptDecrypt(ui->ld_account->text(), 0) } });
    if (!storeRecord())
        return;
    accept();
    // close() after accept() hides the dialog if exec() was not used.
    close();
}

void EmailSetDialog::on_bt_sendtest_clicked()
{
    // Without the switch on, the test button is disabled anyway; this also guards a click that
    // reaches the slot.
    if (!ui->checkBox_smtpflag->isChecked())
        return;
    // The test uses the dialog's settings; the record keeps the stored ones
    // until OK.
    if (!checkFields(false))
        return;
    const QString to = ui->lineEdit_testaddress->text();
    // Without a sender the outcome says why nothing was sent.
    if (!ui->lineEdit_sendaddress->text().isEmpty() && !NotifyFormat::isEmailAddress(to)) {
        ui->lineEdit_testaddress->clear();
        warnIllegalFormat();
        return;
    }
    // The test uses the values shown in the form; nothing is written to the record or the ini
    // file.
    startTestMail(to);
}

void EmailSetDialog::startTestMail(const QString &to)
{
    // The result is shared through shared_ptr, so it lives until both the thread's lambda and the
    // finished handler are done with it.
    struct Result
    {
        bool accepted = false;
        QString outcome;
    };
    auto result = std::make_shared<Result>();
    // All values are read on the GUI thread before the thread starts, because the thread must not
    // touch widgets.
    const QString from = ui->lineEdit_sendaddress->text();
    const QString server = ui->lineEdit_server->text();
    const int port = portNumber();
    const QString account = ui->ld_account->text();
    const QString code = passwordToStore();
    // The lambda captures copies of the strings and of the shared_ptr, so it uses nothing owned by
    // the dialog.
    m_testThread = QThread::create([=]() {
        result->accepted = sSend_test_mail(to, from, server, port, account, code, &result->outcome);
    });
    // From here m_testThread is set, so testRunning() blocks reject and closeEvent as well.
    ui->bt_sendtest->setEnabled(false);
    ui->bt_ok->setEnabled(false);
    ui->bt_cancel->setEnabled(false);
    // The handler runs on the GUI thread, where this dialog lives. wait() makes sure run() has
    // returned before delete. m_testThread is cleared before InitShowMessage so the test button is
    // enabled again.
    connect(m_testThread, &QThread::finished, this, [this, result]() {
        m_testThread->wait();
        delete m_testThread;
        m_testThread = nullptr;
        ui->bt_ok->setEnabled(true);
        ui->bt_cancel->setEnabled(true);
        InitShowMessage();
        if (result->accepted)
            QMessageBox::information(nullptr, tr("Test E-mail"),
                                     tr("The server accepted the test message:\n%1").arg(result->outcome),
                                     QMessageBox::Yes);
        else
            QMessageBox::warning(nullptr, tr("Test E-mail"),
                                 tr("The test message was not sent:\n%1").arg(result->outcome),
                                 QMessageBox::Yes);
    });
    // The thread starts only after the finished connection is made, so a very fast send still
    // reaches the handler.
    m_testThread->start();
}

void EmailSetDialog::on_bt_cancel_clicked()
{
    // This goes through closeEvent, which ignores it while a test is running.
    close();
}
