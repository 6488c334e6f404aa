#pragma once

#include <QMainWindow>

#include "data_thread.h"
#include "event_thread.h"
#include "net_thread.h"
#include "sms_thread.h"
#include "snmp_thread.h"

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // baseDir: program directory for the files (the executable's directory when empty).
    explicit MainWindow(QWidget *parent = nullptr, const QString &baseDir = QString());
    ~MainWindow() override;

    void initAllInfo();

    // Start-up routines, run by the constructor in this order.
    void system_init(const QString &baseDir = QString());
    void sEvent_Init_Font();
    void info_init();
    void param_init();
    void device_init();
    void user_init();
    void creat_path();
    void sSNMP_init();
    void sSMS_User_Init();
    void sSmtp_User_Init();

private:
    data_thread m_dataThread;
    event_thread m_eventThread;
    net_thread m_netThread;
    sms_thread m_smsThread;
    snmp_thread m_snmpThread;
};
