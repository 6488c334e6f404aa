/*
 * Checks how the SNMP thread receives notifications. Each test sets Globa, starts an snmp_thread
 * whose listener binds a free trap port, and registers devices in ups_list. It then sends traps or
 * informs with the net-snmp tools snmptrap and snmpinform, run through runNetSnmpTool. Results are
 * read from two places: the device record in ups_list and the alarm records the thread puts in
 * trap_que. v3 tests first start an snmpd with a fixed engine ID and poll it, while varbindForms
 * calls the parser directly without a running thread.
 */
#include <memory>

#include <QRandomGenerator>
#include <QUdpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "event_thread.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpstation.h"
#include "stderrcapture.h"
#include "trapqueue.h"
#include "vb.h"
#include "v3mp.h"

namespace {

// This is the same v3 user as the station's (addShaAesUser in init) and the agent's createUser;
// V3WrongKey swaps in another auth password.
const QString USER = QStringLiteral("shaaes");
const QString AUTH_PASS = QStringLiteral("shapass-123");
const QString PRIV_PASS = QStringLiteral("aespass-123");

// UPS-MIB traps and objects.
const QString UPS_TRAPS = QStringLiteral("1.3.6.1.2.1.33.2");
const QString ALARM_ADDED = QStringLiteral("1.3.6.1.2.1.33.2.3");
const QString ALARM_REMOVED = QStringLiteral("1.3.6.1.2.1.33.2.4");
const QString TEST_COMPLETED = QStringLiteral("1.3.6.1.2.1.33.2.2");
const QString ON_BATTERY = QStringLiteral("1.3.6.1.2.1.33.2.1");
const QString ALARM_ID = QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.1");
const QString ALARM_DESCR = QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2");
// Prefix of well-known alarm OIDs; the rows pair each alarm number with the status bit it must
// set, e.g. 2 with bit 2, 20 with bit 0 and 24 with bit 23.
const QString WELL_KNOWN = QStringLiteral("1.3.6.1.2.1.33.1.6.3.");
const QString TEST_ID = QStringLiteral("1.3.6.1.2.1.33.1.7.1");
const QString SECONDS_ON_BATTERY = QStringLiteral("1.3.6.1.2.1.33.1.2.2");
const QString MINUTES_REMAINING = QStringLiteral("1.3.6.1.2.1.33.1.2.3");

// Varbinds of an alarm entry trap naming well-known alarm n as entry 7, in
// the standard instance form or in the bare form.
QStringList alarmVarbinds(int n, bool instance)
{
    // Each varbind takes three entries in snmptrap's argument order: object, type letter ('i'
    // integer, 'o' object identifier), value.
    return { ALARM_ID + QStringLiteral(".7"),
             QStringLiteral("i"),
             QStringLiteral("7"),
             ALARM_DESCR + (instance ? QStringLiteral(".7") : QString()),
             QStringLiteral("o"),
             WELL_KNOWN + QString::number(n) };
}

QStringList testVarbinds(bool instance)
{
    // Two varbinds: the test identifier, with or without its .0 instance, holding an OID value,
    // then a second object with integer 1. The rows expect test-completed traps to set bit 23.
    return { TEST_ID + (instance ? QStringLiteral(".0") : QString()),
             QStringLiteral("o"),
             QStringLiteral("1.3.6.1.2.1.33.1.7.7.4"),
             QStringLiteral("1.3.6.1.2.1.33.1.7.3.0"),
             QStringLiteral("i"),
             QStringLiteral("1") };
}

// How a notification is sent.
enum Sender
{
    V1Trap,
    V2Trap,
    V2Inform,
    V3Trap,
    V3Inform,
    // V3WrongKey authenticates with a password the station does not hold, and V3NoAuth sends at
    // noAuthNoPriv; trapIgnored expects both to be dropped.
    V3WrongKey,
    V3NoAuth
};

} // namespace

class TestSnmpTrap : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void trapChangesRecord_data();
    void trapChangesRecord();
    void trapReadings_data();
    void trapReadings();
    void trapIgnored_data();
    void trapIgnored();
    void modbusModeChangesRecordOnly();
    void varbindForms_data();
    void varbindForms();
    void trapsAfterEngineEndedCounted();
    void busyTrapPortSaidAndTakenLater();

private:
    void startThread(int protocol, int version);
    void addDevice(const QString &ip);
    void startAgentAndPoll();
    int send(Sender sender, const QString &from, const QString &trapOid, const QStringList &varbinds);
    // A trap from a second device, handled after everything sent before it.
    void barrier();
    _UPS device(int index);
    QList<_TRAP> queued();

    QTemporaryDir *m_dir = nullptr;
    snmp_thread *m_thread = nullptr;
    NetSnmpAgent *m_agent = nullptr;
    quint16 m_trapPort = 0;
    // m_device is record 0 and m_barrierDevice is record 1 of ups_list; startAgentAndPoll replaces
    // m_device with the agent's address.
    QString m_device;
    QString m_barrierDevice;
    // Used both as snmpd's exactEngineID and as the -e of v3 traps, so those traps appear to come
    // from the polled agent.
    QString m_engineId;
    // Raised by each barrier, so each barrier waits for a value no earlier one left behind, e.g.
    // 1001 then 1002.
    int m_barrierValue = 1000;
};

void TestSnmpTrap::init()
{
    m_dir = startSnmpStation();
    QVERIFY(m_dir);
    addShaAesUser(USER, AUTH_PASS, PRIV_PASS);
    // An engine ID of its own per test: the station caches engine times.
    m_engineId = QStringLiteral("0x80001f8880")
        + QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 16)
              .rightJustified(10, QLatin1Char('0'));
    // Two distinct random loopback addresses, so the barrier's trap can never be mapped to the
    // device's record.
    m_device = randomLoopbackAddress();
    do
        m_barrierDevice = randomLoopbackAddress();
    while (m_barrierDevice == m_device);
}

void TestSnmpTrap::cleanup()
{
    shutDownSnmp(m_thread);
    delete m_agent;
    m_agent = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

void TestSnmpTrap::startThread(int protocol, int version)
{
    // Only startAgentAndPoll sets a poll port. The wait on listener_open below returns only once
    // traps sent afterwards have a socket to reach.
    m_trapPort = PeerProcess::freeUdpPort();
    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = protocol;
        Globa.msgVersion = version;
        Globa.snmp_community = QStringLiteral("public");
        Globa.securityName = USER;
        Globa.securityLevel = 2;
        Globa.retries = 1;
        Globa.timeout = 2;
        Globa.snmp_port_trace = m_trapPort;
        Globa.snmp_param_changed = 1;
    }
    m_thread = new snmp_thread;
    m_thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open(), 30000);
}

void TestSnmpTrap::addDevice(const QString &ip)
{
    _UPS ups;
    ups.ip = ip;
    QWriteLocker locker(&data_lock);
    ups_list.append(ups);
}

// An snmpd at the device's address with the station's v3 user, polled once
// so that the station knows its engine.
void TestSnmpTrap::startAgentAndPoll()
{
    m_agent = new NetSnmpAgent;
    QVERIFY(m_agent->start(
        m_dir->path(),
        { QStringLiteral("exactEngineID ") + m_engineId,
          QStringLiteral("createUser %1 SHA \"%2\" AES \"%3\"").arg(USER, AUTH_PASS, PRIV_PASS),
          QStringLiteral("rouser %1 authpriv").arg(USER),
          QStringLiteral("override .1.3.6.1.2.1.33.1.6.1.0 integer 0") }));
    {
        // The list is rebuilt so that record 0 is the agent's address and record 1 is the barrier
        // device.
        QWriteLocker locker(&data_lock);
        ups_list.clear();
    }
    // The agent's address is the device's.
    m_device = m_agent->ip;
    addDevice(m_device);
    addDevice(m_barrierDevice);
    {
        QWriteLocker locker(&global_lock);
        Globa.snmp_port_poll = m_agent->port;
        Globa.snmp_param_changed = 1;
    }
    _SNMP_BUF probe;
    probe.ip = m_device;
    probe.kind = 0;
    {
        QWriteLocker locker(&snmp_queue_lock);
        snmp_queue.enqueue(probe);
    }
    // Waits for the poll to clear comm_lost and for no request to remain in flight, so no late
    // reply can change the record after this point.
    QTRY_VERIFY_WITH_TIMEOUT(device(0).comm_lost == 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_thread->requests_in_flight() == 0, 30000);
    QWriteLocker locker(&data_lock);
    // Marks the device lost again, so that the tests can check that a trap never clears comm_lost.
    ups_list[0].comm_lost = 1;
}

int TestSnmpTrap::send(Sender sender, const QString &from, const QString &trapOid,
                       const QStringList &varbinds)
{
    // --clientaddr makes each notification come from the given device address; trapIgnored's
    // unknown-sender row shows the station matches records by that source.
    const QString station = QStringLiteral("127.0.0.1:%1").arg(m_trapPort);
    const QString client = QStringLiteral("--clientaddr=") + from;
    QString program = QStringLiteral("/usr/bin/snmptrap");
    QStringList args;
    switch (sender) {
    case V1Trap: {
        // enterprise, agent address, generic 6, specific = the last sub-identifier
        const QString specific = trapOid.section(QLatin1Char('.'), -1);
        // v1 returns here because its arguments differ: enterprise UPS_TRAPS, the sender as agent
        // address, the generic and specific types, then an empty uptime, which snmptrap fills in
        // itself.
        args << QStringLiteral("-v1") << QStringLiteral("-c") << QStringLiteral("public") << client << station
             << UPS_TRAPS << from << QStringLiteral("6") << specific << QString() << varbinds;
        return runNetSnmpTool(program, args, m_dir->path());
    }
    case V2Inform:
        program = QStringLiteral("/usr/bin/snmpinform");
        // Up to two retries, each waiting 5 s, then the code falls through into the v2c arguments.
        args << QStringLiteral("-r") << QStringLiteral("2") << QStringLiteral("-t") << QStringLiteral("5");
        Q_FALLTHROUGH();
    case V2Trap:
        args << QStringLiteral("-v2c") << QStringLiteral("-c") << QStringLiteral("public");
        break;
    case V3Inform:
        program = QStringLiteral("/usr/bin/snmpinform");
        args << QStringLiteral("-r") << QStringLiteral("2") << QStringLiteral("-t") << QStringLiteral("5")
             << QStringLiteral("-v3") << QStringLiteral("-u") << USER << QStringLiteral("-l")
             << QStringLiteral("authPriv") << QStringLiteral("-a") << QStringLiteral("SHA")
             << QStringLiteral("-A") << AUTH_PASS << QStringLiteral("-x") << QStringLiteral("AES")
             << QStringLiteral("-X") << PRIV_PASS;
        break;
    case V3Trap:
    case V3WrongKey:
        // As from the agent's own engine: its boots, a time inside its window.
        args << QStringLiteral("-v3") << QStringLiteral("-e") << m_engineId << QStringLiteral("-Z")
             << QStringLiteral("1,1") << QStringLiteral("-u") << USER << QStringLiteral("-l")
             << QStringLiteral("authPriv") << QStringLiteral("-a") << QStringLiteral("SHA")
             << QStringLiteral("-A") << (sender == V3WrongKey ? QStringLiteral("not-the-key") : AUTH_PASS)
             << QStringLiteral("-x") << QStringLiteral("AES") << QStringLiteral("-X") << PRIV_PASS;
        break;
    case V3NoAuth:
        // Same engine and times as V3Trap, but at noAuthNoPriv with no keys at all.
        args << QStringLiteral("-v3") << QStringLiteral("-e") << m_engineId << QStringLiteral("-Z")
             << QStringLiteral("1,1") << QStringLiteral("-u") << USER << QStringLiteral("-l")
             << QStringLiteral("noAuthNoPriv");
        break;
    }
    // The common tail is the sender address, the station, an empty uptime, the trap OID, then the
    // varbind triples.
    args << client << station << QString() << trapOid << varbinds;
    QByteArray output;
    const int code = runNetSnmpTool(program, args, m_dir->path(), &output);
    // The tool's output is logged on failure, so a failing comparison of the return code shows
    // why.
    if (code != 0)
        qWarning("%s: %s", qPrintable(program), output.constData());
    return code;
}

void TestSnmpTrap::barrier()
{
    ++m_barrierValue;
    // A v2c trap from the barrier device that sets its seconds on battery to the new value.
    QCOMPARE(send(V2Trap, m_barrierDevice, ON_BATTERY,
                  { SECONDS_ON_BATTERY + QStringLiteral(".0"), QStringLiteral("i"),
                    QString::number(m_barrierValue) }),
             0);
    // The wait is on record 1, the barrier device's, never on record 0.
    QTRY_COMPARE_WITH_TIMEOUT(device(1).values[SLOT_SECONDS_ON_BATTERY], m_barrierValue, 30000);
}

_UPS TestSnmpTrap::device(int index)
{
    QReadLocker locker(&data_lock);
    // An out-of-range index yields a default _UPS instead of failing.
    return index < ups_list.size() ? ups_list.at(index) : _UPS();
}

QList<_TRAP> TestSnmpTrap::queued()
{
    QReadLocker locker(&trap_lock);
    // Copies the queue under trap_lock, so the checks run on a snapshot.
    return QList<_TRAP>(trap_que.begin(), trap_que.end());
}

void TestSnmpTrap::trapChangesRecord_data()
{
    QTest::addColumn<int>("sender");
    // -1 presets nothing. Removed rows preset the bit they expect cleared so that the clearing is
    // visible, e.g. alarm 20 presets and clears bit 0.
    QTest::addColumn<int>("presetBit");
    QTest::addColumn<QString>("trapOid");
    QTest::addColumn<QStringList>("varbinds");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("active");

    QTest::newRow("v2c alarm added, upsAlarmDescr.7")
        << int(V2Trap) << -1 << ALARM_ADDED << alarmVarbinds(2, true) << 2 << 1;
    QTest::newRow("v2c alarm added, bare upsAlarmDescr")
        << int(V2Trap) << -1 << ALARM_ADDED << alarmVarbinds(2, false) << 2 << 1;
    QTest::newRow("v2c alarm removed, communications lost")
        << int(V2Trap) << 0 << ALARM_REMOVED << alarmVarbinds(20, true) << 0 << 0;
    QTest::newRow("v1 alarm added, upsAlarmDescr.7")
        << int(V1Trap) << -1 << ALARM_ADDED << alarmVarbinds(6, true) << 6 << 1;
    QTest::newRow("v1 alarm removed, bare upsAlarmDescr")
        << int(V1Trap) << 2 << ALARM_REMOVED << alarmVarbinds(2, false) << 2 << 0;
    QTest::newRow("v1 test completed, upsTestId.0")
        << int(V1Trap) << -1 << TEST_COMPLETED << testVarbinds(true) << 23 << 1;
    QTest::newRow("v2c test completed, bare upsTestId")
        << int(V2Trap) << -1 << TEST_COMPLETED << testVarbinds(false) << 23 << 1;
    QTest::newRow("v2c inform alarm added")
        << int(V2Inform) << -1 << ALARM_ADDED << alarmVarbinds(5, true) << 5 << 1;
    QTest::newRow("v3 authPriv alarm added")
        << int(V3Trap) << -1 << ALARM_ADDED << alarmVarbinds(2, true) << 2 << 1;
    QTest::newRow("v3 authPriv test completed")
        << int(V3Trap) << -1 << TEST_COMPLETED << testVarbinds(true) << 23 << 1;
    QTest::newRow("v3 authPriv inform alarm removed")
        << int(V3Inform) << 9 << ALARM_REMOVED << alarmVarbinds(9, true) << 9 << 0;
}

void TestSnmpTrap::trapChangesRecord()
{
    QFETCH(int, sender);
    QFETCH(int, presetBit);
    QFETCH(QString, trapOid);
    QFETCH(QStringList, varbinds);
    QFETCH(int, bit);
    QFETCH(int, active);

    // Only v3 senders need the agent; v1 and v2c rows run at msgVersion 2 and just register the
    // two records.
    const bool v3 = sender == V3Trap || sender == V3Inform;
    startThread(0, v3 ? 3 : 2);
    if (v3) {
        startAgentAndPoll();
    } else {
        addDevice(m_device);
        addDevice(m_barrierDevice);
    }
    {
        QWriteLocker locker(&data_lock);
        // 230 in values[9] is a marker that no trap may alter.
        ups_list[0].values[9] = 230;
        if (presetBit >= 0)
            ups_list[0].setStatusBit(presetBit, true);
    }

    // snmpinform exits with 0 only when the station answered.
    QCOMPARE(send(Sender(sender), m_device, trapOid, varbinds), 0);
    // Waits for the first record, then the barrier gives any stray second record time to arrive
    // before the count is checked.
    QTRY_VERIFY_WITH_TIMEOUT(!queued().isEmpty(), 30000);
    barrier();

    const QList<_TRAP> traps = queued();
    QCOMPARE(traps.size(), 1);
    QCOMPARE(traps[0].ups_index, 0);
    QCOMPARE(traps[0].ip, m_device);
    QCOMPARE(traps[0].alarm_bit, bit);
    QCOMPARE(int(traps[0].active), active);
    QVERIFY(traps[0].time.isValid());

    // The alarm is the record's, but a trap never brings the unit on line.
    const _UPS u = device(0);
    QCOMPARE(int(u.comm_lost), 1);
    QCOMPARE(u.statusBit(bit), active == 1);
    // All 48 bits are checked, so only the expected bit may be set; for a removed row that means
    // none.
    for (int b = 0; b < 48; ++b)
        if (b != bit)
            QVERIFY2(!u.statusBit(b), qPrintable(QStringLiteral("bit %1").arg(b)));
    QCOMPARE(u.values[9], 230);
    // The barrier's value went to record 1, so record 0's slot stays 0.
    QCOMPARE(u.values[SLOT_SECONDS_ON_BATTERY], 0);
}

void TestSnmpTrap::trapReadings_data()
{
    QTest::addColumn<int>("sender");
    QTest::addColumn<QString>("suffix");
    // The .0 instance form and the bare form for v2c; the instance form for v1.
    QTest::newRow("v2c upsSecondsOnBattery.0") << int(V2Trap) << QStringLiteral(".0");
    QTest::newRow("v2c bare upsSecondsOnBattery") << int(V2Trap) << QString();
    QTest::newRow("v1 upsSecondsOnBattery.0") << int(V1Trap) << QStringLiteral(".0");
}

// upsTrapOnBattery: the readings change, no alarm is queued.
void TestSnmpTrap::trapReadings()
{
    QFETCH(int, sender);
    QFETCH(QString, suffix);
    startThread(0, 2);
    addDevice(m_device);
    addDevice(m_barrierDevice);
    // Three varbinds in one trap: minutes remaining 12, seconds on battery 300, and a third object
    // whose 5 must leave SLOT_RATED_BATTERY_TIME at 0.
    QCOMPARE(
        send(Sender(sender), m_device, ON_BATTERY,
             { MINUTES_REMAINING + suffix, QStringLiteral("i"), QStringLiteral("12"),
               SECONDS_ON_BATTERY + suffix, QStringLiteral("i"), QStringLiteral("300"),
               QStringLiteral("1.3.6.1.2.1.33.1.9.7") + suffix, QStringLiteral("i"), QStringLiteral("5") }),
        0);
    // The seconds slot is the one waited on; the others are checked after the barrier.
    QTRY_COMPARE_WITH_TIMEOUT(device(0).values[SLOT_SECONDS_ON_BATTERY], 300, 30000);
    barrier();
    const _UPS u = device(0);
    QCOMPARE(u.values[SLOT_MINUTES_REMAINING], 12);
    QCOMPARE(u.values[SLOT_RATED_BATTERY_TIME], 0);
    QCOMPARE(int(u.comm_lost), 1);
    QVERIFY(queued().isEmpty());
}

void TestSnmpTrap::trapIgnored_data()
{
    QTest::addColumn<int>("sender");
    QTest::addColumn<bool>("fromDevice");
    QTest::addColumn<QStringList>("varbinds");
    QTest::newRow("unknown sender") << int(V2Trap) << false << alarmVarbinds(2, true);
    QTest::newRow("v2c trap without values") << int(V2Trap) << true << QStringList();
    QTest::newRow("v3 wrong key") << int(V3WrongKey) << true << alarmVarbinds(2, true);
    QTest::newRow("v3 unauthenticated") << int(V3NoAuth) << true << alarmVarbinds(2, true);
}

void TestSnmpTrap::trapIgnored()
{
    QFETCH(int, sender);
    QFETCH(bool, fromDevice);
    QFETCH(QStringList, varbinds);
    // V2Trap rows run at version 2 without an agent. v3 rows poll the agent first, so only the
    // wrong key or the security level can explain a dropped trap.
    startThread(0, sender == V2Trap ? 2 : 3);
    if (sender == V2Trap) {
        addDevice(m_device);
        addDevice(m_barrierDevice);
    } else {
        startAgentAndPoll();
    }
    // For the unknown-sender row, the address is redrawn until it matches neither record.
    QString from = m_device;
    if (!fromDevice)
        do
            from = randomLoopbackAddress();
        while (from == m_device || from == m_barrierDevice);

    QCOMPARE(send(Sender(sender), from, ALARM_ADDED, varbinds), 0);
    // No queue entry is awaited because none should come; the barrier alone bounds the wait.
    barrier();
    const _UPS u = device(0);
    QCOMPARE(int(u.comm_lost), 1);
    QVERIFY(!u.statusBit(2));
    QVERIFY(queued().isEmpty());
}

void TestSnmpTrap::modbusModeChangesRecordOnly()
{
    // protocol_type 1: the trap still sets the record's bit, but nothing is queued in trap_que.
    startThread(1, 2);
    addDevice(m_device);
    addDevice(m_barrierDevice);
    QCOMPARE(send(V2Trap, m_device, ALARM_ADDED, alarmVarbinds(2, true)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(device(0).statusBit(2), 30000);
    barrier();
    QCOMPARE(int(device(0).comm_lost), 1);
    QVERIFY(queued().isEmpty());

    // A new trap port is taken in this mode too.
    const quint16 old = m_trapPort;
    // The new port must differ from the current one, so the move can be observed.
    do
        m_trapPort = PeerProcess::freeUdpPort();
    while (m_trapPort == old);
    {
        QWriteLocker locker(&global_lock);
        Globa.snmp_port_trace = m_trapPort;
    }
    // As the settings dialog does after a change: the idle poller wakes.
    snmp_thread::wake_poller();
    // The listener moves within a pass; the inform is repeated until answered.
    QCOMPARE(send(V2Inform, m_device, ALARM_REMOVED, alarmVarbinds(2, true)), 0);
    // The bit clearing shows that the inform reached the listener on its new port.
    QTRY_VERIFY_WITH_TIMEOUT(!device(0).statusBit(2), 30000);
    QVERIFY(queued().isEmpty());
}

// Traps that come during a stop, once the event engine has taken its last,
// leave no event: the stop says how many on stderr.
void TestSnmpTrap::trapsAfterEngineEndedCounted()
{
    startThread(0, 2);
    addDevice(m_device);
    {
        // The engine lives only inside this block; it is stopped and has ended before any trap is
        // sent.
        event_thread engine;
        engine.start();
        engine.stop();
        QVERIFY(engine.wait(60000));
        QCOMPARE(send(V2Trap, m_device, ALARM_ADDED, alarmVarbinds(2, true)), 0);
        QCOMPARE(send(V2Trap, m_device, ALARM_REMOVED, alarmVarbinds(2, true)), 0);
        // The inform still gets its answer (exit 0) even though no event is recorded for it.
        QCOMPARE(send(V2Inform, m_device, ALARM_ADDED, alarmVarbinds(2, true)), 0);
        // Two traps plus one inform make 3 arrivals after the engine ended.
        QTRY_COMPARE_WITH_TIMEOUT(TrapQueue::arrivedClosed(), qint64(3), 30000);
        QVERIFY(queued().isEmpty());
        // Capture starts just before the stop, whose stderr line carries the count.
        StderrCapture err;
        m_thread->stop();
        QVERIFY(m_thread->wait(60000));
        // The thread is deleted here, so cleanup receives null.
        delete m_thread;
        m_thread = nullptr;
        const QStringList lines = err.lines();
        QVERIFY2(
            lines.contains(QStringLiteral("SNMP: 3 traps arrived during the stop after the event engine had "
                                          "ended: no event recorded for them")),
            qPrintable(lines.join(QLatin1Char('\n'))));
    }
    // A later engine takes traps again.
    QCOMPARE(TrapQueue::arrivedClosed(), qint64(0));
}

// The trap port is held by another socket at the start: the station says so
// on stderr, polls on, and once the port is free takes it and receives traps.
void TestSnmpTrap::busyTrapPortSaidAndTakenLater()
{
    StderrCapture err;
    // The holder binds with DontShareAddress so the station's bind on that port fails; the loop
    // redraws the port whenever the holder's own bind fails.
    auto holder = std::make_unique<QUdpSocket>();
    do
        m_trapPort = PeerProcess::freeUdpPort();
    while (!holder->bind(QHostAddress::AnyIPv4, m_trapPort, QAbstractSocket::DontShareAddress));
    {
        // Globa is filled here instead of through startThread, which would pick another port and
        // wait for a listener that cannot open yet.
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 0;
        Globa.msgVersion = 3;
        Globa.snmp_community = QStringLiteral("public");
        Globa.securityName = USER;
        Globa.securityLevel = 2;
        Globa.retries = 1;
        Globa.timeout = 2;
        Globa.snmp_port_trace = m_trapPort;
        Globa.snmp_param_changed = 1;
    }
    m_thread = new snmp_thread;
    m_thread->start();
    const QString refused = QStringLiteral("SNMP: trap port %1 cannot be opened").arg(m_trapPort);
    // True when any stderr line so far starts with the given text.
    const auto said = [&err](const QString &start) {
        for (const QString &line : err.linesSoFar())
            if (line.startsWith(start))
                return true;
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(said(refused), qPrintable(err.linesSoFar().join(QLatin1Char('\n'))), 30000);
    // The listener stays closed while the holder keeps the port.
    QVERIFY(!snmp->listener_open());
    // Polling goes on.
    startAgentAndPoll();

    // Releasing the port; the listener is expected to open within 60 s.
    holder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open(), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(said(QStringLiteral("SNMP: trap port %1 opened").arg(m_trapPort)),
                              qPrintable(err.linesSoFar().join(QLatin1Char('\n'))), 10000);
    QCOMPARE(send(V2Trap, m_device, ALARM_ADDED, alarmVarbinds(2, true)), 0);
    QTRY_VERIFY_WITH_TIMEOUT(device(0).statusBit(2), 30000);
    QCOMPARE(int(device(0).comm_lost), 1);
    // Said once each.
    int refusals = 0;
    for (const QString &line : err.lines())
        refusals += line.startsWith(refused) ? 1 : 0;
    QCOMPARE(refusals, 1);
}

void TestSnmpTrap::varbindForms_data()
{
    // The row gives an object and its value (an OID when oidValue is set, otherwise the integer
    // number) and the trap OID it arrives under. It also gives the expected alarm bit and state
    // (bit -1 means no record) and the value slot it must fill (-1 for none).
    QTest::addColumn<QString>("oid");
    QTest::addColumn<QString>("oidValue");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("trapOid");
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("slot");

    // The v1 form of the added trap: enterprise, then 0, then the specific number 3.
    const QString v1Added = UPS_TRAPS + QStringLiteral(".0.3");
    QTest::newRow("upsAlarmDescr.7 added")
        << ALARM_DESCR + ".7" << WELL_KNOWN + "2" << 0 << ALARM_ADDED << 2 << 1 << -1;
    QTest::newRow("bare upsAlarmDescr removed")
        << ALARM_DESCR << WELL_KNOWN + "20" << 0 << ALARM_REMOVED << 0 << 0 << -1;
    QTest::newRow("v1 form enterprise.0.3")
        << ALARM_DESCR + ".1" << WELL_KNOWN + "24" << 0 << v1Added << 23 << 1 << -1;
    // From here to the test-completed row, and for the upsTestId row under another trap, no record
    // may result: extra sub-identifiers, an unknown alarm number or a non-OID description.
    QTest::newRow("two instance sub-identifiers")
        << ALARM_DESCR + ".7.0" << WELL_KNOWN + "2" << 0 << ALARM_ADDED << -1 << 0 << -1;
    QTest::newRow("unknown alarm") << ALARM_DESCR + ".7" << WELL_KNOWN + "25" << 0 << ALARM_ADDED << -1 << 0
                                   << -1;
    QTest::newRow("description not an OID")
        << ALARM_DESCR + ".7" << QString() << 2 << ALARM_ADDED << -1 << 0 << -1;
    QTest::newRow("upsTestId.0 test completed")
        << TEST_ID + ".0" << QStringLiteral("1.3.6.1.2.1.33.1.7.7.4") << 0 << TEST_COMPLETED << 23 << 1 << -1;
    QTest::newRow("upsTestId with another trap")
        << TEST_ID + ".0" << QStringLiteral("1.3.6.1.2.1.33.1.7.7.4") << 0 << ON_BATTERY << -1 << 0 << -1;
    // For integer varbinds, the two known objects fill their slots with the number, and any other
    // object fills none.
    QTest::newRow("upsSecondsOnBattery.0") << SECONDS_ON_BATTERY + ".0" << QString() << 77 << ON_BATTERY << -1
                                           << 0 << int(SLOT_SECONDS_ON_BATTERY);
    QTest::newRow("bare upsEstimatedMinutesRemaining")
        << MINUTES_REMAINING << QString() << 9 << ON_BATTERY << -1 << 0 << int(SLOT_MINUTES_REMAINING);
    QTest::newRow("other object") << QStringLiteral("1.3.6.1.2.1.33.1.2.22") << QString() << 9 << ON_BATTERY
                                  << -1 << 0 << -1;
}

// One varbind applied to a record directly.
void TestSnmpTrap::varbindForms()
{
    QFETCH(QString, oid);
    QFETCH(QString, oidValue);
    QFETCH(int, number);
    QFETCH(QString, trapOid);
    QFETCH(int, bit);
    QFETCH(int, active);
    QFETCH(int, slot);

    snmp_thread thread;
    // The thread is never started; fillOids is called first because the parser is used here on
    // this object directly.
    thread.fillOids();
    addDevice(m_device);
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].setStatusBit(0, true); // cleared by "removed" rows only
    }
    Vb vb { Oid(oid) };
    if (oidValue.isEmpty())
        vb.set_value(SnmpInt32(number));
    else
        vb.set_value(Oid(oidValue));
    {
        QWriteLocker locker(&data_lock);
        // Called under data_lock's write lock, since the parser changes ups_list records.
        thread.snmp_trap_prasing(oid, 0, vb, trapOid);
    }
    // Records are taken from the thread object rather than read from trap_que.
    const QList<_TRAP> records = thread.take_trap_records();
    const _UPS u = device(0);
    if (bit < 0) {
        QVERIFY(records.isEmpty());
    } else {
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].alarm_bit, bit);
        QCOMPARE(int(records[0].active), active);
        QCOMPARE(records[0].ip, m_device);
        QCOMPARE(u.statusBit(bit), active == 1);
    }
    // Bit 0 was preset, so every row except the one clearing bit 0 must leave it set.
    if (bit != 0)
        QVERIFY(u.statusBit(0));
    // Every value slot stays 0 except the row's slot, which must hold number, e.g. 77 for
    // upsSecondsOnBattery.0.
    for (int k = 0; k < UPS_VALUE_COUNT; ++k)
        QCOMPARE(u.values[k], k == slot ? number : 0);
}

// QTEST_GUILESS_MAIN is enough here because no widget is built.
QTEST_GUILESS_MAIN(TestSnmpTrap)
#include "tst_snmp_trap.moc"
