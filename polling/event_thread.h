#pragma once

#include <atomic>

#include <QDateTime>
#include <QString>
#include <QThread>

class Smtp;

// Turns changes of the device records and queued traps into events: yearly
// event file, alarm e-mail, SMS queue and the recent-event list. Also runs
// the scheduled self-test check once a second.
class event_thread : public QThread
{
    Q_OBJECT
public:
    explicit event_thread(QObject *parent = nullptr);
    ~event_thread() override;

    void stop();

    // One comparison of every device with its previous copies.
    void sDetect_Pass();
    void sSave_log(const QString &ip, const QString &name, int code);
    int insert_log(const QString &time, const QString &file, int code);
    void sInsert_email(const QString &time, const QString &ip, const QString &name, int code, int bit);
    void sInsert_SMS(const QString &time, const QString &ip, const QString &name, int code, int bit);
    void sInsert_Real(const QString &time, const QString &ip, const QString &name, int code);
    void sTrap_Prasing();
    void sControl_Judge();

    // Mail body of one event; the device texts are HTML-escaped.
    static QString mailBody(const QString &time, const QString &ip, const QString &name, int code);
    // Bit of the e-mail and SMS masks that selects an event code.
    static int maskBit(int code);
    static QString eventFile(const QString &ip, const QDateTime &when);

protected:
    void run() override;

private:
    std::atomic<unsigned char> stop_flag { 0 };
    int test_countdown = 0;
    unsigned char test_armed = 1;
    Smtp *smtp_client = nullptr;
};
