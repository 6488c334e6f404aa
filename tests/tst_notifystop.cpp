// Alarm mail and SMS of the real program across a stop by SIGTERM (the
// station's PC shut down by its UPS software during an outage) or a crash
// (SIGKILL, a power cut): what waits for a mail server that never greets
// and a modem that does not prompt is kept, owner-only, and the next start
// sends every message and SMS once, in order, each mail dated by the event
// it was made for.

#include <signal.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "api.h"
#include "devicedb.h"
#include "event_thread.h"
#include "eventlog.h"
#include "fakemodem.h"
#include "inital.h"
#include "mailpeer.h"
#include "silentrelay.h"
#include "mailworker.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "sms_thread.h"
#include "smslog.h"
#include "smtp.h"
#include "spoolfile.h"
#include "stationhome.h"
#include "stationprocess.h"

namespace {

const QStringList kMailTo { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org"),
                            QStringLiteral("chief@example.org") };
const QStringList kPhones { QStringLiteral("12345"), QStringLiteral("67890") };
// Well-known alarms 5 and 7 raise status bits 5 and 7: events 5 and 7.
const QList<int> kAlarms { 5, 7 };
constexpr int kLongWait = 120000;

int modeOf(const QString &file)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

class TstNotifyStop : public QObject
{
    Q_OBJECT

private slots:
    void queuedMailAndSmsGoOutOnceAfterStop_data();
    void queuedMailAndSmsGoOutOnceAfterStop();
    void alarmMailKeptFromItsFirstSecond_data();
    void alarmMailKeptFromItsFirstSecond();
};

void TstNotifyStop::queuedMailAndSmsGoOutOnceAfterStop_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void TstNotifyStop::queuedMailAndSmsGoOutOnceAfterStop()
{
    QFETCH(int, sig);
    QTemporaryDir home;
    QTemporaryDir tmp;
    QTemporaryDir modemDir;
    QVERIFY(home.isValid() && tmp.isValid() && modemDir.isValid());
    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    SilentRelay silent;
    FakeModem modem(modemDir.path());
    QVERIFY(prepareNotifiedUnit(home.path(), ip, trapPort, silent, modem, kMailTo, kPhones));
    const QMap<QString, QString> env { { QStringLiteral("TMPDIR"), tmp.path() } };
    const QString eventFile = event_thread::eventFile(ip, QDateTime::currentDateTime());
    const QString mailSpool = MailWorker::spoolFile();
    const QString smsSpool = sms_thread::spoolFile();
    const QString mailQueue = MailWorker::queueFile();
    const QString smsQueue = sms_thread::queueFile();

    // First run: the relay takes the connection and never greets; the
    // modem takes the first SMS, then stops prompting.
    qint64 stopMs = -1;
    QByteArray output;
    {
        StationProcess station(home.path(), env);
        QVERIFY2(informStation(station, ip, trapPort, kAlarms, tmp.path()), station.said().constData());
        QVERIFY2(waitFor([&] { return eventRows(eventFile).size() >= kAlarms.size(); }, 30000),
                 station.said().constData());
        QVERIFY2(waitFor([&] { return modem.lines(QStringLiteral("PDU")).size() == 1; }, kLongWait),
                 station.said().constData());
        modem.setControl(QStringLiteral("mode=noprompt"));
        QVERIFY2(waitFor(
                     [&] {
                         const QStringList commands = modem.commands();
                         return commands.filter(QStringLiteral("AT+CMGS=")).size() == 2
                             && commands.last().startsWith(QStringLiteral("AT+CMGS="));
                     },
                     kLongWait),
                 station.said().constData());
        QVERIFY(silent.connections() >= 1);
        // What is queued reaches the disk within a second.
        QThread::msleep(1000);
        stopMs = station.stopBy(sig);
        output = station.said();
        if (sig == SIGTERM) {
            QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(station.process().exitCode(), 0);
        }
    }
    qInfo("signal %d: the station stopped in %lld ms", sig, static_cast<long long>(stopMs));
    QVERIFY2(stopMs >= 0 && stopMs < 2000, qPrintable(QStringLiteral("stop took %1 ms").arg(stopMs)));
    if (sig == SIGTERM) {
        QVERIFY2(output.contains("6 alarm mails kept in"), output.constData());
        QVERIFY2(output.contains("2 alarm SMS kept in"), output.constData());
    }
    // Mail: 2 events to 3 addresses; SMS: the first event still owes its
    // second number, the second both.
    QCOMPARE(queueRecords(mailQueue, "quorvalent mail queue 1"), 6);
    QCOMPARE(queueRecords(smsQueue, "quorvalent sms queue 1"), 2);
    QCOMPARE(modeOf(mailQueue), 0600);
    QCOMPARE(modeOf(smsQueue), 0600);
    QVERIFY(!QFile::exists(mailSpool));
    QVERIFY(!QFile::exists(smsSpool));
    QCOMPARE(smsLogRows(path.data_dir).size(), 1);

    // The events as filed: their times are what the mail must carry.
    const QList<EventRow> events = eventRows(eventFile);
    QList<EventRow> alarms;
    for (const EventRow &e : events) {
        if (kAlarms.contains(e.event))
            alarms << e;
    }
    QCOMPARE(alarms.size(), kAlarms.size());

    // Second run: aiosmtpd has taken over the relay's port; the modem answers.
    const quint16 mailPort = silent.port();
    silent.stop();
    MailPeer relay(QStringLiteral("unused"), QStringLiteral("unused"));
    QVERIFY(relay.startOn(mailPort));
    modem.setControl(QStringLiteral("mode=ok"));
    {
        StationProcess again(home.path(), env);
        QVERIFY2(waitFor(
                     [&] {
                         return relay.count() == 6 && smsLogRows(path.data_dir).size() == 4
                             && queueRecords(mailQueue, "quorvalent mail queue 1") == 0
                             && queueRecords(smsQueue, "quorvalent sms queue 1") == 0;
                     },
                     kLongWait),
                 again.said().constData());
        // Nothing comes twice.
        QThread::msleep(3000);
        QVERIFY(again.stopBy(SIGTERM) >= 0);
        QCOMPARE(again.process().exitCode(), 0);
        QVERIFY2(!again.said().contains("kept in"), again.said().constData());
        QVERIFY2(again.said().contains("6 alarm mails kept by the last stop go out first"),
                 again.said().constData());
        QVERIFY2(again.said().contains("2 alarm SMS kept by the last stop go out first"),
                 again.said().constData());
    }
    QCOMPARE(relay.count(), 6);
    for (int n = 1; n <= 6; ++n) {
        const EventRow &event = alarms.at((n - 1) / 3);
        QCOMPARE(relay.recipients(n), QStringList { kMailTo.at((n - 1) % 3) });
        const QByteArray content = relay.content(n);
        QVERIFY2(content.contains("Date/Time:" + event.time.toLatin1()), content.constData());
        // Dated by its event, not by the restart.
        const QDateTime made = QDateTime::fromString(event.time, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QVERIFY2(content.contains(Smtp::dateHeader(made).toLatin1()), content.constData());
        QVERIFY2(content.contains(event_log.at(event.event).toUtf8()), content.constData());
    }
    const QList<SmsLogRow> rows = smsLogRows(path.data_dir);
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows.at(k).user, kPhones.at(k % 2));
        QCOMPARE(rows.at(k).event, alarms.at(k / 2).event);
        QCOMPARE(rows.at(k).ip, ip);
        QCOMPARE(rows.at(k).flag, 1);
    }
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), 4);
    QVERIFY(!QFile::exists(mailSpool + QStringLiteral(".taken")));
    QVERIFY(!QFile::exists(smsSpool + QStringLiteral(".taken")));
}

void TstNotifyStop::alarmMailKeptFromItsFirstSecond_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<bool>("sms");
    // The event files' write held, as on a disk that stalls.
    QTest::addColumn<bool>("held");
    QTest::newRow("kill 0.2 s after") << int(SIGKILL) << 200 << true << true << false;
    QTest::newRow("kill 0.9 s after") << int(SIGKILL) << 900 << true << true << false;
    QTest::newRow("SIGTERM 0.2 s after") << int(SIGTERM) << 200 << true << true << false;
    QTest::newRow("mail only, kill 0.2 s after") << int(SIGKILL) << 200 << true << false << false;
    QTest::newRow("SMS only, kill 0.2 s after") << int(SIGKILL) << 200 << false << true << false;
    QTest::newRow("slow event files, kill 0.2 s after") << int(SIGKILL) << 200 << true << true << true;
    QTest::newRow("slow event files, mail only, kill 0.5 s after")
        << int(SIGKILL) << 500 << true << false << true;
    QTest::newRow("slow event files, SIGTERM 0.2 s after") << int(SIGTERM) << 200 << true << true << true;
}

// Three alarms are recorded (in their event file, or held on their way to
// it); a crash or a stop a fraction of a second later keeps every mail and
// SMS they were selected for, and the next start sends each once.
void TstNotifyStop::alarmMailKeptFromItsFirstSecond()
{
    QFETCH(int, sig);
    QFETCH(int, afterMs);
    QFETCH(bool, mail);
    QFETCH(bool, sms);
    QFETCH(bool, held);
    const QList<int> alarms { 3, 5, 7 };
    const QStringList mailTo { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org") };
    const QStringList phones { QStringLiteral("12345") };
    QTemporaryDir home;
    QTemporaryDir tmp;
    QTemporaryDir modemDir;
    QVERIFY(home.isValid() && tmp.isValid() && modemDir.isValid());
    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    SilentRelay silent;
    FakeModem modem(modemDir.path());
    QVERIFY(prepareNotifiedUnit(home.path(), ip, trapPort, silent, modem, mailTo, phones,
                                QStringLiteral("mode=noprompt")));
    {
        quint64 mask = 0;
        for (const int alarm : alarms)
            mask |= quint64(1) << alarm;
        QSettings ini(home.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("smtp_log_choose"), QString::number(mail ? mask : 0));
        ini.setValue(QStringLiteral("sms_log_choose"), QString::number(sms ? mask : 0));
    }
    QMap<QString, QString> env { { QStringLiteral("TMPDIR"), tmp.path() },
                                 { QStringLiteral("QUORVALENT_TEST_SMS_PAUSES"),
                                   QStringLiteral("0.05,1000,2000") } };
    const QString holdFile = tmp.filePath(QStringLiteral("hold-event-files"));
    if (held) {
        QFile hold(holdFile);
        QVERIFY(hold.open(QIODevice::WriteOnly));
        env.insert(QStringLiteral("QUORVALENT_TEST_HOLD_EVENTS"), holdFile);
    }
    const QString eventFile = event_thread::eventFile(ip, QDateTime::currentDateTime());
    const QString mailQueue = MailWorker::queueFile();
    const QString smsQueue = sms_thread::queueFile();
    const auto records = [](const QString &file, const QByteArray &kind) {
        return QFile::exists(file) ? queueRecords(file, kind) : 0;
    };
    // A held write holds the engine: the alarms it recorded before.
    QList<int> recorded = alarms;
    const auto heldWith = [](const QByteArray &said) {
        const QByteArray text = "the event files' write is held with ";
        const qsizetype at = said.indexOf(text);
        return at < 0 ? -1 : said.mid(at + text.size()).split(' ').value(0).toInt();
    };

    {
        StationProcess station(home.path(), env);
        QVERIFY2(informStation(station, ip, trapPort, alarms, tmp.path()), station.said().constData());
        // The events in their file (or their write held) and, where
        // selected, their SMS in its queue file.
        QVERIFY2(waitFor(
                     [&] {
                         if (held)
                             recorded = alarms.mid(0, qMax(0, heldWith(station.said())));
                         const bool inFile
                             = held ? !recorded.isEmpty() : eventRows(eventFile).size() >= alarms.size();
                         return inFile
                             && records(smsQueue, "quorvalent sms queue 1") == (sms ? recorded.size() : 0);
                     },
                     30000),
                 station.said().constData());
        QThread::msleep(afterMs);
        QVERIFY(station.stopBy(sig) >= 0);
        if (sig == SIGTERM)
            QCOMPARE(station.process().exitCode(), 0);
    }
    QFile::remove(holdFile);
    env.remove(QStringLiteral("QUORVALENT_TEST_HOLD_EVENTS"));
    const int mails = mail ? int(recorded.size() * mailTo.size()) : 0;
    const int smsCount = sms ? int(recorded.size()) : 0;
    QCOMPARE(records(mailQueue, "quorvalent mail queue 1"), mails);
    QCOMPARE(records(smsQueue, "quorvalent sms queue 1"), smsCount);

    // Next start: the relay's port answers, the modem prompts.
    const quint16 mailPort = silent.port();
    silent.stop();
    MailPeer relay(QStringLiteral("unused"), QStringLiteral("unused"));
    QVERIFY(relay.startOn(mailPort));
    modem.setControl(QStringLiteral("mode=ok"));
    {
        StationProcess again(home.path(), env);
        QVERIFY2(waitFor(
                     [&] {
                         return relay.count() == mails && smsLogRows(path.data_dir).size() == smsCount
                             && records(mailQueue, "quorvalent mail queue 1") == 0
                             && records(smsQueue, "quorvalent sms queue 1") == 0;
                     },
                     kLongWait),
                 again.said().constData());
        QVERIFY(again.stopBy(SIGTERM) >= 0);
    }
    // Each once: nothing more went, nothing waits.
    QCOMPARE(relay.count(), mails);
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), smsCount);
    QCOMPARE(records(mailQueue, "quorvalent mail queue 1"), 0);
    QCOMPARE(records(smsQueue, "quorvalent sms queue 1"), 0);
    QList<int> mailed;
    for (int n = 1; n <= relay.count(); ++n) {
        for (const int alarm : alarms) {
            if (relay.content(n).contains(event_log.at(alarm).toUtf8()))
                mailed << alarm;
        }
    }
    std::sort(mailed.begin(), mailed.end());
    QList<int> expected;
    for (const int alarm : std::as_const(recorded)) {
        for (int k = 0; k < (mail ? mailTo.size() : 0); ++k)
            expected << alarm;
    }
    QCOMPARE(mailed, expected);
    QList<int> sent;
    for (const SmsLogRow &row : smsLogRows(path.data_dir))
        sent << row.event;
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent, sms ? recorded : QList<int>());
    // A stop keeps the events its files did not take in time.
    if (sig == SIGTERM)
        QCOMPARE(eventCodes(eventFile), recorded);
}

QTEST_GUILESS_MAIN(TstNotifyStop)
#include "tst_notifystop.moc"
