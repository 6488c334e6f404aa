/*
 * A login form for the shared SMTP record. The constructor copies the account and password from
 * smtp under its read lock, shows only the account, and leaves the password field empty with a
 * placeholder. Login writes both back under the write lock.
 */
#include "emaillogindlg.h"

#include <QReadLocker>
#include <QWriteLocker>

#include "inital.h"
#include "ui_emaillogindlg.h"

EmailLoginDlg::EmailLoginDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_EmailLoginDlg)
{
    ui->setupUi(this);
    ui->ld_code->setEchoMode(QLineEdit::Password);
    {
        QReadLocker locker(&smtp.lock);
        m_account = smtp.smtp_account;
        m_password = smtp.smtp_code;
    }
    ui->ld_account->setText(m_account);
    if (!m_password.isEmpty())
        ui->ld_code->setPlaceholderText(tr("Password stored"));
    // Only a user edit sets the flag, so setPlaceholderText or setText never mark the field as
    // changed.
    connect(ui->ld_code, &QLineEdit::textEdited, this, [this]() { m_codeEdited = true; });
}

EmailLoginDlg::~EmailLoginDlg()
{
    delete ui;
}

void EmailLoginDlg::on_loginBtn_clicked()
{
    m_account = ui->ld_account->text();
    // If the field was never edited, the stored password is kept. A field edited down to empty
    // stores an empty password.
    if (m_codeEdited)
        m_password = ui->ld_code->text();
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_code = m_password;
        smtp.smtp_account = m_account;
    }
    accept();
    close();
}

void EmailLoginDlg::on_exitBtn_clicked()
{
    close();
}
