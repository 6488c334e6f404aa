// A stop loses nothing that reached the station: queued traps become
// events, events no file takes in time are spooled and written first at the
// next start, and SIGTERM, SIGINT and SIGHUP stop the real program the way
// Exit does.

#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QReadLocker>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "devicedb.h"
#include "event_thread.h"
#include "eventlog.h"
#include "foreignlock.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "passwordhash.h"
#include "peerprocess.h"
#include "programdir.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpstation.h"
#include "sqlconnectionguard.h"
#include "stationini.h"
#include "stderrcapture.h"
#include "trapqueue.h"

namespace {

const QString kAlarmAdded = QStringLiteral("1.3.6.1.2.1.33.2.3");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

using Row = EventRow;

QList<int> codesOf(const QList<Row> &rows)
{
    QList<int> codes;
    for (const Row &r : rows)
        codes << r.event;
    return codes;
}

// Alarm entry varbinds for well-known alarm n (bit n - 1).
QStringList alarmVarbinds(int n)
{
    return { QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.1.9"),
             QStringLiteral("i"),
             QStringLiteral("9"),
             QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2.9"),
             QStringLiteral("o"),
             QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n) };
}

int sendTrap(const QString &program, const QString &from, quint16 port, int alarm, const QString &dir)
{
    QStringList args { QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public") };
    if (program.endsWith(QLatin1String("snmpinform")))
        args << QStringLiteral("-r") << QStringLiteral("0") << QStringLiteral("-t") << QStringLiteral("2");
    args << QStringLiteral("--clientaddr=") + from << QStringLiteral("127.0.0.1:%1").arg(port) << QString()
         << kAlarmAdded << alarmVarbinds(alarm);
    return runNetSnmpTool(program, args, dir);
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

QStringList spoolLines()
{
    QFile f(event_thread::spoolFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The real program on a program directory of its own, logged in by the
// remembered login.
class Station
{
public:
    Station(const QString &home, const QString &tmp)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVALENT_HOME"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        PeerProcess::tieToTest(m_process);
        m_process.start(QStringLiteral(QV_PROGRAM), {});
        m_process.waitForStarted(10000);
    }
    ~Station()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }
    QProcess &process() { return m_process; }
    // Sends sig; the milliseconds until the process ended, -1 if it did not.
    qint64 stopBy(int sig)
    {
        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(m_process.processId()), sig);
        if (!m_process.waitForFinished(20000))
            return -1;
        return timer.elapsed();
    }

private:
    QProcess m_process;
};

} // namespace

class TstEventStop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void queuedTrapsBecomeEvents();
    void lockedFileGoesToSpool();
    void unsafeSpoolLinesSkipped();
    void foreignSpoolKeptAside();
    void signalStopsTheStation_data();
    void signalStopsTheStation();

private:
    QTemporaryDir *m_dir = nullptr;
};

void TstEventStop::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    reset_shared_state();
    prepareProgramDir(m_dir->path());
    {
        QWriteLocker locker(&trap_lock);
        trap_que.clear();
    }
}

void TstEventStop::cleanup()
{
    reset_shared_state();
    {
        QWriteLocker locker(&trap_lock);
        trap_que.clear();
    }
    delete m_dir;
    m_dir = nullptr;
}

// Real traps from a unit's address reach the trap queue while the engine
// is not yet running; a stop right after its start turns them all into
// events.
void TstEventStop::queuedTrapsBecomeEvents()
{
    QScopedPointer<QTemporaryDir> station(startSnmpStation());
    QVERIFY(station);
    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 0;
        Globa.msgVersion = 2;
        Globa.snmp_community = QStringLiteral("public");
        Globa.snmp_port_poll = PeerProcess::freeUdpPort(ip);
        Globa.snmp_port_trace = trapPort;
        Globa.snmp_param_changed = 1;
    }
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = ip;
        u.name = QStringLiteral("unit");
        ups_list.append(u);
    }
    snmp_thread *poller = new snmp_thread;
    auto stopPoller = qScopeGuard([&poller] { shutDownSnmp(poller); });
    poller->start();
    QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open(), 30000);

    const QList<int> alarms { 3, 7, 9, 12 };
    for (int a : alarms)
        QCOMPARE(sendTrap(QStringLiteral("/usr/bin/snmptrap"), ip, trapPort, a, station->path()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(TrapQueue::size(), alarms.size(), 30000);
    QList<int> expected;
    {
        QReadLocker locker(&trap_lock);
        for (const _TRAP &t : trap_que)
            expected << t.alarm_bit;
    }

    event_thread engine;
    engine.start();
    engine.stop();
    QVERIFY(engine.wait(10000));
    QCOMPARE(TrapQueue::size(), 0);
    const QList<Row> rows = eventRows(event_thread::eventFile(ip, QDateTime::currentDateTime()));
    QCOMPARE(codesOf(rows), expected);
    QCOMPARE(QSet<int>(expected.cbegin(), expected.cend()).size(), alarms.size());
}

// Another program holds the event file through the stop: the events go to
// the spool in order, and the next start writes them first, before what it
// records itself.
void TstEventStop::lockedFileGoesToSpool()
{
    const QString ip = QStringLiteral("10.8.0.1");
    const QString other = QStringLiteral("10.8.0.2");
    {
        QWriteLocker locker(&data_lock);
        for (const QString &a : { ip, other }) {
            _UPS u;
            u.ip = a;
            u.name = QStringLiteral("unit");
            u.comm_lost = 0;
            u.prev_lost = 0;
            ups_list.append(u);
        }
    }
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    const QString file = event_thread::eventFile(ip, t0);
    const QString freeFile = event_thread::eventFile(other, t0);
    ForeignLock lock;
    QVERIFY(lock.hold(file));

    StderrCapture err;
    const QList<int> bits { 5, 1, 17 };
    {
        // As the trap callback leaves the records: the bits are on.
        QWriteLocker locker(&data_lock);
        for (int b : bits)
            ups_list[0].setStatusBit(b, true);
        ups_list[1].setStatusBit(4, true);
    }
    for (int k = 0; k < bits.size(); ++k)
        queueTrap(0, ip, bits.at(k), t0.addSecs(k));
    queueTrap(1, other, 4, t0);
    {
        event_thread engine;
        engine.start();
        QThread::msleep(1500); // one tick: the events wait for the file
        QElapsedTimer stopping;
        stopping.start();
        engine.stop();
        QVERIFY(engine.wait(10000));
        QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
    }
    QCOMPARE(codesOf(eventRows(freeFile)), QList<int> { 4 });
    const QStringList lines = spoolLines();
    QCOMPARE(lines.size(), 1 + bits.size());
    for (int k = 0; k < bits.size(); ++k) {
        QCOMPARE(lines.at(k + 1),
                 QStringLiteral("%1\t%2\t%3")
                     .arg(QFileInfo(file).fileName(), t0.addSecs(k).toString(kTimeFormat))
                     .arg(bits.at(k)));
    }
    QVERIFY(err.lines().filter(QStringLiteral("3 events kept in")).size() == 1);

    // Next start: the file is free again; a new trap waits its turn.
    lock.release();
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].setStatusBit(20, true);
    }
    queueTrap(0, ip, 20, t0.addSecs(30));
    event_thread engine;
    engine.start();
    auto stopEngine = qScopeGuard([&engine] {
        engine.stop();
        engine.wait(10000);
    });
    QTRY_COMPARE_WITH_TIMEOUT(eventRows(file).size(), 4, 10000);
    const QList<Row> rows = eventRows(file);
    for (int k = 0; k < bits.size(); ++k)
        QCOMPARE(rows.at(k), (Row { t0.addSecs(k).toString(kTimeFormat), bits.at(k) }));
    QCOMPARE(rows.at(3).event, 20);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(event_thread::spoolFile()), 10000);
}

// A spool line that names a file outside the event directory, or holds no
// valid time or code, is skipped; the rest is written.
void TstEventStop::unsafeSpoolLinesSkipped()
{
    const QString name = QStringLiteral("log10.8.1.12024.db");
    {
        QFile f(event_thread::spoolFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("quorvalent event spool 1\n");
        f.write("../../evil.db\t2024-03-05 08:30:15\t3\n");
        f.write(name.toUtf8() + "\t2024-03-05 08:30:15\t3\n");
        f.write(name.toUtf8() + "\tyesterday\t4\n");
        f.write(name.toUtf8() + "\t2024-03-05 08:30:16\t4000\n");
        f.write(name.toUtf8() + "\t2024-03-05 08:30:17\t49\n");
    }
    StderrCapture err;
    event_thread engine;
    QCOMPARE(engine.loadSpool(), 2);
    QCOMPARE(engine.writePending(), 0);
    QCOMPARE(eventRows(path.log_dir + QLatin1Char('/') + name),
             (QList<Row> { { "2024-03-05 08:30:15", 3 }, { "2024-03-05 08:30:17", 49 } }));
    QVERIFY(!QFile::exists(m_dir->path() + QStringLiteral("/evil.db")));
    QVERIFY(!QFile::exists(event_thread::spoolFile()));
    QCOMPARE(err.lines().filter(QStringLiteral("3 unreadable lines")).size(), 1);
}

// A spool the station cannot read is kept aside, not overwritten.
void TstEventStop::foreignSpoolKeptAside()
{
    {
        QFile f(event_thread::spoolFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a spool\n");
    }
    StderrCapture err;
    event_thread engine;
    QCOMPARE(engine.loadSpool(), 0);
    QVERIFY(!QFile::exists(event_thread::spoolFile()));
    const QStringList aside
        = QDir(m_dir->path()).entryList({ QStringLiteral("events.spool.*.broken") }, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(m_dir->path() + QLatin1Char('/') + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("not a spool\n"));
    QVERIFY(!err.lines().isEmpty());
}

void TstEventStop::signalStopsTheStation_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// The real program, logged in, with a unit whose event file another program
// holds: a trap's event waits; the signal stops the program as Exit does,
// within a second, with the event in the spool; the next start writes it.
void TstEventStop::signalStopsTheStation()
{
    QFETCH(int, sig);
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    writeQuietStationIni(home.path());
    {
        QSettings ini(home.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("snmp_port_trace"), trapPort);
        ini.setValue(QStringLiteral("snmp_community"), QStringLiteral("public"));
        ini.setValue(QStringLiteral("msgVersion"), 2);
    }
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    reset_shared_state();
    prepareProgramDir(home.path());
    user_init();
    set_auto_login(QStringLiteral("admin"),
                   PasswordHash::autoLoginToken(QStringLiteral("admin"), user_list.first().code), 2, 1);
    const QString file = event_thread::eventFile(ip, QDateTime::currentDateTime());
    ForeignLock lock;
    QVERIFY(lock.hold(file));
    const int expectedCode = 5; // alarm 5 is status bit 5

    qint64 stopMs = -1;
    QByteArray output;
    {
        Station station(home.path(), tmp.path());
        // An inform is answered once the trap listener is up.
        QDeadlineTimer up(60000);
        while (sendTrap(QStringLiteral("/usr/bin/snmpinform"), ip, trapPort, 5, tmp.path()) != 0) {
            QVERIFY2(!up.hasExpired() && station.process().state() == QProcess::Running,
                     station.process().readAll().constData());
        }
        QThread::msleep(2500); // a tick takes the trap; the file stays locked
        stopMs = station.stopBy(sig);
        output = station.process().readAll();
        QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.process().exitCode(), 0);
    }
    QVERIFY2(stopMs >= 0 && stopMs < 2000, qPrintable(QStringLiteral("stop took %1 ms").arg(stopMs)));
    QVERIFY2(output.contains("stop asked by a signal"), output.constData());
    QVERIFY2(output.contains("events kept in"), output.constData());
    // The trap's event, and the return of communication it brought when a
    // pass ran before the stop.
    const QStringList lines = spoolLines();
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(QLatin1Char('\n'))));
    QList<Row> spooled;
    for (const QString &line : lines.mid(1)) {
        QVERIFY2(line.startsWith(QFileInfo(file).fileName() + QLatin1Char('\t')), qPrintable(line));
        spooled.append(
            { line.section(QLatin1Char('\t'), 1, 1), line.section(QLatin1Char('\t'), 2, 2).toInt() });
    }
    QVERIFY(codesOf(spooled).contains(expectedCode));

    // Next start: the file is free; the spooled events are its first rows.
    lock.release();
    Station again(home.path(), tmp.path());
    QTRY_VERIFY_WITH_TIMEOUT(eventRows(file).size() >= spooled.size(), 60000);
    QCOMPARE(eventRows(file).mid(0, spooled.size()), spooled);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(event_thread::spoolFile()), 10000);
    QVERIFY(again.stopBy(SIGTERM) >= 0);
    QCOMPARE(again.process().exitCode(), 0);
}

QTEST_MAIN(TstEventStop)
#include "tst_eventstop.moc"
