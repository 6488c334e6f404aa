#pragma once

#include <QDialog>

#include "settingsfile.h"

class PeriodSpinBox;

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
    // A stored period, also one outside the range the box offers.
    void showStored(PeriodSpinBox *box, int value);
    // A unit label is hidden while its box shows a special text.
    void showUnits();
    // Writes the protocol block; false for each file that was not written.
    void saveProtocolBlock(bool *iniWritten, bool *usersWritten);
    bool portsValid();
    void fitContents();
    // Says which files OK could not write: the settings are in force until
    // the program stops and are gone at the next start.
    void tellUnsaved(bool iniWritten, bool usersWritten);
    // Writes values into the settings file; false (and m_iniError) when not.
    bool writeSettings(const SettingsFile::Values &values);

    Ui::SystemSetDialog *ui = nullptr;
    int m_version = 2;
    // Whether the operator changed a period box: a stored value the box
    // cannot show (0, every second) is kept unless the box is changed.
    bool m_saveTimeTouched = false;
    bool m_pollTimeTouched = false;
    // Why the last write of each file failed.
    QString m_iniError;
    QString m_usersError;
};
