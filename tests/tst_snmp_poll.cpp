/*
 * End-to-end tests of the SNMP poll path against real agents. Each test starts snmpd or the Python
 * script agent on its own loopback address, points the station at it through Globa, adds devices
 * to ups_list, starts an snmp_thread and enqueues polls on snmp_queue. Results are read from
 * copies of the device record and, for the script agent, from the requests it logged, once
 * settled() sees an empty queue and no requests in flight. Some tests skip snmp_thread and call
 * the library's get, get_next and get_bulk with a callback that fills an Answer. init starts the
 * station before each test, and cleanup shuts the thread down and deletes the station's directory.
 */
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSet>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "ctarget.h"
#include "inital.h"
#include "octetstr.h"
#include "pdu.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "peerscript.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpdefs.h"
#include "snmpreplyparser.h"
#include "snmprequestforms.h"
#include "snmpstation.h"
#include "stderrcapture.h"
#include "udpaddress.h"
#include "usm.h"
#include "v3mp.h"

namespace {

// The poll port is one global for every device, so agents that share a test share a port and
// differ in address. It is written under global_lock because the thread reads Globa.
void setAgentPort(int port)
{
    QWriteLocker locker(&global_lock);
    Globa.snmp_port_poll = port;
}

// One hundred characters replace MODEL in the data files, so the record shows whether the model
// text is cut to 64.
const QString MODEL_100 = QString(100, QLatin1Char('M'));

// One snmpd on its own loopback address serving the UPS-MIB objects of a
// data file, in the ".0" form or in the bare row form of RFC 1628.
class UpsAgent
{
public:
    // alarmIds renumbers the alarm rows (row n gets alarmIds[n - 1]); the
    // objects of drop are not served (noSuchObject over SNMPv2c).
    bool start(const QString &dir, const QString &dataFile, bool bareForm, const QStringList &extra = {},
               const QList<int> &alarmIds = {}, const QStringList &drop = {})
    {
        // The second octet is 1..249 and the last 2..249 (upper bounds exclusive), so the address
        // never lies in 127.0.0.x.
        ip = QStringLiteral("127.0.%1.%2")
                 .arg(QRandomGenerator::global()->bounded(1, 250))
                 .arg(QRandomGenerator::global()->bounded(2, 250));
        port = PeerProcess::freeUdpPort(ip);
        QFile data(QStringLiteral(QV_TEST_SOURCE_DIR "/peers/") + dataFile);
        if (!data.open(QIODevice::ReadOnly))
            return false;
        QStringList conf;
        conf << QStringLiteral("rocommunity public 127.0.0.0/8") << extra;
        while (!data.atEnd()) {
            QString line = QString::fromUtf8(data.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            QString oid = line.section(QLatin1Char(' '), 0, 0);
            if (drop.contains(oid))
                continue;
            const QString rest = line.section(QLatin1Char(' '), 1);
            // Table instances have more than 12 dots and end in .0. For example,
            // ".1.3.6.1.2.1.33.1.6.2.1.2.1.0" has 14 dots, while a scalar such as
            // ".1.3.6.1.2.1.33.1.1.1.0" has 11.
            const bool table = oid.count(QLatin1Char('.')) > 12 && oid.endsWith(QLatin1String(".0"));
            if (table && oid.startsWith(QLatin1String(".1.3.6.1.2.1.33.1.6.2.1.")) && !alarmIds.isEmpty()) {
                QStringList parts = oid.split(QLatin1Char('.'));
                // The row is the second-to-last sub-identifier: with alarmIds {5, 9}, row 1
                // becomes 5 and row 2 becomes 9, and rows beyond the list keep their number.
                const int row = parts.at(parts.size() - 2).toInt();
                if (row >= 1 && row <= alarmIds.size())
                    parts[parts.size() - 2] = QString::number(alarmIds.at(row - 1));
                oid = parts.join(QLatin1Char('.'));
            }
            if (bareForm && table)
                oid.chop(2);
            QString value = rest;
            value.replace(QLatin1String("MODEL"), MODEL_100);
            conf << QStringLiteral("override %1 %2").arg(oid, value);
        }
        // The config file, pid file and persistent directory are named by port, so agents of one
        // test do not share them.
        const QString confFile = dir + QStringLiteral("/snmpd-%1.conf").arg(port);
        QFile out(confFile);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        out.write(conf.join(QLatin1Char('\n')).toUtf8() + '\n');
        out.close();
        QDir(dir).mkpath(QStringLiteral("agent-%1").arg(port));
        // SNMP_PERSISTENT_DIR and an empty MIBS are set in this process's environment before snmpd
        // is started.
        qputenv("SNMP_PERSISTENT_DIR", QFile::encodeName(dir + QStringLiteral("/agent-%1").arg(port)));
        qputenv("MIBS", "");
        // -f keeps snmpd in the foreground, -Lo logs to stdout where waitForOutput reads, -C skips
        // all config files but the one given with -c, and -p writes the pid file.
        const bool started = peer.start(QStringLiteral("/usr/sbin/snmpd"),
                                        { QStringLiteral("-f"), QStringLiteral("-Lo"), QStringLiteral("-C"),
                                          QStringLiteral("-c"), confFile, QStringLiteral("-p"),
                                          dir + QStringLiteral("/snmpd-%1.pid").arg(port),
                                          QStringLiteral("udp:%1:%2").arg(ip).arg(port) });
        // The agent counts as ready only once snmpd has printed its version banner, within 20 s.
        return started && peer.waitForOutput("NET-SNMP version", 20000);
    }

    PeerProcess peer;
    QString ip;
    quint16 port = 0;
};

// The scripted agent of tests/peers on its own loopback address, for faults
// snmpd cannot play.
class ScriptAgent
{
public:
    bool start(quint16 agentPort, const QStringList &options,
               const QString &data = QStringLiteral("snmp_ups_single.txt"))
    {
        // The script gets address, port and data file, then the options. Start succeeds only when
        // readyPort reports the asked port, which shows the script bound it.
        ip = randomLoopbackAddress();
        port = agentPort;
        QStringList args { peerScript(QStringLiteral("snmp_ups_script.py")), ip, QString::number(port),
                           peerScript(data) };
        return peer.start(QStringLiteral("/usr/bin/python3"), args + options) && readyPort(peer) == port;
    }
    // The requests of one kind (GET, NEXT, BULK) as "varbinds non-repeaters
    // max-repetitions first-OID".
    QStringList requests(const QString &kind)
    {
        // A request the library sent again after a late answer keeps its
        // id: it is counted once.
        QStringList found;
        QSet<QString> ids;
        const QString head = QStringLiteral("REQ ") + kind + QLatin1Char(' ');
        // output() holds every line since the start, so counts grow over a test and callers take
        // differences between cycles.
        for (const QString &line : QString::fromUtf8(peer.output()).split(QLatin1Char('\n'))) {
            if (!line.startsWith(head))
                continue;
            const QString body = line.mid(head.size()).trimmed();
            // The last field of a "REQ <kind> ..." line is the request id; everything before it is
            // returned as the body.
            const QString id = body.section(QLatin1Char(' '), -1);
            if (!ids.contains(id)) {
                ids.insert(id);
                found << body.section(QLatin1Char(' '), 0, -2);
            }
        }
        return found;
    }

    PeerProcess peer;
    QString ip;
    quint16 port = 0;
};

// snmpd lines creating six v3 users with different authentication and privacy settings, and the
// level each may read at. UpsAgent receives them as extra config, and recordFills adds the same
// names and pass phrases to the station's USM.
const char V3_USERS[] = "createUser shaaes SHA \"shapass-123\" AES \"aespass-123\"\n"
                        "createUser md5des MD5 \"md5pass-123\" DES \"despass-123\"\n"
                        "createUser sha192 SHA \"shapass-123\" AES192 \"aespass-192\"\n"
                        "createUser sha256 SHA \"shapass-123\" AES256 \"aespass-256\"\n"
                        "createUser md5only MD5 \"md5pass-123\"\n"
                        "createUser nobody\n"
                        "rouser shaaes authpriv\nrouser md5des authpriv\nrouser sha192 authpriv\n"
                        "rouser sha256 authpriv\nrouser md5only auth\nrouser nobody noauth\n";

} // namespace

class TestSnmpPoll : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordFills_data();
    void recordFills();
    void silentAgentClears();
    void v1MissingObjectLeftOut();
    void v1MissingObjectsAskedOnce();
    void followUpsBounded_data();
    void followUpsBounded();
    void refusedSecurityMarksLost_data();
    void refusedSecurityMarksLost();
    void changedPassPhraseApplies();
    void deletedDeviceDropsReply();
    void layerSendsNextAndBulk();
    void requestListsUsedAgain();
    void shorterTimeOutEndsFirst();
    void followUpWithoutPass();
    void agentsAsInTheField_data();
    void agentsAsInTheField();
    void snmpdWithBothForms_data();
    void snmpdWithBothForms();
    void getOnlyAlarmRowsAnywhere_data();
    void getOnlyAlarmRowsAnywhere();
    void getOnlyRowGoneClearsAtOnce_data();
    void getOnlyRowGoneClearsAtOnce();
    void getOnlySearchRests();
    void richerFormsUnansweredThreeCycles_data();
    void richerFormsUnansweredThreeCycles();
    void replyReadInPlace();

private:
    void startThread(int version, const QString &community = QStringLiteral("public"),
                     const QString &user = QString(), int level = 0);
    void addDevice(const QString &ip, bool lost = true);
    void poll(const QString &ip, int kind = 1);
    _UPS device(const QString &ip);
    bool settled();

    // Made by init and deleted by cleanup, after the thread is gone.
    QTemporaryDir *m_dir = nullptr;
    // Set by startThread or followUpWithoutPass, and handed to shutDownSnmp in cleanup.
    snmp_thread *m_thread = nullptr;
};

void TestSnmpPoll::init()
{
    // startSnmpStation returns the station's temporary directory, and a null pointer fails the
    // test at once.
    m_dir = startSnmpStation();
    QVERIFY(m_dir);
}

void TestSnmpPoll::cleanup()
{
    // The thread is shut down before the directory it may use is deleted.
    shutDownSnmp(m_thread);
    delete m_dir;
    m_dir = nullptr;
}

void TestSnmpPoll::startThread(int version, const QString &community, const QString &user, int level)
{
    {
        // One retry and a 1 s time-out keep silent agents short. The trace port is a free one, and
        // every field is written in one locked block before the thread starts.
        QWriteLocker locker(&global_lock);
        Globa.msgVersion = version;
        Globa.snmp_community = community;
        Globa.securityName = user;
        Globa.securityLevel = level;
        Globa.retries = 1;
        Globa.timeout = 1;
        Globa.snmp_port_trace = PeerProcess::freeUdpPort();
        Globa.protocol_type = 0;
        Globa.snmp_param_changed = 1;
    }
    m_thread = new snmp_thread;
    m_thread->start();
}

void TestSnmpPoll::addDevice(const QString &ip, bool lost)
{
    // Devices start lost by default, so a successful poll must clear comm_lost; tests that look
    // for a device becoming lost pass false.
    _UPS ups;
    ups.ip = ip;
    ups.comm_lost = lost ? 1 : 0;
    QWriteLocker locker(&data_lock);
    ups_list.append(ups);
}

void TestSnmpPoll::poll(const QString &ip, int kind)
{
    // One request naming the device by IP; kind is passed through unchanged, with 1 as the
    // default.
    _SNMP_BUF buf;
    buf.ip = ip;
    buf.kind = kind;
    QWriteLocker locker(&snmp_queue_lock);
    snmp_queue.enqueue(buf);
}

_UPS TestSnmpPoll::device(const QString &ip)
{
    // Returns a copy taken under the read lock, so assertions read a snapshot while the thread
    // goes on; a default record is returned when the IP is gone.
    QReadLocker locker(&data_lock);
    for (const _UPS &u : std::as_const(ups_list))
        if (u.ip == ip)
            return u;
    return _UPS();
}

bool TestSnmpPoll::settled()
{
    QReadLocker locker(&snmp_queue_lock);
    // Both conditions are needed: a request taken off the queue is no longer queued but may still
    // be in flight, with follow-ups to come.
    return snmp_queue.isEmpty() && m_thread->requests_in_flight() == 0;
}

void TestSnmpPoll::recordFills_data()
{
    // Each row names a data file, the agent's instance form, the form the record starts in and the
    // SNMP version. The v3 rows add a V3_USERS user with its protocols, pass phrases and security
    // level.
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("agentBare");
    QTest::addColumn<bool>("deviceStartsBare");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("authPass");
    QTest::addColumn<int>("priv");
    QTest::addColumn<QString>("privPass");
    QTest::addColumn<int>("level");
    // Alarm rows numbered 5 and 9 instead of 1 and 2.
    QTest::addColumn<bool>("sparseIds");

    const QString one = QStringLiteral("snmp_ups_single.txt");
    const QString three = QStringLiteral("snmp_ups_three.txt");
    QTest::newRow("v1 single-phase .0")
        << one << false << false << 1 << QString() << 1 << QString() << 1 << QString() << 0 << false;
    QTest::newRow("v2c three-phase bare rows")
        << three << true << false << 2 << QString() << 1 << QString() << 1 << QString() << 0 << true;
    // The record starts in the bare form against a .0 agent, so the form must switch back during
    // the poll.
    QTest::newRow("v2c single-phase back to .0")
        << one << false << true << 2 << QString() << 1 << QString() << 1 << QString() << 0 << false;
    QTest::newRow("v3 SHA AES128") << one << false << false << 3 << "shaaes" << 3 << "shapass-123" << 4
                                   << "aespass-123" << 2 << true;
    QTest::newRow("v3 MD5 DES three-phase")
        << three << false << false << 3 << "md5des" << 2 << "md5pass-123" << 2 << "despass-123" << 2 << false;
    QTest::newRow("v3 SHA AES192") << one << true << false << 3 << "sha192" << 3 << "shapass-123" << 20
                                   << "aespass-192" << 2 << false;
    QTest::newRow("v3 SHA AES256 bare rows")
        << three << true << false << 3 << "sha256" << 3 << "shapass-123" << 21 << "aespass-256" << 2 << true;
    QTest::newRow("v3 MD5 authNoPriv")
        << one << false << false << 3 << "md5only" << 2 << "md5pass-123" << 1 << QString() << 1 << false;
    // Bare rows with sparse alarm ids over SNMPv1.
    QTest::newRow("v1 bare rows, ids 5 and 9")
        << one << true << false << 1 << QString() << 1 << QString() << 1 << QString() << 0 << true;
    QTest::newRow("v3 noAuthNoPriv") << one << false << false << 3 << "nobody" << 1 << QString() << 1
                                     << QString() << 0 << false;
}

void TestSnmpPoll::recordFills()
{
    QFETCH(QString, data);
    QFETCH(bool, agentBare);
    QFETCH(bool, deviceStartsBare);
    QFETCH(int, version);
    QFETCH(QString, user);
    QFETCH(int, auth);
    QFETCH(QString, authPass);
    QFETCH(int, priv);
    QFETCH(QString, privPass);
    QFETCH(int, level);
    QFETCH(bool, sparseIds);

    UpsAgent agent;
    QVERIFY(agent.start(m_dir->path(), data, agentBare,
                        QString::fromLatin1(V3_USERS).split(QLatin1Char('\n')),
                        sparseIds ? QList<int> { 5, 9 } : QList<int>()));
    // The user is added to the station's USM before the thread starts, with the same pass phrases
    // snmpd was given.
    if (version == 3)
        v3mp->get_usm()->add_usm_user(OctetStr(user.toLatin1().constData()), auth, priv,
                                      OctetStr(authPass.toLatin1().constData()),
                                      OctetStr(privPass.toLatin1().constData()));
    addDevice(agent.ip);
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].snmp_bare_form = deviceStartsBare ? 1 : 0;
        // No alarm row names bit 5, so reading the table must clear it.
        ups_list[0].setStatusBit(5, true);
    }
    setAgentPort(agent.port);
    startThread(version, QStringLiteral("public"), user, level);
    poll(agent.ip);

    const bool three = data.contains(QLatin1String("three"));
    // Bit 2 comes with the alarm table; settled() then waits for the rest of the cycle.
    QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).statusBit(2), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
    const _UPS u = device(agent.ip);
    QCOMPARE(int(u.comm_lost), 0);
    QCOMPARE(int(u.snmp_bare_form), agentBare ? 1 : 0);
    QCOMPARE(u.ident[0], QStringLiteral("Tamrik Power"));
    // The three-phase file names its own model, and the single-phase one uses MODEL, cut to 64.
    QCOMPARE(u.ident[1], three ? QStringLiteral("Three 30k") : MODEL_100.left(64));
    QCOMPARE(u.ident[2], QStringLiteral("UPS 2.10"));
    QCOMPARE(u.ident[3], QStringLiteral("servers"));
    QCOMPARE(u.ident[4], QStringLiteral("Agent 1.4"));
    QCOMPARE(u.ident[5], QStringLiteral("rack-a"));
    QVERIFY(u.ident[6].isEmpty());
    // Status bits from the alarm table: on battery (bit 2), communications lost (bit 0).
    QVERIFY(u.statusBit(0));
    QVERIFY(u.statusBit(2));
    QVERIFY(!u.statusBit(5));

    const int n = three ? 3 : 1;
    QList<qint32> expected(UPS_VALUE_COUNT, 0);
    // Slot 8 holds the line count n, as slots 26 and 43 do below.
    const qint32 head[] = { 2, 0, 45, 100, 545, -12, 25, 3, n };
    for (int i = 0; i < 9; ++i)
        expected[i] = head[i];
    for (int line = 0; line < n; ++line) {
        expected[9 + line] = 230 + line;
        expected[12 + line] = 52 + line;
        expected[15 + line] = 500 + line;
        expected[18 + 2 * line] = 0;
        expected[19 + 2 * line] = 1150 + 100 * line;
        expected[27 + line] = 229 + line;
        expected[30 + line] = 48 + line;
        expected[33 + 2 * line] = 1;
        expected[34 + 2 * line] = 4464 + 100 * line;
        expected[39 + line] = 35 + line;
        expected[44 + line] = 231 + line;
        expected[47 + line] = 1 + line;
        expected[50 + 2 * line] = 0;
        expected[51 + 2 * line] = 2 + line;
    }
    expected[24] = 3;
    expected[25] = 499;
    expected[26] = n;
    expected[42] = 501;
    expected[43] = n;
    // The twelve slots 56 to 67 hold the same values for both data files.
    const qint32 config[] = { 230, 500, 230, 500, 0, 8000, 0, 10000, 5, 1, 160, 280 };
    for (int i = 0; i < 12; ++i)
        expected[56 + i] = config[i];
    // Every slot is compared, so a slot written by mistake also fails, and the message names it.
    for (int k = 0; k < UPS_VALUE_COUNT; ++k)
        QVERIFY2(
            u.values[k] == expected[k],
            qPrintable(QStringLiteral("slot %1: %2, expected %3").arg(k).arg(u.values[k]).arg(expected[k])));
}

void TestSnmpPoll::silentAgentClears()
{
    const QString ip = QStringLiteral("127.0.0.1");
    addDevice(ip, false);
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].ident[0] = QStringLiteral("old");
        ups_list[0].values[9] = 230;
        ups_list[0].setStatusBit(3, true);
        // alarm_mask 8 is bit 3, set together with status bit 3.
        ups_list[0].alarm_mask = 8;
    }
    setAgentPort(PeerProcess::freeUdpPort(ip));
    startThread(2);
    poll(ip);
    // Once the device is lost, its identity, values, status bits and alarm mask must all be
    // cleared, not left from before.
    QTRY_VERIFY_WITH_TIMEOUT(device(ip).comm_lost == 1, 30000);
    const _UPS u = device(ip);
    QVERIFY(u.ident[0].isEmpty());
    QCOMPARE(u.values[9], 0);
    QVERIFY(!u.statusBit(3));
    QCOMPARE(u.alarm_mask, 0u);
}

void TestSnmpPoll::v1MissingObjectLeftOut()
{
    UpsAgent agent;
    // Without upsConfigHighVoltageTransferPoint an SNMPv1 agent answers the
    // main group with noSuchName.
    QVERIFY(agent.start(m_dir->path(), QStringLiteral("snmp_ups_single.txt"), false,
                        { QStringLiteral("override .1.3.6.1.2.1.33.1.9.10.0 null") }));
    // Bit 30 of snmp_omitted marks the left-out object. Slot 67, preset to 99, must read 0 while
    // the rest fill.
    addDevice(agent.ip);
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].values[67] = 99;
    }
    setAgentPort(agent.port);
    startThread(1);
    // Between the two cycles the readings are cleared and comm_lost reset, so the second cycle
    // must fill them again with the object still left out.
    for (int cycle = 0; cycle < 2; ++cycle) {
        poll(agent.ip);
        QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).statusBit(2), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        const _UPS u = device(agent.ip);
        QCOMPARE(int(u.comm_lost), 0);
        QCOMPARE(u.snmp_omitted, 1u << 30);
        QCOMPARE(u.ident[0], QStringLiteral("Tamrik Power"));
        QCOMPARE(u.values[0], 2);
        QCOMPARE(u.values[66], 160);
        QCOMPARE(u.values[67], 0);
        QCOMPARE(u.values[9], 230);
        QVERIFY(u.statusBit(0));
        {
            QWriteLocker locker(&data_lock);
            ups_list[0].clearReadings();
            ups_list[0].comm_lost = 0;
        }
    }
}

void TestSnmpPoll::v1MissingObjectsAskedOnce()
{
    // The script agent drops two configuration objects. Their bits 25 and 26 go into snmp_omitted,
    // and slots 60 and 63 stay 0.
    ScriptAgent agent;
    const quint16 port = PeerProcess::freeUdpPort();
    QVERIFY(agent.start(
        port,
        { QStringLiteral("drop=1.3.6.1.2.1.33.1.9.5.0"), QStringLiteral("drop=1.3.6.1.2.1.33.1.9.6.0") }));
    addDevice(agent.ip);
    setAgentPort(port);
    startThread(1);
    for (int cycle = 0; cycle < 2; ++cycle) {
        poll(agent.ip);
        QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).statusBit(2), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        {
            QWriteLocker locker(&data_lock);
            // Clearing bit 2 makes the next cycle's wait see that cycle's own alarm read.
            ups_list[0].setStatusBit(2, false);
        }
    }
    // Each missing object costs one more request once; later cycles leave
    // both out.
    QStringList gets;
    for (const QString &g : agent.requests(QStringLiteral("GET")))
        gets << g.section(QLatin1Char(' '), 0, 0);
    // The first field is the varbind count. Cycle one sends 31, then 30 and 29 as each missing
    // object is found, and cycle two sends 29 at once.
    QCOMPARE(gets, QStringList({ "31", "30", "29", "29" }));
    const _UPS u = device(agent.ip);
    QCOMPARE(int(u.comm_lost), 0);
    QCOMPARE(u.snmp_omitted, (1u << 25) | (1u << 26));
    QCOMPARE(u.ident[5], QStringLiteral("rack-a"));
    QCOMPARE(u.values[56], 230);
    QCOMPARE(u.values[60], 0);
    QCOMPARE(u.values[63], 0);
    QCOMPARE(u.values[64], 5);
    QCOMPARE(u.values[67], 280);
}

void TestSnmpPoll::followUpsBounded_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("v1") << 1;
    QTest::newRow("v2c") << 2;
}

void TestSnmpPoll::followUpsBounded()
{
    QFETCH(int, version);
    // Agents that once made follow-ups loop: no per-line rows, and alarm
    // rows not numbered 1..n, in both instance forms.
    const QList<QStringList> kinds {
        { QStringLiteral("nolines") },
        { QStringLiteral("nolines"), QStringLiteral("bare") },
        { QStringLiteral("ids=5,9") },
        { QStringLiteral("ids=5,9"), QStringLiteral("bare") },
        { QStringLiteral("ids=5,9"), QStringLiteral("bulkcap=1") },
    };
    // Five agents share one port, one per address; all start not lost with bit 5 set.
    const quint16 port = PeerProcess::freeUdpPort();
    std::vector<std::unique_ptr<ScriptAgent>> agents;
    for (const QStringList &options : kinds) {
        agents.push_back(std::make_unique<ScriptAgent>());
        QVERIFY2(agents.back()->start(port, options), qPrintable(options.join(QLatin1Char(' '))));
        addDevice(agents.back()->ip, false);
    }
    {
        QWriteLocker locker(&data_lock);
        for (_UPS &u : ups_list)
            u.setStatusBit(5, true);
    }
    setAgentPort(port);
    startThread(version);

    // Three poll cycles of 5 s.
    QElapsedTimer clock;
    clock.start();
    // Three rounds at 0, 5 and 10 s, then a wait to 15 s, so each agent sees three cycles and any
    // looping follow-ups would pile up before the counts are taken.
    for (int cycle = 0; cycle < 3; ++cycle) {
        while (clock.elapsed() < cycle * 5000)
            QTest::qWait(50);
        for (const auto &a : agents)
            poll(a->ip);
    }
    while (clock.elapsed() < 15000)
        QTest::qWait(50);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);

    for (size_t n = 0; n < agents.size(); ++n) {
        ScriptAgent &a = *agents[n];
        const QString what = kinds.at(int(n)).join(QLatin1Char(' '));
        // Requests per main-group reply: SNMPv2c reads both alarm rows with
        // one GETBULK (two when the agent answers one row at a time),
        // SNMPv1 walks them with one GETNEXT each.
        const int perCycle = version == 1 || what.contains(QLatin1String("bulkcap")) ? 2 : 1;
        const QStringList followUps
            = a.requests(version == 1 ? QStringLiteral("NEXT") : QStringLiteral("BULK"));
        // Exactly three times perCycle follow-ups means none repeated. Exactly three GETs means
        // one main group per cycle, and the other follow-up form is never used.
        QVERIFY2(followUps.size() == 3 * perCycle,
                 qPrintable(QStringLiteral("%1: %2 follow-ups").arg(what).arg(followUps.size())));
        QCOMPARE(a.requests(QStringLiteral("GET")).size(), 3);
        QVERIFY(a.requests(version == 1 ? QStringLiteral("BULK") : QStringLiteral("NEXT")).isEmpty());
        // The first GETBULK has 12 varbinds, 11 non-repeaters and max-repetitions 2. The 11 are 4
        // input, 4 output and 3 bypass OIDs of one line, and the alarm column is the repeater.
        if (version != 1)
            QCOMPARE(followUps.first(), QStringLiteral("12 11 2 1.3.6.1.2.1.33.1.3.3.1.3.0.0"));
        // With bulkcap, the second GETBULK asks only for the row after 5: one varbind, no
        // non-repeaters, one repetition.
        if (perCycle == 2 && version != 1)
            QCOMPARE(followUps.at(1), QStringLiteral("1 0 1 1.3.6.1.2.1.33.1.6.2.1.2.5.0"));
        if (version == 1)
            QCOMPARE(followUps.at(1).section(QLatin1Char(' '), 0, 0), QStringLiteral("1"));

        const _UPS u = device(a.ip);
        QCOMPARE(int(u.comm_lost), 0);
        QVERIFY2(u.statusBit(0) && u.statusBit(2) && !u.statusBit(5), qPrintable(what));
        // Of the 24 alarm bits, exactly 0 and 2 are on.
        for (int b = 0; b < 24; ++b)
            QVERIFY2(u.statusBit(b) == (b == 0 || b == 2),
                     qPrintable(QStringLiteral("%1: bit %2").arg(what).arg(b)));
        // Agents with ids serve per-line rows and the nolines agents none, so line slots read 0
        // for the latter.
        const bool lines = what.contains(QLatin1String("ids"));
        QCOMPARE(u.values[9], lines ? 230 : 0);
        QCOMPARE(u.values[34], lines ? 4464 : 0);
        QCOMPARE(u.values[44], lines ? 231 : 0);
        QCOMPARE(int(u.snmp_bare_form), what.contains(QLatin1String("bare")) ? 1 : 0);
    }
}

void TestSnmpPoll::refusedSecurityMarksLost_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("community");
    QTest::addColumn<QString>("authPass");
    QTest::addColumn<QString>("privPass");
    // A refused community or pass phrase must end with the device lost and no identity, starting
    // from a device that is not lost.
    QTest::newRow("wrong community") << 2 << "private" << QString() << QString();
    QTest::newRow("wrong auth pass phrase") << 3 << QString() << "wrong-pass-1"
                                            << "aespass-123";
    QTest::newRow("wrong priv pass phrase") << 3 << QString() << "shapass-123"
                                            << "wrong-pass-2";
}

void TestSnmpPoll::refusedSecurityMarksLost()
{
    QFETCH(int, version);
    QFETCH(QString, community);
    QFETCH(QString, authPass);
    QFETCH(QString, privPass);
    UpsAgent agent;
    QVERIFY(agent.start(m_dir->path(), QStringLiteral("snmp_ups_single.txt"), false,
                        QString::fromLatin1(V3_USERS).split(QLatin1Char('\n'))));
    v3mp->get_usm()->add_usm_user(OctetStr("shaaes"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                                  OctetStr(authPass.toLatin1()), OctetStr(privPass.toLatin1()));
    addDevice(agent.ip, false);
    setAgentPort(agent.port);
    startThread(version, community, QStringLiteral("shaaes"), 2);
    poll(agent.ip);
    QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).comm_lost == 1, 30000);
    QVERIFY(device(agent.ip).ident[0].isEmpty());
}

void TestSnmpPoll::changedPassPhraseApplies()
{
    UpsAgent agent;
    QVERIFY(agent.start(m_dir->path(), QStringLiteral("snmp_ups_single.txt"), false,
                        QString::fromLatin1(V3_USERS).split(QLatin1Char('\n'))));
    // add_usm_user with a name already present replaces its pass phrases; each step waits for
    // comm_lost to change, so each phrase takes effect on the next poll.
    USM *usm = v3mp->get_usm();
    usm->add_usm_user(OctetStr("sha256"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES256,
                      OctetStr("shapass-123"), OctetStr("aespass-256"));
    addDevice(agent.ip);
    setAgentPort(agent.port);
    startThread(3, QString(), QStringLiteral("sha256"), 2);
    // These polls use kind 0.
    poll(agent.ip, 0);
    QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).comm_lost == 0, 30000);

    // A wrong pass phrase now: the keys localised for the old one are gone.
    usm->add_usm_user(OctetStr("sha256"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES256,
                      OctetStr("shapass-123"), OctetStr("not-the-pass"));
    poll(agent.ip, 0);
    QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).comm_lost == 1, 30000);

    usm->add_usm_user(OctetStr("sha256"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES256,
                      OctetStr("shapass-123"), OctetStr("aespass-256"));
    poll(agent.ip, 0);
    QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).comm_lost == 0, 30000);
}

void TestSnmpPoll::deletedDeviceDropsReply()
{
    const QString silent = QStringLiteral("127.0.0.1");
    const QString other = QStringLiteral("127.0.0.2");
    // The silent device is at index 0 and the other at 1, whose values[9] is preset.
    addDevice(silent, false);
    addDevice(other, false);
    {
        QWriteLocker locker(&data_lock);
        ups_list[1].values[9] = 230;
    }
    setAgentPort(PeerProcess::freeUdpPort(silent));
    startThread(2);
    poll(silent);
    // Waits until the silent device's request is out before removing the device.
    QTRY_VERIFY_WITH_TIMEOUT(m_thread->requests_in_flight() == 1, 30000);
    {
        QWriteLocker locker(&data_lock);
        // The silent device is removed; when its request times out, index 0 holds another IP. That
        // device must keep comm_lost 0 and values[9] 230, so the outcome is matched by IP, not by
        // index.
        ups_list.removeAt(0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
    const _UPS u = device(other);
    QCOMPARE(int(u.comm_lost), 0);
    QCOMPARE(u.values[9], 230);
}

namespace {

// Filled by answerCallback on the library's side and read by the test thread, each under lock;
// done tells the QTRY waits that reason and pdu are set.
struct Answer
{
    QMutex lock;
    bool done = false;
    int reason = 0;
    Pdu pdu;
};

void answerCallback(int reason, Snmp *, Pdu &pdu, SnmpTarget &, void *cbData)
{
    // cbData is the Answer passed along with the request.
    auto *a = static_cast<Answer *>(cbData);
    QMutexLocker locker(&a->lock);
    a->reason = reason;
    a->pdu = pdu;
    a->done = true;
}

bool answered(Answer &a)
{
    QMutexLocker locker(&a.lock);
    return a.done;
}

// The OIDs of the reply as printable text, in reply order.
QStringList replyOids(Answer &a)
{
    QMutexLocker locker(&a.lock);
    QStringList oids;
    for (const Vb &vb : a.pdu.vbs())
        oids << vb.get_printable_oid();
    return oids;
}

// An SNMPv2c target of community "public".
CTarget publicTarget(const QString &ip, int port)
{
    UdpAddress address(ip);
    address.set_port(port);
    // The same community, public, is given for both reading and writing; the port is set on the
    // address first.
    CTarget target(address, OctetStr("public"), OctetStr("public"));
    target.set_version(version2c);
    return target;
}

} // namespace

void TestSnmpPoll::layerSendsNextAndBulk()
{
    UpsAgent agent;
    // The agent serves bare-form rows, so the reply OIDs below end in the row number, not .0.
    QVERIFY(agent.start(m_dir->path(), QStringLiteral("snmp_ups_single.txt"), true));
    CTarget target = publicTarget(agent.ip, agent.port);
    // The layer's own poll thread delivers the callbacks, started here because no snmp_thread runs
    // in this test.
    snmp->start_poll_thread(10);

    Answer next;
    Pdu nextPdu;
    nextPdu += Vb(Oid("1.3.6.1.2.1.33.1.6.2.1.2"));
    QCOMPARE(snmp->get_next(nextPdu, target, answerCallback, &next), SNMP_CLASS_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(answered(next), 10000);
    QCOMPARE(next.reason, SNMP_CLASS_ASYNC_RESPONSE);
    // A GETNEXT on the bare column gives its row 1.
    QCOMPARE(replyOids(next), QStringList { "1.3.6.1.2.1.33.1.6.2.1.2.1" });

    // One non-repeater, then the description column twice.
    Answer bulk;
    Pdu bulkPdu;
    bulkPdu += Vb(Oid("1.3.6.1.2.1.33.1.3.3.1.3.0"));
    bulkPdu += Vb(Oid("1.3.6.1.2.1.33.1.6.2.1.2"));
    QCOMPARE(snmp->get_bulk(bulkPdu, target, 1, 2, answerCallback, &bulk), SNMP_CLASS_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(answered(bulk), 10000);
    QCOMPARE(bulk.reason, SNMP_CLASS_ASYNC_RESPONSE);
    // The non-repeater gives the one instance after it, and the column gives two rows.
    QCOMPARE(replyOids(bulk),
             QStringList({ "1.3.6.1.2.1.33.1.3.3.1.3.1", "1.3.6.1.2.1.33.1.6.2.1.2.1",
                           "1.3.6.1.2.1.33.1.6.2.1.2.2" }));

    target.set_version(version1);
    Answer refused;
    // GETBULK on an SNMPv1 target fails at once with SNMP_CLASS_ERROR, so no callback is awaited.
    QCOMPARE(snmp->get_bulk(bulkPdu, target, 1, 2, answerCallback, &refused), SNMP_CLASS_ERROR);
}

// Requests of one shape share their library varbind lists: each list goes
// back when its request is answered or timed out and serves the next. Every
// reply still names what its request asked, whatever came before it.
void TestSnmpPoll::requestListsUsedAgain()
{
    UpsAgent agent;
    QVERIFY(agent.start(m_dir->path(), QStringLiteral("snmp_ups_single.txt"), true));
    const CTarget target = publicTarget(agent.ip, agent.port);
    // Nothing answers here: its requests end by their time-out.
    CTarget silent = publicTarget(agent.ip, PeerProcess::freeUdpPort());
    silent.set_retry(1);
    silent.set_timeout(20);
    snmp->start_poll_thread(10);

    Pdu get;
    get += Vb(Oid("1.3.6.1.2.1.33.1.2.1.0"));
    get += Vb(Oid("1.3.6.1.2.1.33.1.1.2.0"));
    get += Vb(Oid("1.3.6.1.2.1.33.1.4.1.0"));
    const QStringList getNames { "1.3.6.1.2.1.33.1.2.1.0", "1.3.6.1.2.1.33.1.1.2.0",
                                 "1.3.6.1.2.1.33.1.4.1.0" };
    Pdu bulk;
    bulk += Vb(Oid("1.3.6.1.2.1.33.1.3.3.1.3.0"));
    bulk += Vb(Oid("1.3.6.1.2.1.33.1.6.2.1.2"));
    const QStringList bulkNames { "1.3.6.1.2.1.33.1.3.3.1.3.1", "1.3.6.1.2.1.33.1.6.2.1.2.1",
                                  "1.3.6.1.2.1.33.1.6.2.1.2.2" };

    enum Shape
    {
        Get,
        Bulk
    };
    struct Step
    {
        Shape shape;
        bool toSilent;
    };
    // The first two of a shape make its template; later ones use lists
    // given back by answers and by time-outs, in turn with the other shape.
    const QList<Step> steps { { Get, false },  { Get, false },  { Bulk, false }, { Bulk, false },
                              { Get, false },  { Get, true },   { Bulk, true },  { Get, false },
                              { Bulk, false }, { Get, true },   { Get, true },   { Get, false },
                              { Bulk, false }, { Bulk, false }, { Get, false } };
    // Each step waits for its own answer before the next is sent, so a list given back is free
    // when the next request of its shape comes.
    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        const CTarget &to = step.toSilent ? silent : target;
        Answer answer;
        const int sent = step.shape == Get ? snmp->get(get, to, answerCallback, &answer)
                                           : snmp->get_bulk(bulk, to, 1, 2, answerCallback, &answer);
        QCOMPARE(sent, SNMP_CLASS_SUCCESS);
        QTRY_VERIFY_WITH_TIMEOUT(answered(answer), 10000);
        const QByteArray where = QByteArray::number(i);
        if (step.toSilent) {
            // For a time-out only the reason is checked; its list goes back to serve the next
            // step.
            QVERIFY2(answer.reason == SNMP_CLASS_TIMEOUT, where.constData());
            continue;
        }
        QVERIFY2(answer.reason == SNMP_CLASS_ASYNC_RESPONSE, where.constData());
        // The reply's OIDs must be the ones this step asked, not those of the request that used
        // the list before.
        QCOMPARE(replyOids(answer), step.shape == Get ? getNames : bulkNames);
    }
}

// The layer sleeps until the earliest time-out it knows of: a request sent
// with a shorter time-out after one with a longer ends first.
void TestSnmpPoll::shorterTimeOutEndsFirst()
{
    const QString ip = QStringLiteral("127.0.0.1");
    // Nothing listens on either port, and with no retries each request ends after its own
    // time-out.
    CTarget slow = publicTarget(ip, PeerProcess::freeUdpPort());
    slow.set_retry(0);
    slow.set_timeout(1000); // 10 s
    CTarget quick = publicTarget(ip, PeerProcess::freeUdpPort());
    quick.set_retry(0);
    quick.set_timeout(10); // 0.1 s
    snmp->start_poll_thread(10);

    Pdu pdu;
    pdu += Vb(Oid("1.3.6.1.2.1.33.1.2.1.0"));
    Answer first;
    Answer second;
    QCOMPARE(snmp->get(pdu, slow, answerCallback, &first), SNMP_CLASS_SUCCESS);
    // The slow one is out and the layer asleep before the quick one comes.
    QTest::qWait(300);
    QCOMPARE(snmp->get(pdu, quick, answerCallback, &second), SNMP_CLASS_SUCCESS);
    // The quick request must end within 8 s while the 10 s one has not, then the slow one within
    // 20 s more.
    QTRY_VERIFY_WITH_TIMEOUT(answered(second), 8000);
    QCOMPARE(second.reason, SNMP_CLASS_TIMEOUT);
    QVERIFY(!answered(first));
    QTRY_VERIFY_WITH_TIMEOUT(answered(first), 20000);
    QCOMPARE(first.reason, SNMP_CLASS_TIMEOUT);
}

void TestSnmpPoll::followUpWithoutPass()
{
    // The thread's loop does not run: only the reply can send the follow-up.
    UpsAgent agent;
    QVERIFY(agent.start(m_dir->path(), QStringLiteral("snmp_ups_three.txt"), true));
    addDevice(agent.ip, false);
    setAgentPort(agent.port);
    {
        QWriteLocker locker(&global_lock);
        Globa.msgVersion = 2;
        Globa.snmp_community = QStringLiteral("public");
        Globa.retries = 1;
        Globa.timeout = 1;
        Globa.snmp_param_changed = 1;
    }
    snmp->start_poll_thread(10);
    // m_thread is created but never started, and Get_Bulk sends the main group for index 0
    // directly from the test thread.
    m_thread = new snmp_thread;
    _SNMP_BUF buf;
    buf.ip = agent.ip;
    buf.kind = 1;
    buf.index = 0;
    m_thread->Get_Bulk(buf);
    QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).statusBit(2), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_thread->requests_in_flight(), 0, 30000);
    const _UPS u = device(agent.ip);
    QCOMPARE(u.values[11], 232); // input voltage of line 3
    QCOMPARE(u.values[49], 3); // bypass current of line 3
    QVERIFY(u.statusBit(0));
    QReadLocker locker(&snmp_queue_lock);
    // The follow-up went out without passing through snmp_queue.
    QVERIFY(snmp_queue.isEmpty());
}

namespace {

// The per-line slots of a three-phase unit and the values of snmp_ups_three.txt.
QList<QPair<int, int>> threePhaseLines()
{
    // Only the low slot of each pair is listed; the values stay below 65536, so the high slot is
    // 0.
    QList<QPair<int, int>> values;
    for (int line = 0; line < 3; ++line) {
        values << qMakePair(9 + line, 230 + line) << qMakePair(12 + line, 52 + line)
               << qMakePair(15 + line, 500 + line) << qMakePair(19 + 2 * line, 1150 + 100 * line)
               << qMakePair(27 + line, 229 + line) << qMakePair(30 + line, 48 + line)
               << qMakePair(34 + 2 * line, 4464 + 100 * line) << qMakePair(39 + line, 35 + line)
               << qMakePair(44 + line, 231 + line) << qMakePair(47 + line, 1 + line)
               << qMakePair(51 + 2 * line, 2 + line);
    }
    return values;
}

} // namespace

void TestSnmpPoll::agentsAsInTheField_data()
{
    // bulks and nexts are upper bounds over the three cycles, and gets is the exact GET count.
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("options");
    // Follow-up requests of each kind in the three cycles, at most.
    QTest::addColumn<int>("bulks");
    QTest::addColumn<int>("nexts");
    // GETs in the three cycles: the main group's, and plain follow-ups.
    QTest::addColumn<int>("gets");

    // Both forms found in the first cycle: later cycles ask for both at once.
    QTest::newRow("v2c both instance forms") << 2 << QStringList { "both" } << 4 << 0 << 3;
    QTest::newRow("v1 both instance forms") << 1 << QStringList { "both" } << 0 << 9 << 3;
    QTest::newRow("v2c both forms, rows 5 and 9") << 2 << QStringList { "both", "ids=5,9" } << 4 << 0 << 3;
    QTest::newRow("GETBULK cut to its non-repeaters") << 2 << QStringList { "cut=nonrep" } << 6 << 0 << 3;
    QTest::newRow("GETBULK cut to 30 varbinds") << 2 << QStringList { "cut=30" } << 6 << 0 << 3;
    QTest::newRow("GETBULK cut to 5 varbinds") << 2 << QStringList { "cut=5" } << 21 << 0 << 3;
    QTest::newRow("GETBULK cut to 5, both forms") << 2 << QStringList { "cut=5", "both" } << 24 << 0 << 3;
    // A time-out is no refusal: GETBULK is tried again every cycle.
    QTest::newRow("GETBULK never answered") << 2 << QStringList { "nobulk=drop" } << 3 << 6 << 3;
    // A genErr refusal is remembered, so GETBULK goes out once in all.
    QTest::newRow("GETBULK refused with genErr") << 2 << QStringList { "nobulk=error" } << 1 << 6 << 3;
    // GET only: one try of each, then the follow-up as plain GETs; after
    // time-outs each cycle tries GETBULK and GETNEXT again.
    QTest::newRow("GETBULK and GETNEXT never answered")
        << 2 << QStringList { "nobulk=drop", "nonext=drop" } << 3 << 3 << 6;
    QTest::newRow("GETBULK and GETNEXT refused with genErr")
        << 2 << QStringList { "nobulk=error", "nonext=error" } << 1 << 1 << 6;
    // The bare row form costs one GET more than the .0 form with the same refusals.
    QTest::newRow("GET only, bare row form")
        << 2 << QStringList { "nobulk=error", "nonext=error", "bare" } << 1 << 1 << 7;
}

// Agents as they answer in the field: each cycle reads every line and both
// alarms, and the device never goes lost.
void TestSnmpPoll::agentsAsInTheField()
{
    QFETCH(int, version);
    QFETCH(QStringList, options);
    QFETCH(int, bulks);
    QFETCH(int, nexts);
    QFETCH(int, gets);

    ScriptAgent agent;
    const quint16 port = PeerProcess::freeUdpPort();
    QVERIFY(agent.start(port, options, QStringLiteral("snmp_ups_three.txt")));
    addDevice(agent.ip, false);
    setAgentPort(port);
    startThread(version);
    const QList<QPair<int, int>> lines = threePhaseLines();
    for (int cycle = 0; cycle < 3; ++cycle) {
        {
            // Line slots reset to -1, bits 0 and 2 off and bit 5 on, so each cycle must prove its
            // own reads.
            QWriteLocker locker(&data_lock);
            _UPS &u = ups_list[0];
            for (const auto &slot : lines)
                u.values[slot.first] = -1;
            u.setStatusBit(0, false);
            u.setStatusBit(2, false);
            u.setStatusBit(5, true);
        }
        poll(agent.ip);
        QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).values[11] == 232, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        const _UPS u = device(agent.ip);
        QCOMPARE(int(u.comm_lost), 0);
        QCOMPARE(int(u.has_readings), 1);
        for (const auto &slot : lines)
            QVERIFY2(u.values[slot.first] == slot.second,
                     qPrintable(QStringLiteral("cycle %1, slot %2: %3")
                                    .arg(cycle)
                                    .arg(slot.first)
                                    .arg(u.values[slot.first])));
        for (int b = 0; b < 24; ++b)
            QVERIFY2(u.statusBit(b) == (b == 0 || b == 2),
                     qPrintable(QStringLiteral("cycle %1, bit %2").arg(cycle).arg(b)));
    }
    const int bulkCount = int(agent.requests(QStringLiteral("BULK")).size());
    const int nextCount = int(agent.requests(QStringLiteral("NEXT")).size());
    QVERIFY2(bulkCount <= bulks && nextCount <= nexts,
             qPrintable(QStringLiteral("%1 GETBULK, %2 GETNEXT").arg(bulkCount).arg(nextCount)));
    // A device that refused GETBULK is remembered: one try, then GETNEXT;
    // one that only did not answer is asked again in the next cycle.
    if (options.first() == QLatin1String("nobulk=error"))
        QCOMPARE(bulkCount, 1);
    if (options.first() == QLatin1String("nobulk=drop"))
        QCOMPARE(bulkCount, 3);
    QCOMPARE(agent.requests(QStringLiteral("GET")).size(), gets);
}

void TestSnmpPoll::getOnlyAlarmRowsAnywhere_data()
{
    QTest::addColumn<QString>("ids");
    // The cycle in which both rows are read, the first being 1.
    QTest::addColumn<int>("whole");
    QTest::newRow("rows 40 and 250") << QStringLiteral("40,250") << 1;
    QTest::newRow("rows 257 and 300") << QStringLiteral("257,300") << 2;
    QTest::newRow("rows 5 and 1200") << QStringLiteral("5,1200") << 6;
}

// An agent that answers plain GETs only and numbers its alarm rows upwards:
// the rows are found wherever their ids are, across cycles if need be. Until
// then the station says the table was not read whole, sets the bits of the
// rows it found and clears none.
void TestSnmpPoll::getOnlyAlarmRowsAnywhere()
{
    QFETCH(QString, ids);
    QFETCH(int, whole);
    StderrCapture err;
    ScriptAgent agent;
    const quint16 port = PeerProcess::freeUdpPort();
    QVERIFY(agent.start(
        port,
        { QStringLiteral("nobulk=error"), QStringLiteral("nonext=error"), QStringLiteral("ids=") + ids }));
    addDevice(agent.ip, false);
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].setStatusBit(5, true);
    }
    setAgentPort(port);
    startThread(2);
    // Row 1 names alarm 2 (bit 2), row 2 communications lost (bit 0).
    const bool firstLow = ids.section(QLatin1Char(','), 0, 0).toInt() <= 256;
    for (int cycle = 1; cycle <= whole + 1; ++cycle) {
        const int gets = int(agent.requests(QStringLiteral("GET")).size());
        poll(agent.ip);
        // Waiting for a new GET makes sure the state read is this cycle's.
        QTRY_VERIFY_WITH_TIMEOUT(agent.requests(QStringLiteral("GET")).size() > gets, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        const _UPS u = device(agent.ip);
        const QString at = QStringLiteral("cycle %1").arg(cycle);
        QVERIFY2(u.comm_lost == 0 && u.has_readings == 1, qPrintable(at));
        QVERIFY2(u.statusBit(0) == (cycle >= whole), qPrintable(at));
        QVERIFY2(u.statusBit(2) == (cycle >= whole || firstLow), qPrintable(at));
        QVERIFY2(u.statusBit(5) == (cycle < whole), qPrintable(at));
        // The count of tables not read whole is min(cycle, whole - 1). With ids 257 and 300 (whole
        // 2) it is 1 in every cycle.
        QCOMPARE(m_thread->incomplete_alarm_tables(), qint64(qMin(cycle, whole - 1)));
        // Found: the next cycle asks the rows it knows, in one request.
        if (cycle == whole + 1)
            QCOMPARE(agent.requests(QStringLiteral("GET")).size(), gets + 2);
    }
    // Said at the first, then at most once a minute.
    const QRegularExpression said(
        QStringLiteral("^SNMP: \\d+ alarm tables could not be read whole .*the last: ")
        + QRegularExpression::escape(agent.ip) + QStringLiteral(", \\d of 2 rows found"));
    const auto saidLines = [&] {
        int n = 0;
        for (const QString &line : err.linesSoFar())
            n += said.match(line).hasMatch() ? 1 : 0;
        return n;
    };
    // The line may reach stderr after the cycle has settled, so it is waited for before being
    // counted.
    if (whole > 1)
        QTRY_VERIFY2_WITH_TIMEOUT(saidLines() > 0, qPrintable(err.linesSoFar().join(QLatin1Char('\n'))),
                                  10000);
    QCOMPARE(saidLines(), whole > 1 ? 1 : 0);
    // GETBULK and GETNEXT are each refused once over all cycles and never asked again.
    QCOMPARE(agent.requests(QStringLiteral("BULK")).size(), 1);
    QCOMPARE(agent.requests(QStringLiteral("NEXT")).size(), 1);
}

// Writes an agent's control file whole (snmp_ups_script.py control=).
bool setAgentState(const QString &file, const QString &state)
{
    // Writing to file.new and renaming it onto file replaces it in one step, so the agent reads
    // either the old state or the new one whole. Returns false on a failed open, write or rename.
    QFile out(file + QStringLiteral(".new"));
    if (!out.open(QIODevice::WriteOnly) || out.write(state.toUtf8() + '\n') <= 0)
        return false;
    out.close();
    return ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(file).constData()) == 0;
}

// The state the agent serves now: its last STATE line.
QByteArray lastState(const QByteArray &output)
{
    // Returns the last STATE line trimmed, or an empty array when there is none.
    QByteArray last;
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("STATE "))
            last = line.trimmed();
    return last;
}

void TestSnmpPoll::getOnlyRowGoneClearsAtOnce_data()
{
    QTest::addColumn<QStringList>("options");
    // Per cycle: the agent's alarm table ("rows ID:N,...", "present N"),
    // and the status bits 0, 2 and 7 on after the cycle.
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QStringList>("bits");

    // The expected bits show that, in these tables, alarm 2 maps to bit 2, 20 to bit 0 and 7 to
    // bit 7.
    const QStringList getOnly { "nobulk=error", "nonext=error" };
    // Row 40000 is not found in these cycles: the table is never read whole.
    QTest::newRow("rows 5 and 40000, row 5 ends")
        << getOnly << QStringList { "rows 5:2,40000:20", "rows 40000:20", "rows 40000:20" }
        << QStringList { "2", "", "" };
    // Each table reports one alarm more than it lists, so it is never read whole. Still, in cycle
    // 2 row 1 is gone and bit 2 must clear at once.
    const QStringList above { "rows 1:2,2:20\npresent 3", "rows 2:20\npresent 2", "rows 2:20,3:7\npresent 3",
                              "rows 3:7\npresent 2", "rows\npresent 1" };
    const QStringList aboveBits { "0 2", "0", "0 7", "7", "" };
    QTest::newRow("one more present than listed, .0 rows") << getOnly << above << aboveBits;
    QTest::newRow("one more present than listed, bare rows")
        << getOnly + QStringList { "bare" } << above << aboveBits;
    // Row 300 is found in the second cycle's search.
    QTest::newRow("rows far apart come and go")
        << getOnly << QStringList { "rows 5:2,300:20", "rows 300:20,301:7", "rows 301:7", "rows 301:7,302:2" }
        << QStringList { "2", "0 7", "7", "2 7" };
    // Another alarm in a row found before: the old one ends.
    QTest::newRow("a row names another alarm")
        << getOnly << QStringList { "rows 1:2,2:20\npresent 3", "rows 1:7,2:20\npresent 3" }
        << QStringList { "0 2", "0 7" };
}

// An agent that answers plain GETs only and lists part of its alarm table:
// a row found before that is gone now (or names another alarm) clears its
// alarm in the same cycle, whatever else of the table was found.
void TestSnmpPoll::getOnlyRowGoneClearsAtOnce()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, tables);
    QFETCH(QStringList, bits);
    const QString control = m_dir->path() + QStringLiteral("/agent-state");
    QVERIFY(setAgentState(control, tables.first()));
    ScriptAgent agent;
    const quint16 port = PeerProcess::freeUdpPort();
    QVERIFY(agent.start(port, options + QStringList { QStringLiteral("control=") + control }));
    addDevice(agent.ip, false);
    setAgentPort(port);
    startThread(2);
    for (int cycle = 0; cycle < tables.size(); ++cycle) {
        // The agent logs the table with its newlines as " | ", so the wait knows the new table is
        // served before polling.
        const QByteArray state = "STATE " + tables.at(cycle).toUtf8().replace('\n', " | ");
        QVERIFY(setAgentState(control, tables.at(cycle)));
        QTRY_VERIFY_WITH_TIMEOUT(lastState(agent.peer.output()) == state, 10000);
        const int gets = int(agent.requests(QStringLiteral("GET")).size());
        poll(agent.ip);
        QTRY_VERIFY_WITH_TIMEOUT(agent.requests(QStringLiteral("GET")).size() > gets, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        const _UPS u = device(agent.ip);
        QStringList on;
        for (const int b : { 0, 2, 7 })
            if (u.statusBit(b))
                on << QString::number(b);
        QVERIFY2(u.comm_lost == 0 && u.has_readings == 1,
                 qPrintable(QStringLiteral("cycle %1").arg(cycle + 1)));
        QVERIFY2(on.join(QLatin1Char(' ')) == bits.at(cycle),
                 qPrintable(QStringLiteral("cycle %1: bits %2, expected %3")
                                .arg(cycle + 1)
                                .arg(on.join(QLatin1Char(' ')), bits.at(cycle))));
    }
}

// The search for rows a GET-only agent reports but never lists asks a
// bounded number of requests a cycle and rests after a whole sweep (said
// once); after the retry interval it sweeps again. The rows it lists are
// read every cycle meanwhile.
void TestSnmpPoll::getOnlySearchRests()
{
    SnmpReplyParser::setSearchSpan(300);
    SnmpRequestForms::setRetryInterval(6000);
    // Both settings are set back to 0 on every exit, including a failed check.
    auto restore = qScopeGuard([] {
        SnmpReplyParser::setSearchSpan(0);
        SnmpRequestForms::setRetryInterval(0);
    });
    StderrCapture err;
    const QString control = m_dir->path() + QStringLiteral("/agent-state");
    QVERIFY(setAgentState(control, QStringLiteral("rows 1:2,2:20\npresent 3")));
    ScriptAgent agent;
    const quint16 port = PeerProcess::freeUdpPort();
    QVERIFY(agent.start(port,
                        { QStringLiteral("nobulk=error"), QStringLiteral("nonext=error"),
                          QStringLiteral("control=") + control }));
    addDevice(agent.ip, false);
    setAgentPort(port);
    startThread(2);
    QElapsedTimer rested;
    QList<int> followUps;
    const auto cycle = [&] {
        const int gets = int(agent.requests(QStringLiteral("GET")).size());
        poll(agent.ip);
        QTRY_VERIFY_WITH_TIMEOUT(agent.requests(QStringLiteral("GET")).size() > gets, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        // Follow-up GETs are the new GETs minus the one main-group GET.
        followUps << int(agent.requests(QStringLiteral("GET")).size()) - gets - 1;
        const _UPS u = device(agent.ip);
        QVERIFY(u.statusBit(0) && u.statusBit(2) && u.comm_lost == 0);
    };
    for (int n = 0; n < 4; ++n) {
        cycle();
        // The sweep ends in the second cycle, so the rest is timed from there.
        if (n == 1)
            rested.start();
    }
    // Cycles 3 and 4 must fall inside the 6 s rest, when only the GET for the known rows goes out.
    QVERIFY2(rested.elapsed() < 5000, "cycles too slow for the retry interval");
    // Waits until 6.5 s after the rest began, past the interval, so cycle 5 sweeps again.
    QTest::qWait(int(6500 - rested.elapsed()));
    for (int n = 0; n < 3; ++n)
        cycle();
    // 32 ids, 7 batches of 32; 1 + 76 more ids; resting; the same again.
    const QList<int> expected { 8, 4, 1, 1, 8, 4, 1 };
    QVERIFY2(followUps == expected, qPrintable(QStringLiteral("follow-up GETs per cycle: %1").arg([&] {
                 QStringList t;
                 for (int f : followUps)
                     t << QString::number(f);
                 return t.join(QLatin1Char(' '));
             }())));
    const QRegularExpression said(
        QStringLiteral("^SNMP: ") + QRegularExpression::escape(agent.ip)
        + QStringLiteral(" reports 3 alarms present, but plain GETs found 2 of their "
                         "rows after asking 300 row ids: the search for the others "
                         "rests"));
    int saidLines = 0;
    for (const QString &line : err.linesSoFar())
        saidLines += said.match(line).hasMatch() ? 1 : 0;
    QVERIFY2(saidLines == 1, qPrintable(err.linesSoFar().join(QLatin1Char('\n'))));
    // Exactly one search is resting: this agent's.
    QCOMPARE(m_thread->searches_resting(), qint64(1));
}

void TestSnmpPoll::richerFormsUnansweredThreeCycles_data()
{
    QTest::addColumn<QStringList>("options");
    // Per cycle: 1 where GETBULK, GETNEXT were asked.
    QTest::addColumn<QString>("bulkCycles");
    QTest::addColumn<QString>("nextCycles");

    QTest::newRow("GETBULK and GETNEXT dropped, slow answers")
        << QStringList { "nobulk=drop", "nonext=drop", "late=main:1.2", "late=GET:1.2" } << "11100"
        << "11100";
    // GETBULK goes unanswered in cycles 1 to 3 while GETNEXT answers, so cycles 4 and 5 start with
    // GETNEXT.
    QTest::newRow("GETBULK dropped") << QStringList { "nobulk=drop" } << "11100"
                                     << "11111";
    // One lost GETBULK needs GETNEXT once, and an answered GETBULK keeps it first from then on.
    QTest::newRow("one GETBULK lost") << QStringList { "lose=BULK:1" } << "11111"
                                      << "10000";
    QTest::newRow("GETBULK lost in two cycles in a row") << QStringList { "lose=BULK:2" } << "11111"
                                                         << "11000";
}

// A richer form that goes unanswered while a poorer one answers is tried
// again in every cycle until three cycles in a row went so; then the
// follow-up starts with the poorer form and every cycle's readings come
// without waiting for time-outs.
void TestSnmpPoll::richerFormsUnansweredThreeCycles()
{
    QFETCH(QStringList, options);
    QFETCH(QString, bulkCycles);
    QFETCH(QString, nextCycles);
    ScriptAgent agent;
    const quint16 port = PeerProcess::freeUdpPort();
    QVERIFY(agent.start(port, options + QStringList { QStringLiteral("vary") }));
    addDevice(agent.ip, false);
    setAgentPort(port);
    startThread(2);
    // With "vary", the agent serves octet*100 + cycle. For example, octet 17 in cycle 3 gives
    // 1703: slot 27 from the follow-up and slot 4 from the main group.
    const int octet = agent.ip.section(QLatin1Char('.'), -1).toInt();
    QString bulks, nexts;
    for (int cycle = 1; cycle <= 5; ++cycle) {
        const int bulkBefore = int(agent.requests(QStringLiteral("BULK")).size());
        const int nextBefore = int(agent.requests(QStringLiteral("NEXT")).size());
        {
            QWriteLocker locker(&data_lock);
            _UPS &u = ups_list[0];
            u.values[27] = -1;
            u.setStatusBit(0, false);
            u.setStatusBit(2, false);
        }
        poll(agent.ip);
        // This cycle's main group and follow-up, each the cycle's own.
        QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).values[27] == octet * 100 + cycle, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        const _UPS u = device(agent.ip);
        const QString at = QStringLiteral("cycle %1").arg(cycle);
        QVERIFY2(u.comm_lost == 0 && u.has_readings == 1, qPrintable(at));
        QVERIFY2(u.values[4] == octet * 100 + cycle, qPrintable(at));
        QVERIFY2(u.statusBit(0) && u.statusBit(2), qPrintable(at));
        // Per cycle, a 1 is added when a new request of that kind arrived.
        bulks += agent.requests(QStringLiteral("BULK")).size() > bulkBefore ? QLatin1Char('1')
                                                                            : QLatin1Char('0');
        nexts += agent.requests(QStringLiteral("NEXT")).size() > nextBefore ? QLatin1Char('1')
                                                                            : QLatin1Char('0');
    }
    QCOMPARE(bulks, bulkCycles);
    QCOMPARE(nexts, nextCycles);
    // bulk_refused holds exactly when the last cycle asked no GETBULK.
    QCOMPARE(m_thread->bulk_refused(agent.ip), bulkCycles.endsWith(QLatin1Char('0')));
}

void TestSnmpPoll::snmpdWithBothForms_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("v1") << 1;
    QTest::newRow("v2c") << 2;
    QTest::newRow("v3 SHA AES128") << 3;
}

// snmpd serving every table row in both instance forms: each alarm counts
// once, so both alarms are read.
void TestSnmpPoll::snmpdWithBothForms()
{
    QFETCH(int, version);
    QStringList extra = QString::fromLatin1(V3_USERS).split(QLatin1Char('\n'));
    QFile data(QStringLiteral(QV_TEST_SOURCE_DIR "/peers/snmp_ups_three.txt"));
    QVERIFY(data.open(QIODevice::ReadOnly));
    while (!data.atEnd()) {
        const QString line = QString::fromUtf8(data.readLine()).trimmed();
        const QString oid = line.section(QLatin1Char(' '), 0, 0);
        // Each table row is added again without its .0, so snmpd serves both forms; every alarm
        // must still count once.
        if (oid.count(QLatin1Char('.')) > 12 && oid.endsWith(QLatin1String(".0")))
            extra << QStringLiteral("override %1 %2").arg(oid.chopped(2), line.section(QLatin1Char(' '), 1));
    }
    UpsAgent agent;
    QVERIFY(agent.start(m_dir->path(), QStringLiteral("snmp_ups_three.txt"), false, extra));
    if (version == 3)
        v3mp->get_usm()->add_usm_user(OctetStr("shaaes"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                                      OctetStr("shapass-123"), OctetStr("aespass-123"));
    addDevice(agent.ip, false);
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].setStatusBit(5, true);
    }
    setAgentPort(agent.port);
    // shaaes at level 2 is given for every version; only the v3 row adds that user to the USM.
    startThread(version, QStringLiteral("public"), QStringLiteral("shaaes"), 2);
    poll(agent.ip);
    QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).statusBit(2), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
    const _UPS u = device(agent.ip);
    QCOMPARE(int(u.comm_lost), 0);
    for (int b = 0; b < 24; ++b)
        QVERIFY2(u.statusBit(b) == (b == 0 || b == 2), qPrintable(QStringLiteral("bit %1").arg(b)));
    for (const auto &slot : threePhaseLines())
        QCOMPARE(u.values[slot.first], slot.second);
}

// The poll replies are read where the engine parsed them: values of the
// wrong syntax, missing objects and rows read as missing; INTEGER, Gauge32,
// Counter32 and Unsigned32 give numbers; identity texts are stored anew
// when they change (the same length included) and in UTF-8.
void TestSnmpPoll::replyReadInPlace()
{
    // The preset ident[0] has the same 14 characters as this UTF-8 name, so a change of equal
    // length must still be stored.
    const QString name = QString::fromUtf8("Tamr\xc3\xadk \xc3\x89nergie");
    UpsAgent agent;
    QVERIFY(
        agent.start(m_dir->path(), QStringLiteral("snmp_ups_single.txt"), false,
                    { QStringLiteral("override .1.3.6.1.2.1.33.1.1.1.0 octet_str \"%1\"").arg(name),
                      // Wrong syntax: a number for a text, a text for a number, TimeTicks.
                      QStringLiteral("override .1.3.6.1.2.1.33.1.1.2.0 integer 7"),
                      QStringLiteral("override .1.3.6.1.2.1.33.1.2.1.0 octet_str \"2\""),
                      QStringLiteral("override .1.3.6.1.2.1.33.1.2.4.0 timeticks 100"),
                      // Gauge32 and Counter32 numbers.
                      QStringLiteral("override .1.3.6.1.2.1.33.1.2.3.0 unsigned 46"),
                      QStringLiteral("override .1.3.6.1.2.1.33.1.4.4.1.4.1.0 counter 70100") },
                    {},
                    { QStringLiteral(".1.3.6.1.2.1.33.1.1.3.0"), QStringLiteral(".1.3.6.1.2.1.33.1.2.2.0"),
                      QStringLiteral(".1.3.6.1.2.1.33.1.3.3.1.4.1.0") }));
    addDevice(agent.ip);
    {
        QWriteLocker locker(&data_lock);
        _UPS &u = ups_list[0];
        u.ident[0] = QStringLiteral("Tamrik Energie");
        u.ident[1] = QStringLiteral("old model");
        u.ident[2] = QStringLiteral("old");
        u.ident[4] = QStringLiteral("Agent 1.4");
        u.ident[5] = QStringLiteral("rack-b");
        // Slots preset to 9, so any 0 read afterwards came from this reply.
        for (const int k : { 0, 1, 2, 3, 12 })
            u.values[k] = 9;
    }
    setAgentPort(agent.port);
    startThread(2);
    poll(agent.ip);
    QTRY_VERIFY_WITH_TIMEOUT(device(agent.ip).statusBit(2), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
    const _UPS u = device(agent.ip);
    QCOMPARE(int(u.comm_lost), 0);
    QCOMPARE(u.ident[0], name);
    // ident[1] received an INTEGER and ident[2] was dropped, so both read as empty.
    QVERIFY(u.ident[1].isEmpty());
    QVERIFY(u.ident[2].isEmpty());
    QCOMPARE(u.ident[3], QStringLiteral("servers"));
    QCOMPARE(u.ident[4], QStringLiteral("Agent 1.4"));
    // rack-b to rack-a is a change of the same length.
    QCOMPARE(u.ident[5], QStringLiteral("rack-a"));
    QCOMPARE(u.values[0], 0); // OCTET STRING
    QCOMPARE(u.values[1], 0); // noSuchObject
    QCOMPARE(u.values[2], 46); // Gauge32
    QCOMPARE(u.values[3], 0); // TimeTicks
    QCOMPARE(u.values[4], 545);
    QCOMPARE(u.values[7], 3); // Counter32
    QCOMPARE(u.values[9], 230);
    QCOMPARE(u.values[12], 0); // row missing
    QCOMPARE(u.values[15], 500);
    // Counter32 70100 = 1*65536 + 4564, split over slots 33 and 34.
    QCOMPARE(u.values[33], 1); // Counter32 70100 over a pair
    QCOMPARE(u.values[34], 4564);
    QCOMPARE(u.values[66], 160);
    QVERIFY(u.statusBit(0));
    QVERIFY(u.statusBit(2));
    QVERIFY(u.has_readings);
}

QTEST_GUILESS_MAIN(TestSnmpPoll)
#include "tst_snmp_poll.moc"
