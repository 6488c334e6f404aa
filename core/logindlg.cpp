/*
 * Runs the login step: the dialog checks a typed name and password against user_list, stores the
 * auto-login choice and accepts. Before the dialog is shown, login_branch chooses the path: wait
 * for a user list held by another program, skip the dialog through a remembered login, or prefill
 * the last name. While the list cannot be read, a timer calls the Retry handler every 500 ms until
 * user_load_held succeeds. The handler then enables Login and tries any pending auto login. An
 * empty list is only flagged here; login_branch reports it after exec returns.
 */
#include "logindlg.h"

#include <QMessageBox>
#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

#include "api.h"
#include "autologin.h"
#include "inital.h"
#include "passwordhash.h"
#include "ui_logindlg.h"
#include "userlist.h"

namespace {

// How often the dialog looks at a user list that could not be read.
constexpr int kUserFileRetryMs = 500;

} // namespace

logindlg::logindlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_logindlg)
{
    ui->setupUi(this);
    ui->pwdLineEdit->setEchoMode(QLineEdit::Password);
    ui->waitLabel->hide();
    ui->retryBtn->hide();
    ui->errorLabel->hide();
}

logindlg::~logindlg()
{
    delete ui;
}

void logindlg::showUserName(const QString &name)
{
    ui->usrLineEdit->setText(name);
    ui->pwdLineEdit->setFocus();
}

// Keeps the auto-login flag and name so the Retry handler can finish the branch once the file
// comes free. The timer is made on the first call only and restarted on each call, and Login stays
// disabled until the load succeeds.
void logindlg::waitForUserFile(const QString &why, bool autoLogin, const QString &name)
{
    m_autoLogin = autoLogin;
    m_name = name;
    showWhy(why);
    ui->waitLabel->show();
    ui->retryBtn->show();
    ui->loginBtn->setEnabled(false);
    if (!m_userFileTimer) {
        m_userFileTimer = new QTimer(this);
        connect(m_userFileTimer, &QTimer::timeout, this, &logindlg::on_retryBtn_clicked);
    }
    m_userFileTimer->start(kUserFileRetryMs);
    adjustSize();
}

bool logindlg::waitingForUserFile() const
{
    // False before any wait (no timer yet) and after a successful load (timer stopped).
    return m_userFileTimer && m_userFileTimer->isActive();
}

void logindlg::showWhy(const QString &why)
{
    const QString file = path.user_file;
    ui->waitLabel->setText(
        why.isEmpty() ? tr("The user list %1 is held by another program. The login waits for it: Retry, or "
                           "Exit.")
                            .arg(file)
                      : tr("The user list %1 cannot be opened now (%2). The login waits for it: Retry, or "
                           "Exit.")
                            .arg(file, why));
}

void logindlg::on_retryBtn_clicked()
{
    // Both the button and the timer land here; once the list has loaded, further clicks do
    // nothing.
    if (!waitingForUserFile())
        return;
    QString why;
    // Still unreadable: only the reason is refreshed, and the running timer tries again in 500 ms.
    if (!user_load_held(&why)) {
        showWhy(why);
        return;
    }
    m_userFileTimer->stop();
    ui->waitLabel->hide();
    ui->retryBtn->hide();
    ui->loginBtn->setEnabled(true);
    adjustSize();
    // If the remembered login no longer matches, the dialog stays open for a typed login.
    if (m_autoLogin && remembered_login()) {
        accept();
        return;
    }
    if (!m_autoLogin && !m_name.isEmpty())
        showUserName(m_name);
}

void logindlg::on_loginBtn_clicked()
{
    if (user_list.isEmpty()) {
        // Said once the dialog is gone: no box over the modal dialog.
        m_noUsers = true;
        reject();
        return;
    }
    const QString name = ui->usrLineEdit->text();
    const QString code = ui->pwdLineEdit->text();
    const int index = find_user(name, code);
    if (index >= 0) {
        const unsigned char level = user_list.at(index).level;
        // An account of an older user list gets its hash now.
        if (!PasswordHash::isHash(user_list.at(index).code))
            sRehash_user(name, code);
        // A checked box stores flag 1, so on the next start login_branch tries remembered_login
        // before showing the dialog.
        set_auto_login(name, code, level, ui->loginCk->isChecked() ? 1 : 0);
        ui->errorLabel->clear();
        accept();
        return;
    }
    // In the dialog itself: a box over a modal dialog can lock some window
    // managers' focus in a loop.
    showError(tr("user name or password error!"));
    ui->usrLineEdit->clear();
    ui->pwdLineEdit->clear();
    ui->usrLineEdit->setFocus();
}

void logindlg::showError(const QString &text)
{
    ui->errorLabel->setText(text);
    // An empty text hides the label again.
    ui->errorLabel->setVisible(!text.isEmpty());
    adjustSize();
}

QString logindlg::errorText() const
{
    return ui->errorLabel->text();
}

void logindlg::on_exitBtn_clicked()
{
    close();
}

bool remembered_login()
{
    QString name;
    QString remembered;
    {
        QReadLocker locker(&global_lock);
        name = Globa.auto_name;
        remembered = Globa.auto_code;
    }
    bool byPassword = false;
    // byPassword tells whether the remembered text matched as the password itself rather than as a
    // stored token.
    const int index = find_auto_login(name, remembered, &byPassword);
    if (index < 0)
        return false;
    const unsigned char level = user_list.at(index).level;
    if (byPassword) {
        // Remembered in clear by an older release: keep a token instead.
        if (!PasswordHash::isHash(user_list.at(index).code))
            sRehash_user(name, remembered);
        set_auto_login(name, remembered, level, 1);
    } else {
        // Token match: only the level is refreshed, since the user's level may have changed in the
        // list.
        QWriteLocker locker(&global_lock);
        Globa.auto_level = level;
    }
    return true;
}

bool login_branch(logindlg &dlg)
{
    QString name;
    unsigned char flag = 0;
    {
        QReadLocker locker(&global_lock);
        flag = Globa.auto_flag;
        name = Globa.auto_name;
    }
    QString why;
    // A held user list takes precedence: the dialog waits even when auto login is on.
    if (!user_load_held(&why)) {
        dlg.waitForUserFile(why, flag == 1, name);
    } else if (flag == 1) {
        if (remembered_login())
            return true;
    } else if (!name.isEmpty()) {
        dlg.showUserName(name);
    }
    // Also reached when remembered_login failed, so the user can still log in by hand.
    if (dlg.exec() == QDialog::Accepted)
        return true;
    // The warning comes only after exec has returned, so no box is opened over the modal dialog.
    if (dlg.noUsers())
        QMessageBox::warning(nullptr, logindlg::tr("Warning"), logindlg::tr("user data base error!"),
                             QMessageBox::Yes);
    return false;
}
