// The simulated fleet checked against real peers: Net-SNMP's command-line
// tools against the simulator and against snmpd serving the same objects,
// snmptrapd for its traps, and a pymodbus client for its registers.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "peerprocess.h"

namespace {

// Path to the simulator binary, taken relative to the test binary's directory; initTestCase fails
// at once if it is not there.
const QString kFleet = QStringLiteral(QV_TEST_BINARY_DIR "/../bench/upsfleet");
// The OID prefix has no leading dot, but output of the tools run with -On has one, so the expected
// lines below put a '.' in front of it.
const QString kUps = QStringLiteral("1.3.6.1.2.1.33");

// It is set in initTestCase before any tool runs, so every later call of run keeps the tools'
// persistent files inside the test's temporary directory.
QString g_toolState; // state directory of the command-line tools

QProcessEnvironment toolEnvironment()
{
    // MIBS is set empty and MIBDIRS points nowhere, so the tools load no MIB modules. Every OID is
    // then printed in numeric form and the output compared below does not depend on the MIBs
    // installed on the machine.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SNMP_PERSISTENT_DIR", g_toolState);
    env.insert("MIBS", "");
    env.insert("MIBDIRS", "/nonexistent");
    return env;
}

// Runs a command-line tool and returns its standard output (stderr appended).
QString run(const QString &program, const QStringList &args, int timeoutMs = 30000)
{
    // If the tool does not finish in time, it is killed and an empty string is returned. Every
    // comparison against it then fails instead of the test hanging.
    QProcess p;
    p.setProcessEnvironment(toolEnvironment());
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return QString();
    }
    // Net-SNMP tools announce the directories they create in their state directory.
    QStringList out;
    // stderr is appended after stdout, so error texts such as timeouts or refused sets take part
    // in the comparisons between the simulator and snmpd.
    for (const QString &l :
         QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).split('\n'))
        if (!l.startsWith("Created directory:"))
            out << l;
    // Trimming drops the trailing newline and any blank lines left at the ends after filtering.
    return out.join('\n').trimmed();
}

QStringList splitLines(const QString &text)
{
    // Empty lines are skipped, so a trailing newline adds no entry and the line counts below match
    // the number of OIDs.
    return text.split('\n', Qt::SkipEmptyParts);
}

// The varbind lines of a walk: where an agent's whole MIB view ends is not
// part of the UPS-MIB and differs between agents.
QStringList walkLines(const QString &text)
{
    // With -On every varbind line starts with '.', so banners, errors and the end-of-view line are
    // all left out.
    QStringList out;
    for (const QString &l : splitLines(text))
        if (l.startsWith('.') && !l.contains("No more variables left"))
            out << l;
    return out;
}

// A base address of our own in 127/8 so that parallel tests never meet.
QString randomBase()
{
    auto *r = QRandomGenerator::global();
    // bounded(100) gives 0..99 and bounded(250) gives 0..249, so the base is 127.100-199.1-250.1
    // and the last octet always starts at 1.
    return QString("127.%1.%2.1").arg(100 + r->bounded(100)).arg(1 + r->bounded(250));
}

QString unitAddress(const QString &base, int unit)
{
    QStringList parts = base.split('.');
    parts[3] = QString::number(parts[3].toInt() + unit - 1);
    return parts.join('.');
}

QStringList versionArgs(const QString &version)
{
    // The user, protocols and passphrases match the fleet's --v3 options and the createUser line
    // given to snmpd, so v3 requests work against both agents.
    if (version == "3")
        return { "-v3", "-l",         "authPriv", "-u",  "fleetuser", "-a",        "SHA",
                 "-A",  "fleetauth1", "-x",       "AES", "-X",        "fleetpriv1" };
    // For example, "2c" becomes -v2c with the community that both the fleet and snmpd are
    // configured with.
    return { "-v" + version, "-c", "fleetcomm" };
}

// snmpd `override` lines for the output of `snmpwalk -On`.
QStringList overrides(const QStringList &walk, const QStringList &writable)
{
    // The pattern captures the OID, an optional type word before ": ", and the rest of the line.
    // An empty string is printed with no type, as `.oid = ""`, which is why the type group is
    // optional.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(R"((\S+) = (?:(\w+): )?(.*))"));
    QStringList out;
    for (const QString &line : walk) {
        auto m = re.match(line);
        if (!m.hasMatch())
            continue;
        const QString oid = m.captured(1);
        const QString type = m.captured(2);
        QString value = m.captured(3);
        QString kind;
        if (type == "INTEGER")
            kind = "integer";
        else if (type == "Gauge32")
            kind = "uinteger";
        else if (type == "Counter32")
            kind = "counter";
        else if (type == "OID")
            kind = "object_id";
        else if (type == "Timeticks") {
            kind = "timeticks";
            // For example, "(12345) 0:02:03.45" is cut at the first ')' to "(12345", and mid(1)
            // leaves the raw tick count "12345" that snmpd expects.
            value = value.section(')', 0, 0).mid(1);
        } else if (type == "STRING" || (type.isEmpty() && value == "\"\""))
            kind = "octet_str";
        else
            continue;
        // The writable list holds OIDs without the leading dot, so the dot is stripped before the
        // lookup. Only listed objects get -rw; all others are served read-only.
        const QString rw = writable.contains(oid.mid(1)) ? "-rw " : "";
        // For example, "override -rw .1.3.6.1.2.1.33.1.8.5.0 integer 2"; lines of any type not
        // handled above are skipped and get no override.
        out << QString("override %1%2 %3 %4").arg(rw, oid, kind, value);
    }
    return out;
}

// Starts snmpd with only our configuration; returns when it answers.
bool startSnmpd(PeerProcess &peer, const QString &dir, const QStringList &config, quint16 &port)
{
    QFile f(dir + "/fleet_agent.conf");
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The joined configuration gets a final newline, so the last directive is a complete line.
    f.write(config.join('\n').toUtf8() + "\n");
    f.close();
    port = PeerProcess::freeUdpPort();
    // These variables are set in this process so that the started snmpd inherits them.
    // SNMP_PERSISTENT_DIR is unset again right after the start, and run sets its own value per
    // tool anyway.
    qputenv("SNMP_PERSISTENT_DIR", dir.toUtf8());
    qputenv("MIBS", "");
    // -f keeps snmpd in the foreground, -Lo logs to stdout, -C ignores the default configuration
    // files, -I -smux leaves out the SMUX module, and it listens only on the chosen loopback port.
    const bool started = peer.start("/usr/sbin/snmpd",
                                    { "-f", "-Lo", "-C", "-c", f.fileName(), "-I", "-smux", "-p",
                                      dir + "/snmpd.pid", QString("udp:127.0.0.1:%1").arg(port) });
    qunsetenv("SNMP_PERSISTENT_DIR");
    if (!started)
        return false;
    // Readiness is taken as a sysDescr GET answered with a STRING. Each try has a 1 s timeout, no
    // retries and a 100 ms pause, so the wait ends after roughly 110 s at most.
    for (int i = 0; i < 100; ++i) {
        QString r = run("snmpget",
                        { "-v2c", "-c", "fleetcomm", "-t", "1", "-r", "0", "-On",
                          QString("127.0.0.1:%1").arg(port), "1.3.6.1.2.1.1.1.0" });
        if (r.contains("STRING"))
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

// One simulator process serves every test function: it is started once in initTestCase and stopped
// in cleanupTestCase, so state changed by control lines or sets carries over between rows and
// functions.
class TestUpsFleet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void snmpMatchesSnmpd_data();
    void snmpMatchesSnmpd();
    void setsMatchSnmpd_data();
    void setsMatchSnmpd();
    void modbusMatchesSnmp_data();
    void modbusMatchesSnmp();
    void trapsReachSnmptrapd_data();
    void trapsReachSnmptrapd();
    void unitGoesSilentRefusesAndReturns_data();
    void unitGoesSilentRefusesAndReturns();

private:
    // Writes one line to the simulator's stdin, which --control makes it read.
    bool control(const QByteArray &line);
    // Runs snmpget on the given unit's own address at the fleet's shared SNMP port. timeout is in
    // seconds, and retries are off.
    QString get(int unit, const QStringList &oids, const QString &version = "2c", int timeout = 3);

    QTemporaryDir m_dir;
    QProcess m_fleet;
    QString m_base;
    quint16 m_snmpPort = 0;
    quint16 m_modbusPort = 0;
    quint16 m_trapPort = 0;
};

// Four units: 1 single-phase ".0" rows; 2 three-phase with an alarm; 3 single
// phase; 4 three-phase with an alarm and bare rows.
void TestUpsFleet::initTestCase()
{
    QVERIFY(QFile::exists(kFleet));
    QVERIFY(m_dir.isValid());
    g_toolState = m_dir.path();
    m_base = randomBase();
    m_snmpPort = PeerProcess::freeUdpPort();
    m_modbusPort = PeerProcess::freeTcpPort();
    m_trapPort = PeerProcess::freeUdpPort();
    // Channels are merged, so the ready line is found whichever stream the simulator prints it on.
    m_fleet.setProcessChannelMode(QProcess::MergedChannels);
    m_fleet.start(kFleet,
                  { "--units",
                    "4",
                    "--base",
                    m_base,
                    "--snmp-port",
                    QString::number(m_snmpPort),
                    "--modbus-port",
                    QString::number(m_modbusPort),
                    "--community",
                    "fleetcomm",
                    "--three-phase-every",
                    "2",
                    "--alarm-every",
                    "2",
                    "--bare-every",
                    "4",
                    "--steady",
                    "--v3-user",
                    "fleetuser",
                    "--v3-auth-pass",
                    "fleetauth1",
                    "--v3-priv-pass",
                    "fleetpriv1",
                    "--trap-port",
                    QString::number(m_trapPort),
                    "--control",
                    "--duration",
                    "900" });
    QVERIFY(m_fleet.waitForStarted(10000));
    QByteArray out;
    // The loop reads for at most 200 times 100 ms, about 20 s, and stops as soon as "upsfleet
    // ready" has appeared anywhere in what has been read so far.
    for (int i = 0; i < 200 && !out.contains("upsfleet ready"); ++i) {
        m_fleet.waitForReadyRead(100);
        out += m_fleet.readAll();
    }
    QVERIFY2(out.contains("upsfleet ready"), out.constData());
}

void TestUpsFleet::cleanupTestCase()
{
    // The simulator gets a terminate first. If it has not exited after 5 s it is killed, so the
    // test run never waits on a stuck simulator.
    if (m_fleet.state() != QProcess::NotRunning) {
        m_fleet.terminate();
        if (!m_fleet.waitForFinished(5000)) {
            m_fleet.kill();
            m_fleet.waitForFinished(3000);
        }
    }
}

bool TestUpsFleet::control(const QByteArray &line)
{
    // This is true only if the whole line plus its newline was accepted and written within 3 s. It
    // does not wait for the simulator to act on the line.
    return m_fleet.write(line + "\n") == line.size() + 1 && m_fleet.waitForBytesWritten(3000);
}

QString TestUpsFleet::get(int unit, const QStringList &oids, const QString &version, int timeout)
{
    QStringList args = versionArgs(version);
    // With -r 0, a unit that does not answer fails after one timeout.
    // unitGoesSilentRefusesAndReturns relies on this to poll quickly with a 1 s timeout.
    args << "-t" << QString::number(timeout) << "-r"
         << "0"
         << "-On" << QString("%1:%2").arg(unitAddress(m_base, unit)).arg(m_snmpPort);
    args << oids;
    return run("snmpget", args);
}

void TestUpsFleet::snmpMatchesSnmpd_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("alarms");
    QTest::addColumn<bool>("bare");
    // These rows follow initTestCase: three-phase every 2 and alarm every 2 select units 2 and 4,
    // and bare every 4 selects unit 4 only.
    QTest::newRow("single-phase v2c") << 1 << "2c" << 1 << 0 << false;
    QTest::newRow("three-phase alarm v1") << 2 << "1" << 3 << 1 << false;
    QTest::newRow("single-phase v3") << 3 << "3" << 1 << 0 << false;
    QTest::newRow("three-phase alarm bare rows v2c") << 4 << "2c" << 3 << 1 << true;
}

void TestUpsFleet::snmpMatchesSnmpd()
{
    QFETCH(int, unit);
    QFETCH(QString, version);
    QFETCH(int, lines);
    QFETCH(int, alarms);
    QFETCH(bool, bare);

    QStringList walkArgs = versionArgs(version);
    walkArgs << "-On" << QString("%1:%2").arg(unitAddress(m_base, unit)).arg(m_snmpPort) << kUps;
    const QStringList simWalk = walkLines(run("snmpwalk", walkArgs));
    // More than 50 varbinds shows that a real walk came back, not an error or a timeout line.
    QVERIFY2(simWalk.size() > 50, qPrintable(simWalk.join('\n')));

    // What the walk says, independent of any other agent.
    const QString suffix = bare ? "" : ".0";
    QVERIFY(simWalk.contains(QString(".%1.1.3.2.0 = INTEGER: %2").arg(kUps).arg(lines)));
    QVERIFY(simWalk.contains(QString(".%1.1.6.1.0 = Gauge32: %2").arg(kUps).arg(alarms)));
    // The name is zero-padded to four digits; for example, unit 3 gives "UPS-0003".
    QVERIFY(
        simWalk.contains(QString(".%1.1.1.5.0 = STRING: \"UPS-%2\"").arg(kUps).arg(unit, 4, 10, QChar('0'))));
    QVERIFY(simWalk.filter(QRegularExpression(QString(R"(^\.%1\.1\.3\.1\.0 = Counter32: )").arg(kUps))).size()
            == 1);
    for (int line = 1; line <= 3; ++line) {
        const QString row = QString(".%1.1.4.4.1.2.%2%3 = INTEGER: ").arg(kUps).arg(line).arg(suffix);
        QCOMPARE(simWalk.filter(row).size(), line <= lines ? 1 : 0);
    }
    if (alarms)
        QCOMPARE(simWalk.filter(QString(".%1.1.6.2.1.2.1%2 = OID: .%1.1.6.3.").arg(kUps, suffix)).size(), 1);

    // snmpd serving the same objects gives the same walk and the same GETs.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // These three lines let snmpd answer v1, v2c and v3 with the same credentials that versionArgs
    // sends to the simulator.
    QStringList config
        = { "rwcommunity fleetcomm 127.0.0.1", "createUser fleetuser SHA fleetauth1 AES fleetpriv1",
            "rwuser fleetuser authpriv" };
    config << overrides(simWalk, {});
    PeerProcess snmpd;
    quint16 port = 0;
    QVERIFY2(startSnmpd(snmpd, dir.path(), config, port), snmpd.output().constData());
    QStringList refArgs = versionArgs(version);
    refArgs << "-On" << QString("127.0.0.1:%1").arg(port) << kUps;
    const QStringList refWalk = walkLines(run("snmpwalk", refArgs));
    // The missing and extra lists print a readable difference first. The exact comparison after
    // them also checks the order of the lines.
    QStringList missing, extra;
    for (const QString &l : simWalk)
        if (!refWalk.contains(l))
            missing << l;
    for (const QString &l : refWalk)
        if (!simWalk.contains(l))
            extra << l;
    QVERIFY2(missing.isEmpty() && extra.isEmpty(),
             qPrintable("only simulator:\n" + missing.join('\n') + "\nonly snmpd:\n" + extra.join('\n')));
    QCOMPARE(simWalk, refWalk);

    // Scalars of the UPS groups plus columns 2 to 5 of each input-line row; the row index gets the
    // same ".0" suffix rule as the walk.
    QStringList group;
    for (const char *tail :
         { "1.1.0", "1.2.0", "1.3.0", "1.4.0", "1.5.0", "1.6.0", "2.1.0", "2.2.0", "2.3.0", "2.4.0", "2.5.0",
           "2.6.0", "2.7.0", "3.1.0", "3.2.0", "4.1.0", "4.2.0", "4.3.0", "5.1.0", "5.2.0", "6.1.0", "9.1.0",
           "9.2.0", "9.3.0", "9.4.0", "9.5.0", "9.6.0", "9.7.0", "9.8.0", "9.9.0", "9.10.0" })
        group << kUps + ".1." + tail;
    for (int line = 1; line <= lines; ++line)
        for (int col = 2; col <= 5; ++col)
            group << QString("%1.1.3.3.1.%2.%3%4").arg(kUps).arg(col).arg(line).arg(suffix);
    const QString simGet = get(unit, group, version);
    QStringList refGetArgs = versionArgs(version);
    refGetArgs << "-On" << QString("127.0.0.1:%1").arg(port) << group;
    // The text of both GETs is compared verbatim, including any error or noSuchObject lines.
    QCOMPARE(simGet, run("snmpget", refGetArgs));
    // One output line per requested OID, so no object was dropped or merged.
    QCOMPARE(splitLines(simGet).size(), group.size());
}

void TestUpsFleet::setsMatchSnmpd_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("set");
    // The rows cover a successful set in v1 and v2c, refusal of a read-only object in both
    // versions, and a value of the wrong type.
    QTest::newRow("writable v2c") << "2c" << QStringList { kUps + ".1.8.5.0", "i", "2" };
    QTest::newRow("writable v1") << "1" << QStringList { kUps + ".1.9.9.0", "i", "180" };
    QTest::newRow("read-only v2c") << "2c" << QStringList { kUps + ".1.9.5.0", "i", "3" };
    QTest::newRow("read-only v1") << "1" << QStringList { kUps + ".1.9.5.0", "i", "3" };
    QTest::newRow("wrong type v2c") << "2c" << QStringList { kUps + ".1.8.5.0", "s", "x" };
}

void TestUpsFleet::setsMatchSnmpd()
{
    QFETCH(QString, version);
    QFETCH(QStringList, set);
    // Sets change unit 3 in the shared simulator. Each row walks the unit again before starting a
    // fresh snmpd, so both agents start from the same values.
    const int unit = 3;
    const QStringList writable = { kUps + ".1.8.5.0", kUps + ".1.9.9.0" };
    QStringList objects;
    for (const char *group : { ".1.8", ".1.9" }) {
        QStringList walkArgs = versionArgs("2c");
        walkArgs << "-On" << QString("%1:%2").arg(unitAddress(m_base, unit)).arg(m_snmpPort) << kUps + group;
        objects << walkLines(run("snmpwalk", walkArgs));
    }
    // The walks of the two groups together must return exactly 15 objects.
    QCOMPARE(objects.size(), 15);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList config = { "rwcommunity fleetcomm 127.0.0.1" };
    config << overrides(objects, writable);
    PeerProcess snmpd;
    quint16 port = 0;
    QVERIFY2(startSnmpd(snmpd, dir.path(), config, port), snmpd.output().constData());

    QStringList simArgs = versionArgs(version);
    simArgs << "-On" << QString("%1:%2").arg(unitAddress(m_base, unit)).arg(m_snmpPort) << set;
    QStringList refArgs = versionArgs(version);
    refArgs << "-On" << QString("127.0.0.1:%1").arg(port) << set;
    const QString sim = run("snmpset", simArgs);
    QVERIFY(!sim.isEmpty());
    // Results of a set (success or error text) must be identical, and the read-back below shows
    // that both agents hold the same value afterwards.
    QCOMPARE(sim, run("snmpset", refArgs));
    QCOMPARE(get(unit, { set[0] }, version),
             run("snmpget",
                 QStringList(versionArgs(version)) << "-On" << QString("127.0.0.1:%1").arg(port) << set[0]));
}

void TestUpsFleet::modbusMatchesSnmp_data()
{
    QTest::addColumn<int>("unit");
    QTest::newRow("single-phase") << 1;
    QTest::newRow("three-phase with alarm") << 2;
    QTest::newRow("three-phase bare rows") << 4;
}

void TestUpsFleet::modbusMatchesSnmp()
{
    QFETCH(int, unit);
    const QString script = QStringLiteral(QV_TEST_SOURCE_DIR "/peers/fleet_modbus_read.py");
    const QString out
        = run("/usr/bin/python3", { script, unitAddress(m_base, unit), QString::number(m_modbusPort) });
    // Only the last output line is parsed as JSON; earlier lines from the script are ignored.
    const QJsonObject json = QJsonDocument::fromJson(splitLines(out).last().toUtf8()).object();
    QVERIFY2(json.contains("readings"), qPrintable(out));
    const QJsonArray regs = json["readings"].toArray();
    QCOMPARE(regs.size(), 73);

    // The same unit over SNMP; pairs and signed values as the register map has them.
    const bool bare = unit == 4;
    const QString sfx = bare ? "" : ".0";
    // Even units are three-phase (three lines), and odd units have a single line.
    const int lineCount = unit % 2 == 0 ? 3 : 1;
    // slot is the register index. pairLow marks a 32-bit value whose low half is at slot and whose
    // high half is at slot - 1.
    struct Slot
    {
        int slot;
        QString oid;
        bool pairLow;
    };
    QList<Slot> checks = {
        { 0, ".1.2.1.0", false },  { 3, ".1.2.4.0", false },  { 4, ".1.2.5.0", false },
        { 6, ".1.2.7.0", false },  { 8, ".1.3.2.0", false },  { 24, ".1.4.1.0", false },
        { 25, ".1.4.2.0", false }, { 26, ".1.4.3.0", false }, { 43, ".1.5.2.0", false },
        { 56, ".1.9.1.0", false }, { 61, ".1.9.6.0", true },  { 63, ".1.9.5.0", true },
        { 64, ".1.9.7.0", false },
    };
    for (int line = 0; line < lineCount; ++line) {
        checks << Slot { 9 + line, QString(".1.3.3.1.3.%1%2").arg(line + 1).arg(sfx), false };
        checks << Slot { 27 + line, QString(".1.4.4.1.2.%1%2").arg(line + 1).arg(sfx), false };
        // Each line's value takes two registers, so the low halves are at 34, 36 and 38 and the
        // high halves at 33, 35 and 37.
        checks << Slot { 34 + 2 * line, QString(".1.4.4.1.4.%1%2").arg(line + 1).arg(sfx), true };
        checks << Slot { 39 + line, QString(".1.4.4.1.5.%1%2").arg(line + 1).arg(sfx), false };
    }
    QStringList oids;
    for (const Slot &s : checks)
        oids << kUps + s.oid;
    const QStringList values = splitLines(get(unit, oids));
    QCOMPARE(values.size(), checks.size());
    for (int i = 0; i < checks.size(); ++i) {
        // The number after ": " is parsed. For example, 70000 must give 70000 & 0xFFFF = 4464 in
        // the low register and 70000 >> 16 = 1 in the high one.
        const qint64 snmp = values[i].section(": ", 1).toLongLong();
        QCOMPARE(regs[checks[i].slot].toInt(), static_cast<int>(snmp & 0xFFFF));
        if (checks[i].pairLow)
            QCOMPARE(regs[checks[i].slot - 1].toInt(), static_cast<int>(snmp >> 16));
    }
    // Buzzer: enabled (2) over SNMP is 1 in the register.
    QCOMPARE(regs[65].toInt(), get(unit, { kUps + ".1.9.8.0" }).endsWith("INTEGER: 2") ? 1 : 0);

    const QByteArray identity = QByteArray::fromHex(json["identity"].toString().toLatin1());
    // The identity block is 384 bytes; the fields read below are fixed-width text at fixed
    // offsets.
    QCOMPARE(identity.size(), 384);
    auto field = [&identity](int offset, int size) {
        QByteArray b = identity.mid(offset, size);
        // A field ends at its first NUL, or fills its whole width when it has none.
        return QString::fromLatin1(b.left(b.indexOf('\0') < 0 ? size : b.indexOf('\0')));
    };
    auto snmpText = [this, unit](const QString &oid) {
        // Strips the "STRING: " prefix and the quotes, leaving the bare text to compare with the
        // register text.
        return get(unit, { kUps + oid }).section("STRING: ", 1).remove('"');
    };
    QCOMPARE(field(0, 32), snmpText(".1.1.1.0"));
    QCOMPARE(field(32, 64), snmpText(".1.1.2.0"));
    QCOMPARE(field(224, 64), snmpText(".1.1.4.0"));
    QCOMPARE(field(288, 64), snmpText(".1.1.5.0"));

    // Discrete inputs: the alarm of the alarm units and nothing else.
    const QJsonArray bits = json["bits"].toArray();
    QCOMPARE(bits.size(), 48);
    int set = 0;
    for (const auto &b : bits)
        set += b.toInt();
    // Exactly one discrete input is set on an alarm unit (even units), and none on the others.
    QCOMPARE(set, unit % 2 == 0 ? 1 : 0);
    if (unit % 2 == 0) {
        const QString descr = get(unit, { QString("%1.1.6.2.1.2.1%2").arg(kUps, sfx) });
        const int alarm = descr.section('.', -1).toInt();
        // The alarm number comes from the last arc of the descriptor OID. 20 maps to bit 0, 1..19
        // keep their number, and higher numbers move down by one; for example, alarm 21 gives bit
        // 20.
        const int bit = alarm == 20 ? 0 : alarm <= 19 ? alarm : alarm - 1;
        QCOMPARE(bits[bit].toInt(), 1);
    }
    QCOMPARE(json["write"].toArray(), QJsonArray({ 3, 0x1234 }));
    QCOMPARE(json["holding"].toArray()[2].toInt(), 0x1234);
    // A read at an address outside the register map must give Modbus exception code 2.
    QCOMPARE(json["bad_address"].toInt(), 2);
}

void TestUpsFleet::trapsReachSnmptrapd_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("trap");
    QTest::addColumn<QString>("descrName");
    QTest::addColumn<QString>("descr");
    QTest::newRow("alarm added, \".0\" unit")
        << 1 << QByteArray("alarm add 6") << kUps + ".2.3" << kUps + ".1.6.2.1.2 " << kUps + ".1.6.3.6";
    QTest::newRow("alarm removed, \".0\" unit")
        << 1 << QByteArray("alarm clear 6") << kUps + ".2.4" << kUps + ".1.6.2.1.2 " << kUps + ".1.6.3.6";
    QTest::newRow("alarm added, standard unit")
        << 4 << QByteArray("alarm add 16") << kUps + ".2.3" << kUps + ".1.6.2.1.2.2 " << kUps + ".1.6.3.16";
    QTest::newRow("on battery, standard unit")
        << 4 << QByteArray("alarm add 2") << kUps + ".2.1" << kUps + ".1.2.2.0 "
        << "";
}

void TestUpsFleet::trapsReachSnmptrapd()
{
    QFETCH(int, unit);
    QFETCH(QByteArray, action);
    QFETCH(QString, trap);
    QFETCH(QString, descrName);
    QFETCH(QString, descr);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile conf(dir.path() + "/fleet_trapd.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // disableAuthorization makes snmptrapd log every trap it receives, whatever the community.
    conf.write("disableAuthorization yes\n");
    conf.close();
    qputenv("SNMP_PERSISTENT_DIR", dir.path().toUtf8());
    qputenv("MIBS", "");
    PeerProcess trapd;
    QVERIFY(trapd.start("/usr/sbin/snmptrapd",
                        { "-f", "-Lo", "-C", "-c", conf.fileName(), "-On", "-p", dir.path() + "/trapd.pid",
                          QString("udp:127.0.0.1:%1").arg(m_trapPort) }));
    qunsetenv("SNMP_PERSISTENT_DIR");
    // Traps are sent only after snmptrapd has printed its startup banner, so none is sent before
    // it is listening on the fleet's trap port.
    QVERIFY(trapd.waitForOutput("NET-SNMP version", 10000));

    QVERIFY(control(QByteArray("unit ") + QByteArray::number(unit) + " " + action));
    // The source in brackets must be the unit's own address, so each unit must send from the
    // address it is served on.
    const QByteArray from = "[" + unitAddress(m_base, unit).toLatin1() + "]";
    // The trap OID followed by a tab is searched for, so a longer OID that begins the same way
    // does not match.
    QVERIFY2(trapd.waitForOutput(trap.toLatin1() + "\t", 20000), trapd.output().constData());
    const QByteArray out = trapd.output();
    QVERIFY2(out.contains(from), out.constData());
    QVERIFY2(out.contains(descrName.toLatin1()), out.constData());
    if (!descr.isEmpty())
        QVERIFY2(out.contains("OID: ." + descr.toLatin1()), out.constData());
}

void TestUpsFleet::unitGoesSilentRefusesAndReturns_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("snmpAnswers");
    QTest::addColumn<bool>("modbusConnects");
    // The rows run in order on unit 3. "silent" keeps the TCP port open but answers nothing,
    // "refuse" closes both, and "back" restores the unit for later tests.
    QTest::newRow("silent") << QByteArray("silent") << false << true;
    QTest::newRow("refuse") << QByteArray("refuse") << false << false;
    QTest::newRow("back") << QByteArray("back") << true << true;
}

void TestUpsFleet::unitGoesSilentRefusesAndReturns()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, snmpAnswers);
    QFETCH(bool, modbusConnects);
    const int unit = 3;
    QVERIFY(control("unit 3 " + mode));
    const QString script = QStringLiteral(QV_TEST_SOURCE_DIR "/peers/fleet_modbus_read.py");
    // The control line is applied asynchronously: poll for the expected state.
    bool ok = false;
    for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
        // A 1 s timeout with no retries keeps each poll short while the unit does not answer.
        const bool answers = get(unit, { kUps + ".1.1.1.0" }, "2c", 1).contains("STRING");
        const bool connects = PeerProcess::waitForTcpPort(unitAddress(m_base, unit), m_modbusPort, 500);
        ok = answers == snmpAnswers && connects == modbusConnects;
        // A silent unit still accepts the TCP connection, so only the presence of readings tells
        // whether it really answers.
        if (ok && modbusConnects) {
            const QString out
                = run("/usr/bin/python3",
                      { script, unitAddress(m_base, unit), QString::number(m_modbusPort), "1" });
            ok = out.contains("\"readings\"") == snmpAnswers;
        }
        if (!ok)
            QThread::msleep(200);
    }
    QVERIFY(ok);
    // No mode may stop the whole simulator.
    QVERIFY(m_fleet.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestUpsFleet)
#include "tst_upsfleet.moc"
