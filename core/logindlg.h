#pragma once

#include <QDialog>

class Ui_logindlg;

// Login dialog: name, password and "Remember my login".
class logindlg : public QDialog
{
    Q_OBJECT
public:
    explicit logindlg(QWidget *parent = nullptr);
    ~logindlg() override;
    void showUserName(const QString &name);

private slots:
    void on_loginBtn_clicked();
    void on_exitBtn_clicked();

private:
    Ui_logindlg *ui;
};

// Automatic login or the dialog; true when a user is logged in.
bool login_branch(logindlg &dlg);
