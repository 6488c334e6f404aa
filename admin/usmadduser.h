#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class DialogAddUser;
}

// Asks for the security name of a new SNMPv3 user.
class DialogAddUser : public QDialog
{
    Q_OBJECT
public:
    explicit DialogAddUser(QWidget *parent = nullptr);
    ~DialogAddUser() override;

    QString returnAddUserStr() const;

private slots:
    void on_buttonOk_clicked();

private:
    Ui::DialogAddUser *ui = nullptr;
};
