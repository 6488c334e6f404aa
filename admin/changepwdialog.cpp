/*
 * Changes a user's password from a dialog. On OK it needs the new password typed twice alike and
 * the old one accepted by check_user_code, then calls sModify_user. It reads the new stored value
 * back from user_list into newCode and, for the logged-in user, rewrites a remembered login.
 */
#include "changepwdialog.h"

#include <QMessageBox>
#include <QReadLocker>

#include "api.h"
#include "inital.h"
#include "ui_changepwdialog.h"
#include "userlist.h"

ChangePWDialog::ChangePWDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ChangePWDialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("Password manage"));
    setWindowFlags(Qt::WindowCloseButtonHint);
    ui->oldPWLineEdit->setFocus();
}

ChangePWDialog::~ChangePWDialog()
{
    delete ui;
}

void ChangePWDialog::on_Btn_OK_clicked()
{
    // For the own account the name always comes from the logged-in user, replacing any userName
    // set by the caller.
    if (ownAccount) {
        QReadLocker locker(&global_lock);
        userName = Globa.auto_name;
    }
    const QString oldCode = ui->oldPWLineEdit->text();
    const QString newPassword = ui->newPWLineEdit->text();
    const bool repeated = newPassword == ui->rpPWlineEdit->text();
    // The old password is checked only when both new entries match, so a mismatch is reported
    // without calling check_user_code.
    const bool oldRight = repeated && check_user_code(userName, oldCode);
    if (!repeated || !oldRight) {
        ui->oldPWLineEdit->clear();
        ui->newPWLineEdit->clear();
        ui->rpPWlineEdit->clear();
        // The next try starts in the field in error.
        QLineEdit *again = repeated ? ui->oldPWLineEdit : ui->newPWLineEdit;
        again->setFocus();
        QMessageBox::warning(this, tr("Warning"), tr("user code error!"), QMessageBox::Yes);
        again->setFocus();
        return;
    }
    // A nonzero result from sModify_user closes the dialog as rejected and leaves newCode as it
    // was.
    if (sModify_user(userName, oldCode, newPassword) != 0) {
        reject();
        return;
    }
    newCode.clear();
    for (const _USER &user : user_list) {
        if (user.name == userName) {
            newCode = user.code;
            break;
        }
    }
    if (ownAccount) {
        // sModify_user moved the in-memory login token to the new hash; a
        // remembered login must follow it in the settings file too.
        QString name;
        QString token;
        unsigned char level = 0;
        unsigned char flag = 0;
        {
            QReadLocker locker(&global_lock);
            name = Globa.auto_name;
            token = Globa.auto_code;
            level = Globa.auto_level;
            flag = Globa.auto_flag;
        }
        // The values were copied under the read lock, so set_auto_login runs after global_lock is
        // released.
        if (flag == 1)
            set_auto_login(name, token, level, flag);
    }
    accept();
}

void ChangePWDialog::on_Btn_cancel_clicked()
{
    close();
}
