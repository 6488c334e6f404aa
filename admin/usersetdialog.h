#pragma once

#include <QDialog>

namespace Ui {
class UserSetDialog;
}

// Name, password and level of a new user.
class UserSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UserSetDialog(QWidget *parent = nullptr);
    ~UserSetDialog() override;

private slots:
    void on_bt_ok_clicked();
    void on_bt_cancel_clicked();

private:
    Ui::UserSetDialog *ui = nullptr;
};
