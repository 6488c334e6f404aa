#pragma once

#include <QDialog>
#include <QString>

class Ui_SMSPhoneNumberDialog;

// Edits one phone number of the alarm SMS.
class SMSPhoneNumberDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SMSPhoneNumberDialog(QWidget *parent = nullptr);
    ~SMSPhoneNumberDialog() override;

    void ShowModifyInfo(const QString &text);
    // The accepted number.
    QString phoneNumber() const { return m_phoneNumber; }

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();

private:
    QString m_phoneNumber;
    Ui_SMSPhoneNumberDialog *ui;
};
