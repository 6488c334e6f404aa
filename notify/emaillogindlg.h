#pragma once

#include <QDialog>
#include <QString>

class Ui_EmailLoginDlg;

// Account and password of the SMTP login. The stored password is never put
// into the form: an untouched password field keeps it.
class EmailLoginDlg : public QDialog
{
    Q_OBJECT
public:
    explicit EmailLoginDlg(QWidget *parent = nullptr);
    ~EmailLoginDlg() override;

    QString account() const { return m_account; }
    QString password() const { return m_password; }

private slots:
    void on_loginBtn_clicked();
    void on_exitBtn_clicked();

private:
    QString m_account;
    QString m_password;
    bool m_codeEdited = false;
    Ui_EmailLoginDlg *ui;
};
