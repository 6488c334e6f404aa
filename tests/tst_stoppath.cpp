// The stop of the real program by a signal, whatever its GUI thread does: held
// busy (as in a window system's focus loop) at the start or while running,
// and at any moment of the start, also with several stations starting at
// once. The program ends with code 0 within a second, and what waits for a
// mail server or a modem is kept in its spool.

#include <signal.h>

#include <memory>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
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
#include "mailworker.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "silentrelay.h"
#include "sms_thread.h"
#include "stationhome.h"
#include "stationprocess.h"

namespace {

// What "within a second" allows for the stop.
constexpr qint64 kStopBoundMs = 1000;
constexpr int kLongWait = 120000;
const QStringList kMailTo { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org"),
                            QStringLiteral("chief@example.org") };
const QStringList kPhones { QStringLiteral("12345"), QStringLiteral("67890") };
const QList<int> kAlarms { 5, 7 };

// Whether the process has its SIGTERM handler (its main has begun): a
// signal before that ends it as any program, which is not the station's.
bool catchesTerm(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

} // namespace

class TstStopPath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heldAtStart();
    void heldWhileRunningKeepsSpools();
    void stopAtMomentsOfTheStart_data();
    void stopAtMomentsOfTheStart();
    void stopSaidInTheStationLanguage_data();
    void stopSaidInTheStationLanguage();
};

void TstStopPath::initTestCase()
{
    static QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
}

// The GUI thread held before the window exists: the stop does not wait for it.
void TstStopPath::heldAtStart()
{
    QTemporaryDir home, tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    prepareStationHome(home.path());
    StationProcess station(home.path(),
                           { { QStringLiteral("TMPDIR"), tmp.path() },
                             { QStringLiteral("QUORVALENT_TEST_HOLD_GUI"), QStringLiteral("start") } });
    QVERIFY2(waitFor([&] { return station.said().contains("the GUI thread is held") || !station.running(); }),
             station.said().constData());
    QVERIFY2(station.running(), station.said().constData());
    const qint64 ms = station.stopBy(SIGTERM, 10000);
    qInfo("stop with the GUI thread held at the start: %lld ms", static_cast<long long>(ms));
    QVERIFY2(ms >= 0 && ms < kStopBoundMs, qPrintable(QStringLiteral("stop took %1 ms").arg(ms)));
    QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process().exitCode(), 0);
    QVERIFY2(station.said().contains("stop asked by a signal"), station.said().constData());
}

// Alarm mail waits for a relay that never greets and SMS for a modem that
// does not prompt; the GUI thread is then held. SIGTERM ends the program
// within a second, and both queue files hold what waited.
void TstStopPath::heldWhileRunningKeepsSpools()
{
    QTemporaryDir home, tmp, modemDir;
    QVERIFY(home.isValid() && tmp.isValid() && modemDir.isValid());
    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    SilentRelay silent;
    FakeModem modem(modemDir.path());
    QVERIFY(prepareNotifiedUnit(home.path(), ip, trapPort, silent, modem, kMailTo, kPhones,
                                QStringLiteral("mode=noprompt")));
    const QString holdFile = tmp.filePath(QStringLiteral("hold-the-gui"));
    const QString eventFile = event_thread::eventFile(ip, QDateTime::currentDateTime());
    const QString mailQueue = MailWorker::queueFile();
    const QString smsQueue = sms_thread::queueFile();

    qint64 ms = -1;
    QByteArray output;
    {
        StationProcess station(home.path(),
                               { { QStringLiteral("TMPDIR"), tmp.path() },
                                 { QStringLiteral("QUORVALENT_TEST_HOLD_GUI"), holdFile } });
        QVERIFY2(informStation(station, ip, trapPort, kAlarms, tmp.path()), station.said().constData());
        QVERIFY2(waitFor([&] { return eventRows(eventFile).size() >= kAlarms.size(); }, 30000),
                 station.said().constData());
        QVERIFY2(waitFor([&] { return silent.connections() >= 1; }, kLongWait), station.said().constData());
        QVERIFY2(waitFor([&] { return !modem.commands().filter(QStringLiteral("AT+CMGS=")).isEmpty(); },
                         kLongWait),
                 station.said().constData());
        {
            QFile hold(holdFile);
            QVERIFY(hold.open(QIODevice::WriteOnly));
        }
        QVERIFY2(waitFor([&] { return station.said().contains("the GUI thread is held"); }, 10000),
                 station.said().constData());
        ms = station.stopBy(SIGTERM, 10000);
        output = station.said();
        QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.process().exitCode(), 0);
    }
    qInfo("stop with the GUI thread held while running: %lld ms", static_cast<long long>(ms));
    QVERIFY2(ms >= 0 && ms < kStopBoundMs, qPrintable(QStringLiteral("stop took %1 ms").arg(ms)));
    QVERIFY2(output.contains("the window does not answer"), output.constData());
    QVERIFY2(output.contains("6 alarm mails kept in"), output.constData());
    QVERIFY2(output.contains("alarm SMS kept in"), output.constData());
    QCOMPARE(queueRecords(mailQueue, "quorvalent mail queue 1"), 6);
    // One SMS entry an alarm, each for every number.
    QCOMPARE(queueRecords(smsQueue, "quorvalent sms queue 1"), int(kAlarms.size()));
}

void TstStopPath::stopAtMomentsOfTheStart_data()
{
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<int>("stations");
    for (const int ms : { 0, 50, 150, 300, 700, 1500, 3000 })
        QTest::addRow("%d ms into the start", ms) << ms << 1;
    for (const int ms : { 0, 300, 1000, 2000 })
        QTest::addRow("%d ms into four starts at once", ms) << ms << 4;
}

// A stop asked at any moment of the start (counted from the moment the
// program takes signals) ends each station within a second, with code 0.
void TstStopPath::stopAtMomentsOfTheStart()
{
    QFETCH(int, afterMs);
    QFETCH(int, stations);
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<StationProcess>> running;
    for (int i = 0; i < stations; ++i) {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        dirs.push_back(std::make_unique<QTemporaryDir>());
        const QString home = dirs.at(dirs.size() - 2)->path();
        const QString tmp = dirs.back()->path();
        prepareStationHome(home);
        // A list of units that do not answer, as at a real site.
        QList<DeviceRow> devices;
        for (int d = 0; d < 50; ++d)
            devices.append({ randomLoopbackAddress(), QStringLiteral("unit %1").arg(d) });
        QVERIFY(writeDeviceDb(home + QStringLiteral("/device.db"), devices));
        running.push_back(std::make_unique<StationProcess>(
            home, QMap<QString, QString> { { QStringLiteral("TMPDIR"), tmp } }));
    }
    for (const auto &station : running)
        QVERIFY(waitFor([&] { return catchesTerm(station->process().processId()); }, 20000));
    QThread::msleep(afterMs);
    QList<qint64> took;
    QElapsedTimer clock;
    clock.start();
    for (const auto &station : running)
        ::kill(static_cast<pid_t>(station->process().processId()), SIGTERM);
    for (const auto &station : running) {
        QVERIFY(station->process().waitForFinished(20000));
        took.append(clock.elapsed());
        QCOMPARE(station->process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(station->process().exitCode() == 0, station->said().constData());
    }
    qInfo("stop %d ms into %d start(s): %s ms", afterMs, stations,
          qPrintable(QStringList([&] {
                         QStringList t;
                         for (const qint64 ms : took)
                             t << QString::number(ms);
                         return t;
                     }())
                         .join(QLatin1Char(' '))));
    for (const qint64 ms : took)
        QVERIFY2(ms < kStopBoundMs, qPrintable(QStringLiteral("a stop took %1 ms").arg(ms)));
}

void TstStopPath::stopSaidInTheStationLanguage_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("kept");
    QTest::newRow("English") << "en_US.UTF-8"
                             << "stop asked by a signal"
                             << "the event engine did not end in the stop's time: 1 events kept in";
    QTest::newRow("Chinese") << "zh_CN.UTF-8" << QString::fromUtf8("已由信号请求停止")
                             << QString::fromUtf8("事件引擎未在停止时限内结束：1 条事件已保存在");
}

// The stop thread says what it does in the station's language, also what
// it keeps for an event engine that does not end in time (its write held).
void TstStopPath::stopSaidInTheStationLanguage()
{
    QFETCH(QString, lang);
    QFETCH(QString, asked);
    QFETCH(QString, kept);
    QTemporaryDir home, tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    prepareStationHome(home.path(), trapPort);
    const QString holdFile = tmp.filePath(QStringLiteral("hold-event-files"));
    {
        QFile hold(holdFile);
        QVERIFY(hold.open(QIODevice::WriteOnly));
    }
    StationProcess station(home.path(),
                           { { QStringLiteral("TMPDIR"), tmp.path() },
                             { QStringLiteral("LANG"), lang },
                             { QStringLiteral("QUORVALENT_TEST_HOLD_EVENTS"), holdFile } });
    QVERIFY2(informStation(station, ip, trapPort, { 5 }, tmp.path()), station.said().constData());
    QVERIFY2(waitFor([&] { return station.said().contains("the event files' write is held with 1 events"); }),
             station.said().constData());
    const qint64 ms = station.stopBy(SIGTERM, 10000);
    const QByteArray said = station.said();
    QVERIFY2(ms >= 0 && ms < 2000, said.constData());
    QCOMPARE(station.process().exitCode(), 0);
    QVERIFY2(said.contains(asked.toUtf8()), said.constData());
    QVERIFY2(said.contains(kept.toUtf8()), said.constData());
}

QTEST_GUILESS_MAIN(TstStopPath)
#include "tst_stoppath.moc"
