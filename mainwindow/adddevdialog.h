#pragma once

#include <QDialog>

namespace Ui {
class AddDevDialog;
}

// Adds one device or a run of addresses; in modify mode renames a device.
class AddDevDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddDevDialog(QWidget *parent = nullptr);
    ~AddDevDialog() override;

    void forModDevShow(const QString &ip, const QString &name);
    // What an edit says when another program holds the device list.
    static QString heldText();

private slots:
    void on_checkBox_add_clicked();
    void on_bt_cancel_clicked();
    void on_bt_ok_clicked();

private:
    void saveModified(const QString &ip, const QString &name);
    void saveAdded(const QString &ip, const QString &name);

    Ui::AddDevDialog *ui;
    bool m_modify = false;
};
