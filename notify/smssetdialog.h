#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QStringList>

#include "sms_thread.h"

class QTimer;
class QLabel;
class Ui_SMSSetDialog;

// Alarm SMS settings: switch, modem type and port, phone numbers and event
// mask, with the modem state refreshed every second.
class SMSSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SMSSetDialog(QWidget *parent = nullptr);
    ~SMSSetDialog() override;

    // What the dialog says of a test SMS; notQueued: the last press of
    // the test button queued nothing, SMS being off.
    static QString testStateText(const sms_thread::TestOutcome &outcome, bool notQueued);

private slots:
    void on_checkBox_smtpflag_clicked();
    void on_bt_eventselected_clicked();
    void on_bt_ok_clicked();
    void on_bt_sendtest_clicked();
    void on_bt_add_clicked();
    void on_bt_modify_clicked();
    void on_bt_delete_clicked();
    void on_listWidget_clicked(const QModelIndex &index);
    void on_bt_cancel_clicked();
    void forTimer();

private:
    void InitShowMessage();
    // Says, while alarms are on, that no event is selected.
    void showEventState();
    void On_Refresh_ListView();

    Ui_SMSSetDialog *ui;
    bool m_smsOn = false;
    quint64 m_eventMask = 0;
    QLabel *m_noEventLabel = nullptr;
    QStringList m_phoneList;
    // The list as the dialog opened: what it changed is applied to the list
    // as it is at OK.
    QStringList m_openedPhoneList;
    QString m_storedPortName;
    bool m_testNotQueued = false;
    QTimer *m_timer;
};
