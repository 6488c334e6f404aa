#include <signal.h>

#include <memory>

#include <QSettings>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "devicedb.h"
#include "event_thread.h"
#include "eventlog.h"
#include "fakemodem.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "sms_thread.h"
#include "smslog.h"
#include "smsthreadkit.h"
#include "stationhome.h"
#include "stationprocess.h"

// Alarm SMS over a slow or refusing network: the sender thread and the real
// station with the tests' pty modem.
namespace {

// A program directory for the real station: one unit at a loopback
// address, alarm SMS of alarms 5 and 7 to the numbers through the modem at
// a device name of its own, alarm mail off.
struct StationSms
{
    QTemporaryDir home;
    QTemporaryDir tmp;
    QString ip = randomLoopbackAddress();
    quint16 trapPort = PeerProcess::freeUdpPort();
    QString link;

    bool prepare(const QString &dir, const QStringList &phones)
    {
        if (!home.isValid() || !tmp.isValid()
            || !writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }))
            return false;
        prepareStationHome(home.path(), trapPort);
        link = modemLink(dir);
        if (!configureStationNotifiers(home.path(), PeerProcess::freeTcpPort(), link,
                                       { QStringLiteral("ops@example.org") }, phones))
            return false;
        QSettings ini(home.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("smtp_flag"), false);
        return true;
    }
    // pauses: "scale,first retry ms,longest retry ms".
    QMap<QString, QString> env(const QString &pauses) const
    {
        return { { QStringLiteral("TMPDIR"), tmp.path() },
                 { QStringLiteral("QUORVALENT_TEST_SMS_PAUSES"), pauses } };
    }
    // An inform of alarm n, answered once the station's trap listener is up.
    bool alarm(int n, StationProcess &station)
    {
        return informStation(station, ip, trapPort, { n }, tmp.path());
    }
};

} // namespace

class tst_SmsNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void lateAnswerTakenAsSent_data();
    void lateAnswerTakenAsSent();
    void stationRefusedNumberHoldsOnlyItself();
    void stationUnansweredSmsWrittenAtMostThrice();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SmsNetwork::initTestCase()
{
    prepareSmsTests();
    QCOMPARE(event_log.size(), EVENT_COUNT);
}

void tst_SmsNetwork::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    path.data_dir = m_dir->path();
    path.app_dir = m_dir->path();
}

void tst_SmsNetwork::lateAnswerTakenAsSent_data()
{
    QTest::addColumn<int>("late");
    QTest::newRow("answer 15 s late") << 15;
    QTest::newRow("answer 45 s late") << 45;
}

// The real station on a slow network: the modem answers an alarm SMS 15 s
// or 45 s after it took it. The answer is awaited; the SMS is written once,
// logged as sent, the modem not restarted, and the next alarm goes after it.
void tst_SmsNetwork::lateAnswerTakenAsSent()
{
    QFETCH(int, late);
    StationSms site;
    QVERIFY(site.prepare(m_dir->path(), { QStringLiteral("12345") }));
    FakeModem modem(m_dir->path());
    modem.setControl(QStringLiteral("pdudelay=%1").arg(late));
    QVERIFY(modem.startAt(site.link));
    // The answer wait scales with the pauses: 54 s here.
    StationProcess station(site.home.path(),
                           site.env(QStringLiteral("0.6,%1,%2").arg(kFirstRetryMs).arg(kLongestRetryMs)));
    QVERIFY2(site.alarm(5, station), station.said().constData());
    QVERIFY2(waitFor([&] { return modem.lines(QStringLiteral("PDU")).size() == 1; }, kLongWait),
             station.said().constData());
    modem.setControl(QStringLiteral("mode=ok"));
    QVERIFY2(site.alarm(7, station), station.said().constData());
    QVERIFY2(waitFor([&] { return logRows().size() == 2; }, kLongWait + late * 1000),
             station.said().constData());
    const QList<SmsLogRow> rows = logRows();
    QCOMPARE(rows.at(0).event, 5);
    QCOMPARE(rows.at(1).event, 7);
    for (const SmsLogRow &r : rows)
        QCOMPARE(r.flag, 1);
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), 2);
    QCOMPARE(modem.commands().filter(QStringLiteral("AT+CMGS=")).size(), 2);
    QCOMPARE(modem.commands().count(QStringLiteral("AT+CFUN=1,1")), 0);
    QVERIFY2(!station.said().contains("not sent"), station.said().constData());
    QVERIFY(station.stopBy(SIGTERM) >= 0);
    QCOMPARE(station.process().exitCode(), 0);
}

// The real station, the modem refusing one of three numbers: the two others
// get every alarm SMS, in order; the refused one is tried on its own, the
// modem never restarted; when it accepts again, its SMS go, in order.
void tst_SmsNetwork::stationRefusedNumberHoldsOnlyItself()
{
    const QStringList phones { QStringLiteral("12345"), QStringLiteral("67890"), QStringLiteral("13579") };
    const QList<int> alarms { 5, 7 };
    StationSms site;
    QVERIFY(site.prepare(m_dir->path(), phones));
    const QString eventFile = event_thread::eventFile(site.ip, QDateTime::currentDateTime());
    FakeModem modem(m_dir->path());
    modem.setControl(QStringLiteral("refuse=67890:38"));
    QVERIFY(modem.startAt(site.link));
    StationProcess station(site.home.path(), site.env(QStringLiteral("0.01,1500,3000")));
    for (const int alarm : alarms)
        QVERIFY2(site.alarm(alarm, station), station.said().constData());
    QVERIFY2(waitFor([&] { return eventRows(eventFile).size() >= alarms.size(); }, 30000),
             station.said().constData());
    QVERIFY2(waitFor(
                 [&] {
                     return rowsFor(QStringLiteral("12345")).size() == 2
                         && rowsFor(QStringLiteral("13579")).size() == 2
                         && station.said().contains("SMS to 67890 refused by the network (+CMS ERROR: 38)");
                 },
                 kLongWait),
             station.said().constData());
    QVERIFY(rowsFor(QStringLiteral("67890")).isEmpty());
    const QStringList texts = [&] {
        QStringList out;
        for (const auto &pdu : decodePdus(modem.lines(QStringLiteral("PDU"))))
            out << pdu.first + QLatin1Char(' ') + pdu.second.section(QLatin1Char(','), 2, 2);
        return out;
    }();
    // The others in order; the refused one only with the oldest alarm.
    QCOMPARE(texts.filter(QStringLiteral("+12345 ")),
             QStringList({ "+12345 " + event_log.at(5), "+12345 " + event_log.at(7) }));
    QCOMPARE(texts.filter(QStringLiteral("+13579 ")),
             QStringList({ "+13579 " + event_log.at(5), "+13579 " + event_log.at(7) }));
    for (const QString &t : texts.filter(QStringLiteral("+67890 ")))
        QCOMPARE(t, "+67890 " + event_log.at(5));

    modem.setControl(QStringLiteral("mode=ok"));
    QVERIFY2(waitFor([&] { return rowsFor(QStringLiteral("67890")).size() == 2; }, kLongWait),
             station.said().constData());
    for (const QString &phone : phones) {
        const QList<SmsLogRow> rows = rowsFor(phone);
        QCOMPARE(rows.size(), 2);
        for (int k = 0; k < rows.size(); ++k) {
            QCOMPARE(rows.at(k).event, alarms.at(k));
            QCOMPARE(rows.at(k).flag, 1);
        }
    }
    QCOMPARE(modem.commands().count(QStringLiteral("AT+CFUN=1,1")), 0);
    QVERIFY(station.stopBy(SIGTERM) >= 0);
    QCOMPARE(station.process().exitCode(), 0);
    QVERIFY2(!station.said().contains("kept in"), station.said().constData());
}

// The real station, the modem never answering a message it took, the
// station killed after the second copy: the count was on the disk before
// each copy went, so after the restart the message goes once more, then is
// given up, said and logged as not sent: three copies in its whole life.
void tst_SmsNetwork::stationUnansweredSmsWrittenAtMostThrice()
{
    StationSms site;
    QVERIFY(site.prepare(m_dir->path(), { QStringLiteral("12345") }));
    const QMap<QString, QString> env
        = site.env(QStringLiteral("0.01,%1,%2").arg(kFirstRetryMs).arg(kLongestRetryMs));
    const QString smsQueue = sms_thread::queueFile();
    const QByteArray kind = "quorvalent sms queue 1";
    FakeModem modem(m_dir->path());
    modem.setControl(QStringLiteral("pdudelay=never"));
    QVERIFY(modem.startAt(site.link));
    auto station = std::make_unique<StationProcess>(site.home.path(), env);
    QVERIFY2(site.alarm(5, *station), station->said().constData());
    QVERIFY2(waitFor([&] { return modem.lines(QStringLiteral("PDU")).size() == 2; }, kLongWait),
             station->said().constData());
    station->crash();
    station.reset();
    QCOMPARE(queueRecords(smsQueue, kind), 1);
    QCOMPARE(queueWrites(), QStringList { "12345:2" });
    QVERIFY(smsLogRows(path.data_dir).isEmpty());

    station = std::make_unique<StationProcess>(site.home.path(), env);
    QVERIFY2(
        waitFor([&] { return smsLogRows(path.data_dir).size() == 1 && queueRecords(smsQueue, kind) == 0; },
                kLongWait),
        station->said().constData());
    QCOMPARE(smsLogRows(path.data_dir).first().flag, 0);
    QVERIFY2(
        station->said().contains("SMS to 12345 given up: written to the modem 3 times without an answer"),
        station->said().constData());
    // Set up again, the message not written again.
    const int setUps = int(modem.commands().count(QStringLiteral("ATE0")));
    QVERIFY2(waitFor([&] { return modem.commands().count(QStringLiteral("ATE0")) >= setUps + 2; }, kLongWait),
             station->said().constData());
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), 3);
    QCOMPARE(modem.commands().count(QStringLiteral("AT+CFUN=1,1")), 0);
    QVERIFY(station->stopBy(SIGTERM) >= 0);
    QCOMPARE(station->process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_SmsNetwork)
#include "tst_smsnetwork.moc"
