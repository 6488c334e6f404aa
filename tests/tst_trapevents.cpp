// A polled unit (upsfleet on its own loopback address) raises and clears
// alarms with its own traps while snmptrap/snmpinform repeat them from the
// same address, between and across detection passes. The yearly event file
// must hold every rise with its fall and no code twice without a change.

#include <signal.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include <QDir>
#include <QProcess>
#include <QReadLocker>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWriteLocker>
#include <QtTest>

#include "event_thread.h"
#include "eventlog.h"
#include "inital.h"
#include "net_thread.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "peerscript.h"
#include "pollcycles.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpstation.h"
#include "trapqueue.h"

namespace {

const QString kFleet = QStringLiteral(QV_TEST_BINARY_DIR "/../bench/upsfleet");
const QString kAlarmAdded = QStringLiteral("1.3.6.1.2.1.33.2.3");
const QString kAlarmRemoved = QStringLiteral("1.3.6.1.2.1.33.2.4");
const QString kTestCompleted = QStringLiteral("1.3.6.1.2.1.33.2.2");
constexpr int kWait = 60000;

// Alarm entry varbinds for well-known alarm n, as a standard agent names them.
QStringList alarmVarbinds(int n)
{
    return { QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.1.9"),
             QStringLiteral("i"),
             QStringLiteral("9"),
             QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2.9"),
             QStringLiteral("o"),
             QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n) };
}

quint16 freeTcpPortOn(const QString &ip)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(ip), 0) ? probe.serverPort() : 0;
}

QString joined(const QList<int> &codes)
{
    QStringList out;
    for (int c : codes)
        out << QString::number(c);
    return out.join(QLatin1Char(' '));
}

int countOf(const QList<int> &codes, int code)
{
    return int(std::count(codes.begin(), codes.end(), code));
}

// The scripted agent on its own loopback address, its state set by a
// control file (rows of its alarm table, silent).
struct ControlledAgent
{
    bool start(const QString &dir, quint16 agentPort, const QStringList &options, const QString &state)
    {
        ip = randomLoopbackAddress();
        control = QStringLiteral("%1/control-%2").arg(dir, ip);
        if (!set(state))
            return false;
        const QStringList args { peerScript(QStringLiteral("snmp_ups_script.py")), ip,
                                 QString::number(agentPort),
                                 peerScript(QStringLiteral("snmp_ups_single.txt")),
                                 QStringLiteral("control=") + control };
        return peer.start(QStringLiteral("/usr/bin/python3"), args + options) && readyPort(peer) == agentPort;
    }
    // Written whole, then renamed over the old state.
    bool set(const QString &state)
    {
        QFile file(control + QStringLiteral(".new"));
        if (!file.open(QIODevice::WriteOnly) || file.write(state.toUtf8() + '\n') <= 0)
            return false;
        file.close();
        return ::rename(QFile::encodeName(file.fileName()).constData(),
                        QFile::encodeName(control).constData())
            == 0;
    }

    PeerProcess peer;
    QString ip;
    QString control;
};

// Polls by SNMPv2c, community "public", every pollSec seconds, and takes
// traps on trapPort.
void useSnmp(quint16 pollPort, quint16 trapPort, int retries, int timeout, int pollSec)
{
    QWriteLocker locker(&global_lock);
    Globa.protocol_type = 0;
    Globa.msgVersion = 2;
    Globa.snmp_community = QStringLiteral("public");
    Globa.snmp_port_poll = pollPort;
    Globa.snmp_port_trace = trapPort;
    Globa.retries = retries;
    Globa.timeout = timeout;
    Globa.snmp_param_changed = 1;
    Globa.tcp_poll_sec = pollSec;
}

// The poller, the scheduler and the event engine of a running station,
// stopped at the end of the object.
struct StationThreads
{
    ~StationThreads()
    {
        engine.stop();
        scheduler.quit();
        engine.wait(kWait);
        scheduler.wait(kWait);
        shutDownSnmp(poller);
    }
    // The engine and the scheduler start once the trap listener is open.
    bool start()
    {
        poller->start();
        if (!QTest::qWaitFor([] { return snmp->listener_open(); }, 30000))
            return false;
        engine.start();
        scheduler.start();
        return true;
    }

    snmp_thread *poller = new snmp_thread;
    net_thread scheduler;
    event_thread engine;
};

} // namespace

class TstTrapEvents : public QObject
{
    Q_OBJECT

private slots:
    void everyRiseHasItsFall_data();
    void everyRiseHasItsFall();
    void trapsQueuedAcrossPasses_data();
    void trapsQueuedAcrossPasses();
    void trapsLeaveUnitOffLine_data();
    void trapsLeaveUnitOffLine();
    void returnAfterTrapsWhileOffLine();

private:
    int send(const QString &program, const QString &from, const QString &trapOid,
             const QStringList &varbinds);
    void tell(const QByteArray &line);
    // A station's shared state anew, its program directory in dir, and no
    // trap queued.
    bool useDir(QTemporaryDir &dir);

    QTemporaryDir *m_dir = nullptr;
    QProcess *m_fleet = nullptr;
    quint16 m_trapPort = 0;
};

int TstTrapEvents::send(const QString &program, const QString &from, const QString &trapOid,
                        const QStringList &varbinds)
{
    QStringList args { QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public") };
    if (program.endsWith(QLatin1String("snmpinform")))
        args << QStringLiteral("-r") << QStringLiteral("1") << QStringLiteral("-t") << QStringLiteral("3");
    args << QStringLiteral("--clientaddr=") + from << QStringLiteral("127.0.0.1:%1").arg(m_trapPort)
         << QString() << trapOid << varbinds;
    QByteArray output;
    const int code = runNetSnmpTool(program, args, m_dir->path(), &output);
    if (code != 0)
        qWarning("%s: %s", qPrintable(program), output.constData());
    return code;
}

bool TstTrapEvents::useDir(QTemporaryDir &dir)
{
    m_dir = &dir;
    reset_shared_state();
    if (!system_init(dir.path()))
        return false;
    QWriteLocker locker(&trap_lock);
    trap_que.clear();
    return true;
}

void TstTrapEvents::tell(const QByteArray &line)
{
    m_fleet->write(line + '\n');
    m_fleet->waitForBytesWritten(5000);
}

void TstTrapEvents::everyRiseHasItsFall_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("SNMP") << 0;
    QTest::newRow("Modbus/TCP") << 1;
}

void TstTrapEvents::everyRiseHasItsFall()
{
    QFETCH(int, protocol);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    m_dir = &dir;
    reset_shared_state();
    QVERIFY(system_init(dir.path()));

    const QString ip = randomLoopbackAddress();
    const quint16 snmpPort = PeerProcess::freeUdpPort(ip);
    const quint16 modbusPort = freeTcpPortOn(ip);
    m_trapPort = PeerProcess::freeUdpPort();
    QVERIFY(snmpPort && modbusPort && m_trapPort);

    QProcess fleet;
    m_fleet = &fleet;
    fleet.setProcessChannelMode(QProcess::MergedChannels);
    fleet.start(kFleet,
                { QStringLiteral("--units"), QStringLiteral("1"), QStringLiteral("--base"), ip,
                  QStringLiteral("--snmp-port"), QString::number(snmpPort), QStringLiteral("--modbus-port"),
                  QString::number(modbusPort), QStringLiteral("--community"), QStringLiteral("public"),
                  QStringLiteral("--trap-host"), QStringLiteral("127.0.0.1"), QStringLiteral("--trap-port"),
                  QString::number(m_trapPort), QStringLiteral("--steady"), QStringLiteral("--control"),
                  QStringLiteral("--duration"), QStringLiteral("300") });
    QVERIFY(fleet.waitForStarted(10000));
    auto stopFleet = qScopeGuard([&fleet] {
        if (fleet.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(fleet.processId()), SIGTERM);
            if (!fleet.waitForFinished(5000)) {
                ::kill(static_cast<pid_t>(fleet.processId()), SIGKILL);
                fleet.waitForFinished(5000);
            }
        }
    });
    QByteArray out;
    for (int i = 0; i < 300 && !out.contains("upsfleet ready"); ++i) {
        fleet.waitForReadyRead(100);
        out += fleet.readAll();
    }
    QVERIFY2(out.contains("upsfleet ready"), out.constData());

    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = protocol;
        Globa.msgVersion = 2;
        Globa.snmp_community = QStringLiteral("public");
        Globa.snmp_port_poll = snmpPort;
        Globa.snmp_port_trace = m_trapPort;
        Globa.retries = 1;
        Globa.timeout = 2;
        Globa.snmp_param_changed = 1;
        Globa.tcp_port = modbusPort;
        Globa.tcp_poll_sec = protocol == 0 ? 1 : 4; // four reads a cycle over Modbus/TCP
    }
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = ip;
        u.name = QStringLiteral("unit");
        ups_list.append(u);
    }

    StationThreads threads;
    QVERIFY(threads.start());

    const QString file
        = QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ip).arg(QDate::currentDate().year());
    QTRY_VERIFY_WITH_TIMEOUT(eventCodes(file).contains(99), kWait);

    const QString trap = QStringLiteral("/usr/bin/snmptrap");
    const QString inform = QStringLiteral("/usr/bin/snmpinform");
    // Alarm 6 (bit 6): the unit's trap, then the same trap and an inform again.
    tell("unit 1 alarm add 6");
    QThread::msleep(300);
    QCOMPARE(send(trap, ip, kAlarmAdded, alarmVarbinds(6)), 0);
    QCOMPARE(send(inform, ip, kAlarmAdded, alarmVarbinds(6)), 0);
    QThread::msleep(3000);
    // Alarm 22 (bit 21), repeated at once.
    tell("unit 1 alarm add 22");
    QCOMPARE(send(trap, ip, kAlarmAdded, alarmVarbinds(22)), 0);
    QThread::msleep(2500);
    // Alarm 6 cleared; its removal sent again after a pass has seen it.
    tell("unit 1 alarm clear 6");
    QThread::msleep(5500);
    QCOMPARE(send(trap, ip, kAlarmRemoved, alarmVarbinds(6)), 0);
    // Alarm 22 cleared and its removal repeated as an inform; a test
    // completes, reported twice.
    tell("unit 1 alarm clear 22");
    QCOMPARE(send(inform, ip, kAlarmRemoved, alarmVarbinds(22)), 0);
    tell("unit 1 trap test");
    QThread::msleep(200);
    QCOMPARE(send(trap, ip, kTestCompleted,
                  { QStringLiteral("1.3.6.1.2.1.33.1.7.1.0"), QStringLiteral("o"),
                    QStringLiteral("1.3.6.1.2.1.33.1.7.7.4") }),
             0);

    // Over Modbus/TCP the next poll may clear the test bit before a pass sees it.
    const auto settled = [&file] {
        const QList<int> c = eventCodes(file);
        return c.contains(56) && c.contains(71) && countOf(c, 23) == countOf(c, 73);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(joined(eventCodes(file))), kWait);
    QThread::msleep(6000); // one more pass: a late repeat would show now
    const QList<int> codes = eventCodes(file);
    QVERIFY2(fleet.state() == QProcess::Running, fleet.readAll().constData());
    qInfo("events: %s", qPrintable(joined(codes)));

    QCOMPARE(countOf(codes, 99), 1);
    QCOMPARE(countOf(codes, 49), 0);
    QCOMPARE(codes.first(), 99);
    QCOMPARE(countOf(codes, 6), 1);
    QCOMPARE(countOf(codes, 56), 1);
    QCOMPARE(countOf(codes, 21), 1);
    QCOMPARE(countOf(codes, 71), 1);
    // Per bit: rise, fall, rise, fall ... ending with the fall.
    for (int b = 0; b < 32; ++b) {
        QList<int> seq;
        for (int c : codes) {
            if (c == b || c == b + 50)
                seq << c;
        }
        for (int k = 0; k < seq.size(); ++k)
            QVERIFY2(seq[k] == (k % 2 == 0 ? b : b + 50),
                     qPrintable(QStringLiteral("bit %1 in %2").arg(b).arg(joined(codes))));
        QVERIFY2(seq.size() % 2 == 0, qPrintable(QStringLiteral("bit %1 left on").arg(b)));
    }
    if (protocol == 0)
        QVERIFY(countOf(codes, 23) >= 1);
    m_dir = nullptr;
    m_fleet = nullptr;
}

// Steps: "+N"/"-N" a unit's trap that alarm N was added/removed (snmptrap
// from the unit's address, to the station's listener: the record changes at
// once, the trap waits in the queue), "p" a detection pass, "t" the engine
// takes the queued traps. The unit is on line as a poll left it; no poller
// runs: only the traps change the record.
void TstTrapEvents::trapsQueuedAcrossPasses_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("rise and fall queued, a pass after each")
        << QStringList { "+6", "p", "-6", "p", "t", "p" } << QList<int> { 6, 56 };
    QTest::newRow("two alarms, passes between, traps taken late")
        << QStringList { "+6", "p", "+22", "p", "-6", "p", "t", "-22", "p", "t", "p" }
        << QList<int> { 6, 21, 56, 71 };
    QTest::newRow("a trap repeated by its sender")
        << QStringList { "+6", "+6", "p", "t", "-6", "-6", "p", "t", "p" } << QList<int> { 6, 56 };
    QTest::newRow("a pass between the traps taken")
        << QStringList { "+6", "t", "p", "-6", "p", "t" } << QList<int> { 6, 56 };
}

void TstTrapEvents::trapsQueuedAcrossPasses()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto forget = qScopeGuard([this] { m_dir = nullptr; });
    QVERIFY(useDir(dir));

    const QString ip = randomLoopbackAddress();
    m_trapPort = PeerProcess::freeUdpPort();
    QVERIFY(m_trapPort);
    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 0;
        Globa.msgVersion = 2;
        Globa.snmp_community = QStringLiteral("public");
        Globa.snmp_port_poll = PeerProcess::freeUdpPort(ip);
        Globa.snmp_port_trace = m_trapPort;
        Globa.snmp_param_changed = 1;
    }
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = ip;
        u.name = QStringLiteral("unit");
        u.comm_lost = 0;
        u.prev_lost = 0;
        ups_list.append(u);
    }
    snmp_thread *poller = new snmp_thread;
    auto stopPoller = qScopeGuard([&] { shutDownSnmp(poller); });
    poller->start();
    QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open(), 30000);
    event_thread engine;

    const QString trap = QStringLiteral("/usr/bin/snmptrap");
    const QString file
        = QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ip).arg(QDate::currentDate().year());
    int queued = 0;
    for (const QString &step : std::as_const(steps)) {
        if (step == QLatin1String("p")) {
            engine.sDetect_Pass();
        } else if (step == QLatin1String("t")) {
            engine.sTrap_Prasing();
            queued = 0;
        } else {
            const int alarm = step.mid(1).toInt();
            QCOMPARE(send(trap, ip, step.startsWith(QLatin1Char('+')) ? kAlarmAdded : kAlarmRemoved,
                          alarmVarbinds(alarm)),
                     0);
            ++queued;
            QTRY_COMPARE_WITH_TIMEOUT(TrapQueue::size(), queued, kWait);
        }
    }
    QCOMPARE(TrapQueue::size(), 0);
    QCOMPARE(engine.pendingEvents(), 0);
    QCOMPARE(eventCodes(file), expected);
}

void TstTrapEvents::trapsLeaveUnitOffLine_data()
{
    QTest::addColumn<QString>("agent");
    QTest::newRow("nothing answers at the unit's address") << QString();
    QTest::newRow("agent of another community") << QStringLiteral("rocommunity private 127.0.0.0/8");
}

// A unit whose polls all go unanswered still sends traps: its alarms reach
// the event file, but it never comes on line (no 99, no 49 after it).
void TstTrapEvents::trapsLeaveUnitOffLine()
{
    QFETCH(QString, agent);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto forget = qScopeGuard([this] { m_dir = nullptr; });
    QVERIFY(useDir(dir));

    NetSnmpAgent snmpd;
    QString ip = randomLoopbackAddress();
    quint16 pollPort = PeerProcess::freeUdpPort(ip);
    if (!agent.isEmpty()) {
        QVERIFY(
            snmpd.start(dir.path(), { agent, QStringLiteral("override .1.3.6.1.2.1.33.1.6.1.0 integer 0") }));
        ip = snmpd.ip;
        pollPort = snmpd.port;
    }
    m_trapPort = PeerProcess::freeUdpPort();
    QVERIFY(pollPort && m_trapPort);
    useSnmp(pollPort, m_trapPort, 0, 1, 1);
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = ip;
        u.name = QStringLiteral("unit");
        ups_list.append(u);
    }
    const auto unit = [] {
        QReadLocker locker(&data_lock);
        return ups_list.at(0);
    };

    StationThreads threads;
    QVERIFY(threads.start());
    // Polled and unanswered before the first trap.
    const quint64 started = PollCycles::snapshot().cycles;
    QTRY_VERIFY_WITH_TIMEOUT(PollCycles::snapshot().cycles >= started + 2, kWait);

    const QString file
        = QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ip).arg(QDate::currentDate().year());
    const QString trap = QStringLiteral("/usr/bin/snmptrap");
    const QString inform = QStringLiteral("/usr/bin/snmpinform");
    QCOMPARE(send(trap, ip, kAlarmAdded, alarmVarbinds(2)), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(eventCodes(file).contains(2), qPrintable(joined(eventCodes(file))), kWait);
    QCOMPARE(int(unit().comm_lost), 1);
    // Cycles go by unanswered; the alarm's end comes as an inform.
    const quint64 seen = PollCycles::snapshot().cycles;
    QTRY_VERIFY_WITH_TIMEOUT(PollCycles::snapshot().cycles >= seen + 2, kWait);
    QCOMPARE(send(inform, ip, kAlarmRemoved, alarmVarbinds(2)), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(eventCodes(file).contains(52), qPrintable(joined(eventCodes(file))), kWait);
    QCOMPARE(int(unit().comm_lost), 1);
    const quint64 after = PollCycles::snapshot().cycles;
    QTRY_VERIFY_WITH_TIMEOUT(PollCycles::snapshot().cycles >= after + 2, kWait);

    QCOMPARE(eventCodes(file), (QList<int> { 2, 52 }));
    QCOMPARE(int(unit().comm_lost), 1);
}

// Units with alarms 2 and 7 on answer no poll for a while (49), send their
// alarms as traps meanwhile, then answer again with their follow-ups late,
// GETBULK dropped or at once. A unit's alarms change only on a whole answer
// of its alarm table or a trap: the return is one 99 and nothing else, an
// alarm that really ended while off line gives its one removal after the
// return, and a unit that sent no trap reports its alarms again after it.
// The alarms' end later gives one 52 and one 57 (or what is left of them).
void TstTrapEvents::returnAfterTrapsWhileOffLine()
{
    struct Unit
    {
        const char *what;
        QStringList options;
        // Traps sent while off line: 0 none, 1 SNMPv1, 2 SNMPv2c.
        int traps;
        // The alarm table at the return.
        QString back;
        // Events from the return on, before the alarms end, and after.
        QList<int> atReturn;
        QList<int> atEnd;
    };
    const QString both = QStringLiteral("rows 1:2,2:7");
    const QList<Unit> units {
        { "v2c traps, follow-up late", { "late=BULK:1.2" }, 2, both, { 99 }, { 52, 57 } },
        { "v1 traps, GETBULK dropped", { "nobulk=drop" }, 1, both, { 99 }, { 52, 57 } },
        { "v2c traps, fast follow-ups", {}, 2, both, { 99 }, { 52, 57 } },
        { "v1 traps, alarm 7 ended off line, follow-up late",
          { "late=BULK:1.2" },
          1,
          QStringLiteral("rows 1:2"),
          { 99, 57 },
          { 52 } },
        { "no trap sent, GETBULK dropped", { "nobulk=drop" }, 0, both, { 99, 2, 7 }, { 52, 57 } },
        { "v2c traps, plain GETs only, alarm 2 ended off line",
          { "nobulk=error", "nonext=error", "late=GET:0.5" },
          2,
          QStringLiteral("rows 2:7"),
          { 99, 52 },
          { 57 } },
    };

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto forget = qScopeGuard([this] { m_dir = nullptr; });
    QVERIFY(useDir(dir));
    const quint16 pollPort = PeerProcess::freeUdpPort();
    m_trapPort = PeerProcess::freeUdpPort();
    QVERIFY(pollPort && m_trapPort);
    std::vector<std::unique_ptr<ControlledAgent>> agents;
    for (const Unit &unit : units) {
        agents.push_back(std::make_unique<ControlledAgent>());
        QVERIFY2(agents.back()->start(dir.path(), pollPort, unit.options, both), unit.what);
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = agents.back()->ip;
        u.name = QString::fromLatin1(unit.what);
        ups_list.append(u);
    }
    useSnmp(pollPort, m_trapPort, 1, 1, 2);

    StationThreads threads;
    QVERIFY(threads.start());

    const auto codesOf = [](const ControlledAgent &a) {
        return eventCodes(
            QStringLiteral("%1/log%2%3.db").arg(path.log_dir, a.ip).arg(QDate::currentDate().year()));
    };
    const auto all = [&](const QList<int> &wanted) {
        for (const auto &a : agents)
            if (codesOf(*a) != wanted)
                return false;
        return true;
    };
    const auto shown = [&] {
        QStringList out;
        for (size_t n = 0; n < agents.size(); ++n)
            out << QStringLiteral("%1: %2").arg(QLatin1String(units.at(int(n)).what),
                                                joined(codesOf(*agents[n])));
        return out.join(QStringLiteral("; "));
    };
    // On line with both alarms, then off line.
    QTRY_VERIFY2_WITH_TIMEOUT(all({ 99, 2, 7 }), qPrintable(shown()), kWait);
    for (const auto &a : agents)
        QVERIFY(a->set(QStringLiteral("silent\n") + both));
    QTRY_VERIFY2_WITH_TIMEOUT(all({ 99, 2, 7, 49 }), qPrintable(shown()), kWait);

    // Their traps while off line: each alarm recorded again.
    const QList<int> before { 99, 2, 7, 49 };
    for (size_t n = 0; n < agents.size(); ++n) {
        const Unit &unit = units.at(int(n));
        if (unit.traps == 0)
            continue;
        const QString &ip = agents[n]->ip;
        const QString station = QStringLiteral("127.0.0.1:%1").arg(m_trapPort);
        for (const int alarm : { 2, 7 }) {
            QStringList args;
            if (unit.traps == 1)
                args << QStringLiteral("-v1") << QStringLiteral("-c") << QStringLiteral("public")
                     << QStringLiteral("--clientaddr=") + ip << station << QStringLiteral("1.3.6.1.2.1.33.2")
                     << ip << QStringLiteral("6") << QStringLiteral("3") << QString() << alarmVarbinds(alarm);
            else
                args << QStringLiteral("-v2c") << QStringLiteral("-c") << QStringLiteral("public")
                     << QStringLiteral("--clientaddr=") + ip << station << QString() << kAlarmAdded
                     << alarmVarbinds(alarm);
            QCOMPARE(runNetSnmpTool(QStringLiteral("/usr/bin/snmptrap"), args, dir.path()), 0);
        }
        const QList<int> trapped = before + QList<int> { 2, 7 };
        QTRY_VERIFY2_WITH_TIMEOUT(codesOf(*agents[n]) == trapped, qPrintable(shown()), kWait);
    }
    // A few cycles more off line: the probes still time out.
    QTest::qWait(3000);

    // Back: one 99, and what the whole alarm table changed.
    for (size_t n = 0; n < agents.size(); ++n)
        QVERIFY(agents[n]->set(units.at(int(n)).back));
    const auto expected = [&](size_t n, bool ended) {
        const Unit &unit = units.at(int(n));
        QList<int> codes = before;
        if (unit.traps)
            codes << 2 << 7;
        codes << unit.atReturn;
        if (ended)
            codes << unit.atEnd;
        return codes;
    };
    const auto reached = [&](bool ended) {
        for (size_t n = 0; n < agents.size(); ++n)
            if (codesOf(*agents[n]) != expected(n, ended))
                return false;
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(reached(false), qPrintable(shown()), kWait);
    // Cycles with late and refused follow-ups go by: nothing more.
    QTest::qWait(6000);
    QVERIFY2(reached(false), qPrintable(shown()));

    // The alarms end: their removals, once.
    for (const auto &a : agents)
        QVERIFY(a->set(QStringLiteral("rows")));
    QTRY_VERIFY2_WITH_TIMEOUT(reached(true), qPrintable(shown()), kWait);
    QTest::qWait(3000);
    QVERIFY2(reached(true), qPrintable(shown()));
}

QTEST_GUILESS_MAIN(TstTrapEvents)
#include "tst_trapevents.moc"
