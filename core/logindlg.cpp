#include "logindlg.h"

#include <QMessageBox>
#include <QReadLocker>
#include <QWriteLocker>

#include "api.h"
#include "autologin.h"
#include "inital.h"
#include "passwordhash.h"
#include "ui_logindlg.h"
#include "userlist.h"

logindlg::logindlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_logindlg)
{
    ui->setupUi(this);
    ui->pwdLineEdit->setEchoMode(QLineEdit::Password);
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

void logindlg::on_loginBtn_clicked()
{
    if (user_list.isEmpty()) {
        QMessageBox::warning(this, tr("Warning"), tr("user data base error!"), QMessageBox::Yes);
        close();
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
        set_auto_login(name, code, level, ui->loginCk->isChecked() ? 1 : 0);
        accept();
        return;
    }
    QMessageBox::warning(this, tr("Warning"), tr("user name or password error!"), QMessageBox::Yes);
    ui->usrLineEdit->clear();
    ui->pwdLineEdit->clear();
    ui->usrLineEdit->setFocus();
}

void logindlg::on_exitBtn_clicked()
{
    close();
}

bool login_branch(logindlg &dlg)
{
    QString name;
    QString remembered;
    unsigned char flag = 0;
    {
        QReadLocker locker(&global_lock);
        flag = Globa.auto_flag;
        name = Globa.auto_name;
        remembered = Globa.auto_code;
    }
    if (flag == 1) {
        bool byPassword = false;
        const int index = find_auto_login(name, remembered, &byPassword);
        if (index >= 0) {
            const unsigned char level = user_list.at(index).level;
            if (byPassword) {
                // Remembered in clear by an older release: keep a token instead.
                if (!PasswordHash::isHash(user_list.at(index).code))
                    sRehash_user(name, remembered);
                set_auto_login(name, remembered, level, 1);
            } else {
                QWriteLocker locker(&global_lock);
                Globa.auto_level = level;
            }
            return true;
        }
    } else if (!name.isEmpty()) {
        dlg.showUserName(name);
    }
    return dlg.exec() == QDialog::Accepted;
}
