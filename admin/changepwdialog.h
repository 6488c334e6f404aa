#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class ChangePWDialog;
}

// Changes one user's password after checking the current one.
class ChangePWDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ChangePWDialog(QWidget *parent = nullptr);
    ~ChangePWDialog() override;

    // Set: change the logged-in user's own password.
    bool ownAccount = false;
    QString userName;
    // Not used for the check: the typed old password is verified against
    // the user's stored hash.
    QString userCode;
    // The user's new stored value (a hash) once the change succeeded.
    QString newCode;

private slots:
    void on_Btn_OK_clicked();
    void on_Btn_cancel_clicked();

private:
    Ui::ChangePWDialog *ui = nullptr;
};
