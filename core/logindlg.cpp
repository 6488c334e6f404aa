#include "logindlg.h"

logindlg::logindlg(QWidget *parent)
    : QDialog(parent)
{
}

void logindlg::showUserName(const QString &) {}

bool login_branch(logindlg &dlg)
{
    return dlg.exec() == QDialog::Accepted;
}
