/*
 * Collects a name, password and level for a new user and stores them with add_user(), accepting
 * the dialog only when that call returns 0. The level combo offers only levels below the logged-in
 * user's.
 */
#include "usersetdialog.h"

#include <QMessageBox>

#include "api.h"
#include "inital.h"
#include "ui_usersetdialog.h"

UserSetDialog::UserSetDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::UserSetDialog)
{
    ui->setupUi(this);
    setWindowTitle(tr("Add User"));
    // Combo index equals level. With auto_level 2 the items are levels 0 and 1, so a user can
    // create only users below their own level.
    for (int level = 0; level < Globa.auto_level; ++level)
        ui->cb_code->addItem(userLevelText(level));
}

UserSetDialog::~UserSetDialog()
{
    delete ui;
}

void UserSetDialog::on_bt_ok_clicked()
{
    const QString name = ui->lineEdit_name->text();
    const QString code = ui->lineEdit_pw->text();
    if (name.isEmpty() || code.isEmpty()) {
        QMessageBox::warning(nullptr, tr("Warning"), tr("User name or password cannot be empty!"),
                             QMessageBox::Yes);
        return;
    }
    const int level = ui->cb_code->currentIndex();
    // An index of -1 (nothing selected) returns silently and keeps the dialog open.
    if (level < 0 || level >= Globa.auto_level)
        return;
    const int result = add_user(name, code, static_cast<unsigned char>(level));
    // Result 1 clears both fields so another name can be typed, 2 keeps them, and any other
    // nonzero result is reported as a plain failure.
    switch (result) {
    case 0:
        accept();
        close();
        break;
    case 1:
        QMessageBox::information(nullptr, tr("Add User"), tr("This user already exists!"), QMessageBox::Ok);
        ui->lineEdit_name->clear();
        ui->lineEdit_pw->clear();
        break;
    case 2:
        QMessageBox::information(nullptr, tr("Add User"), tr("The user exceeds the maximal allow units!"),
                                 QMessageBox::Ok);
        break;
    default:
        QMessageBox::information(nullptr, tr("Add User"), tr("Add user failed!"), QMessageBox::Ok);
        break;
    }
}

void UserSetDialog::on_bt_cancel_clicked()
{
    close();
}
