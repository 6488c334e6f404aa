// A stop loses nothing that reached the station: queued traps become
// events, events no file takes in time are spooled and written first at the
// next start, and SIGTERM, SIGINT and SIGHUP stop the real program the way
// Exit does.

#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QReadLocker>
#include <QScopeGuard>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "brokenfile.h"
#include "devicedb.h"
#include "event_thread.h"
#include "eventlog.h"
#include "foreignlock.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "programdir.h"
#include "restrictedfile.h"
#include "smalldisk.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpstation.h"
#include "spoolfile.h"
#include "sqlconnectionguard.h"
#include "stationhome.h"
#include "stationprocess.h"
#include "stderrcapture.h"
#include "trapqueue.h"
#include "trapsender.h"

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

using Row = EventRow;

QList<int> codesOf(const QList<Row> &rows)
{
    QList<int> codes;
    for (const Row &r : rows)
        codes << r.event;
    return codes;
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

const QByteArray kSpoolKind = "quorvalent event spool 2";

// The spool's records as "file<TAB>time<TAB>code", in order.
// Adds a unit with the bit on, as the trap callback leaves it, and its trap.
void queueTrapFor(const QString &ip, int bit, const QDateTime &when)
{
    int index = 0;
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = ip;
        u.name = QStringLiteral("unit");
        u.setStatusBit(bit, true);
        ups_list.append(u);
        index = int(ups_list.size()) - 1;
    }
    queueTrap(index, ip, bit, when);
}

QStringList spoolLines()
{
    SpoolFile spool(event_thread::spoolFile(), kSpoolKind);
    if (spool.read() != SpoolFile::ReadStatus::Read)
        return {};
    QStringList lines;
    for (const SpoolFile::Record &r : spool.records())
        lines << QString::fromUtf8(r.fields.join('\t'));
    return lines;
}

bool writeSpool(const QList<QList<QByteArray>> &records)
{
    SpoolFile spool(event_thread::spoolFile(), kSpoolKind);
    return spool.write(records);
}

// The events of one unit's event file, as spooled.
QList<QList<QByteArray>> spooledEvents(const QString &ip, int count, const QDateTime &from)
{
    QList<QList<QByteArray>> records;
    const QString file = QFileInfo(event_thread::eventFile(ip, from)).fileName();
    for (int k = 0; k < count; ++k)
        records.append(
            { file.toUtf8(), from.addSecs(k).toString(kTimeFormat).toUtf8(), QByteArray::number(k % 40) });
    return records;
}

// The number in "...held with N events pending" of the station's stderr; -1 before.
int heldWith(const QByteArray &said)
{
    const QByteArray text = "the event files' write is held with ";
    const qsizetype at = said.lastIndexOf(text);
    return at < 0 ? -1 : said.mid(at + text.size()).split(' ').value(0).toInt();
}

// The spool's records of one event file.
int spooledFor(const QString &file)
{
    return int(spoolLines().filter(QFileInfo(file).fileName() + QLatin1Char('\t')).size());
}

// Rise and fall of bit 5 in turn, count rows.
bool alternates(const QList<int> &codes, int count)
{
    if (codes.size() != count)
        return false;
    for (int k = 0; k < codes.size(); ++k) {
        if (codes.at(k) != (k % 2 == 0 ? 5 : 55))
            return false;
    }
    return true;
}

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
    void foreignSpoolKeptAside_data();
    void foreignSpoolKeptAside();
    void unreadableSpoolNotReplaced();
    void writeBackNotRepeatedAfterKill();
    void spoolNotWrittenOnFullDisk();
    void heldFilesDelayOnlyTheirOwn_data();
    void heldFilesDelayOnlyTheirOwn();
    void fullDiskToldAtFirstFailure_data();
    void fullDiskToldAtFirstFailure();
    void signalStopsTheStation_data();
    void signalStopsTheStation();
    void stopOutOfTimeKeepsPendingEvents();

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
        QCOMPARE(sendAlarmTrap(QStringLiteral("/usr/bin/snmptrap"), ip, trapPort, a, station->path()), 0);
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
    QCOMPARE(lines.size(), bits.size());
    for (int k = 0; k < bits.size(); ++k) {
        QCOMPARE(lines.at(k),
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
    const QByteArray n = name.toUtf8();
    QVERIFY(writeSpool({ { "../../evil.db", "2024-03-05 08:30:15", "3" },
                         { n, "2024-03-05 08:30:15", "3" },
                         { n, "yesterday", "4" },
                         { n, "2024-03-05 08:30:16", "4000" },
                         { "log999.999.999.9992024.db", "2024-03-05 08:30:16", "5" },
                         { "log010.8.1.12024.db", "2024-03-05 08:30:16", "5" },
                         { "log10.8.1.1.2024.db", "2024-03-05 08:30:16", "5" },
                         { "log10.8.12024.db", "2024-03-05 08:30:16", "5" },
                         { n, "2024-03-05 08:30:16" },
                         { n, "2024-03-05 08:30:17", "49" } }));
    StderrCapture err;
    event_thread engine;
    QCOMPARE(engine.loadSpool(), 2);
    QCOMPARE(engine.writePending(), 0);
    QCOMPARE(eventRows(path.log_dir + QLatin1Char('/') + name),
             (QList<Row> { { "2024-03-05 08:30:15", 3 }, { "2024-03-05 08:30:17", 49 } }));
    QVERIFY(!QFile::exists(m_dir->path() + QStringLiteral("/evil.db")));
    QVERIFY(!QFile::exists(event_thread::spoolFile()));
    QVERIFY(!QFile::exists(path.log_dir + QStringLiteral("/log999.999.999.9992024.db")));
    QVERIFY(!QFile::exists(path.log_dir + QStringLiteral("/log010.8.1.12024.db")));
    QCOMPARE(err.lines().filter(QStringLiteral("8 unreadable lines")).size(), 1);
}

void TstEventStop::foreignSpoolKeptAside_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QStringLiteral("file") << QByteArray("not a spool\n");
    QTest::newRow("empty") << QStringLiteral("file") << QByteArray();
    QTest::newRow("format of old") << QStringLiteral("file")
                                   << QByteArray("quorvalent event spool 1\nlog10.8.1.12024.db\t2024-03-05 "
                                                 "08:30:15\t3\n");
    QTest::newRow("cut short") << QStringLiteral("cut") << QByteArray();
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QByteArray();
    QTest::newRow("directory") << QStringLiteral("dir") << QByteArray();
}

// A spool the station cannot read as its own is kept aside, not read nor
// overwritten; a FIFO in its place is moved without a blocking open.
void TstEventStop::foreignSpoolKeptAside()
{
    QFETCH(QString, what);
    QFETCH(QByteArray, bytes);
    const QString spool = event_thread::spoolFile();
    if (what == QLatin1String("cut")) {
        QVERIFY(writeSpool(spooledEvents(QStringLiteral("10.8.1.1"), 5, QDateTime::currentDateTime())));
        QFile f(spool);
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
        f.close();
        bytes.chop(bytes.size() / 3);
    }
    if (what == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(spool).constData(), 0600), 0);
    } else if (what == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(spool));
    } else {
        QFile f(spool);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    StderrCapture err;
    event_thread engine;
    if (what == QLatin1String("cut")) {
        // Cut short: every whole line before the cut is read, the spool as
        // it was is kept aside.
        QCOMPARE(engine.loadSpool(), int(bytes.count('\n')) - 2);
        const QStringList aside = QDir(m_dir->path()).entryList({ QStringLiteral("events.spool.*.broken") });
        QCOMPARE(aside.size(), 1);
        QFile f(m_dir->path() + QLatin1Char('/') + aside.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
        QCOMPARE(err.lines().filter(QStringLiteral("every other line was read")).size(), 1);
        return;
    }
    QCOMPARE(engine.loadSpool(), 0);
    QVERIFY(!QFileInfo::exists(spool));
    const QStringList aside
        = QDir(m_dir->path())
              .entryList({ QStringLiteral("events.spool.*.broken") }, QDir::AllEntries | QDir::System);
    QCOMPARE(aside.size(), 1);
    const QFileInfo kept(m_dir->path() + QLatin1Char('/') + aside.first());
    if (what == QLatin1String("fifo") || what == QLatin1String("dir")) {
        QVERIFY(!kept.isFile());
    } else {
        QFile f(kept.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }
    const QStringList said = err.lines();
    QCOMPARE(said.filter(QStringLiteral("kept aside as")).size(), 1);
    QVERIFY2(said.filter(QStringLiteral("not a readable database")).isEmpty(), qPrintable(said.join('\n')));
    // The next stop writes a new spool of its own.
    QVERIFY(!QFileInfo::exists(spool));
}

// A spool the station cannot open now is neither read nor replaced by the
// stop: what it holds waits for a start that can read it.
void TstEventStop::unreadableSpoolNotReplaced()
{
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    QVERIFY(writeSpool(spooledEvents(QStringLiteral("10.8.2.1"), 3, t0)));
    QFile f(event_thread::spoolFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    const QString held = event_thread::eventFile(QStringLiteral("10.8.2.2"), t0);
    ForeignLock lock;
    QVERIFY(lock.hold(held));
    queueTrapFor(QStringLiteral("10.8.2.2"), 6, t0);
    StderrCapture err;
    {
        RestrictedFile noAccess(event_thread::spoolFile(), {});
        QVERIFY(noAccess.ok());
        event_thread engine;
        engine.start();
        engine.stop();
        QVERIFY(engine.wait(10000));
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    const QStringList said = err.lines();
    QCOMPARE(said.filter(QStringLiteral("cannot be read now")).size(), 1);
    QCOMPARE(said.filter(QStringLiteral("1 events not written at stop")).size(), 1);
    QVERIFY(eventRows(event_thread::eventFile(QStringLiteral("10.8.2.1"), t0)).isEmpty());
}

// The write-back of a spool is cut by kill -9 while one of its files is
// held by another program: at the next start every event reaches its file
// once, in order.
void TstEventStop::writeBackNotRepeatedAfterKill()
{
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    prepareStationHome(home.path());
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-3600);
    constexpr int kUnits = 6;
    constexpr int kEach = 400;
    QStringList files;
    QList<QList<QList<QByteArray>>> perUnit;
    for (int u = 1; u <= kUnits; ++u) {
        const QString ip = QStringLiteral("10.9.0.%1").arg(u);
        files << event_thread::eventFile(ip, t0);
        perUnit << spooledEvents(ip, kEach, t0);
    }
    // In time order, the units' events mixed, as a stop leaves them.
    QList<QList<QByteArray>> records;
    for (int k = 0; k < kEach; ++k) {
        for (int u = 0; u < kUnits; ++u)
            records << perUnit.at(u).at(k);
    }
    QVERIFY(writeSpool(records));
    ForeignLock lock;
    QVERIFY(lock.hold(files.last()));
    const QMap<QString, QString> env { { QStringLiteral("TMPDIR"), tmp.path() } };
    {
        StationProcess station(home.path(), env);
        const bool othersWritten = waitFor(
            [&] {
                for (int u = 0; u + 1 < kUnits; ++u) {
                    if (eventRows(files.at(u)).size() < kEach)
                        return false;
                }
                return true;
            },
            120000);
        QVERIFY2(othersWritten, station.said().constData());
        QVERIFY(station.running());
        station.crash();
    }
    QVERIFY(QFile::exists(event_thread::spoolFile()));
    lock.release();
    {
        StationProcess again(home.path(), env);
        QVERIFY2(waitFor([] { return !QFile::exists(event_thread::spoolFile()); }, 120000),
                 again.said().constData());
        QVERIFY(again.stopBy(SIGTERM) >= 0);
        QCOMPARE(again.process().exitCode(), 0);
    }
    for (int u = 0; u < kUnits; ++u) {
        QList<Row> expected;
        for (const QList<QByteArray> &r : perUnit.at(u))
            expected << Row { QString::fromUtf8(r.at(1)), r.at(2).toInt() };
        QCOMPARE(eventRows(files.at(u)), expected);
    }
}

// A stop that cannot write its spool (the disk is full) says so and leaves
// the spool of the last stop as it was; nothing says the events were kept.
void TstEventStop::spoolNotWrittenOnFullDisk()
{
    const SmallDiskChild child
        = runOnSmallDisk(m_dir->filePath(QStringLiteral("disk")), 128, QStringLiteral("--full-disk-child"));
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(child.said)));
    const QByteArray &out = child.out;
    const QByteArray &said = child.said;
    QVERIFY2(child.finished && child.exitCode == 0, out + said);
    QVERIFY2(out.contains("child done"), out.constData());
    QVERIFY2(out.contains("old spool kept 1\n"), out.constData());
    QVERIFY2(out.contains("spool events 40\n"), out.constData());
    QVERIFY2(said.contains("41 events not written at stop"), said.constData());
    QVERIFY2(said.contains("No space left on device"), said.constData());
    QVERIFY2(said.contains("the spool of the last stop is kept as it was"), said.constData());
    QVERIFY2(!said.contains("events kept in"), said.constData());
}

void TstEventStop::heldFilesDelayOnlyTheirOwn_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("events of a running station") << false;
    QTest::newRow("events spooled by the last stop") << true;
}

// 20 units, the event files of the first five held by another program
// (python's sqlite3, "begin exclusive"), their events the oldest: the
// other fifteen units' events reach their files all the same, each held
// file is said once, and its events follow when it comes free.
void TstEventStop::heldFilesDelayOnlyTheirOwn()
{
    QFETCH(bool, restart);
    constexpr int kUnits = 20;
    constexpr int kHeld = 5;
    const QDateTime now = QDateTime::currentDateTime();
    QStringList files;
    QList<QList<QByteArray>> spooled;
    for (int u = 0; u < kUnits; ++u) {
        const QString ip = QStringLiteral("10.9.0.%1").arg(u + 1);
        files << event_thread::eventFile(ip, now);
        QWriteLocker locker(&data_lock);
        _UPS unit;
        unit.ip = ip;
        unit.name = QStringLiteral("unit");
        if (restart) {
            spooled += spooledEvents(ip, 2, now.addSecs(-30));
        } else {
            // Answering with alarm 3 up: the first pass reports it.
            unit.comm_lost = 0;
            unit.prev_lost = 0;
            unit.setStatusBit(3, true);
        }
        ups_list.append(unit);
    }
    if (restart)
        QVERIFY(writeSpool(spooled));
    const QList<int> expected = restart ? QList<int> { 0, 1 } : QList<int> { 3 };
    ForeignLock locks[kHeld];
    for (int h = 0; h < kHeld; ++h)
        QVERIFY(locks[h].hold(files.at(h)));

    StderrCapture said;
    event_thread engine;
    auto stop = qScopeGuard([&engine] {
        engine.stop();
        engine.wait();
    });
    engine.start();
    const auto othersWritten = [&] {
        for (int u = kHeld; u < kUnits; ++u) {
            if (codesOf(eventRows(files.at(u))) != expected)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(othersWritten(), 30000);
    for (int h = 0; h < kHeld; ++h)
        QVERIFY(locks[h].holding());
    QTRY_COMPARE_WITH_TIMEOUT(said.linesSoFar().filter(QStringLiteral("is held by another program")).size(),
                              kHeld, 10000);
    for (auto &lock : locks)
        lock.release();
    const auto heldWritten = [&] {
        for (int h = 0; h < kHeld; ++h) {
            if (codesOf(eventRows(files.at(h))) != expected)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(heldWritten(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(engine.pendingEvents(), 0, 10000);
    stop.dismiss();
    engine.stop();
    QVERIFY(engine.wait(20000));
    const QStringList lines = said.lines();
    for (int h = 0; h < kHeld; ++h) {
        QCOMPARE(lines.filter(files.at(h) + QStringLiteral(" is held by another program")).size(), 1);
        QCOMPARE(lines.filter(files.at(h) + QStringLiteral(" came free")).size(), 1);
    }
    for (int u = kHeld; u < kUnits; ++u)
        QVERIFY(lines.filter(files.at(u)).isEmpty());
    QVERIFY(!QFile::exists(event_thread::spoolFile()));
}

void TstEventStop::fullDiskToldAtFirstFailure_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("roomKb");
    for (int room : { 0, 8, 12 }) {
        QTest::addRow("new event file, %d KiB free", room) << QStringLiteral("new") << room;
        QTest::addRow("event file with rows, %d KiB free", room) << QStringLiteral("rows") << room;
    }
}

// An event that no file can take because the disk is full: the very first
// failure is told as a full disk, never as a file that cannot be opened.
void TstEventStop::fullDiskToldAtFirstFailure()
{
    QFETCH(QString, file);
    QFETCH(int, roomKb);
    const SmallDiskChild child
        = runOnSmallDisk(m_dir->filePath(QStringLiteral("disk")), 256, QStringLiteral("--full-event-child"),
                         QString(), { file, QString::number(roomKb) });
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(child.said)));
    const QByteArray &out = child.out;
    const QByteArray &said = child.said;
    QVERIFY2(child.finished && child.exitCode == 0, out + said);
    QVERIFY2(out.contains("child done"), out.constData());
    QVERIFY2(out.contains("pending 1\n"), out.constData());
    QVERIFY2(said.contains("the disk is full"), said.constData());
    QVERIFY2(!said.contains("cannot be written now"), said.constData());
    QVERIFY2(out.contains("notices disk-full 1 cannot-open 0\n"), out.constData());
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
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    prepareStationHome(home.path(), trapPort);
    const QMap<QString, QString> env { { QStringLiteral("TMPDIR"), tmp.path() } };
    const QString file = event_thread::eventFile(ip, QDateTime::currentDateTime());
    ForeignLock lock;
    QVERIFY(lock.hold(file));
    const int expectedCode = 5; // alarm 5 is status bit 5

    qint64 stopMs = -1;
    QByteArray output;
    {
        StationProcess station(home.path(), env);
        // An inform is answered once the trap listener is up.
        QVERIFY2(informStation(station, ip, trapPort, { 5 }, tmp.path()), station.said().constData());
        QThread::msleep(2500); // a tick takes the trap; the file stays locked
        stopMs = station.stopBy(sig);
        output = station.said();
        QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.process().exitCode(), 0);
    }
    QVERIFY2(stopMs >= 0 && stopMs < 2000, qPrintable(QStringLiteral("stop took %1 ms").arg(stopMs)));
    QVERIFY2(output.contains("stop asked by a signal"), output.constData());
    QVERIFY2(output.contains("events kept in"), output.constData());
    // The trap's event, and the return of communication it brought when a
    // pass ran before the stop.
    const QStringList lines = spoolLines();
    QVERIFY2(!lines.isEmpty(), output.constData());
    QList<Row> spooled;
    for (const QString &line : lines) {
        QVERIFY2(line.startsWith(QFileInfo(file).fileName() + QLatin1Char('\t')), qPrintable(line));
        spooled.append(
            { line.section(QLatin1Char('\t'), 1, 1), line.section(QLatin1Char('\t'), 2, 2).toInt() });
    }
    QVERIFY(codesOf(spooled).contains(expectedCode));

    // Next start: the file is free; the spooled events are its first rows.
    lock.release();
    StationProcess again(home.path(), env);
    QTRY_VERIFY_WITH_TIMEOUT(eventRows(file).size() >= spooled.size(), 60000);
    QCOMPARE(eventRows(file).mid(0, spooled.size()), spooled);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(event_thread::spoolFile()), 10000);
    QVERIFY(again.stopBy(SIGTERM) >= 0);
    QCOMPARE(again.process().exitCode(), 0);
}

// Two units whose event files another program holds send thousands of
// alarm traps; the event files' write is then held (a seam) past the
// stop's bound. The stop keeps every pending event in the spool; a second
// start's write-back of it is held again after its first file, and its
// stop keeps only the other file's events; the third start writes those.
// Every event reaches its file exactly once.
void TstEventStop::stopOutOfTimeKeepsPendingEvents()
{
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    const QStringList ips { randomLoopbackAddress(), randomLoopbackAddress() };
    QVERIFY(ips.at(0) != ips.at(1));
    const quint16 trapPort = PeerProcess::freeUdpPort();
    QVERIFY(
        writeDeviceDb(home.path() + QStringLiteral("/device.db"),
                      { { ips.at(0), QStringLiteral("unit a") }, { ips.at(1), QStringLiteral("unit b") } }));
    prepareStationHome(home.path(), trapPort);
    const QString holdFile = tmp.filePath(QStringLiteral("hold-event-files"));
    const QMap<QString, QString> env { { QStringLiteral("TMPDIR"), tmp.path() },
                                       { QStringLiteral("QUORVALENT_TEST_HOLD_EVENTS"), holdFile } };
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList files { event_thread::eventFile(ips.at(0), now),
                              event_thread::eventFile(ips.at(1), now) };
    const auto hold = [&](const QByteArray &filesFirst) {
        QFile f(holdFile);
        return f.open(QIODevice::WriteOnly) && f.write(filesFirst) == filesFirst.size();
    };
    constexpr int kPerUnit = 1500;
    ForeignLock lockA;
    ForeignLock lockB;
    QVERIFY(lockA.hold(files.at(0)) && lockB.hold(files.at(1)));

    // First run: every event waits for its file; then their write is held.
    {
        StationProcess station(home.path(), env);
        QList<std::shared_ptr<QUdpSocket>> senders;
        for (const QString &ip : ips) {
            senders.append(std::make_shared<QUdpSocket>());
            QVERIFY(senders.last()->bind(QHostAddress(ip), 0));
        }
        // Unit a's first alarm once the trap listener is up (an inform is
        // answered then); then both units' alarms come and go in turn.
        QVERIFY2(informStation(station, ips.at(0), trapPort, { 5 }, tmp.path()), station.said().constData());
        for (int n = 0; n < kPerUnit; ++n) {
            for (int u = n == 0 ? 1 : 0; u < 2; ++u) {
                const QByteArray trap = TrapSender::pdu(n * 2 + u + 1, { u, 5, n % 2 == 0 }, 100);
                QCOMPARE(senders.at(u)->writeDatagram(trap, QHostAddress::LocalHost, trapPort), trap.size());
            }
            if (n % 25 == 0)
                QThread::msleep(10);
        }
        // Two ticks take them all; then the write holds the engine.
        QThread::msleep(2500);
        QVERIFY(hold(QByteArray()));
        QVERIFY2(waitFor([&] { return heldWith(station.said()) >= 0; }, 30000), station.said().constData());
        QCOMPARE(heldWith(station.said()), 2 * kPerUnit);
        const qint64 ms = station.stopBy(SIGTERM, 10000);
        const QByteArray said = station.said();
        qInfo("stop out of time with %d events pending: %lld ms", 2 * kPerUnit, static_cast<long long>(ms));
        QVERIFY2(ms >= 0 && ms < 2000, said.constData());
        QCOMPARE(station.process().exitCode(), 0);
        QVERIFY2(said.contains("a worker did not end within the stop's time"), said.constData());
        QVERIFY2(said.contains(QByteArray("the event engine did not end in the stop's time: ")
                               + QByteArray::number(2 * kPerUnit) + " events kept in"),
                 said.constData());
    }
    QCOMPARE(spooledFor(files.at(0)), kPerUnit);
    QCOMPARE(spooledFor(files.at(1)), kPerUnit);
    QVERIFY(eventRows(files.at(0)).isEmpty() && eventRows(files.at(1)).isEmpty());

    // Second run: the files are free; the write-back holds after its
    // first file, and the stop runs out of time again.
    lockA.release();
    lockB.release();
    QVERIFY(hold("1"));
    {
        StationProcess station(home.path(), env);
        QVERIFY2(waitFor([&] { return heldWith(station.said()) >= 0; }, 30000), station.said().constData());
        const qint64 ms = station.stopBy(SIGTERM, 10000);
        const QByteArray said = station.said();
        QVERIFY2(ms >= 0 && ms < 2000, said.constData());
        QVERIFY2(said.contains(QByteArray("the event engine did not end in the stop's time: ")
                               + QByteArray::number(kPerUnit) + " events kept in"),
                 said.constData());
    }
    QVERIFY(alternates(eventCodes(files.at(0)), kPerUnit));
    QVERIFY(eventRows(files.at(1)).isEmpty());
    QCOMPARE(spooledFor(files.at(0)), 0);
    QCOMPARE(spooledFor(files.at(1)), kPerUnit);

    // Third run: the rest, once.
    QVERIFY(QFile::remove(holdFile));
    {
        StationProcess station(home.path(), env);
        QVERIFY2(waitFor(
                     [&] {
                         return eventRows(files.at(1)).size() >= kPerUnit
                             && !QFile::exists(event_thread::spoolFile());
                     },
                     30000),
                 station.said().constData());
        QVERIFY(station.stopBy(SIGTERM) >= 0);
        QCOMPARE(station.process().exitCode(), 0);
    }
    QVERIFY(alternates(eventCodes(files.at(0)), kPerUnit));
    QVERIFY(alternates(eventCodes(files.at(1)), kPerUnit));
}

namespace {

// In a mount namespace of its own: the program directory is a tiny file
// system that a spool of the last stop and a filler leave full.
int fullDiskChild(const QString &disk)
{
    reset_shared_state();
    prepareProgramDir(disk);
    const QDateTime t0 = QDateTime::currentDateTime().addSecs(-60);
    if (!writeSpool(spooledEvents(QStringLiteral("10.7.0.1"), 40, t0)))
        return 1;
    QFile spool(event_thread::spoolFile());
    if (!spool.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray before = spool.readAll();
    spool.close();
    {
        QFile filler(disk + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    queueTrapFor(QStringLiteral("10.7.0.2"), 3, t0);
    {
        event_thread engine;
        engine.start();
        engine.stop();
        if (!engine.wait(20000))
            return 1;
    }
    if (!spool.open(QIODevice::ReadOnly))
        return 1;
    std::printf("old spool kept %d\n", spool.readAll() == before ? 1 : 0);
    std::printf("spool events %d\n", int(spoolLines().size()));
    std::printf("child done\n");
    std::fflush(stdout);
    return 0;
}

// In a mount namespace of its own: the log directory fills up (after a
// first row when kind is "rows") but for roomKb; a unit's event then finds
// no room.
int fullEventChild(const QString &disk, const QString &kind, int roomKb)
{
    reset_shared_state();
    prepareProgramDir(disk);
    const QString ip = QStringLiteral("10.7.1.1");
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = ip;
        u.name = QStringLiteral("unit");
        u.comm_lost = 0;
        u.prev_lost = 0;
        ups_list.append(u);
    }
    event_thread engine;
    if (kind == QLatin1String("rows")) {
        engine.sSave_log(ip, QStringLiteral("unit"), 3);
        if (engine.pendingEvents() != 0)
            return 1;
    }
    BrokenFile::takeNotices();
    {
        QFile filler(disk + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        // Nearly full: a journal may still fit where the file's pages do not.
        struct stat st;
        if (::fstat(filler.handle(), &st) != 0
            || ::ftruncate(filler.handle(), qMax<off_t>(0, st.st_size - off_t(roomKb) * 1024)) != 0)
            return 1;
    }
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].setStatusBit(5, true);
    }
    engine.sDetect_Pass();
    int full = 0;
    int cannotOpen = 0;
    for (const BrokenFile::Notice &n : BrokenFile::takeNotices()) {
        full += n.kind == BrokenFile::Kind::DiskFull ? 1 : 0;
        cannotOpen += n.kind == BrokenFile::Kind::CannotOpen ? 1 : 0;
    }
    std::printf("pending %d\n", engine.pendingEvents());
    std::printf("notices disk-full %d cannot-open %d\n", full, cannotOpen);
    std::printf("child done\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return fullDiskChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 5 && qstrcmp(argv[1], "--full-event-child") == 0)
        return fullEventChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                              atoi(argv[4]));
    TstEventStop tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_eventstop.moc"
