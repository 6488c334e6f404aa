/*
 * Helpers for SMS sender tests that set up the global `sms` settings and queue under its lock, run
 * an sms_thread for a scope, and read back what it did. Results come from the SMS log rows in
 * path.data_dir, from the records of the queue's journal file, and from PDUs that an external
 * python3 process decodes. prepareSmsTests belongs at a test case's start, before configureSms
 * fills `sms` and a RunningSmsThread starts sending.
 */
#include "smsthreadkit.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QReadLocker>
#include <QWriteLocker>

#include "notifyjournal.h"

QString modemLink(const QString &dir)
{
    // The random 32-bit suffix makes names from separate calls in one directory very unlikely to
    // match, so each link gets a lock file of its own.
    return dir + QStringLiteral("/ttyKit%1").arg(QRandomGenerator::global()->generate());
}

void prepareSmsTests()
{
    // The thread's modem pauses are multiplied by 0.01 so a test does not wait out real modem
    // timings.
    sms_thread::setPauseScale(0.01);
    sms_thread::setRetryPauses(kFirstRetryMs, kLongestRetryMs);
    // false selects the English event texts; it is set before sEvent_Init_Font() runs.
    language = false;
    sEvent_Init_Font();
}

RunningSmsThread::~RunningSmsThread()
{
    // stop() and then wait(), so the thread has finished running before m_thread is destroyed with
    // this object.
    m_thread.stop();
    m_thread.wait();
}

void configureSms(const SmsSettings &s)
{
    QWriteLocker locker(&sms.lock);
    sms.sms_flag = s.flag;
    sms.sms_comName = s.comName;
    sms.sms_type = s.type;
    // The identity fields get the marker "old" and the signal 50, so a test can check that a
    // failed modem contact replaced or cleared them.
    sms.sms_state = 0;
    sms.sms_phoneList = s.phones;
    sms.sms_queue = s.queue;
    sms.sms_testNumber.clear();
    sms.sms_manufacturer = sms.sms_model = sms.sms_revision = QStringLiteral("old");
    sms.sms_operator = sms.sms_centre = QStringLiteral("old");
    sms.sms_signal = 50;
}

_SMS_BUF queuedEntry(const QString &ip, const QString &name, int event)
{
    _SMS_BUF e;
    // Second-resolution local time, for example "2024-01-31 13:05:09".
    e.time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    e.ip = ip;
    e.name = name;
    e.event = event;
    return e;
}

int queueSize()
{
    QReadLocker locker(&sms.lock);
    return int(sms.sms_queue.size());
}

QList<SmsLogRow> logRows()
{
    return smsLogRows(path.data_dir);
}

QList<SmsLogRow> rowsFor(const QString &user)
{
    QList<SmsLogRow> out;
    // The whole log is read on each call; the result is empty when no row has this user or there
    // is no log.
    for (const SmsLogRow &r : smsLogRows(path.data_dir)) {
        if (r.user == user)
            out << r;
    }
    return out;
}

QStringList ipsOf(const QList<SmsLogRow> &rows)
{
    QStringList out;
    for (const SmsLogRow &r : rows)
        out << r.ip;
    return out;
}

QList<QPair<QString, QString>> decodePdus(const QStringList &pduLines)
{
    QStringList pdus;
    for (const QString &line : pduLines)
        pdus << line.section(QLatin1Char(' '), 1);
    static const char script[]
        = "import gammu, json, sys\n"
          "print(json.dumps([(d['Number'], d['Text']) for d in\n"
          "    (gammu.DecodePDU(bytes.fromhex(p), SMSC=True) for p in sys.argv[1:])]))\n";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList { QStringLiteral("-c"), QLatin1String(script) } + pdus);
    QList<QPair<QString, QString>> out;
    // Gives an empty list when python3 has not finished within 60 s or exits nonzero, for example
    // when the gammu module cannot be imported.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return out;
    // python-gammu sizes a 7-bit text by its septets, so after escaped
    // characters it runs on past gammu's terminating NUL.
    for (const QJsonValue &v : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        out.append({ v.toArray().at(0).toString(), v.toArray().at(1).toString().section(QChar(0), 0, 0) });
    return out;
}

QStringList queueWrites()
{
    QStringList out;
    for (const NotifyJournal::Record &r :
         NotifyJournal::peek(sms_thread::queueFile(), "quorvalent sms queue 1")) {
        // Only records with exactly eight fields carry writes; the eighth field is read as UTF-8
        // text.
        if (r.fields.size() == 8)
            out << QString::fromUtf8(r.fields.at(7));
    }
    return out;
}
