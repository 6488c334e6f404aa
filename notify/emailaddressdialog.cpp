/*
 * A one-field dialog for a recipient address. OK checks the text with
 * NotifyFormat::isEmailAddress; a bad address clears the field and shows a warning. A good one is
 * kept in m_address and the dialog is accepted. The second button only closes.
 */
#include "emailaddressdialog.h"

#include <QMessageBox>

#include "notifyformat.h"
#include "ui_emailaddressdialog.h"

EmailAddressDialog::EmailAddressDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_EmailAddressDialog)
{
    ui->setupUi(this);
}

EmailAddressDialog::~EmailAddressDialog()
{
    delete ui;
}

void EmailAddressDialog::ShowModifyInfo(const QString &text)
{
    ui->lineEdit_addr->setText(text);
}

void EmailAddressDialog::on_pushButton_clicked()
{
    const QString text = ui->lineEdit_addr->text();
    // Empty text skips the format check, so an empty address is accepted and returned by
    // address().
    if (!text.isEmpty() && !NotifyFormat::isEmailAddress(text)) {
        ui->lineEdit_addr->clear();
        QMessageBox::warning(this, tr("Warning"), tr("Illegal format!"), QMessageBox::Yes);
        return;
    }
    m_address = text;
    accept();
}

void EmailAddressDialog::on_pushButton_2_clicked()
{
    close();
}
