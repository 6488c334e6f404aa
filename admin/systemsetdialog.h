#pragma once

#include <QDialog>

namespace Ui {
class SystemSetDialog;
}

// Installation-wide settings: periods, display, automatic login, protocol
// and its parameters.
class SystemSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SystemSetDialog(QWidget *parent = nullptr);
    ~SystemSetDialog() override;

    void update_combobox_sec_name();

signals:
    void restartSystem();

private slots:
    void on_bt_ok_clicked();
    void on_bt_cancel_clicked();
    void on_checkBox_sound_clicked();
    void on_bt_listenTest_clicked();
    void on_checkBox_snmp_clicked(bool checked);
    void on_checkBox_tcp_clicked(bool checked);
    void on_pushButton_usm_clicked();
    void on_comboBox_version_currentIndexChanged(int index);

private:
    void applyProtocolState(bool snmpMode);
    void showVersionGroups();
    void saveProtocolBlock();
    bool portsValid();
    void fitContents();

    Ui::SystemSetDialog *ui = nullptr;
    int m_version = 2;
};
