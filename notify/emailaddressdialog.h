#pragma once

#include <QDialog>
#include <QString>

class Ui_EmailAddressDialog;

// Edits one recipient address of the alarm e-mail.
class EmailAddressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EmailAddressDialog(QWidget *parent = nullptr);
    ~EmailAddressDialog() override;

    void ShowModifyInfo(const QString &text);
    // The accepted address.
    QString address() const { return m_address; }

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();

private:
    QString m_address;
    Ui_EmailAddressDialog *ui;
};
