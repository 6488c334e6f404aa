#pragma once

#include <QDialog>

// Placeholder until the password dialog lands: an empty dialog.
class ChangePWDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ChangePWDialog(QWidget *parent = nullptr);

    bool ownAccount = false;
    QString userName;
    QString userCode;
    QString newCode;
};
