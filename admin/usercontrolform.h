#pragma once

#include <QDialog>

class QTableWidgetItem;
namespace Ui {
class UserControlForm;
}

// Row of the user table clicked last.
extern int sel_row;

// The users the logged-in user may see, with add, delete and change password.
class UserControlForm : public QDialog
{
    Q_OBJECT
public:
    explicit UserControlForm(QWidget *parent = nullptr);
    ~UserControlForm() override;

private slots:
    void on_tableWidget_itemClicked(QTableWidgetItem *item);
    void on_bt_addUser_clicked();
    void on_bt_delUser_clicked();
    void on_bt_changePW_clicked();
    void on_bt_close_clicked();

private:
    void appendRow(const QString &name, unsigned char level);
    void endAction();
    void warnNoUser();

    Ui::UserControlForm *ui = nullptr;
};
