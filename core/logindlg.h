#pragma once

#include <QDialog>

// Placeholder until the login dialog lands.
class logindlg : public QDialog
{
    Q_OBJECT
public:
    explicit logindlg(QWidget *parent = nullptr);
    void showUserName(const QString &name);
};

// Automatic login or the dialog; true when a user is logged in.
bool login_branch(logindlg &dlg);
