#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "inital.h"
#include "sms_thread.h"
#include "smslog.h"

constexpr int kLongWait = 120000;
// The retry pauses of these tests.
constexpr int kFirstRetryMs = 300;
constexpr int kLongestRetryMs = 1200;

// Scaled modem pauses, these tests' retry pauses and the English event
// texts, for the start of a test case.
void prepareSmsTests();

// Retry pauses of a test's own, these tests' ones again at the end.
class OwnRetryPauses
{
public:
    OwnRetryPauses(int firstMs, int longestMs) { sms_thread::setRetryPauses(firstMs, longestMs); }
    ~OwnRetryPauses() { sms_thread::setRetryPauses(kFirstRetryMs, kLongestRetryMs); }
    OwnRetryPauses(const OwnRetryPauses &) = delete;
    OwnRetryPauses &operator=(const OwnRetryPauses &) = delete;
};

// A device name for a modem that comes and goes: unique, since the serial
// port's lock file is named after it.
QString modemLink(const QString &dir);

// Starts the SMS sender thread and stops it when leaving the scope.
class RunningSmsThread
{
public:
    RunningSmsThread() { m_thread.start(); }
    ~RunningSmsThread();
    sms_thread &thread() { return m_thread; }

private:
    sms_thread m_thread;
};

// The SMS settings and queue a test starts from.
struct SmsSettings
{
    bool flag = true;
    QString comName;
    int type = 1;
    QStringList phones;
    QList<_SMS_BUF> queue;
};

// Puts them into `sms`, with a stale identity that a failure must clear.
void configureSms(const SmsSettings &s);
// An alarm entry of an event just now.
_SMS_BUF queuedEntry(const QString &ip, const QString &name, int event);
int queueSize();

// The rows of the SMS log of the test's data directory; of one number.
QList<SmsLogRow> logRows();
QList<SmsLogRow> rowsFor(const QString &user);
QStringList ipsOf(const QList<SmsLogRow> &rows);

// Number and text of each recorded PDU ("<cmgs length> <hex>"), decoded by
// python3-gammu.
QList<QPair<QString, QString>> decodePdus(const QStringList &pduLines);

// The writes kept with each record of the SMS queue's file that has any
// ("number:count,...").
QStringList queueWrites();
