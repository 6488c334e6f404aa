// Alarm mail goes out on a worker of its own: a slow or silent mail server
// holds neither detection nor traps, SMS or the recent list; one session
// carries the queue; what fails or gives way is said.

#include <algorithm>

#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QReadLocker>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "clock.h"
#include "event_thread.h"
#include "eventlog.h"
#include "inital.h"
#include "mailpeer.h"
#include "silentrelay.h"
#include "mailworker.h"
#include "notifyjournal.h"
#include "peerprocess.h"
#include "smtp.h"
#include "spoolfile.h"
#include "programdir.h"
#include "restrictedfile.h"
#include "sqlconnectionguard.h"
#include "stderrcapture.h"

namespace {

const QString kUser = QStringLiteral("station");
const QString kPass = QStringLiteral("s3cret-pass");
const QString kFrom = QStringLiteral("station@example.org");
const QStringList kThree { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org"),
                           QStringLiteral("chief@example.org") };
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

using Row = EventRow;

QString logFile(const QString &ip)
{
    return event_thread::eventFile(ip, QDateTime::currentDateTime());
}

void addOnlineDevice(const QString &ip)
{
    _UPS u;
    u.ip = ip;
    u.name = QStringLiteral("unit ") + ip;
    u.comm_lost = 0;
    u.prev_lost = 0;
    QWriteLocker locker(&data_lock);
    ups_list.append(u);
}

void setBits(int index, const QList<int> &bits)
{
    QWriteLocker locker(&data_lock);
    _UPS &u = ups_list[index];
    std::fill(u.status_bits, u.status_bits + UPS_STATUS_BYTES, 0);
    for (int b : bits)
        u.setStatusBit(b, true);
}

void queueTrap(int index, const QString &ip, int bit, const QDateTime &when)
{
    _TRAP t;
    t.ups_index = index;
    t.ip = ip;
    t.alarm_bit = bit;
    t.active = 1;
    t.time = when;
    QWriteLocker locker(&trap_lock);
    trap_que.enqueue(t);
}

void setMail(int port, const QStringList &to, quint64 mask, const QString &from = kFrom,
             const QString &password = kPass)
{
    QWriteLocker locker(&smtp.lock);
    smtp.smtp_flag = 1;
    smtp.smtp_addr = from;
    smtp.smtp_account = kUser;
    smtp.smtp_code = password;
    smtp.smtp_server = QStringLiteral("127.0.0.1");
    smtp.smtp_port = port;
    smtp.smtp_log_choose = mask;
    smtp.smtp_list = to;
    smtp.smtp_changed = 1;
}

// Alarm mail for every event to the three recipients, through relay.
bool useRelay(MailPeer &relay, const QStringList &options = {})
{
    if (!relay.start(options))
        return false;
    setMail(relay.port(), kThree, ~quint64(0));
    return true;
}

bool useRelay(SilentRelay &relay)
{
    if (!relay.start())
        return false;
    setMail(relay.port(), kThree, ~quint64(0));
    return true;
}

QList<_SMS_BUF> smsQueue()
{
    QReadLocker locker(&sms.lock);
    return sms.sms_queue;
}

bool inRecentList(const QString &ip, int code)
{
    QReadLocker locker(&real_log_lock);
    for (const _REAL_LOG &e : real_log) {
        if (e.ip == ip && e.event == code)
            return true;
    }
    return false;
}

// Texts the engine or the mail worker gives the window, gathered from any
// thread.
class StatusTexts
{
public:
    explicit StatusTexts(event_thread &engine) { gather(&engine, &event_thread::mailStatus); }
    explicit StatusTexts(MailWorker &worker) { gather(&worker, &MailWorker::statusText); }
    // The worker may still speak while its owner stops after this is gone.
    ~StatusTexts()
    {
        QObject::disconnect(m_connection);
        QMutexLocker locker(&m_lock);
    }
    StatusTexts(const StatusTexts &) = delete;
    StatusTexts &operator=(const StatusTexts &) = delete;
    QStringList texts() const
    {
        QMutexLocker locker(&m_lock);
        return m_texts;
    }

private:
    template<typename Sender> void gather(Sender *sender, void (Sender::*signal)(const QString &))
    {
        m_connection = QObject::connect(
            sender, signal, sender,
            [this](const QString &t) {
                QMutexLocker locker(&m_lock);
                m_texts << t;
            },
            Qt::DirectConnection);
    }

    mutable QMutex m_lock;
    QStringList m_texts;
    QMetaObject::Connection m_connection;
};

int modeOf(const QString &file)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Bodies of the messages a relay took, in order.
QStringList bodiesOf(const MailPeer &relay)
{
    QStringList out;
    for (int n = 1; n <= relay.count(); ++n)
        out << QString::fromUtf8(relay.content(n)).trimmed().section(QLatin1Char('\n'), -1).trimmed();
    return out;
}

QList<MailWorker::Mail> numberedMails(int n, const QString &prefix = QStringLiteral("m"),
                                      const QDateTime &made = QDateTime::currentDateTime())
{
    QList<MailWorker::Mail> mails;
    for (int k = 0; k < n; ++k)
        mails.append({ QStringLiteral("r%1@example.org").arg(k), QStringLiteral("s"),
                       prefix + QString::number(k), made, 1 });
    return mails;
}

// n mails made at `made` posted to a worker whose relay never greets, then
// the stop: they go to the spool.
void spoolByAStop(int n, const QString &prefix, const QDateTime &made)
{
    MailWorker worker;
    worker.post(numberedMails(n, prefix, made));
    QTRY_COMPARE_WITH_TIMEOUT(worker.queued(), n - 1, 10000);
    worker.stop();
    QVERIFY(worker.wait(5000));
    QCOMPARE(worker.spooled(), qint64(n));
}

} // namespace

class TstAlarmMail : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void slowRelayHoldsNothing();
    void silentServerHoldsNothing();
    void queueOverflowCounted();
    void failedDialogueSaidOncePerPass_data();
    void failedDialogueSaidOncePerPass();
    void transientRefusalsRetried_data();
    void transientRefusalsRetried();
    void failingSessionPausesTheQueue_data();
    void failingSessionPausesTheQueue();
    void newReasonOfAFailedMailSaid();
    void permanentRefusalIsFinal();
    void switchingMailOffGivesUpTheQueue();
    void oldMailGivenUp();
    void spoolSentFirstAndOnce();
    void oldFormatSpoolReadOnce();
    void unreadableSpoolLeftAsItWas();
    void foreignSpoolKeptAside();
    void settingsFaultHoldsTheQueue_data();
    void settingsFaultHoldsTheQueue();
    void mailDatedByItsEvent();
    void refusedRecipientStaysInSight();
    void keptMailWithLineBreakSkipped_data();
    void keptMailWithLineBreakSkipped();

private:
    QTemporaryDir *m_dir = nullptr;
};

void TstAlarmMail::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    reset_shared_state();
    prepareProgramDir(m_dir->path());
    Clock::reset();
    {
        QWriteLocker locker(&real_log_lock);
        real_log.clear();
        real_flag = 0;
    }
    {
        QWriteLocker locker(&trap_lock);
        trap_que.clear();
    }
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
        sms.sms_log_choose = ~quint64(0);
        sms.sms_queue.clear();
    }
}

void TstAlarmMail::cleanup()
{
    MailWorker::setRetryPauses(0, 0);
    reset_shared_state();
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 0;
        smtp.smtp_list.clear();
    }
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
        sms.sms_queue.clear();
    }
    delete m_dir;
    m_dir = nullptr;
}

// A relay that takes 2 s a message, three recipients: while the first
// event's mail goes out, a trap of a second unit reaches its file, SMS and
// the recent list at once, stamped with its arrival, and a detection pass
// records a third unit's change. One session carries all six messages.
void TstAlarmMail::slowRelayHoldsNothing()
{
    MailPeer relay(kUser, kPass);
    QVERIFY(relay.start({ QStringLiteral("--delay"), QStringLiteral("2") }));
    setMail(relay.port(), kThree, (quint64(1) << 6) | (quint64(1) << 7));
    const QStringList ips { QStringLiteral("10.7.0.1"), QStringLiteral("10.7.0.2"),
                            QStringLiteral("10.7.0.3") };
    for (const QString &ip : ips)
        addOnlineDevice(ip);

    event_thread engine;
    engine.start();
    auto stopEngine = qScopeGuard([&engine] {
        engine.stop();
        engine.wait(60000);
    });

    const QDateTime first = QDateTime::currentDateTime().addSecs(-30);
    setBits(0, { 6 });
    queueTrap(0, ips[0], 6, first);
    QTRY_COMPARE_WITH_TIMEOUT(eventRows(logFile(ips[0])).size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(relay.connections(), 1, 10000);

    // The relay is busy with the first event's mail for about 6 s.
    const QDateTime second = QDateTime::currentDateTime().addSecs(-20);
    setBits(1, { 7 });
    queueTrap(1, ips[1], 7, second);
    QElapsedTimer waited;
    waited.start();
    QTRY_COMPARE_WITH_TIMEOUT(eventRows(logFile(ips[1])).size(), 1, 10000);
    const qint64 late = waited.elapsed();
    QVERIFY2(late < 2500, qPrintable(QStringLiteral("second event after %1 ms").arg(late)));
    QCOMPARE(eventRows(logFile(ips[1])).first().time, second.toString(kTimeFormat));
    QCOMPARE(eventRows(logFile(ips[1])).first().event, 7);
    QVERIFY(inRecentList(ips[1], 7));
    QCOMPARE(smsQueue().size(), 2);
    QCOMPARE(smsQueue().last().ip, ips[1]);
    QVERIFY(relay.count() < 3);

    // A pass goes on while the mail does.
    setBits(2, { 9 });
    QTRY_COMPARE_WITH_TIMEOUT(eventRows(logFile(ips[2])).size(), 1, 10000);
    QCOMPARE(eventRows(logFile(ips[2])).first().event, 9);
    QVERIFY2(relay.count() < 6, qPrintable(QString::number(relay.count())));

    QTRY_COMPARE_WITH_TIMEOUT(relay.count(), 6, 60000);
    QCOMPARE(relay.connections(), 1);
    for (int n = 1; n <= 6; ++n) {
        QCOMPARE(relay.recipients(n), QStringList { kThree.at((n - 1) % 3) });
        const QDateTime when = n <= 3 ? first : second;
        QVERIFY(relay.content(n).contains("Date/Time:" + when.toString(kTimeFormat).toLatin1()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(engine.mailWorker().delivered(), qint64(6), 10000);
    QCOMPARE(engine.mailWorker().sessions(), qint64(1));
}

// A server that accepts and never greets: events, SMS and the recent list
// keep their pace; a stop ends the stuck dialogue at once and counts the
// mail it could not send.
void TstAlarmMail::silentServerHoldsNothing()
{
    SilentRelay silent;
    QVERIFY(useRelay(silent));
    const QStringList ips { QStringLiteral("10.7.1.1"), QStringLiteral("10.7.1.2") };
    for (const QString &ip : ips)
        addOnlineDevice(ip);

    StderrCapture err;
    event_thread engine;
    StatusTexts status(engine);
    engine.start();
    auto stopEngine = qScopeGuard([&engine] {
        engine.stop();
        engine.wait(60000);
    });
    setBits(0, { 3 });
    queueTrap(0, ips[0], 3, QDateTime::currentDateTime());
    QTRY_COMPARE_WITH_TIMEOUT(eventRows(logFile(ips[0])).size(), 1, 10000);
    QThread::msleep(500); // the first mail waits for a greeting now

    const QDateTime second = QDateTime::currentDateTime();
    setBits(1, { 4 });
    queueTrap(1, ips[1], 4, second);
    QElapsedTimer waited;
    waited.start();
    QTRY_COMPARE_WITH_TIMEOUT(eventRows(logFile(ips[1])).size(), 1, 10000);
    QVERIFY2(waited.elapsed() < 2500, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(eventRows(logFile(ips[1])).first().time, second.toString(kTimeFormat));
    QCOMPARE(smsQueue().size(), 2);
    QVERIFY(inRecentList(ips[1], 4));
    QCOMPARE(engine.mailWorker().delivered(), qint64(0));

    QElapsedTimer stopping;
    stopping.start();
    engine.stop();
    QVERIFY(engine.wait(60000));
    const qint64 stopMs = stopping.elapsed();
    stopEngine.dismiss();
    QVERIFY2(stopMs < 2000, qPrintable(QStringLiteral("stop took %1 ms").arg(stopMs)));
    // Nothing is lost: all six wait in the spool for the next start.
    const MailWorker &worker = engine.mailWorker();
    QCOMPARE(worker.delivered() + worker.failed() + worker.dropped() + worker.givenUp(), qint64(0));
    QCOMPARE(worker.spooled(), qint64(6));
    const QStringList lines = err.lines();
    const QStringList said = lines.filter(QStringLiteral("alarm mails kept in"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral("6 alarm mails kept in %1").arg(MailWorker::queueFile())),
             qPrintable(said.first()));
    QVERIFY(status.texts().contains(said.first().mid(said.first().indexOf(QLatin1Char(' ')) + 1)));
    QCOMPARE(modeOf(MailWorker::queueFile()), 0600);
    QCOMPARE(NotifyJournal::peek(MailWorker::queueFile(), "quorvalent mail queue 1").size(), 6);
}

// The queue holds kBound messages: more give way, oldest first, and the
// count is said once on stderr and to the window.
void TstAlarmMail::queueOverflowCounted()
{
    SilentRelay silent;
    QVERIFY(useRelay(silent));

    StderrCapture err;
    MailWorker worker;
    StatusTexts status(worker);
    const QDateTime made = QDateTime::currentDateTime();
    MailWorker::Mail first { kThree.first(), QStringLiteral("s"), QStringLiteral("first"), made, 1 };
    worker.post({ first });
    QTRY_COMPARE_WITH_TIMEOUT(worker.queued(), 0, 10000); // taken by the stuck dialogue

    QList<MailWorker::Mail> flood;
    for (int n = 0; n < MailWorker::kBound + 5; ++n)
        flood.append({ kThree.at(n % 3), QStringLiteral("s"), QString::number(n), made, 2 });
    worker.post(flood);
    QCOMPARE(worker.queued(), MailWorker::kBound);
    QCOMPARE(worker.dropped(), qint64(5));
    worker.post({ first });
    QCOMPARE(worker.dropped(), qint64(6));
    QStringList full = err.linesSoFar().filter(QStringLiteral("Alarm mail queue full"));
    QCOMPARE(full.size(), 1); // at most once a minute
    QVERIFY2(full.first().contains(QStringLiteral(": 5 alarm mails dropped")), qPrintable(full.first()));
    QCOMPARE(status.texts().filter(QStringLiteral("Alarm mail queue full")).size(), 1);

    QElapsedTimer stopping;
    stopping.start();
    worker.stop();
    QVERIFY(worker.wait(10000));
    QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(worker.dropped(), qint64(6));
    QCOMPARE(worker.delivered(), qint64(0));
    // Every message that gave way is said: the one not said within the
    // minute at the stop.
    full = err.lines().filter(QStringLiteral("Alarm mail queue full"));
    QCOMPARE(full.size(), 2);
    QVERIFY2(full.last().contains(QStringLiteral(": 1 alarm mails dropped")), qPrintable(full.last()));
    // The queue and the stuck message are kept.
    QCOMPARE(worker.spooled(), qint64(MailWorker::kBound + 1));
    const QStringList atStop = err.lines().filter(QStringLiteral("kept in"));
    QCOMPARE(atStop.size(), 1);
    QVERIFY2(atStop.first().contains(QStringLiteral(": %1 alarm mails").arg(MailWorker::kBound + 1)),
             qPrintable(atStop.first()));
}

// A fault of the station's own settings (its login, sender or port) holds
// every alarm mail of a pass: one line on stderr and one text for the
// window, naming a recipient, the step and the reply, and nothing dropped;
// the mails of the next pass wait behind them, unsaid until a try.
void TstAlarmMail::failedDialogueSaidOncePerPass_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("refused login") << "login"
                                   << "the password refused: 535";
    QTest::newRow("empty sender") << "sender"
                                  << "No sender address set";
    QTest::newRow("port out of range") << "range"
                                       << "Invalid port 92561";
}

void TstAlarmMail::failedDialogueSaidOncePerPass()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    MailWorker::setRetryPauses(600000, 600000);
    MailPeer peer(kUser, kPass);
    QVERIFY(peer.start());
    const QStringList to { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org") };
    const quint64 mask = (quint64(1) << 1) | (quint64(1) << 2) | (quint64(1) << 3);
    if (kind == QLatin1String("login"))
        setMail(peer.port(), to, mask, kFrom, QStringLiteral("wrong"));
    else if (kind == QLatin1String("sender"))
        setMail(peer.port(), to, mask, QString());
    else
        setMail(92561, to, mask);
    addOnlineDevice(QStringLiteral("10.7.2.1"));

    StderrCapture err;
    event_thread engine;
    StatusTexts status(engine);
    setBits(0, { 1, 2 });
    engine.sDetect_Pass(); // two events, two recipients: four mails
    QTRY_VERIFY_WITH_TIMEOUT(engine.mailWorker().status().paused, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(status.texts().size(), 1, 10000);
    QCOMPARE(engine.mailWorker().queued(), 4);
    QCOMPARE(engine.mailWorker().failed(), qint64(0));
    QStringList lines = err.linesSoFar().filter(QStringLiteral("Alarm mail held"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(said), qPrintable(lines.first()));
    QVERIFY2(status.texts().first().contains(said), qPrintable(status.texts().first()));
    QCOMPARE(peer.count(), 0);
    if (kind == QLatin1String("login"))
        QCOMPARE(peer.events().filter(QStringLiteral("AUTH LOGIN refused")).size(), 1);

    setBits(0, { 1, 2, 3 });
    engine.sDetect_Pass();
    QTRY_COMPARE_WITH_TIMEOUT(engine.mailWorker().queued(), 6, 30000);
    QThread::msleep(300);
    QCOMPARE(status.texts().size(), 1);
    QCOMPARE(engine.mailWorker().failed(), qint64(0));
    QCOMPARE(engine.mailWorker().delivered(), qint64(0));
}

// A server that says "try later" (4xx) loses nothing: the message waits and
// goes again after a pause while the others go on; each message arrives
// once, and every connection is counted.
void TstAlarmMail::transientRefusalsRetried_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("connections");
    QTest::newRow("452 on every second RCPT")
        << QStringList { QStringLiteral("--tempfail-rcpt-every"), QStringLiteral("2") } << "RCPT later"
        << "RCPT TO refused: 452" << 1;
    // The session the server closes is opened again at once.
    QTest::newRow("421 after two messages")
        << QStringList { QStringLiteral("--busy-after"), QStringLiteral("2") } << "MAIL busy"
        << "" << 3;
    QTest::newRow("dropped after each message")
        << QStringList { QStringLiteral("--drop-after"), QStringLiteral("1") } << "DATA"
        << "" << 6;
}

void TstAlarmMail::transientRefusalsRetried()
{
    QFETCH(QStringList, options);
    QFETCH(QString, event);
    QFETCH(QString, said);
    QFETCH(int, connections);
    MailWorker::setRetryPauses(200, 800);
    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay, options));

    StderrCapture err;
    MailWorker worker;
    worker.post(numberedMails(6));
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(6), 60000);
    QCOMPARE(worker.failed(), qint64(0));
    QCOMPARE(worker.queued(), 0);
    QStringList bodies = bodiesOf(relay);
    QCOMPARE(bodies.size(), 6);
    std::sort(bodies.begin(), bodies.end());
    QCOMPARE(bodies, (QStringList { "m0", "m1", "m2", "m3", "m4", "m5" }));
    QVERIFY2(!relay.events().filter(event).isEmpty(), qPrintable(relay.events().join('\n')));
    // Every connection the server saw is counted.
    QVERIFY2(relay.connections() >= connections, qPrintable(QString::number(relay.connections())));
    QCOMPARE(worker.sessions(), qint64(relay.connections()));
    if (!said.isEmpty()) {
        const QStringList lines = err.linesSoFar().filter(QStringLiteral("not sent yet"));
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.first().contains(said), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(QStringLiteral("next try in")), qPrintable(lines.first()));
    }
    QCOMPARE(worker.lastFailure(), QString());
}

// No session to be had: one attempt, then the whole queue waits out the
// pause (no message fails in turn). The failure stays in sight with what
// waits; corrected settings apply to the whole queue at once.
void TstAlarmMail::failingSessionPausesTheQueue_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("closed port") << "closed"
                                 << "Connection refused by 127.0.0.1:";
    QTest::newRow("never greets") << "silent"
                                  << "No answer within 5 s (at the greeting)";
}

void TstAlarmMail::failingSessionPausesTheQueue()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    // Far longer than the test may take: only new settings end the pause.
    MailWorker::setRetryPauses(600000, 600000);
    SilentRelay silent;
    if (kind == QLatin1String("silent"))
        QVERIFY(useRelay(silent));
    else
        setMail(PeerProcess::freePort(true), kThree, ~quint64(0));

    StderrCapture err;
    MailWorker worker;
    StatusTexts texts(worker);
    worker.post(numberedMails(6));
    QTRY_VERIFY_WITH_TIMEOUT(!worker.lastFailure().isEmpty(), 30000);
    QVERIFY2(worker.lastFailure().contains(QStringLiteral("r0@example.org")),
             qPrintable(worker.lastFailure()));
    QVERIFY2(worker.lastFailure().contains(said), qPrintable(worker.lastFailure()));
    QCOMPARE(worker.queued(), 6);
    QCOMPARE(worker.failed(), qint64(0));
    QThread::msleep(300); // nothing else is tried meanwhile
    QCOMPARE(err.linesSoFar().filter(QStringLiteral("not sent")).size(), 1);
    QCOMPARE(texts.texts().size(), 1);
    if (kind == QLatin1String("silent"))
        QCOMPARE(silent.connections(), 1);
    QCOMPARE(worker.sessions(), kind == QLatin1String("silent") ? qint64(1) : qint64(0));

    // The operator fixes the port: every waiting message goes at once.
    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay));
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(6), 60000);
    QCOMPARE(bodiesOf(relay), (QStringList { "m0", "m1", "m2", "m3", "m4", "m5" }));
    QCOMPARE(relay.connections(), 1);
    QCOMPARE(worker.lastFailure(), QString());
}

// A mail that failed for one reason and then fails for another says the
// new one, once: a refused port, then the wrong password; the same refusal
// under other settings is not said again; the right password sends all.
void TstAlarmMail::newReasonOfAFailedMailSaid()
{
    MailWorker::setRetryPauses(600000, 600000);
    setMail(PeerProcess::freePort(true), kThree, ~quint64(0));
    StderrCapture err;
    MailWorker worker;
    worker.post(numberedMails(3));
    QTRY_VERIFY_WITH_TIMEOUT(worker.lastFailure().contains(QStringLiteral("Connection refused")), 30000);
    QCOMPARE(err.linesSoFar().filter(QStringLiteral("Connection refused")).size(), 1);

    MailPeer relay(kUser, kPass);
    QVERIFY(relay.start());
    setMail(relay.port(), kThree, ~quint64(0), kFrom, QStringLiteral("wrong"));
    QTRY_VERIFY_WITH_TIMEOUT(worker.status().paused, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(err.linesSoFar().filter(QStringLiteral("the password refused: 535")).size(), 1,
                              10000);
    // Another wrong password: the same refusal, not said again.
    setMail(relay.port(), kThree, ~quint64(0), kFrom, QStringLiteral("wrong too"));
    QTRY_COMPARE_WITH_TIMEOUT(relay.events().filter(QStringLiteral("AUTH LOGIN refused")).size(), 2, 30000);
    QThread::msleep(500);
    QCOMPARE(err.linesSoFar().filter(QStringLiteral("the password refused: 535")).size(), 1);
    QCOMPARE(err.linesSoFar().filter(QStringLiteral("Connection refused")).size(), 1);

    setMail(relay.port(), kThree, ~quint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(3), 60000);
    QCOMPARE(bodiesOf(relay), (QStringList { "m0", "m1", "m2" }));
    QCOMPARE(worker.queued(), 0);
}

// A 550 for one recipient is final for that message alone, said with the
// recipient, the step and the reply; the others go on the same session.
void TstAlarmMail::permanentRefusalIsFinal()
{
    MailWorker::setRetryPauses(200, 800);
    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay, { QStringLiteral("--refuse-rcpt"), QStringLiteral("r1@example.org") }));
    StderrCapture err;
    MailWorker worker;
    worker.post(numberedMails(4));
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered() + worker.failed(), qint64(4), 30000);
    QCOMPARE(worker.failed(), qint64(1));
    QCOMPARE(bodiesOf(relay), (QStringList { "m0", "m2", "m3" }));
    QCOMPARE(relay.events().filter(QStringLiteral("RCPT refused")).size(), 1);
    QCOMPARE(relay.connections(), 1);
    const QStringList said = err.linesSoFar().filter(QStringLiteral("not sent"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(
        said.first().contains(QStringLiteral("Alarm mail to r1@example.org not sent: RCPT TO refused: 550")),
        qPrintable(said.first()));
    // The refused recipient stays in sight after the next deliveries.
    QVERIFY2(worker.lastFailure().contains(QStringLiteral("r1@example.org")),
             qPrintable(worker.lastFailure()));
    QCOMPARE(worker.status().failure, QString());
    QCOMPARE(worker.status().refused, QStringList { QStringLiteral("r1@example.org") });
}

// Unticking the mail switch stops alarm mail at once: the stuck dialogue
// ends, what waits is given up, counted and said, and nothing more goes to
// the server.
void TstAlarmMail::switchingMailOffGivesUpTheQueue()
{
    SilentRelay silent;
    QVERIFY(useRelay(silent));

    StderrCapture err;
    MailWorker worker;
    worker.post(numberedMails(4));
    QTRY_COMPARE_WITH_TIMEOUT(worker.queued(), 3, 10000); // one in the stuck dialogue
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 0;
    }
    QTRY_COMPARE_WITH_TIMEOUT(worker.givenUp(), qint64(4), 10000);
    QCOMPARE(worker.queued(), 0);
    QCOMPARE(worker.delivered() + worker.failed(), qint64(0));
    const QStringList said = err.linesSoFar().filter(QStringLiteral("switched off"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral(": 4 queued alarm mails given up")),
             qPrintable(said.first()));
    QThread::msleep(300);
    QCOMPARE(silent.connections(), 1);
}

// A message not out within a day of its event is given up and said; a
// fresh one still goes.
void TstAlarmMail::oldMailGivenUp()
{
    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay));
    StderrCapture err;
    MailWorker worker;
    const QDateTime now = QDateTime::currentDateTime();
    worker.post(numberedMails(2, QStringLiteral("old"), now.addSecs(-MailWorker::kMaxAgeSecs - 60)));
    worker.post(numberedMails(1, QStringLiteral("new"), now.addSecs(-MailWorker::kMaxAgeSecs + 3600)));
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(1), 30000);
    QCOMPARE(worker.givenUp(), qint64(2));
    QCOMPARE(bodiesOf(relay), QStringList { "new0" });
    const QStringList said = err.linesSoFar().filter(QStringLiteral("given up"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral("2 alarm mails given up: not sent within 24 h")),
             qPrintable(said.first()));
}

// What a stop kept goes out first at the next start, in order, each message
// once: also the part of a spool a crash cut short, whose sent messages are
// marked.
void TstAlarmMail::spoolSentFirstAndOnce()
{
    SilentRelay silent;
    QVERIFY(useRelay(silent));
    const QDateTime made = QDateTime::currentDateTime().addSecs(-600);
    spoolByAStop(5, QStringLiteral("kept"), made);
    QVERIFY(QFileInfo(MailWorker::spoolFile()).isFile());

    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay));
    {
        MailWorker worker;
        QCOMPARE(worker.resume(), 5);
        worker.post(numberedMails(1, QStringLiteral("fresh")));
        QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(6), 30000);
        // The spool is gone once its messages are out.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(MailWorker::spoolFile()), 10000);
    }
    QCOMPARE(bodiesOf(relay), (QStringList { "kept0", "kept1", "kept2", "kept3", "kept4", "fresh0" }));
    const QByteArray first = relay.content(1);
    QVERIFY(first.contains("To: r0@example.org"));

    // A crash after two of four went out: the next start sends the other two.
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_port = silent.port();
    }
    spoolByAStop(4, QStringLiteral("again"), made);
    {
        // Two go out from the spool, then the relay is busy; what is on the
        // disk then is what a crash would leave.
        MailWorker::setRetryPauses(600000, 600000);
        MailPeer busy(kUser, kPass);
        QVERIFY(useRelay(busy, { QStringLiteral("--tempfail-after"), QStringLiteral("2") }));
        MailWorker worker;
        QCOMPARE(worker.resume(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(2), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!worker.lastFailure().isEmpty(), 30000);
        QCOMPARE(bodiesOf(busy), (QStringList { "again0", "again1" }));
        // The spool went into the queue's journal, which marks what went out.
        QVERIFY(!QFile::exists(MailWorker::spoolFile()));
        const QString queue = MailWorker::queueFile();
        QTRY_COMPARE_WITH_TIMEOUT(NotifyJournal::peek(queue, "quorvalent mail queue 1").size(), 2, 10000);
        QFile::remove(queue + QStringLiteral(".crash"));
        QVERIFY(QFile::copy(queue, queue + QStringLiteral(".crash")));
        worker.stop();
        QVERIFY(worker.wait(5000));
        QFile::remove(queue);
        QVERIFY(QFile::rename(queue + QStringLiteral(".crash"), queue));
    }
    setMail(relay.port(), kThree, ~quint64(0));
    const int before = relay.count();
    {
        MailWorker worker;
        QCOMPARE(worker.resume(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(2), 30000);
    }
    QCOMPARE(relay.count(), before + 2);
    QCOMPARE(bodiesOf(relay).mid(before), (QStringList { "again2", "again3" }));
}

// A spool left by the build before (its own format and journal of what
// went out) is read once: what it had not sent goes out first, in order,
// each message once, with the event time it was made for.
void TstAlarmMail::oldFormatSpoolReadOnce()
{
    const QString spool = MailWorker::spoolFile();
    const QByteArray made
        = QDateTime::currentDateTime().addSecs(-600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8();
    {
        QFile f(spool);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Fields percent-encoded as that build wrote them.
        f.write("quorvalent mail spool 1\n");
        for (const char *id : { "a0", "a1", "a2" }) {
            f.write(QByteArray(id) + '\t' + made.toPercentEncoding() + "\tr" + QByteArray(id).mid(1)
                    + "%40example.org\ts\told" + QByteArray(id).mid(1) + '\n');
        }
        QFile journal(spool + QStringLiteral(".done"));
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write("a1\n");
    }
    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay));
    StderrCapture err;
    {
        MailWorker worker;
        QCOMPARE(worker.resume(), 2);
        QVERIFY(!QFile::exists(spool + QStringLiteral(".done")));
        QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(2), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spool), 10000);
    }
    QCOMPARE(bodiesOf(relay), (QStringList { "old0", "old2" }));
    QCOMPARE(relay.recipients(2), QStringList { QStringLiteral("r2@example.org") });
    QVERIFY(err.lines().filter(QStringLiteral("written by the build before; 2 records read")).size() == 1);
}

// A spool the worker cannot open now is neither read nor replaced by the
// stop: what it holds waits for a start that can read it, and what the
// worker held itself is kept in the queue's journal.
void TstAlarmMail::unreadableSpoolLeftAsItWas()
{
    SilentRelay silent;
    QVERIFY(useRelay(silent));
    const QDateTime made = QDateTime::currentDateTime().addSecs(-600);
    spoolByAStop(2, QStringLiteral("kept"), made);
    QFile f(MailWorker::spoolFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    StderrCapture err;
    {
        MailWorker worker;
        StatusTexts status(worker);
        {
            RestrictedFile noAccess(MailWorker::spoolFile(), {});
            QVERIFY(noAccess.ok());
            QCOMPARE(worker.resume(), 0);
        }
        QVERIFY2(status.texts().filter(QStringLiteral("cannot be read now")).size() == 1,
                 qPrintable(status.texts().join('\n')));
        worker.post(numberedMails(1, QStringLiteral("fresh"), made));
        QTRY_COMPARE_WITH_TIMEOUT(worker.queued(), 0, 10000);
        worker.stop();
        QVERIFY(worker.wait(5000));
        // What it held itself is kept in the queue's journal.
        QCOMPARE(worker.givenUp(), qint64(0));
        QCOMPARE(worker.spooled(), qint64(1));
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    const QStringList said = err.lines();
    QCOMPARE(said.filter(QStringLiteral("1 alarm mails kept in %1").arg(MailWorker::queueFile())).size(), 1);
    QCOMPARE(NotifyJournal::peek(MailWorker::queueFile(), "quorvalent mail queue 1").size(), 1);
}

// A spool that is not ours is kept aside and never read as mail.
void TstAlarmMail::foreignSpoolKeptAside()
{
    {
        QFile f(MailWorker::spoolFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("to\tops@example.org\n");
    }
    MailWorker worker;
    QCOMPARE(worker.resume(), 0);
    QVERIFY(!QFile::exists(MailWorker::spoolFile()));
    const QStringList kept
        = QDir(path.app_dir).entryList({ QStringLiteral("mail.spool*") }, QDir::Files | QDir::Hidden);
    QCOMPARE(kept.size(), 1);
}

// The mail server refuses the station's own login or sender: the fault is
// the settings', not the messages'. The whole queue is held after one try
// (nothing dropped), the Mail field says it, a stop keeps it, and once
// Email Set is corrected everything goes out in order.
void TstAlarmMail::settingsFaultHoldsTheQueue_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("said");
    QTest::newRow("wrong password") << QStringList {} << QStringLiteral("wrong-pass")
                                    << QStringLiteral("AUTH LOGIN refused") << QStringLiteral("535");
    QTest::newRow("refused sender") << QStringList { QStringLiteral("--refuse-sender"), kFrom } << kPass
                                    << QStringLiteral("MAIL refused") << QStringLiteral("553");
}

void TstAlarmMail::settingsFaultHoldsTheQueue()
{
    QFETCH(QStringList, options);
    QFETCH(QString, password);
    QFETCH(QString, event);
    QFETCH(QString, said);
    // Far longer than the test may take: only corrected settings end it.
    MailWorker::setRetryPauses(600000, 600000);
    MailPeer relay(kUser, kPass);
    QVERIFY(relay.start(options));
    setMail(relay.port(), kThree, ~quint64(0), kFrom, password);
    const QList<MailWorker::Mail> mails {
        { kThree.at(0), QStringLiteral("s"), QStringLiteral("m0"), QDateTime::currentDateTime(), 1 },
        { kThree.at(1), QStringLiteral("s"), QStringLiteral("m1"), QDateTime::currentDateTime(), 1 },
        { kThree.at(2), QStringLiteral("s"), QStringLiteral("m2"), QDateTime::currentDateTime(), 1 },
    };
    {
        StderrCapture err;
        MailWorker worker;
        worker.post(mails);
        QTRY_VERIFY_WITH_TIMEOUT(worker.status().paused, 30000);
        QThread::msleep(500); // nothing else is tried meanwhile
        QCOMPARE(relay.events().filter(event).size(), 1);
        QCOMPARE(worker.failed(), qint64(0));
        QCOMPARE(worker.queued(), 3);
        QCOMPARE(relay.count(), 0);
        const NotifierStatus st = worker.status();
        QCOMPARE(st.waiting, 3);
        QVERIFY(st.nextTry.isValid());
        QVERIFY(st.refused.isEmpty());
        QVERIFY2(st.failure.contains(said) && st.failure.contains(QStringLiteral("Email Set")),
                 qPrintable(st.failure));
        QCOMPARE(worker.lastFailure(), st.failure);
        QCOMPARE(err.linesSoFar().filter(QStringLiteral("Email Set")).size(), 1);
        // A stop keeps the whole queue.
        worker.stop();
        QVERIFY(worker.wait(5000));
        QCOMPARE(worker.spooled(), qint64(3));
        QCOMPARE(worker.givenUp(), qint64(0));
    }
    MailWorker worker;
    QCOMPARE(worker.resume(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(worker.status().paused, 30000);
    QCOMPARE(relay.events().filter(event).size(), 2);
    // Email Set corrected: the held queue goes at once, in order.
    setMail(relay.port(), kThree, ~quint64(0),
            options.isEmpty() ? kFrom : QStringLiteral("other@example.org"), kPass);
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(3), 30000);
    QCOMPARE(bodiesOf(relay), (QStringList { "m0", "m1", "m2" }));
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(relay.recipients(n), QStringList { kThree.at(n - 1) });
    QVERIFY(!worker.status().paused);
    QCOMPARE(worker.lastFailure(), QString());
    QCOMPARE(worker.failed(), qint64(0));
}

// A mail sent late (a retry, a replay after a stop) is dated by its event.
void TstAlarmMail::mailDatedByItsEvent()
{
    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay));
    const QDateTime made = QDateTime::currentDateTime().addSecs(-7200);
    MailWorker worker;
    worker.post(numberedMails(1, QStringLiteral("late"), made));
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(1), 30000);
    const QByteArray content = relay.content(1);
    QVERIFY2(content.contains(Smtp::dateHeader(made).toLatin1()), content.constData());
}

// A recipient refused for good stays in the Mail field's state until a mail
// to it goes through or the list changes.
void TstAlarmMail::refusedRecipientStaysInSight()
{
    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay, { QStringLiteral("--refuse-rcpt"), kThree.at(1) }));
    MailWorker worker;
    QList<MailWorker::Mail> mails;
    for (const QString &to : kThree)
        mails.append({ to, QStringLiteral("s"), QStringLiteral("b"), QDateTime::currentDateTime(), 1 });
    worker.post(mails);
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered() + worker.failed(), qint64(3), 30000);
    QCOMPARE(worker.failed(), qint64(1));
    QCOMPARE(worker.status().refused, QStringList { kThree.at(1) });
    QVERIFY2(worker.lastFailure().contains(kThree.at(1)), qPrintable(worker.lastFailure()));
    // More mail to the others leaves it in sight.
    worker.post({ mails.at(0), mails.at(2) });
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(4), 30000);
    QCOMPARE(worker.status().refused, QStringList { kThree.at(1) });
    // A mail to it that goes through (the server takes it again) clears it.
    MailPeer fixed(kUser, kPass);
    QVERIFY(fixed.start());
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_port = fixed.port();
    }
    worker.post({ mails.at(1) });
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(5), 30000);
    QVERIFY(worker.status().refused.isEmpty());
    QCOMPARE(worker.lastFailure(), QString());
    // Refused again, then the list changes: cleared as well.
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_port = relay.port();
    }
    worker.post({ mails.at(1) });
    QTRY_COMPARE_WITH_TIMEOUT(worker.failed(), qint64(2), 30000);
    QCOMPARE(worker.status().refused, QStringList { kThree.at(1) });
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_list = { kThree.at(0), kThree.at(2) };
    }
    QTRY_VERIFY_WITH_TIMEOUT(worker.status().refused.isEmpty(), 10000);
}

// What a stop or a crash kept is checked as it is read: a subject or an
// address holding a line break never reaches a mail header.
void TstAlarmMail::keptMailWithLineBreakSkipped_data()
{
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("subject");
    QTest::newRow("spool, subject CR LF")
        << false << QByteArray("r0@example.org") << QByteArray("s\r\nBcc: evil@example.org");
    QTest::newRow("spool, subject LF")
        << false << QByteArray("r0@example.org") << QByteArray("s\nBcc: evil@example.org");
    QTest::newRow("spool, address LF")
        << false << QByteArray("r0@example.org\nBcc: evil@example.org") << QByteArray("s");
    QTest::newRow("queue, subject CR LF")
        << true << QByteArray("r0@example.org") << QByteArray("s\r\nBcc: evil@example.org");
    QTest::newRow("queue, address CR")
        << true << QByteArray("r0@example.org\rBcc: evil@example.org") << QByteArray("s");
}

void TstAlarmMail::keptMailWithLineBreakSkipped()
{
    QFETCH(bool, journal);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, subject);
    const QByteArray made
        = QDateTime::currentDateTime().addSecs(-60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8();
    const QList<QList<QByteArray>> records { { made, to, subject, "bad" },
                                             { made, "r1@example.org", "s", "good" } };
    if (journal) {
        NotifyJournal queue(MailWorker::queueFile(), "quorvalent mail queue 1");
        QVERIFY(queue.open());
        for (const QList<QByteArray> &r : records)
            QVERIFY(queue.append(r) > 0);
        QVERIFY(queue.flush());
    } else {
        QVERIFY(SpoolFile(MailWorker::spoolFile(), "quorvalent mail spool 2").write(records));
    }
    MailPeer relay(kUser, kPass);
    QVERIFY(useRelay(relay));
    StderrCapture err;
    MailWorker worker;
    QCOMPARE(worker.resume(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(worker.delivered(), qint64(1), 30000);
    QThread::msleep(300);
    QCOMPARE(relay.count(), 1);
    QCOMPARE(bodiesOf(relay), QStringList { "good" });
    QVERIFY(!relay.content(1).contains("evil"));
    QCOMPARE(err.linesSoFar().filter(QStringLiteral("1 unreadable alarm mail of ")).size(), 1);
}

QTEST_GUILESS_MAIN(TstAlarmMail)
#include "tst_alarmmail.moc"
