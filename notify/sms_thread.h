#pragma once

#include <atomic>
#include <memory>

#include <QByteArray>
#include <QString>
#include <QThread>

#include "stopsignal.h"

class QSerialPort;

// Sends the queued alarm SMS and test SMS through the modem on a serial port
// (AT commands, PDU mode) and keeps the modem's state and identity in `sms`.
class sms_thread : public QThread
{
    Q_OBJECT
public:
    explicit sms_thread(QObject *parent = nullptr);
    ~sms_thread() override;

    void stop();

    // Scales the fixed pauses of the modem dialogue (tests only; 1 = real time).
    static void setPauseScale(double scale);

    // Answer parsing of the identification queries.
    static QString lineAnswer(const QByteArray &answer);
    static QString quotedAnswer(const QByteArray &answer);
    static int signalAnswer(const QByteArray &answer);

public slots:
    // Ends the read in progress as timed out.
    void threadTimer();

protected:
    void run() override;

private:
    int OpenCom(const QString &name, int type);
    void CloseCom();
    int sWriteData(const QByteArray &data);
    QByteArray sReadData(int ms);
    bool gprs_modem_init();
    void sSMS_Identify();
    bool sms_package(const QString &phone, const QString &text);
    bool insert_SMS_log(const QString &phone, const QString &ip, int event, int flag);

    bool pause(int ms);
    void setState(int state);
    int state() const;
    // Drops the queue, each message logged as not sent, and the identity.
    void dropQueueAndIdentity();
    bool sendQueue();

    StopSignal m_stop;
    QString m_portName;
    int m_portType = 100;
    std::atomic_bool m_timedOut { false };
    std::unique_ptr<QSerialPort> m_port;
    bool m_writeFailed = false; // the port failed: open it again next pass
};
