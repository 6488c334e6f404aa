/*
 * Dialog that edits one phone number. The first button accepts the text only when it is empty or
 * passes NotifyFormat::isPhoneNumber, and keeps it for phoneNumber(). A rejected text is cleared
 * and a warning is shown. The second button closes the dialog without accepting.
 */
#include "smsphonenumberdialog.h"

#include <QMessageBox>

#include "notifyformat.h"
#include "ui_smsphonenumberdialog.h"

SMSPhoneNumberDialog::SMSPhoneNumberDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_SMSPhoneNumberDialog)
{
    ui->setupUi(this);
}

SMSPhoneNumberDialog::~SMSPhoneNumberDialog()
{
    delete ui;
}

void SMSPhoneNumberDialog::ShowModifyInfo(const QString &text)
{
    ui->lineEdit_addr->setText(text);
}

void SMSPhoneNumberDialog::on_pushButton_clicked()
{
    const QString text = ui->lineEdit_addr->text();
    if (!text.isEmpty() && !NotifyFormat::isPhoneNumber(text)) {
        ui->lineEdit_addr->clear();
        QMessageBox::warning(this, tr("Warning"), tr("Illegal format!"), QMessageBox::Yes);
        return;
    }
    m_phoneNumber = text;
    accept();
}

void SMSPhoneNumberDialog::on_pushButton_2_clicked()
{
    close();
}
