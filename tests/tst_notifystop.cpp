// Alarm mail and SMS of the real program across a stop by SIGTERM (the
// station's PC shut down by its UPS software during an outage) or a crash
// (SIGKILL, a power cut): what waits for a mail server that never greets
// and a modem that does not prompt is kept, owner-only, and the next start
// sends every message and SMS once, in order, each mail dated by the event
// it was made for.

#include <signal.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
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
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    prepareStationHome(home.path(), trapPort);
    SilentRelay silent;
    QVERIFY(silent.start());
    FakeModem modem(modemDir.path());
    QVERIFY(modem.start());
    QVERIFY(configureStationNotifiers(home.path(), silent.port(), modem.pty(), kMailTo, kPhones));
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
        QDeadlineTimer up(60000);
        for (const int alarm : kAlarms) {
            // An inform is answered once the trap listener is up.
            while (sendAlarmTrap(QStringLiteral("/usr/bin/snmpinform"), ip, trapPort, alarm, tmp.path()) != 0)
                QVERIFY2(!up.hasExpired() && station.running(), station.said().constData());
        }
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

QTEST_GUILESS_MAIN(TstNotifyStop)
#include "tst_notifystop.moc"
