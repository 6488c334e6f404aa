#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/lcd_time.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "contextswitches.h"
#include "ctarget.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "octetstr.h"
#include "peerfilesdir.h"
#include "peerprocess.h"
#include "pdu.h"
#include "peerscript.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpdefs.h"
#include "snmpstation.h"
#include "udpaddress.h"
#include "utarget.h"
#include "v3mp.h"
#include "vb.h"

// The SNMP layer against agents that misbehave or change: forged replies,
// re-initialised engines, notifications from engines never polled, floods
// of malformed datagrams.

namespace {

const QString USER = QStringLiteral("shaaes");
const QString AUTH_PASS = QStringLiteral("shapass-123");
const QString PRIV_PASS = QStringLiteral("aespass-123");
const QString ALARMS_PRESENT = QStringLiteral(".1.3.6.1.2.1.33.1.6.1.0");
const QString ALARM_ADDED = QStringLiteral("1.3.6.1.2.1.33.2.3");
const QString ALARM_DESCR = QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2");
const QString SECONDS_ON_BATTERY = QStringLiteral("1.3.6.1.2.1.33.1.2.2.0");

QString randomEngineId()
{
    return QStringLiteral("0x80001f8880")
        + QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 16)
              .rightJustified(10, QLatin1Char('0'));
}

QStringList v3AgentLines(const QString &engineId)
{
    return { QStringLiteral("exactEngineID ") + engineId,
             QStringLiteral("createUser %1 SHA \"%2\" AES \"%3\"").arg(USER, AUTH_PASS, PRIV_PASS),
             QStringLiteral("rouser %1 authpriv").arg(USER), QStringLiteral("rocommunity public 127.0.0.0/8"),
             QStringLiteral("override %1 integer 0").arg(ALARMS_PRESENT) };
}

// The v3 user of the station, in snmpsim's options.
QStringList snmpsimUserArgs()
{
    return { QStringLiteral("--v3-user=") + USER, QStringLiteral("--v3-auth-key=") + AUTH_PASS,
             QStringLiteral("--v3-auth-proto=SHA"), QStringLiteral("--v3-priv-key=") + PRIV_PASS,
             QStringLiteral("--v3-priv-proto=AES") };
}

// An snmpsim agent serving upsAlarmsPresent (0) to the station's v3 user, with
// the given engine ID, on ip:port. snmpsim runs as nobody, so its files go
// into files, a directory under the system temporary directory that nobody
// can reach.
bool startSnmpsim(PeerProcess &peer, const PeerFilesDir &files, const QString &ip, quint16 port,
                  const QString &engineId)
{
    if (!files.isValid())
        return false;
    const QString base = files.path() + QStringLiteral("/snmpsim-%1-%2").arg(ip).arg(port);
    const QString data = base + QStringLiteral("/data");
    const QString cache = base + QStringLiteral("/cache-") + engineId;
    QDir().mkpath(data);
    QDir().mkpath(cache);
    QFile rec(data + QStringLiteral("/1.3.6.1.6.1.1.0.snmprec"));
    if (!rec.open(QIODevice::WriteOnly))
        return false;
    rec.write("1.3.6.1.2.1.1.3.0|67|12345\n1.3.6.1.2.1.33.1.6.1.0|2|0\n");
    rec.close();
    ::chmod(QFile::encodeName(base).constData(), 0755);
    ::chmod(QFile::encodeName(data).constData(), 0755);
    ::chmod(QFile::encodeName(rec.fileName()).constData(), 0644);
    ::chmod(QFile::encodeName(cache).constData(), 0777);
    QString id = engineId;
    if (id.startsWith(QLatin1String("0x")))
        id = id.mid(2);
    const QStringList args
        = QStringList { QStringLiteral("--process-user=nobody"), QStringLiteral("--process-group=nogroup"),
                        QStringLiteral("--cache-dir=") + cache, QStringLiteral("--v3-engine-id=") + id }
        + snmpsimUserArgs()
        + QStringList { QStringLiteral("--data-dir=") + data,
                        QStringLiteral("--agent-udpv4-endpoint=%1:%2").arg(ip).arg(port) };
    return peer.start(QStringLiteral("/usr/bin/snmpsimd"), args)
        && peer.waitForOutput("Listening at UDP/IPv4 endpoint", 30000);
}

// TMPDIR pointed, while it lives, inside a directory only its owner may
// enter, as for a clone under /root.
class ClosedTempDir
{
public:
    explicit ClosedTempDir(const QString &under)
        : m_old(qgetenv("TMPDIR"))
        , m_hadOld(qEnvironmentVariableIsSet("TMPDIR"))
    {
        const QString closed = under + QStringLiteral("/closed");
        const QString tmp = closed + QStringLiteral("/tmp");
        QDir().mkpath(tmp);
        ::chmod(QFile::encodeName(closed).constData(), 0700);
        ::chmod(QFile::encodeName(tmp).constData(), 0755);
        qputenv("TMPDIR", QFile::encodeName(tmp));
    }
    ~ClosedTempDir()
    {
        if (m_hadOld)
            qputenv("TMPDIR", m_old);
        else
            qunsetenv("TMPDIR");
    }
    ClosedTempDir(const ClosedTempDir &) = delete;
    ClosedTempDir &operator=(const ClosedTempDir &) = delete;

private:
    QByteArray m_old;
    bool m_hadOld;
};

void ignoreReply(int, Snmp *, Pdu &, SnmpTarget &, void *) { }

// Callbacks of requests, by outcome.
struct Outcomes
{
    std::atomic<int> answered { 0 };
    std::atomic<int> refused { 0 };
    std::atomic<int> other { 0 };
};

void countOutcome(int reason, Snmp *, Pdu &, SnmpTarget &, void *data)
{
    auto *outcomes = static_cast<Outcomes *>(data);
    if (reason == SNMP_CLASS_ASYNC_RESPONSE)
        ++outcomes->answered;
    else if (reason == SNMP_CLASS_AUTH_FAILURE)
        ++outcomes->refused;
    else
        ++outcomes->other;
}

void countTimeout(int reason, Snmp *, Pdu &, SnmpTarget &, void *data)
{
    if (reason == SNMP_CLASS_TIMEOUT)
        static_cast<std::atomic<int> *>(data)->fetch_add(1);
}

// One BER element with a short length.
QByteArray tlv(int tag, const QByteArray &body)
{
    return QByteArray(1, char(tag)) + QByteArray(1, char(body.size())) + body;
}

// Captures what the process writes to stderr while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &file)
        : m_file(file)
    {
        fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { release(); }
    QByteArray release()
    {
        if (m_saved >= 0) {
            fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile f(m_file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString m_file;
    int m_saved = -1;
};

} // namespace

class TestSnmpAgents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void forgedReplyDropped_data();
    void forgedReplyDropped();
    void changedEngineFoundAgain_data();
    void changedEngineFoundAgain();
    void notificationFromNewEngine_data();
    void notificationFromNewEngine();
    void informAfterTrapOfSameTimingSlot();
    void malformedFloodReportedOnce();
    void everyPostedRequestEnds();
    void idleIoThreadSleeps_data();
    void idleIoThreadSleeps();
    void probeCarriesNoEngine_data();
    void probeCarriesNoEngine();
    void restartedAgentStaysOnLine_data();
    void restartedAgentStaysOnLine();
    void reportedTimeTakenAtOnce_data();
    void reportedTimeTakenAtOnce();
    void timeWindowResendsUnpredictable();
    void zeroLengthIntegerReadsAsMissing_data();
    void zeroLengthIntegerReadsAsMissing();
    void forgedTrapFloodLeavesPolling();
    void refusedRequestEndsOnce();

private:
    void startThread(int version, int level = 2);
    void addDevice(const QString &ip, bool lost);
    // The port every device is polled at.
    void setPollPort(quint16 port);
    // One poll cycle: the scheduler's request for every device, then the
    // wait until all are answered or timed out.
    void cycle();
    _UPS device(const QString &ip);
    int sendNotification(const QStringList &args);

    QTemporaryDir *m_dir = nullptr;
    snmp_thread *m_thread = nullptr;
    quint16 m_trapPort = 0;
};

void TestSnmpAgents::init()
{
    m_dir = startSnmpStation();
    QVERIFY(m_dir);
    addShaAesUser(USER, AUTH_PASS, PRIV_PASS);
}

void TestSnmpAgents::cleanup()
{
    shutDownSnmp(m_thread);
    delete m_dir;
    m_dir = nullptr;
}

void TestSnmpAgents::startThread(int version, int level)
{
    m_trapPort = PeerProcess::freeUdpPort();
    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 0;
        Globa.msgVersion = version;
        Globa.snmp_community = QStringLiteral("public");
        Globa.securityName = USER;
        Globa.securityLevel = level;
        Globa.retries = 1;
        Globa.timeout = 1;
        Globa.snmp_port_trace = m_trapPort;
        Globa.snmp_param_changed = 1;
    }
    m_thread = new snmp_thread;
    m_thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open(), 30000);
}

void TestSnmpAgents::setPollPort(quint16 port)
{
    QWriteLocker locker(&global_lock);
    Globa.snmp_port_poll = port;
}

void TestSnmpAgents::addDevice(const QString &ip, bool lost)
{
    _UPS ups;
    ups.ip = ip;
    ups.comm_lost = lost ? 1 : 0;
    QWriteLocker locker(&data_lock);
    ups_list.append(ups);
}

void TestSnmpAgents::cycle()
{
    QList<_SNMP_BUF> requests;
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &u : std::as_const(ups_list)) {
            _SNMP_BUF buf;
            buf.ip = u.ip;
            buf.kind = u.comm_lost ? 0 : 1;
            requests << buf;
        }
    }
    {
        QWriteLocker locker(&snmp_queue_lock);
        for (const _SNMP_BUF &buf : std::as_const(requests))
            snmp_queue.enqueue(buf);
    }
    const auto queueEmpty = []() {
        QReadLocker locker(&snmp_queue_lock);
        return snmp_queue.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(queueEmpty(), 30000);
    QTest::qWait(50); // the last request taken is on its way
    QTRY_VERIFY_WITH_TIMEOUT(queueEmpty() && m_thread->requests_in_flight() == 0, 30000);
}

_UPS TestSnmpAgents::device(const QString &ip)
{
    QReadLocker locker(&data_lock);
    for (const _UPS &u : std::as_const(ups_list))
        if (u.ip == ip)
            return u;
    return _UPS();
}

int TestSnmpAgents::sendNotification(const QStringList &args)
{
    const QString program = args.first();
    QByteArray output;
    const int code = runNetSnmpTool(program, args.mid(1), m_dir->path(), &output);
    if (code != 0)
        qWarning("%s: %s", qPrintable(program), output.constData());
    return code;
}

void TestSnmpAgents::forgedReplyDropped_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("victimAnswers");
    // The forger sends from the victim's own address and port.
    QTest::addColumn<bool>("fromVictim");
    QTest::newRow("v1, victim silent") << 1 << false << false;
    QTest::newRow("v2c, victim silent") << 2 << false << false;
    QTest::newRow("v2c, victim answers") << 2 << true << false;
    QTest::newRow("v1, forged from the victim's address") << 1 << false << true;
    QTest::newRow("v2c, forged from the victim's address") << 2 << false << true;
}

// A host that answers with the next request ids must not answer for the
// device polled after it.
void TestSnmpAgents::forgedReplyDropped()
{
    QFETCH(int, version);
    QFETCH(bool, victimAnswers);
    QFETCH(bool, fromVictim);

    NetSnmpAgent victim;
    QString victimIp;
    quint16 port = 0;
    if (victimAnswers) {
        // The victim answers after the forger, 300 ms after its request.
        const QString slow = m_dir->path() + QStringLiteral("/slow-alarms.sh");
        QFile script(slow);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n[ \"$1\" = -g ] || exit 0\nsleep 0.3\necho \"$2\"\necho integer\necho 0\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(victim.start(m_dir->path(),
                             { QStringLiteral("rocommunity public 127.0.0.0/8"),
                               QStringLiteral("pass .1.3.6.1.2.1.33.1.6.1 ") + slow }));
        victimIp = victim.ip;
        port = victim.port;
    } else {
        victimIp = randomLoopbackAddress();
        port = PeerProcess::freeUdpPort(victimIp);
    }
    QString forgerIp;
    do
        forgerIp = randomLoopbackAddress();
    while (forgerIp == victimIp);
    PeerProcess forger;
    QStringList forgerArgs { peerScript(QStringLiteral("snmp_forger.py")), forgerIp, QString::number(port),
                             QStringLiteral("3") };
    if (fromVictim)
        forgerArgs << victimIp;
    QVERIFY(forger.start(QStringLiteral("/usr/bin/python3"), forgerArgs));
    QCOMPARE(readyPort(forger), port);

    // Both lost: each gets the one-object probe, so a forged answer to the
    // victim's probe would leave it on line.
    addDevice(forgerIp, true);
    addDevice(victimIp, true);
    {
        QWriteLocker locker(&data_lock);
        ups_list[1].setStatusBit(5, true);
    }
    setPollPort(port);
    startThread(version);
    // Forger first, then the victim: the victim's request id is the next one.
    cycle();
    QVERIFY(forger.output().contains("GET "));

    const _UPS u = device(victimIp);
    if (victimAnswers) {
        // The agent's own reply (no alarms present) counted, not the forged 3.
        QCOMPARE(int(u.comm_lost), 0);
        QVERIFY(!u.statusBit(5));
    } else {
        QCOMPARE(int(u.comm_lost), 1);
        // Still lost: its readings cleared, the alarm last reported kept
        // (only a trap or its own alarm table changes it).
        QVERIFY(u.ident[0].isEmpty() && u.values[0] == 0);
        QVERIFY(u.statusBit(5));
    }
    QCOMPARE(int(device(forgerIp).comm_lost), 1);
}

void TestSnmpAgents::changedEngineFoundAgain_data()
{
    QTest::addColumn<bool>("newEngineId");
    QTest::addColumn<bool>("downFirst");
    QTest::newRow("new engine ID") << true << false;
    QTest::newRow("same engine ID, boots reset") << false << false;
    QTest::newRow("silent, then a new engine ID") << true << true;
}

// An agent re-initialised under the station's feet is on line again within
// two poll cycles.
void TestSnmpAgents::changedEngineFoundAgain()
{
    QFETCH(bool, newEngineId);
    QFETCH(bool, downFirst);

    const QString first = randomEngineId();
    NetSnmpAgent agent;
    // The first life of the agent has booted a few times already.
    QStringList lines = v3AgentLines(first);
    QVERIFY(agent.start(m_dir->path(), lines));
    agent.peer.stop();
    {
        QFile state(agent.stateDir + QStringLiteral("/snmpd.conf"));
        QVERIFY(state.open(QIODevice::Append));
        state.write("engineBoots 7\n");
    }
    QVERIFY(agent.restart(m_dir->path(), lines, QStringLiteral("first")));
    addDevice(agent.ip, true);
    setPollPort(agent.port);
    startThread(3);
    cycle();
    QCOMPARE(int(device(agent.ip).comm_lost), 0);
    cycle();
    QCOMPARE(int(device(agent.ip).comm_lost), 0);

    if (downFirst) {
        agent.peer.stop();
        cycle();
        QCOMPARE(int(device(agent.ip).comm_lost), 1);
    }
    // Re-initialised: new persistent state, boots back to 1.
    QVERIFY(agent.restart(m_dir->path(), v3AgentLines(newEngineId ? randomEngineId() : first),
                          QStringLiteral("second")));
    cycle();
    cycle();
    QCOMPARE(int(device(agent.ip).comm_lost), 0);
    cycle();
    QCOMPARE(int(device(agent.ip).comm_lost), 0);
}

void TestSnmpAgents::notificationFromNewEngine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("taken");

    const QStringList authPriv { QStringLiteral("-u"), USER,
                                 QStringLiteral("-l"), QStringLiteral("authPriv"),
                                 QStringLiteral("-a"), QStringLiteral("SHA"),
                                 QStringLiteral("-A"), AUTH_PASS,
                                 QStringLiteral("-x"), QStringLiteral("AES"),
                                 QStringLiteral("-X"), PRIV_PASS };
    const QStringList authNoPriv { QStringLiteral("-u"), USER,
                                   QStringLiteral("-l"), QStringLiteral("authNoPriv"),
                                   QStringLiteral("-a"), QStringLiteral("SHA"),
                                   QStringLiteral("-A"), AUTH_PASS };
    const QString trap = QStringLiteral("/usr/bin/snmptrap");
    const QString inform = QStringLiteral("/usr/bin/snmpinform");
    const QStringList v3 { QStringLiteral("-v3") };
    const QStringList engine { QStringLiteral("-e"), QStringLiteral("NEW") };
    QTest::newRow("trap authPriv, engine never polled")
        << (QStringList { trap } + v3 + engine + authPriv) << 2 << true;
    QTest::newRow("trap authNoPriv, engine never polled")
        << (QStringList { trap } + v3 + engine + authNoPriv) << 1 << true;
    QTest::newRow("trap with boots and time, engine never polled")
        << (QStringList { trap } + v3 + engine
            + QStringList { QStringLiteral("-Z"), QStringLiteral("3,5000") } + authPriv)
        << 2 << true;
    QTest::newRow("inform authPriv before any poll")
        << (QStringList { inform, QStringLiteral("-r"), QStringLiteral("2"), QStringLiteral("-t"),
                          QStringLiteral("5") }
            + v3 + authPriv)
        << 2 << true;
    QTest::newRow("trap authNoPriv below the configured authPriv")
        << (QStringList { trap } + v3 + engine + authNoPriv) << 2 << false;
    QStringList other = authPriv;
    other[1] = QStringLiteral("stranger");
    QTest::newRow("trap of another user") << (QStringList { trap } + v3 + engine + other) << 2 << false;
    QStringList wrong = authPriv;
    wrong[7] = QStringLiteral("not-the-pass");
    QTest::newRow("trap with a wrong pass phrase")
        << (QStringList { trap } + v3 + engine + wrong) << 2 << false;
}

// A v3 trap from an engine the station has not polled is authenticated with
// the configured user's keys localised for that engine.
void TestSnmpAgents::notificationFromNewEngine()
{
    QFETCH(QStringList, args);
    QFETCH(int, level);
    QFETCH(bool, taken);

    const QString sender = randomLoopbackAddress();
    QString other;
    do
        other = randomLoopbackAddress();
    while (other == sender);
    addDevice(sender, true);
    addDevice(other, true);
    startThread(3, level);

    const int engineAt = args.indexOf(QStringLiteral("NEW"));
    if (engineAt > 0)
        args[engineAt] = randomEngineId();
    const QString station = QStringLiteral("127.0.0.1:%1").arg(m_trapPort);
    args << (QStringLiteral("--clientaddr=") + sender) << station << QString() << ALARM_ADDED
         << ALARM_DESCR + QStringLiteral(".7") << QStringLiteral("o")
         << QStringLiteral("1.3.6.1.2.1.33.1.6.3.2");
    QCOMPARE(sendNotification(args), 0);

    // A v2c trap from the other device marks the point where the first is handled.
    QCOMPARE(sendNotification({ QStringLiteral("/usr/bin/snmptrap"), QStringLiteral("-v2c"),
                                QStringLiteral("-c"), QStringLiteral("public"),
                                QStringLiteral("--clientaddr=") + other, station, QString(), ALARM_ADDED,
                                SECONDS_ON_BATTERY, QStringLiteral("i"), QStringLiteral("5") }),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(device(other).values[SLOT_SECONDS_ON_BATTERY], 5, 30000);
    // Taken or not, a trap never brings the unit on line.
    const _UPS u = device(sender);
    QCOMPARE(int(u.comm_lost), 1);
    QCOMPARE(u.statusBit(2), taken);
}

// A trap from an engine in the same slot of the library's timing cache as
// the station's own engine leaves the station able to take informs.
void TestSnmpAgents::informAfterTrapOfSameTimingSlot()
{
    const QString sender = randomLoopbackAddress();
    addDevice(sender, true);
    startThread(3, 2);

    u_char own[SNMP_MAX_ENG_SIZE];
    const size_t ownLength = snmpv3_get_engineID(own, sizeof(own));
    QVERIFY(ownLength > 0);
    const int slot = hash_engineID(own, u_int(ownLength));
    QString engine;
    QByteArray raw;
    do {
        engine = randomEngineId();
        raw = QByteArray::fromHex(engine.mid(2).toLatin1());
    } while (hash_engineID(reinterpret_cast<const u_char *>(raw.constData()), u_int(raw.size())) != slot);

    const QStringList authPriv { QStringLiteral("-v3"),
                                 QStringLiteral("-u"),
                                 USER,
                                 QStringLiteral("-l"),
                                 QStringLiteral("authPriv"),
                                 QStringLiteral("-a"),
                                 QStringLiteral("SHA"),
                                 QStringLiteral("-A"),
                                 AUTH_PASS,
                                 QStringLiteral("-x"),
                                 QStringLiteral("AES"),
                                 QStringLiteral("-X"),
                                 PRIV_PASS };
    const QStringList tail { QStringLiteral("--clientaddr=") + sender,
                             QStringLiteral("127.0.0.1:%1").arg(m_trapPort),
                             QString(),
                             ALARM_ADDED,
                             ALARM_DESCR + QStringLiteral(".7"),
                             QStringLiteral("o"),
                             QStringLiteral("1.3.6.1.2.1.33.1.6.3.2") };
    QCOMPARE(
        sendNotification(QStringList { QStringLiteral("/usr/bin/snmptrap"), QStringLiteral("-e"), engine }
                         + authPriv + tail),
        0);
    QCOMPARE(sendNotification(QStringList { QStringLiteral("/usr/bin/snmpinform"), QStringLiteral("-r"),
                                            QStringLiteral("2"), QStringLiteral("-t"), QStringLiteral("5") }
                              + authPriv + tail),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(device(sender).statusBit(2), 30000);
    QCOMPARE(int(device(sender).comm_lost), 1);
}

// Every malformed or unauthenticated datagram of a flood is counted; the
// station says so at most once a minute.
void TestSnmpAgents::malformedFloodReportedOnce()
{
    const QString other = randomLoopbackAddress();
    addDevice(other, true);
    startThread(3);
    StderrCapture capture(m_dir->path() + QStringLiteral("/stderr.txt"));

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // Broken BER, v3 traps of an unknown security model, v3 traps of the
    // station's user with a wrong digest from an unknown engine.
    const QByteArray broken = QByteArray::fromHex("3082ffff020103");
    const QByteArray engine = QByteArray::fromHex("80001f88800102030405");
    const QByteArray zero(1, 0);
    const auto v3Trap = [&](char flags, char model, const QByteArray &user, const QByteArray &digest,
                            const QByteArray &scoped) {
        return tlv(0x30,
                   tlv(0x02, "\x03")
                       + tlv(0x30,
                             tlv(0x02, "\x2a") + tlv(0x02, QByteArray::fromHex("00ffe3"))
                                 + tlv(0x04, QByteArray(1, flags)) + tlv(0x02, QByteArray(1, model)))
                       + tlv(0x04,
                             tlv(0x30,
                                 tlv(0x04, engine) + tlv(0x02, "\x01") + tlv(0x02, "\x01") + tlv(0x04, user)
                                     + tlv(0x04, digest) + tlv(0x04, "")))
                       + scoped);
    };
    const QByteArray scoped
        = tlv(0x30,
              tlv(0x04, engine) + tlv(0x04, "")
                  + tlv(0xA7, tlv(0x02, "\x07") + tlv(0x02, zero) + tlv(0x02, zero) + tlv(0x30, "")));
    const QList<QByteArray> datagrams { broken, v3Trap(0, 99, "nobody", "", scoped),
                                        v3Trap(1, 3, USER.toLatin1(), QByteArray(12, 0), scoped) };
    const QHostAddress station(QStringLiteral("127.0.0.1"));
    for (int i = 0; i < 3000; ++i) {
        socket.writeDatagram(datagrams[i % 3], station, i % 2 ? m_trapPort : snmp->get_local_port());
        if (i % 200 == 199)
            QTest::qWait(20); // stay within the socket's buffer
    }
    QCOMPARE(
        sendNotification({ QStringLiteral("/usr/bin/snmptrap"), QStringLiteral("-v2c"), QStringLiteral("-c"),
                           QStringLiteral("public"), QStringLiteral("--clientaddr=") + other,
                           QStringLiteral("127.0.0.1:%1").arg(m_trapPort), QString(), ALARM_ADDED,
                           SECONDS_ON_BATTERY, QStringLiteral("i"), QStringLiteral("5") }),
        0);
    QTRY_COMPARE_WITH_TIMEOUT(device(other).values[SLOT_SECONDS_ON_BATTERY], 5, 30000);
    const QByteArray text = capture.release();
    const QList<QByteArray> lines
        = text.trimmed().isEmpty() ? QList<QByteArray>() : text.trimmed().split('\n');
    QVERIFY2(lines.size() <= 1, text.left(2000).constData());
}

// Requests posted from several threads at once all go out and all end with
// the library's time-out, the only thing that wakes the I/O thread then.
void TestSnmpAgents::everyPostedRequestEnds()
{
    const QString silent = randomLoopbackAddress();
    UdpAddress address(silent);
    address.set_port(PeerProcess::freeUdpPort(silent));
    CTarget target(address, OctetStr("public"), OctetStr("public"));
    target.set_version(version2c);
    target.set_retry(1);
    target.set_timeout(20);
    std::atomic<int> timedOut { 0 };
    QList<QThread *> senders;
    for (int t = 0; t < 4; ++t)
        senders << QThread::create([&target, &timedOut]() {
            for (int i = 0; i < 250; ++i) {
                Pdu pdu;
                pdu += Vb(Oid(QStringLiteral("1.3.6.1.2.1.33.1.6.1.0")));
                snmp->get(pdu, target, countTimeout, &timedOut);
            }
        });
    for (QThread *t : std::as_const(senders))
        t->start();
    for (QThread *t : std::as_const(senders)) {
        t->wait();
        delete t;
    }
    QTRY_COMPARE_WITH_TIMEOUT(timedOut.load(), 1000, 30000);
}

void TestSnmpAgents::idleIoThreadSleeps_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("requestOut");
    QTest::newRow("Modbus/TCP mode, listener open") << 1 << false;
    QTest::newRow("SNMP, one request waiting 5 s for a silent agent") << 0 << true;
}

// With nothing due the I/O thread sleeps: it wakes for jobs, datagrams and
// the library's own time-outs, never on a tick.
void TestSnmpAgents::idleIoThreadSleeps()
{
    QFETCH(int, protocol);
    QFETCH(bool, requestOut);
    m_trapPort = PeerProcess::freeUdpPort();
    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = protocol;
        Globa.snmp_port_trace = m_trapPort;
        Globa.snmp_param_changed = 1;
    }
    if (protocol != 0) {
        m_thread = new snmp_thread;
        m_thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open(), 30000);
    }
    if (requestOut) {
        const QString silent = randomLoopbackAddress();
        UdpAddress address(silent);
        address.set_port(PeerProcess::freeUdpPort(silent));
        CTarget target(address, OctetStr("public"), OctetStr("public"));
        target.set_version(version2c);
        target.set_retry(0);
        target.set_timeout(500);
        Pdu pdu;
        pdu += Vb(Oid(QStringLiteral("1.3.6.1.2.1.33.1.6.1.0")));
        QCOMPARE(snmp->get(pdu, target, ignoreReply, nullptr), SNMP_CLASS_SUCCESS);
    }
    QThread::msleep(300);
    const quint64 before = contextSwitches();
    QThread::msleep(2000);
    const quint64 woken = contextSwitches() - before;
    // A 10 ms tick would be 200 wake-ups; the poller's own 1 s pass is 2.
    QVERIFY2(woken < 30, qPrintable(QString::number(woken)));
}

void TestSnmpAgents::probeCarriesNoEngine_data()
{
    QTest::addColumn<bool>("dropForeign");
    QTest::newRow("agent that reports an unknown engine") << false;
    QTest::newRow("agent that drops messages to other engines") << true;
}

// A discovery probe goes out without an engine ID, whatever engine the
// station heard of before: a v3 device found after another is polled with
// its own engine, never told the other's.
void TestSnmpAgents::probeCarriesNoEngine()
{
    QFETCH(bool, dropForeign);
    const QString firstEngine = randomEngineId();
    const QString secondEngine = randomEngineId();
    NetSnmpAgent first;
    QVERIFY(first.start(m_dir->path(), v3AgentLines(firstEngine)));
    // The second agent behind a relay on the poll port of the first.
    NetSnmpAgent second;
    second.ip = randomLoopbackAddress();
    second.port = PeerProcess::freeUdpPort(second.ip);
    QVERIFY(second.restart(m_dir->path(), v3AgentLines(secondEngine), QStringLiteral("second")));
    QString relayIp;
    do
        relayIp = randomLoopbackAddress();
    while (relayIp == first.ip || relayIp == second.ip);
    PeerProcess relay;
    QStringList args { peerScript(QStringLiteral("snmp_v3_relay.py")), relayIp, QString::number(first.port),
                       second.ip, QString::number(second.port) };
    if (dropForeign)
        args << QStringLiteral("drop-foreign=") + secondEngine.mid(2);
    QVERIFY(relay.start(QStringLiteral("/usr/bin/python3"), args));
    QCOMPARE(readyPort(relay), first.port);

    addDevice(first.ip, true);
    setPollPort(first.port);
    startThread(3);
    cycle();
    QCOMPARE(int(device(first.ip).comm_lost), 0);
    // Found later (added, or off at start-up).
    addDevice(relayIp, true);
    cycle();
    cycle();
    QCOMPARE(int(device(relayIp).comm_lost), 0);
    QCOMPARE(int(device(first.ip).comm_lost), 0);

    const QByteArray seen = relay.output();
    int probes = 0;
    for (const QByteArray &line : seen.split('\n')) {
        if (!line.startsWith("V3 "))
            continue;
        const QByteArray engine = line.split(' ').value(1);
        QVERIFY2(engine != firstEngine.mid(2).toLatin1(), seen.constData());
        QVERIFY2(engine == "-" || engine == secondEngine.mid(2).toLatin1(), seen.constData());
        if (engine == "-")
            ++probes;
    }
    QVERIFY2(probes >= 1, seen.constData());
}

void TestSnmpAgents::restartedAgentStaysOnLine_data()
{
    QTest::addColumn<bool>("snmpsim");
    QTest::addColumn<bool>("newEngineId");
    QTest::addColumn<bool>("keepState");
    QTest::newRow("snmpd, new engine ID") << false << true << false;
    QTest::newRow("snmpd, same engine ID, boots reset") << false << false << false;
    QTest::newRow("snmpd restarted with its state") << false << false << true;
    QTest::newRow("snmpsim, new engine ID") << true << true << false;
    QTest::newRow("snmpsim restarted, same engine ID") << true << false << false;
}

// An agent that restarts between two polls (or is replaced by one with a new
// engine ID) answers the next request, found again within its time-out:
// no communication lost and restored. A second v3 agent polled beside it
// stays on line throughout.
void TestSnmpAgents::restartedAgentStaysOnLine()
{
    QFETCH(bool, snmpsim);
    QFETCH(bool, newEngineId);
    QFETCH(bool, keepState);

    NetSnmpAgent other;
    QVERIFY(other.start(m_dir->path(), v3AgentLines(randomEngineId())));
    const quint16 port = other.port;
    const QString engine = randomEngineId();
    NetSnmpAgent agent;
    PeerProcess sim;
    QString ip;
    do
        ip = randomLoopbackAddress();
    while (ip == other.ip);
    // snmpsim's files stay readable by nobody wherever TMPDIR lies.
    const ClosedTempDir closedTmp(m_dir->path());
    const PeerFilesDir simFiles;
    if (snmpsim) {
        QVERIFY(!simFiles.path().startsWith(QDir::tempPath()));
        QVERIFY(startSnmpsim(sim, simFiles, ip, port, engine));
    } else {
        agent.ip = ip;
        agent.port = port;
        QVERIFY(agent.restart(m_dir->path(), v3AgentLines(engine), QStringLiteral("first")));
    }
    addDevice(ip, true);
    addDevice(other.ip, true);
    setPollPort(port);
    startThread(3);
    cycle();
    cycle();
    QCOMPARE(int(device(ip).comm_lost), 0);
    QCOMPARE(int(device(other.ip).comm_lost), 0);

    const QString next = newEngineId ? randomEngineId() : engine;
    if (snmpsim) {
        sim.stop();
        QVERIFY(startSnmpsim(sim, simFiles, ip, port, next));
    } else {
        QVERIFY(agent.restart(m_dir->path(), v3AgentLines(next),
                              keepState ? QStringLiteral("first") : QStringLiteral("second")));
    }
    for (int round = 0; round < 3; ++round) {
        cycle();
        QCOMPARE(int(device(ip).comm_lost), 0);
        QCOMPARE(int(device(other.ip).comm_lost), 0);
    }
}

void TestSnmpAgents::reportedTimeTakenAtOnce_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("same engine ID and boots, up longer than the window") << QStringLiteral("same boots");
    QTest::newRow("same engine ID, boots reset") << QStringLiteral("boots reset");
    QTest::newRow("to another agent's engine and back") << QStringLiteral("swap");
}

// An agent whose engine answers with a time-window report (restarted with
// the same boots after being up a while, boots reset, an engine met before)
// answers the same request, sent once more at once with the boots and time
// it reported: no poll is lost. Every SNMPv3 message goes under an id of its
// own, none following the one before.
void TestSnmpAgents::reportedTimeTakenAtOnce()
{
    QFETCH(QString, change);
    const QString engine = randomEngineId();
    // The first life has booted seven times before.
    const QStringList firstLife = v3AgentLines(engine)
        << QStringLiteral("oldEngineID ") + engine << QStringLiteral("engineBoots 7");
    NetSnmpAgent agent;
    agent.ip = randomLoopbackAddress();
    agent.port = PeerProcess::freeUdpPort(agent.ip);
    QVERIFY(agent.restart(m_dir->path(), firstLife, QStringLiteral("first")));
    QString relayIp;
    do
        relayIp = randomLoopbackAddress();
    while (relayIp == agent.ip);
    const quint16 relayPort = PeerProcess::freeUdpPort(relayIp);
    PeerProcess relay;
    QVERIFY(relay.start(QStringLiteral("/usr/bin/python3"),
                        { peerScript(QStringLiteral("snmp_v3_relay.py")), relayIp, QString::number(relayPort),
                          agent.ip, QString::number(agent.port) }));
    QCOMPARE(readyPort(relay), relayPort);
    addDevice(relayIp, true);
    setPollPort(relayPort);
    startThread(3);
    cycle();
    cycle();
    QCOMPARE(int(device(relayIp).comm_lost), 0);

    PeerProcess sim;
    if (change == QLatin1String("same boots")) {
        // As if the agent had been up for a quarter of an hour.
        snmp->advance_engine_times(900);
        QVERIFY(agent.restart(m_dir->path(), firstLife, QStringLiteral("second")));
    } else if (change == QLatin1String("boots reset")) {
        QVERIFY(agent.restart(m_dir->path(), v3AgentLines(engine), QStringLiteral("second")));
    } else {
        agent.peer.stop();
        const PeerFilesDir simFiles;
        QVERIFY(startSnmpsim(sim, simFiles, agent.ip, agent.port, randomEngineId()));
        cycle();
        QCOMPARE(int(device(relayIp).comm_lost), 0);
        sim.stop();
        QVERIFY(agent.restart(m_dir->path(), v3AgentLines(engine), QStringLiteral("second")));
    }
    for (int round = 0; round < 2; ++round) {
        cycle();
        QVERIFY2(device(relayIp).comm_lost == 0, relay.output().constData());
    }

    // The boots the engine had in its two lives.
    const QByteArray seen = relay.output();
    QList<quint64> ids;
    QSet<QByteArray> boots;
    for (const QByteArray &line : seen.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 6)
            continue;
        if (f.at(0) == "V3")
            ids << f.at(3).toULongLong();
        else if (f.at(0) == "AGENT" && f.at(1) == engine.mid(2).toLatin1())
            boots.insert(f.at(4));
    }
    const QSet<QByteArray> lives
        = change == QLatin1String("same boots") ? QSet<QByteArray> { "8" } : QSet<QByteArray> { "8", "1" };
    QVERIFY2(boots == lives, seen.constData());
    QVERIFY2(ids.size() >= 6, seen.constData());
    for (int i = 0; i < ids.size(); ++i) {
        QVERIFY2(ids.indexOf(ids.at(i)) == i, seen.constData());
        if (i > 0)
            QVERIFY2(ids.at(i) != ids.at(i - 1) + 1, seen.constData());
    }
}

// Message ids one follows from another: a later one that an earlier one
// plus a few would guess (none of them, when every id is random).
QString guessableIds(const QList<quint64> &ids)
{
    for (int i = 0; i < ids.size(); ++i)
        for (int j = 0; j < i; ++j)
            if (ids.at(i) > ids.at(j) && ids.at(i) - ids.at(j) <= 64)
                return QStringLiteral("%1 then %2").arg(ids.at(j)).arg(ids.at(i));
    return QString();
}

// Time-window reports again and again (the station's notion of the agent's
// time far ahead of the agent's own): each request is sent once more at
// once and answered, and no message id of any try can be guessed from an
// earlier one.
void TestSnmpAgents::timeWindowResendsUnpredictable()
{
    NetSnmpAgent agent;
    agent.ip = randomLoopbackAddress();
    agent.port = PeerProcess::freeUdpPort(agent.ip);
    QVERIFY(agent.restart(m_dir->path(), v3AgentLines(randomEngineId()), QStringLiteral("first")));
    QString relayIp;
    do
        relayIp = randomLoopbackAddress();
    while (relayIp == agent.ip);
    const quint16 relayPort = PeerProcess::freeUdpPort(relayIp);
    PeerProcess relay;
    QVERIFY(relay.start(QStringLiteral("/usr/bin/python3"),
                        { peerScript(QStringLiteral("snmp_v3_relay.py")), relayIp, QString::number(relayPort),
                          agent.ip, QString::number(agent.port) }));
    QCOMPARE(readyPort(relay), relayPort);
    addDevice(relayIp, true);
    setPollPort(relayPort);
    startThread(3);
    cycle();
    QCOMPARE(int(device(relayIp).comm_lost), 0);
    for (int round = 0; round < 4; ++round) {
        snmp->advance_engine_times(900);
        cycle();
        QVERIFY2(device(relayIp).comm_lost == 0, relay.output().constData());
    }
    const QByteArray seen = relay.output();
    QList<quint64> ids;
    for (const QByteArray &line : seen.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() >= 6 && f.at(0) == "V3")
            ids << f.at(3).toULongLong();
    }
    QVERIFY2(ids.size() >= 10, seen.constData());
    QVERIFY2(guessableIds(ids).isEmpty(), qPrintable(guessableIds(ids) + QLatin1Char('\n') + seen));
}

void TestSnmpAgents::zeroLengthIntegerReadsAsMissing_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("neighbour");
    QTest::addColumn<int>("neighbourValue");
    // upsBatteryTemperature in the main group; upsInputVoltage.1 in the
    // per-line follow-up.
    QTest::newRow("v2c, main group") << 2 << QStringLiteral(".1.3.6.1.2.1.33.1.2.7.0") << 6 << 4 << 545;
    QTest::newRow("v1, main group") << 1 << QStringLiteral(".1.3.6.1.2.1.33.1.2.7.0") << 6 << 4 << 545;
    QTest::newRow("v2c, per-line row")
        << 2 << QStringLiteral(".1.3.6.1.2.1.33.1.3.3.1.3.1.0") << 9 << 12 << 52;
}

// A reply with one malformed varbind (an INTEGER without contents) counts:
// that object reads as missing, the others as they are, and the unit stays
// on line.
void TestSnmpAgents::zeroLengthIntegerReadsAsMissing()
{
    QFETCH(int, version);
    QFETCH(QString, object);
    QFETCH(int, slot);
    QFETCH(int, neighbour);
    QFETCH(int, neighbourValue);

    const QString ip = randomLoopbackAddress();
    const quint16 port = PeerProcess::freeUdpPort(ip);
    PeerProcess agent;
    QVERIFY(agent.start(QStringLiteral("/usr/bin/python3"),
                        { peerScript(QStringLiteral("snmp_ups_script.py")), ip, QString::number(port),
                          peerScript(QStringLiteral("snmp_ups_single.txt")),
                          QStringLiteral("emptyint=") + object }));
    QCOMPARE(readyPort(agent), port);
    addDevice(ip, true);
    setPollPort(port);
    startThread(version);
    for (int round = 0; round < 3; ++round) {
        cycle();
        const _UPS u = device(ip);
        QCOMPARE(int(u.comm_lost), 0);
        if (round > 0) {
            QCOMPARE(u.values[slot], 0);
            QCOMPARE(u.values[neighbour], neighbourValue);
            QCOMPARE(u.values[3], 100); // upsEstimatedChargeRemaining
        }
    }
}

// A flood of forged v3 traps, each from an engine never seen, costs a key
// localisation apiece only up to a bound a second: the v3 unit polled
// meanwhile keeps answering in time, and the dropped traps are said once.
void TestSnmpAgents::forgedTrapFloodLeavesPolling()
{
    NetSnmpAgent agent;
    QVERIFY(agent.start(m_dir->path(), v3AgentLines(randomEngineId())));
    addDevice(agent.ip, true);
    setPollPort(agent.port);
    startThread(3);
    cycle();
    QCOMPARE(int(device(agent.ip).comm_lost), 0);

    PeerProcess flood;
    QVERIFY(flood.start(QStringLiteral("/usr/bin/python3"),
                        { peerScript(QStringLiteral("snmp_v3_trap_flood.py")), QStringLiteral("127.0.0.1"),
                          QString::number(m_trapPort), USER, QStringLiteral("8") }));
    const QRegularExpression dropped(
        QStringLiteral("^SNMP: \\d+ notifications from engines never seen before dropped"));
    // Said once, at the first, then at most once a minute.
    QTest::ignoreMessage(QtWarningMsg, dropped);
    QTest::failOnWarning(dropped);
    QVERIFY(flood.waitForOutput("READY"));
    QElapsedTimer running;
    running.start();
    int cycles = 0;
    while (running.elapsed() < 6000) {
        cycle();
        ++cycles;
        QCOMPARE(int(device(agent.ip).comm_lost), 0);
    }
    QVERIFY(flood.waitForOutput("SENT", 30000));
    QVERIFY(cycles >= 3);
}

// The agent refuses the station's digest (a pass phrase that differs): the
// library calls back for that report more than once (a security error and
// the received message); each request still ends once, as refused, and at
// once, and the station polls on.
void TestSnmpAgents::refusedRequestEndsOnce()
{
    const QString otherUser = QStringLiteral("mismatch");
    addShaAesUser(otherUser, QStringLiteral("station-pass-1"), PRIV_PASS);
    QStringList lines = v3AgentLines(randomEngineId());
    lines << QStringLiteral("createUser %1 SHA \"agent-pass-1\" AES \"%2\"").arg(otherUser, PRIV_PASS)
          << QStringLiteral("rouser %1 authpriv").arg(otherUser);
    NetSnmpAgent agent;
    QVERIFY(agent.start(m_dir->path(), lines));
    UdpAddress address(agent.ip);
    address.set_port(agent.port);
    UTarget target(address);
    target.set_security_name(OctetStr(otherUser.toLatin1()));
    target.set_retry(1);
    target.set_timeout(500); // 5 s a try
    Outcomes outcomes;
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < 20; ++i) {
        Pdu pdu;
        pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
        pdu += Vb(Oid(ALARMS_PRESENT.mid(1)));
        QCOMPARE(snmp->get(pdu, target, countOutcome, &outcomes), SNMP_CLASS_SUCCESS);
    }
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.refused.load() + outcomes.other.load() + outcomes.answered.load(), 20,
                              30000);
    // Ended by the report, not by the time-out of 2 x 5 s.
    QVERIFY2(took.elapsed() < 9000, qPrintable(QString::number(took.elapsed())));
    QThread::msleep(1500);
    QCOMPARE(outcomes.refused.load(), 20);
    QCOMPARE(outcomes.answered.load(), 0);
    QCOMPARE(outcomes.other.load(), 0);

    // The right user of the same agent is answered.
    target.set_security_name(OctetStr(USER.toLatin1()));
    Outcomes right;
    Pdu pdu;
    pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
    pdu += Vb(Oid(ALARMS_PRESENT.mid(1)));
    QCOMPARE(snmp->get(pdu, target, countOutcome, &right), SNMP_CLASS_SUCCESS);
    QTRY_COMPARE_WITH_TIMEOUT(right.answered.load(), 1, 15000);
}

QTEST_GUILESS_MAIN(TestSnmpAgents)
#include "tst_snmp_agents.moc"
