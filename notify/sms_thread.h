#pragma once

#include <atomic>

#include <QThread>

// Sends the queued alarm SMS through the GSM modem.
class sms_thread : public QThread
{
    Q_OBJECT
public:
    explicit sms_thread(QObject *parent = nullptr);
    void stop();

protected:
    void run() override;

private:
    std::atomic_bool m_stop{false};
};
