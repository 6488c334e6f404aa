/*
 * Takes one line of text, the security name of a new SNMPv3 user, which the caller reads with
 * returnAddUserStr() after the dialog is accepted. OK accepts without checking the text.
 */
#include "usmadduser.h"

#include "adminstyle.h"
#include "ui_usmadduser.h"

DialogAddUser::DialogAddUser(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogAddUser)
{
    ui->setupUi(this);
    setWindowTitle(tr("Add New User"));
    setWindowFlags(Qt::WindowCloseButtonHint);
    setStyleSheet(AdminStyle::background());
}

DialogAddUser::~DialogAddUser()
{
    delete ui;
}

QString DialogAddUser::returnAddUserStr() const
{
    return ui->line_edit_new_name->text();
}

void DialogAddUser::on_buttonOk_clicked()
{
    accept();
    close();
}
