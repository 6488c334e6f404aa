/*
 * Drives the SNMP thread's SET path end to end against a real snmpd started for each test, whose
 * pass script appends every SET it receives as one line to sets.log in the test's temporary
 * directory. Each test fills the shared globals (Globa under global_lock, ups_list under
 * data_lock), starts an snmp_thread, and queues commands either with write_set_buf or through the
 * SetInfoForm remote-control tab. It then compares the log and the device record. init must run
 * before any helper, since startAgent and recorded use m_dir and m_log.
 */
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "api.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "setinfoform.h"
#include "snmpstation.h"
#include "stderrcapture.h"
#include "v3mp.h"

namespace {

// The agent grants write access only to COMMUNITY; READ_ONLY can only read, so SETs sent with it
// are expected to come back refused with noAccess.
const QString COMMUNITY = QStringLiteral("secret-rw");
const QString READ_ONLY = QStringLiteral("public-ro");
// These v3 credentials are registered with the station through addShaAesUser and with snmpd
// through createUser, so both sides derive the same keys.
const QString USER = QStringLiteral("shaaes");
const QString AUTH_PASS = QStringLiteral("shapass-123");
const QString PRIV_PASS = QStringLiteral("aespass-123");

// Prefixes of the lines the recorder writes; each expected line appends the value text, e.g.
// TEST_ID + "4".
const QString TEST_ID = QStringLiteral(".1.3.6.1.2.1.33.1.7.1.0 objectid .1.3.6.1.2.1.33.1.7.7.");
const QString SHUTDOWN = QStringLiteral(".1.3.6.1.2.1.33.1.8.2.0 integer ");
const QString STARTUP = QStringLiteral(".1.3.6.1.2.1.33.1.8.3.0 integer ");

} // namespace

// Commands of set_buf become SETs recorded by a pass script of snmpd.
class TestSnmpSet : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandsBecomeSets_data();
    void commandsBecomeSets();
    void deadAgentDelaysNobody();
    void remoteTabSaysWhatWasSent_data();
    void remoteTabSaysWhatWasSent();
    void remoteTabSaysTheOutcome_data();
    void remoteTabSaysTheOutcome();

private:
    void startAgent();
    void startThread(int version, const QString &community, int timeoutSeconds);
    void addDevice(const QString &ip, bool lost);
    void queueCommand(const QString &ip, int code, int value);
    QStringList recorded();
    _UPS device(const QString &ip);

    // Created by startSnmpStation in init and deleted in cleanup; the agent's files and sets.log
    // live inside it.
    QTemporaryDir *m_dir = nullptr;
    // Null until startThread; deadAgentDelaysNobody stops and deletes it itself and leaves it
    // null, so shutDownSnmp in cleanup can receive null.
    snmp_thread *m_thread = nullptr;
    NetSnmpAgent *m_agent = nullptr;
    // Path of the file the pass script appends SETs to; recorded reads it back.
    QString m_log;
};

void TestSnmpSet::init()
{
    m_dir = startSnmpStation();
    // A null directory fails the test here, before any helper dereferences it.
    QVERIFY(m_dir);
    addShaAesUser(USER, AUTH_PASS, PRIV_PASS);
    m_log = m_dir->path() + QStringLiteral("/sets.log");
}

void TestSnmpSet::cleanup()
{
    shutDownSnmp(m_thread);
    delete m_agent;
    m_agent = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

void TestSnmpSet::startAgent()
{
    // Both pass lines below hand their subtree to this same recorder, with the log path as its
    // argument, so SETs to either subtree land in one file in arrival order.
    const QString script
        = QStringLiteral("/usr/bin/python3 " QV_TEST_SOURCE_DIR "/peers/snmp_set_recorder.py ") + m_log;
    m_agent = new NetSnmpAgent;
    // snmpd accepts SETs from COMMUNITY and from the v3 user at authPriv; READ_ONLY and any other
    // community get no write access.
    QVERIFY(m_agent->start(
        m_dir->path(),
        { QStringLiteral("rwcommunity %1 127.0.0.0/8").arg(COMMUNITY),
          QStringLiteral("rocommunity %1 127.0.0.0/8").arg(READ_ONLY),
          QStringLiteral("createUser %1 SHA \"%2\" AES \"%3\"").arg(USER, AUTH_PASS, PRIV_PASS),
          QStringLiteral("rwuser %1 authpriv").arg(USER),
          QStringLiteral("override .1.3.6.1.2.1.33.1.6.1.0 integer 0"),
          QStringLiteral("pass .1.3.6.1.2.1.33.1.7 ") + script,
          QStringLiteral("pass .1.3.6.1.2.1.33.1.8 ") + script }));
}

// With retries 1, a SET that gets no answer is sent twice, so it fails after about 2 x
// timeoutSeconds.
void TestSnmpSet::startThread(int version, const QString &community, int timeoutSeconds)
{
    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 0;
        Globa.msgVersion = version;
        Globa.snmp_community = community;
        Globa.securityName = USER;
        Globa.securityLevel = 2;
        Globa.retries = 1;
        Globa.timeout = timeoutSeconds;
        Globa.snmp_port_poll = m_agent->port;
        // The trap listener gets a free port of its own so it cannot collide with another socket.
        Globa.snmp_port_trace = PeerProcess::freeUdpPort();
        Globa.snmp_param_changed = 1;
    }
    m_thread = new snmp_thread;
    m_thread->start();
}

// lost sets comm_lost; values[9] and ident[0] get markers that the tests later expect to find
// unchanged.
void TestSnmpSet::addDevice(const QString &ip, bool lost)
{
    _UPS ups;
    ups.ip = ip;
    ups.comm_lost = lost ? 1 : 0;
    ups.values[9] = 230;
    ups.ident[0] = QStringLiteral("maker");
    QWriteLocker locker(&data_lock);
    ups_list.append(ups);
}

void TestSnmpSet::queueCommand(const QString &ip, int code, int value)
{
    // This is the same entry point that remoteTabSaysWhatWasSent calls directly for its trailing
    // cancel command.
    write_set_buf(ip, code, value);
}

QStringList TestSnmpSet::recorded()
{
    QFile file(m_log);
    // A log that was never created, as when every SET was refused, reads as an empty list;
    // SkipEmptyParts drops the empty piece after the last newline.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

_UPS TestSnmpSet::device(const QString &ip)
{
    // Returns a copy taken under the read lock, or a default _UPS when no record has that address.
    QReadLocker locker(&data_lock);
    for (const _UPS &u : std::as_const(ups_list))
        if (u.ip == ip)
            return u;
    return _UPS();
}

void TestSnmpSet::commandsBecomeSets_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("community");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("v2c") << 2 << COMMUNITY << true;
    QTest::newRow("v1") << 1 << COMMUNITY << true;
    QTest::newRow("v3 authPriv") << 3 << QString() << true;
    // snmpd does not know this community, so nothing may be recorded.
    QTest::newRow("v2c other community") << 2 << QStringLiteral("public") << false;
}

void TestSnmpSet::commandsBecomeSets()
{
    QFETCH(int, version);
    QFETCH(QString, community);
    QFETCH(bool, accepted);
    startAgent();
    addDevice(m_agent->ip, false);
    // Refused SETs time out quickly; accepted ones get a wide margin.
    startThread(version, community, accepted ? 10 : 1);

    // 0xFFFF stands for "no value". The eleven commands below must yield exactly the six lines of
    // expected, so the others send nothing the recorder sees.
    const int none = 0xFFFF;
    const int commands[][2] = { { 1, none }, { 3, none }, { 2, none }, { 6, 10 }, { 4, none }, { 0, none },
                                { 5, none }, { 9, none }, { 7, 30 },   { 8, 10 }, { 65535, 5 } };
    for (const auto &c : commands)
        queueCommand(m_agent->ip, c[0], c[1]);

    // First wait until the thread has drained set_buf, then until no SET is still awaiting its
    // answer; only then is the log complete.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            QReadLocker locker(&set_lock);
            return set_buf.isEmpty();
        }(),
        30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_thread->sets_in_flight(), 0, 60000);

    const QStringList expected = { TEST_ID + QStringLiteral("4"),   TEST_ID + QStringLiteral("5"),
                                   TEST_ID + QStringLiteral("2"),   SHUTDOWN + QStringLiteral("-1"),
                                   SHUTDOWN + QStringLiteral("30"), STARTUP + QStringLiteral("600") };
    // For the refused row the log must be empty: not a single SET may get past the community
    // check.
    QCOMPARE(recorded(), accepted ? expected : QStringList());

    // The answers, or their absence, leave the record alone.
    const _UPS u = device(m_agent->ip);
    QCOMPARE(int(u.comm_lost), 0);
    QCOMPARE(u.values[9], 230);
    QCOMPARE(u.ident[0], QStringLiteral("maker"));
}

void TestSnmpSet::deadAgentDelaysNobody()
{
    startAgent();
    // Any loopback address other than the agent's has no snmpd behind it, so SETs sent there get
    // no answer.
    QString dead;
    do
        dead = randomLoopbackAddress();
    while (dead == m_agent->ip);
    addDevice(dead, false);
    // The live device starts lost, so the poll clearing comm_lost shows that it was served.
    addDevice(m_agent->ip, true);
    // One SET to the dead agent takes (1 + 1) x 30 s to time out.
    startThread(2, COMMUNITY, 30);

    // The scheduled self-test: command 1 for every device, then a poll.
    for (int i = 0; i < 5; ++i)
        queueCommand(dead, 1, 0xFFFF);
    queueCommand(m_agent->ip, 1, 0xFFFF);
    // A poll request for the live device, queued after all six commands.
    _SNMP_BUF probe;
    probe.ip = m_agent->ip;
    probe.kind = 0;
    {
        QWriteLocker locker(&snmp_queue_lock);
        snmp_queue.enqueue(probe);
    }

    QTRY_COMPARE_WITH_TIMEOUT(int(device(m_agent->ip).comm_lost), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), QStringList { TEST_ID + QStringLiteral("4") }, 30000);
    // The live agent was polled and commanded while the dead one's SETs wait.
    QCOMPARE(m_thread->sets_in_flight(), 5);
    const _UPS u = device(dead);
    // Unanswered SETs neither mark the dead device lost nor touch its values.
    QCOMPARE(int(u.comm_lost), 0);
    QCOMPARE(u.values[9], 230);

    // Stopping does not wait for the outstanding SETs: well inside one
    // time-out window of the first of them.
    m_thread->stop();
    QVERIFY(m_thread->wait(60000));
    delete m_thread;
    m_thread = nullptr;
}

void TestSnmpSet::remoteTabSaysWhatWasSent_data()
{
    // radio names the button to check; minutes, when not empty, goes into DevTest_1_Time; %1 in
    // status is filled with the agent's address.
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("sets");
    QTest::newRow("self-test queued")
        << "DevTest_0" << QString()
        << "\"UPS Self-test for 10 seconds\" queued for the device %1 (agent): waiting for its answer"
        << QStringList { TEST_ID + QStringLiteral("4") };
    // Both discharge durations give the same "not available" text, and no SET may reach the agent.
    QTest::newRow("discharge test 10 minutes not available")
        << "DevTest_1"
        << "10"
        << "\"UPS Discharge test 10 minutes\" is not available over SNMP: nothing was sent to the device %1 "
           "(agent)"
        << QStringList();
    QTest::newRow("discharge test 1 minute not available")
        << "DevTest_1"
        << "1"
        << "\"UPS Discharge test 1 minute\" is not available over SNMP: nothing was sent to the device %1 "
           "(agent)"
        << QStringList();
    QTest::newRow("discharge test to low voltage sent")
        << "DevTest_2" << QString()
        << "\"UPS Discharge test to low voltage\" queued for the device %1 (agent): waiting for its answer"
        << QStringList { TEST_ID + QStringLiteral("5") };
}

// The remote-control tab says what reached the agent: command 6 has no
// object over SNMP and is not reported as sent.
void TestSnmpSet::remoteTabSaysWhatWasSent()
{
    QFETCH(QString, radio);
    QFETCH(QString, minutes);
    QFETCH(QString, status);
    QFETCH(QStringList, sets);
    startAgent();
    addDevice(m_agent->ip, false);
    startThread(2, COMMUNITY, 10);
    Globa.auto_level = 3;

    SetInfoForm form;
    // setDevice binds the form to the agent's address and to the label "agent" that appears in
    // every message.
    form.setDevice(m_agent->ip, QStringLiteral("agent"));
    QSignalSpy said(&form, &SetInfoForm::commandSent);
    form.findChild<QRadioButton *>(radio)->setChecked(true);
    if (!minutes.isEmpty())
        form.findChild<QLineEdit *>(QStringLiteral("DevTest_1_Time"))->setText(minutes);
    form.findChild<QPushButton *>(QStringLiteral("DevTest_OK"))->click();
    // The first commandSent comes from the click itself, before any answer arrives; later
    // emissions carry the outcome.
    QCOMPARE(said.count(), 1);
    QCOMPARE(said.at(0).at(0).toString(), status.arg(m_agent->ip));

    // A command queued behind it shows that everything before it went out.
    write_set_buf(m_agent->ip, CMD_CANCEL_TEST, CMD_NO_VALUE);
    // The cancel is queued after the form's command. Once the log holds sets.size() + 1 lines (2
    // for the self-test row, 1 for a row that sent nothing), everything before it has been
    // handled.
    QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), int(sets.size()) + 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_thread->sets_in_flight(), 0, 30000);
    // The cancel's line comes last, after whatever the form sent.
    QCOMPARE(recorded(), sets + QStringList { TEST_ID + QStringLiteral("2") });
}

void TestSnmpSet::remoteTabSaysTheOutcome_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("community");
    // agentUp false stops snmpd right after it starts, so the SET goes to an address where nothing
    // answers.
    QTest::addColumn<bool>("agentUp");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("stderrLine");
    QTest::newRow("v2c write community: done")
        << 2 << COMMUNITY << true << "\"UPS Self-test for 10 seconds\" done by the device %1 (agent)"
        << "command 1 for %1: done";
    QTest::newRow("v3 user: done") << 3 << COMMUNITY << true
                                   << "\"UPS Self-test for 10 seconds\" done by the device %1 (agent)"
                                   << "command 1 for %1: done";
    QTest::newRow("v2c read-only community: refused")
        << 2 << READ_ONLY << true
        << "\"UPS Self-test for 10 seconds\" refused by the device %1 (agent): noAccess, index 1"
        << "command 1 for %1: refused (noAccess, index 1)";
    QTest::newRow("agent gone: no answer")
        << 2 << COMMUNITY << false << "\"UPS Self-test for 10 seconds\": no answer from the device %1 (agent)"
        << "command 1 for %1: no answer";
}

// The tab, the status bar (the signal) and stderr say what the agent did
// with the SET: done, refused with its error, or no answer.
void TestSnmpSet::remoteTabSaysTheOutcome()
{
    QFETCH(int, version);
    QFETCH(QString, community);
    QFETCH(bool, agentUp);
    QFETCH(QString, outcome);
    QFETCH(QString, stderrLine);
    startAgent();
    if (!agentUp)
        m_agent->peer.stop();
    addDevice(m_agent->ip, false);
    // A one-second time-out lets the no-answer row end quickly: with one retry the SET fails after
    // about two seconds.
    startThread(version, community, 1);
    Globa.auto_level = 3;

    // Capture starts before the form exists, so the outcome line written later on stderr is
    // caught.
    StderrCapture err;
    SetInfoForm form;
    form.setDevice(m_agent->ip, QStringLiteral("agent"));
    QSignalSpy said(&form, &SetInfoForm::commandSent);
    form.findChild<QRadioButton *>(QStringLiteral("DevTest_0"))->setChecked(true);
    form.findChild<QPushButton *>(QStringLiteral("DevTest_OK"))->click();
    // Two emissions are expected: the first when the command is queued, the second with the
    // outcome.
    QTRY_COMPARE_WITH_TIMEOUT(said.count(), 2, 30000);
    QCOMPARE(said.at(1).at(0).toString(), outcome.arg(m_agent->ip));
    // The tab's commandStatus label must show the same text as the last signal.
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("commandStatus"))->text(), outcome.arg(m_agent->ip));
    QVERIFY2(err.linesSoFar().contains(stderrLine.arg(m_agent->ip)), qPrintable(err.linesSoFar().join('\n')));
    // Reached the agent only when it says done.
    QCOMPARE(recorded().size(), outcome.contains(QLatin1String(" done ")) ? 1 : 0);
}

// QTEST_MAIN is used because the tests build SetInfoForm widgets.
QTEST_MAIN(TestSnmpSet)
#include "tst_snmp_set.moc"
