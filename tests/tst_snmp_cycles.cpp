// Poll cycles against scripted agents on loopback: answers that come late,
// get lost, are refused or change between the main group and its
// follow-up. Each case runs the whole station path (scheduler, poller,
// event engine, data writer) and checks the event file and the data rows.

#include <memory>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "data_thread.h"
#include "event_thread.h"
#include "eventlog.h"
#include "inital.h"
#include "net_thread.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "peerscript.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmprequestforms.h"
#include "snmpstation.h"
#include "sqlconnectionguard.h"
#include "stderrcapture.h"

namespace {

constexpr int kWait = 30000;

// The rows of a data file, oldest first, each as its 16 column texts.
QList<QStringList> dataRows(const QString &file)
{
    QList<QStringList> rows;
    if (!QFile::exists(file))
        return rows;
    SqlConnectionGuard guard(QStringLiteral("tst_cycles_data"), file);
    if (!guard.open())
        return rows;
    QSqlQuery q(guard.database());
    q.exec(QStringLiteral("select * from data order by rowid"));
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < 16; ++i)
            row << q.value(i).toString();
        rows << row;
    }
    q.finish();
    return rows;
}

// The rows of ip's data files (yesterday's and today's), once the writers
// have committed them.
QList<QStringList> unitRows(const QString &ip, int atLeast)
{
    const auto read = [&ip] {
        QList<QStringList> found;
        for (const QDate &day : { QDate::currentDate().addDays(-1), QDate::currentDate() })
            found += dataRows(QStringLiteral("%1/data%2%3.db")
                                  .arg(path.data_dir, ip, day.toString(QStringLiteral("yyyyMMdd"))));
        return found;
    };
    QList<QStringList> stored = read();
    for (int waited = 0; waited < kWait; waited += 500) {
        QTest::qWait(500);
        const QList<QStringList> again = read();
        if (again.size() == stored.size() && (atLeast == 0 || int(again.size()) >= atLeast))
            break;
        stored = again;
    }
    return stored;
}

QString eventFileOf(const QString &ip)
{
    return QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ip).arg(QDate::currentDate().year());
}

// What is wrong with a row of an agent run with "vary" on address ip, or an
// empty text: every value of one generation g, derived from the address
// ((last octet) * 100 + g), and no line shown that the cycle did not bring.
QString rowFault(const QStringList &row, const QString &ip)
{
    const int octet = ip.section(QLatin1Char('.'), -1).toInt();
    const int value = row.at(9).toInt(); // output frequency
    const int g = row.at(14).toInt(); // battery temperature
    if (value / 100 != octet)
        return QStringLiteral("output frequency %1 is not of this unit").arg(value);
    if (value % 100 != g)
        return QStringLiteral("output frequency %1 and temperature %2 of two cycles").arg(value).arg(g);
    if (row.at(12) != QString::number(value / 10.0, 'f', 1))
        return QStringLiteral("battery voltage %1 of another cycle than %2").arg(row.at(12)).arg(value);
    for (const int column : { 1, 3, 5 }) {
        for (const QString &line : row.at(column).split(QLatin1Char('/'))) {
            if (line.toInt() != value)
                return QStringLiteral("column %1 holds %2, the cycle's value is %3")
                    .arg(column)
                    .arg(row.at(column))
                    .arg(value);
        }
    }
    return QString();
}

// The scripted agent on its own loopback address.
struct ScriptAgent
{
    bool start(quint16 agentPort, const QStringList &options, const QString &data)
    {
        ip = randomLoopbackAddress();
        port = agentPort;
        const QStringList args { peerScript(QStringLiteral("snmp_ups_script.py")), ip, QString::number(port),
                                 peerScript(data) };
        return peer.start(QStringLiteral("/usr/bin/python3"), args + options) && readyPort(peer) == port;
    }
    // The request kinds (GET, NEXT, BULK) in order of arrival, a request
    // sent again with its id counted once.
    QStringList kinds()
    {
        QStringList found;
        QSet<QString> ids;
        for (const QString &line : QString::fromUtf8(peer.output()).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("REQ ")))
                continue;
            const QString id = line.section(QLatin1Char(' '), -1);
            if (!ids.contains(id)) {
                ids.insert(id);
                found << line.section(QLatin1Char(' '), 1, 1);
            }
        }
        return found;
    }

    PeerProcess peer;
    QString ip;
    quint16 port = 0;
};

} // namespace

class TestSnmpCycles : public QObject
{
    Q_OBJECT

private slots:
    void cyclesAsTheAgentAnswers_data();
    void cyclesAsTheAgentAnswers();
    void everyRowBelongsToItsUnit();

private:
    // Settings of a station polling agents on port every cycleSeconds, a
    // data row every second.
    static void setUp(quint16 port, int cycleSeconds);
};

// Runs the station's threads for seconds, then stops them and writes
// the rows their journal kept.
class StationThreads
{
public:
    StationThreads()
        : poller(new snmp_thread)
    {
        poller->start();
        engine.start();
        writer.start();
        scheduler.start();
    }
    ~StationThreads() { stop(); }
    void stop()
    {
        if (stopped)
            return;
        stopped = true;
        scheduler.quit();
        scheduler.wait(kWait);
        writer.stop();
        engine.stop();
        writer.wait(kWait);
        engine.wait(kWait);
        droppedAtStop = poller->dropped_answers();
        shutDownSnmp(poller);
        // The rows the writer's journal still holds, as the next start writes them.
        data_thread next;
        next.writeWaitingRows();
    }

    snmp_thread *poller;
    net_thread scheduler;
    event_thread engine;
    data_thread writer;
    bool stopped = false;
    qint64 droppedAtStop = 0;
};

void TestSnmpCycles::setUp(quint16 port, int cycleSeconds)
{
    QWriteLocker locker(&global_lock);
    Globa.protocol_type = 0;
    Globa.msgVersion = 2;
    Globa.snmp_community = QStringLiteral("public");
    Globa.snmp_port_poll = port;
    Globa.snmp_port_trace = PeerProcess::freeUdpPort();
    Globa.retries = 1;
    Globa.timeout = 1;
    Globa.tcp_poll_sec = cycleSeconds;
    Globa.data_save_time = 0; // a row every second
    Globa.snmp_param_changed = 1;
}

void TestSnmpCycles::cyclesAsTheAgentAnswers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("cycleSeconds");
    QTest::addColumn<int>("runSeconds");
    // Test seam: how long a refused request form stays remembered (0 the default).
    QTest::addColumn<int>("retryMs");
    // The events 49 and 99 of the event file, in order.
    QTest::addColumn<QList<int>>("losses");
    // The unit's alarms 2 and 20 (bits 2 and 0) come on once and stay on.
    QTest::addColumn<bool>("alarms");
    // Data rows at least (none at all when 0).
    QTest::addColumn<int>("rows");
    // Follow-up requests by kind: GETBULK at least, GETNEXT at most (-1: any),
    // and whether the last follow-up was a GETBULK.
    QTest::addColumn<int>("minBulks");
    QTest::addColumn<int>("maxNexts");
    QTest::addColumn<bool>("endsOnBulk");

    const QString single = QStringLiteral("snmp_ups_single.txt");
    const QString three = QStringLiteral("snmp_ups_three.txt");
    // The first follow-up lost, its GETNEXT answered late while the next
    // main group is answered past its time-out: the late answer belongs to
    // a cycle that no longer stands, and the probes after the loss that
    // answer bring the unit back only when its main group does.
    QTest::newRow("main group late past the time-out, follow-up answered")
        << QStringList { "vary", "lose=BULK:1", "late=NEXT:1.5", "late=main:2.6:2" } << single << 1 << 12 << 0
        << QList<int> { 99, 49 } << false << 0 << -1 << -1 << false;
    QTest::newRow("one-object probe answered, main group never")
        << QStringList { "vary", "lose=main:1000" } << single << 2 << 11 << 0 << QList<int> {} << false << 0
        << -1 << -1 << false;
    QTest::newRow("follow-up lost once, then answered")
        << QStringList { "vary", "lose=BULK:1" } << three << 3 << 14 << 0 << QList<int> { 99 } << true << 5
        << 4 << 2 << true;
    QTest::newRow("GETBULK refused once, tried again")
        << QStringList { "vary", "nobulk=error:1" } << three << 2 << 16 << 5000 << QList<int> { 99 } << true
        << 8 << 5 << 6 << true;
    QTest::newRow("GET only, alarm rows 5 and 6")
        << QStringList { "vary", "nobulk=error", "nonext=error", "ids=5,6" } << three << 3 << 11 << 0
        << QList<int> { 99 } << true << 4 << -1 << -1 << false;
    QTest::newRow("rows changing between the main group and the follow-up")
        << QStringList { "vary", "shrink", "late=BULK:0.7" } << three << 2 << 14 << 0 << QList<int> { 99 }
        << true << 6 << -1 << -1 << true;
}

void TestSnmpCycles::cyclesAsTheAgentAnswers()
{
    QFETCH(QStringList, options);
    QFETCH(QString, data);
    QFETCH(int, cycleSeconds);
    QFETCH(int, runSeconds);
    QFETCH(int, retryMs);
    QFETCH(QList<int>, losses);
    QFETCH(bool, alarms);
    QFETCH(int, rows);
    QFETCH(int, minBulks);
    QFETCH(int, maxNexts);
    QFETCH(bool, endsOnBulk);

    std::unique_ptr<QTemporaryDir> dir(startSnmpStation());
    QVERIFY(dir);
    SnmpRequestForms::setRetryInterval(retryMs);
    auto resetSeam = qScopeGuard([] { SnmpRequestForms::setRetryInterval(0); });

    ScriptAgent agent;
    const quint16 port = PeerProcess::freeUdpPort();
    QVERIFY(port);
    QVERIFY2(agent.start(port, options, data), agent.peer.output().constData());
    setUp(port, cycleSeconds);
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = agent.ip;
        u.name = QStringLiteral("unit");
        ups_list.append(u);
    }

    StderrCapture err;
    StationThreads station;
    QTest::qWait(runSeconds * 1000);
    const qint64 dropped = station.poller->dropped_answers();
    // Answers dropped as overtaken are said, at the first at once.
    const QRegularExpression said(QStringLiteral("^SNMP: (\\d+) answers dropped as overtaken"));
    const auto saidDropped = [&] {
        qint64 n = 0;
        for (const QString &line : err.linesSoFar()) {
            const QRegularExpressionMatch m = said.match(line);
            if (m.hasMatch())
                n += m.captured(1).toLongLong();
        }
        return n;
    };
    if (dropped > 0)
        QTRY_VERIFY_WITH_TIMEOUT(saidDropped() > 0, 10000);
    station.stop();
    QVERIFY2(saidDropped() <= station.droppedAtStop,
             qPrintable(QStringLiteral("%1 said, %2 dropped").arg(saidDropped()).arg(station.droppedAtStop)));

    const QList<int> codes = eventCodes(eventFileOf(agent.ip));
    QList<int> lossCodes;
    QList<int> alarmCodes;
    for (const int c : codes)
        (c == 49 || c == 99 ? lossCodes : alarmCodes) << c;
    const QStringList requests = agent.kinds();
    QStringList codeTexts;
    for (const int c : codes)
        codeTexts << QString::number(c);
    const QString what = QStringLiteral("events [%1]; requests %2; %3 answers dropped")
                             .arg(codeTexts.join(QLatin1Char(',')), requests.join(QLatin1Char(' ')))
                             .arg(dropped);
    QVERIFY2(lossCodes == losses, qPrintable(what));
    if (alarms) {
        std::sort(alarmCodes.begin(), alarmCodes.end());
        QVERIFY2(alarmCodes == (QList<int> { 0, 2 }), qPrintable(what));
    } else {
        QVERIFY2(alarmCodes.isEmpty(), qPrintable(what));
    }

    const QList<QStringList> stored = unitRows(agent.ip, rows);
    if (rows == 0)
        QVERIFY2(stored.isEmpty(),
                 qPrintable(QStringLiteral("%1 rows, first %2; %3")
                                .arg(stored.size())
                                .arg(stored.value(0).join(QLatin1Char(' ')), what)));
    else
        QVERIFY2(stored.size() >= rows,
                 qPrintable(QStringLiteral("%1 rows; %2").arg(stored.size()).arg(what)));
    for (const QStringList &row : std::as_const(stored)) {
        const QString fault = rowFault(row, agent.ip);
        QVERIFY2(fault.isEmpty(), qPrintable(row.join(QLatin1Char(' ')) + QStringLiteral(": ") + fault));
    }

    const int bulks = int(requests.count(QStringLiteral("BULK")));
    const int nexts = int(requests.count(QStringLiteral("NEXT")));
    if (minBulks >= 0)
        QVERIFY2(bulks >= minBulks, qPrintable(what));
    if (maxNexts >= 0)
        QVERIFY2(nexts <= maxNexts, qPrintable(what));
    if (endsOnBulk) {
        QStringList followUps = requests;
        followUps.removeAll(QStringLiteral("GET"));
        QVERIFY2(!followUps.isEmpty() && followUps.last() == QStringLiteral("BULK"), qPrintable(what));
    }
}

// Units that answer late, lose datagrams, refuse request forms or change
// their rows, polled together: every value stored belongs to its unit and to
// one cycle, and each unit's events are its own.
void TestSnmpCycles::everyRowBelongsToItsUnit()
{
    std::unique_ptr<QTemporaryDir> dir(startSnmpStation());
    QVERIFY(dir);
    struct Unit
    {
        QStringList options;
        QList<int> losses;
    };
    const QList<Unit> units {
        { { "vary" }, { 99 } },
        { { "vary", "late=BULK:0.7" }, { 99 } },
        { { "vary", "shrink", "late=BULK:0.5" }, { 99 } },
        { { "vary", "lose=BULK:1:2", "late=NEXT:0.4" }, { 99 } },
        { { "vary", "lose=main:2:3" }, { 99, 49, 99 } },
        { { "vary", "nobulk=error", "nonext=error", "late=GET:0.6" }, { 99 } },
    };
    const quint16 port = PeerProcess::freeUdpPort();
    QVERIFY(port);
    std::vector<std::unique_ptr<ScriptAgent>> agents;
    for (const Unit &unit : units) {
        agents.push_back(std::make_unique<ScriptAgent>());
        QVERIFY2(agents.back()->start(port, unit.options, QStringLiteral("snmp_ups_three.txt")),
                 qPrintable(unit.options.join(QLatin1Char(' '))));
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = agents.back()->ip;
        u.name = u.ip;
        ups_list.append(u);
    }
    setUp(port, 2);
    StationThreads station;
    QTest::qWait(18000);
    station.stop();

    for (size_t n = 0; n < agents.size(); ++n) {
        const QString ip = agents[n]->ip;
        const QString what = units.at(int(n)).options.join(QLatin1Char(' '));
        QList<int> losses;
        for (const int c : eventCodes(eventFileOf(ip)))
            if (c == 49 || c == 99)
                losses << c;
        QVERIFY2(losses == units.at(int(n)).losses, qPrintable(what));
        const QList<QStringList> stored = unitRows(ip, 6);
        QVERIFY2(stored.size() >= 6, qPrintable(QStringLiteral("%1: %2 rows").arg(what).arg(stored.size())));
        for (const QStringList &row : stored) {
            const QString fault = rowFault(row, ip);
            QVERIFY2(fault.isEmpty(),
                     qPrintable(what + QStringLiteral(": ") + row.join(QLatin1Char(' '))
                                + QStringLiteral(": ") + fault));
        }
    }
}

QTEST_GUILESS_MAIN(TestSnmpCycles)
#include "tst_snmp_cycles.moc"
