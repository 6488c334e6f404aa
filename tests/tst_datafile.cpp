#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "brokenfile.h"
#include "clock.h"
#include "damagedfile.h"
#include "data_thread.h"
#include "datawriters.h"
#include "devicedb.h"
#include "foreignlock.h"
#include "inital.h"
#include "net_thread.h"
#include "peerprocess.h"
#include "programdir.h"
#include "restrictedfile.h"
#include "rowjournal.h"
#include "smalldisk.h"
#include "sqlconnectionguard.h"
#include "stationini.h"
#include "stationprocess.h"
#include "stderrcapture.h"

using Slots = QMap<int, qint32>;
using Periods = QMap<int, int>;

namespace {

QDateTime g_now(QDate(2014, 3, 5), QTime(10, 15, 0));

void addDevice(const QString &ip, int lost, const Slots &readings)
{
    _UPS u;
    u.ip = ip;
    u.comm_lost = static_cast<unsigned char>(lost);
    u.has_readings = lost == 0 ? 1 : 0;
    for (auto it = readings.begin(); it != readings.end(); ++it)
        u.values[it.key()] = it.value();
    QWriteLocker locker(&data_lock);
    ups_list.append(u);
}

QString fileOf(const QString &ip, const QString &day)
{
    return QStringLiteral("%1/data%2%3.db").arg(path.data_dir, ip, day);
}

// Every row of the file's table, each value with its SQLite storage class.
QList<QStringList> readRows(const QString &file)
{
    QList<QStringList> rows;
    if (!QFile::exists(file))
        return rows;
    SqlConnectionGuard guard(QStringLiteral("tst_read_data"), file);
    if (!guard.open())
        return rows;
    QSqlQuery q(guard.database());
    q.exec(QStringLiteral(
        "select time,input_v,input_f,bypass_v,bypass_f,output_v,output_c,output_p,output_l,output_f,output_s,"
        "bat_r,bat_v,bat_c,bat_t,bat_s,typeof(time),typeof(input_v),typeof(output_f),typeof(output_s),"
        "typeof(bat_r),typeof(bat_v),typeof(bat_t),typeof(bat_s) from data order by rowid"));
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i).toString();
        rows << row;
    }
    q.finish();
    return rows;
}

QStringList columnsOf(const QString &file)
{
    SqlConnectionGuard guard(QStringLiteral("tst_columns"), file);
    if (!guard.open())
        return {};
    QSqlQuery q(guard.database());
    q.exec(QStringLiteral("pragma table_info(data)"));
    QStringList out;
    while (q.next())
        out << q.value(1).toString() + QLatin1Char(' ') + q.value(2).toString();
    q.finish();
    return out;
}

const Slots kSingle {
    { 0, 2 },    { 3, 95 },     { 4, 2300 }, { 5, -15 },  { 6, -5 }, { 8, 1 },    { 9, 230 },  { 10, 999 },
    { 15, 500 }, { 16, 777 },   { 24, 3 },   { 25, 500 }, { 26, 1 }, { 27, 220 }, { 28, 999 }, { 30, 25 },
    { 33, 1 },   { 34, 34464 }, { 39, 45 },  { 42, 499 }, { 43, 1 }, { 44, 231 }, { 45, 999 },
};

Slots with(Slots base, const Slots &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base[it.key()] = it.value();
    return base;
}

const QStringList kSingleRow { "2014-03-05 10:15:00",
                               "230",
                               "50.0",
                               "231",
                               "49.9",
                               "220",
                               "2.5",
                               "100000",
                               "45",
                               "500",
                               "2",
                               "95",
                               "230.0",
                               "-1.5",
                               "-5",
                               "1" };

// Descriptors of this process open on file; removed counts those on the
// file after it was removed (the link then ends in " (deleted)").
int descriptorsOn(const QString &file, bool removed = false)
{
    const QByteArray target = QFile::encodeName(QFileInfo(file).absoluteFilePath())
        + (removed ? QByteArray(" (deleted)") : QByteArray());
    int n = 0;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return -1;
    while (const dirent *entry = ::readdir(fds)) {
        char link[4096];
        const QByteArray name = QByteArray("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(name.constData(), link, sizeof link);
        if (length > 0 && QByteArray(link, int(length)) == target)
            ++n;
    }
    ::closedir(fds);
    return n;
}

// The rows of file as another program reads them (the sqlite3 shell): their
// times, or an empty list with what it said.
QStringList timesReadByShell(const QString &file, QByteArray *said = nullptr)
{
    QProcess shell;
    PeerProcess::tieToTest(shell);
    shell.start(
        QStringLiteral("sqlite3"),
        { QStringLiteral("-readonly"), file, QStringLiteral("select time from data order by rowid") });
    if (!shell.waitForFinished(60000) || shell.exitCode() != 0) {
        if (said)
            *said = shell.readAllStandardError();
        return {};
    }
    QStringList times;
    for (const QByteArray &line : shell.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            times << QString::fromLatin1(line);
    return times;
}

// The period setting of the data passes.
void setSavePeriod(int seconds)
{
    QWriteLocker locker(&global_lock);
    Globa.data_save_time = seconds;
}

// Times of file's rows in row order.
QStringList timesOf(const QString &file)
{
    QStringList times;
    for (const QStringList &row : readRows(file))
        times << row.at(0);
    return times;
}

// One pass's rows for the devices at time, as the writer builds them (with
// another input voltage when given).
QList<RowJournal::Row> passRows(const QStringList &ips, const QDateTime &at, int inputVolts = 0)
{
    qint32 v[UPS_VALUE_COUNT] = {};
    for (auto it = kSingle.begin(); it != kSingle.end(); ++it)
        v[it.key()] = it.value();
    if (inputVolts > 0)
        v[SLOT_INPUT_VOLTAGE] = inputVolts;
    QList<RowJournal::Row> rows;
    for (const QString &ip : ips)
        rows.append({ data_thread::dataFile(ip, at.toString(QStringLiteral("yyyyMMdd"))),
                      data_thread::dataRow(at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), v) });
    return rows;
}

QStringList secondsFrom(const QDateTime &first, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << first.addSecs(i).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return out;
}

// Direct calls leave rows to their files' turns, none of which comes in the
// seconds of a test; written on the calling thread.
void byTurnsWithoutTurns(data_thread &writer)
{
    writer.setWriters(1);
    writer.setByTurns(true);
    writer.setCommitSeconds(3600);
}

QStringList journalSegments()
{
    return QDir(path.data_dir).entryList({ QStringLiteral("rows-*.journal") }, QDir::Files);
}

// Stops the writer and waits for it when the test ends, however it ends.
auto stopAtEnd(data_thread &writer)
{
    return qScopeGuard([&writer] {
        writer.stop();
        writer.wait(60000);
    });
}

// What the writer's own loop says on stderr until it stops itself; ended
// tells whether it did within two minutes (else it is stopped here).
QByteArray runToItsStop(data_thread &writer, bool &ended)
{
    StderrCapture capture;
    writer.start();
    auto stopWriter = stopAtEnd(writer);
    ended = writer.wait(120000);
    return capture.text();
}

// Starts a Modbus/TCP unit (a real peer) on ip and writes a station in home
// that polls it with a data pass every second.
bool startEverySecondModbusStation(PeerProcess &peer, const QString &home, const QString &tmp,
                                   const QString &ip)
{
    const quint16 port = PeerProcess::freePort(true);
    if (!port
        || !peer.start(QStringLiteral("/usr/bin/python3"),
                       { QStringLiteral(QV_TEST_SOURCE_DIR) + QStringLiteral("/peers/modbus_raw.py"),
                         QString::number(port), QStringLiteral("normal"), ip },
                       tmp)
        || !peer.waitForOutput("READY ", 30000))
        return false;
    writeQuietStationIni(home);
    {
        QSettings ini(home + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("protocol_type"), 1);
        ini.setValue(QStringLiteral("tcp_port"), port);
        // One request of each of the four kinds a second.
        ini.setValue(QStringLiteral("tcp_poll_sec"), 4);
        ini.setValue(QStringLiteral("data_save_time"), 0);
    }
    return writeDeviceDb(home + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } });
}

// Starts a Modbus/TCP peer serving the units of ips and writes a station in
// home that polls them with a data pass every minutes (the station's minute
// lasting kTestMinute seconds, see minuteEnv).
bool startModbusStation(PeerProcess &peer, const QString &home, const QString &tmp, const QStringList &ips,
                        int minutes)
{
    const quint16 port = PeerProcess::freePort(true);
    if (!port
        || !peer.start(
            QStringLiteral("/usr/bin/python3"),
            QStringList { QStringLiteral(QV_TEST_SOURCE_DIR) + QStringLiteral("/peers/modbus_raw.py"),
                          QString::number(port), QStringLiteral("normal") }
                + ips,
            tmp)
        || !peer.waitForOutput("READY ", 60000))
        return false;
    writeQuietStationIni(home);
    {
        QSettings ini(home + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("protocol_type"), 1);
        ini.setValue(QStringLiteral("tcp_port"), port);
        ini.setValue(QStringLiteral("tcp_poll_sec"), 4);
        ini.setValue(QStringLiteral("data_save_time"), minutes);
    }
    QList<DeviceRow> devices;
    for (const QString &ip : ips)
        devices.append({ ip, QStringLiteral("unit %1").arg(ip), 10 + int(devices.size()) % 40,
                         10 + int(devices.size()) / 40 });
    return writeDeviceDb(home + QStringLiteral("/device.db"), devices);
}

// Seconds a minute of the data period lasts in a station of the tests.
constexpr int kTestMinute = 2;

// The station's environment: its own TMPDIR, a short data period.
QMap<QString, QString> minuteEnv(const QString &tmp)
{
    return { { QStringLiteral("TMPDIR"), tmp },
             { QStringLiteral("QUORVALENT_TEST_DATA_MINUTE_SECONDS"), QString::number(kTestMinute) } };
}

// The day files of ip in data, by path.
QStringList dayFilesOf(const QString &data, const QString &ip)
{
    QStringList out;
    for (const QString &name :
         QDir(data).entryList({ QStringLiteral("data%1????????.db").arg(ip) }, QDir::Files))
        out << data + QLatin1Char('/') + name;
    return out;
}

// Times of every day file of ip, in file and row order.
QStringList allTimesOf(const QString &data, const QString &ip)
{
    QStringList out;
    for (const QString &file : dayFilesOf(data, ip))
        out += timesOf(file);
    return out;
}

// How many rows a table of rows by file holds.
template<class Rows> qsizetype rowCount(const QHash<QString, Rows> &rows)
{
    qsizetype n = 0;
    for (const Rows &r : rows)
        n += r.size();
    return n;
}

} // namespace

class TstDataFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowFormat_data();
    void rowFormat();
    void passWritesOnlineDevices();
    void passAcrossMidnight();
    void allLostTouchesNothing();
    void brokenDataFile_data();
    void brokenDataFile();
    void heldDayFileRowsWait_data();
    void heldDayFileRowsWait();
    void heldDayFileAtStop();
    void descriptorsShortNothingSetAside();
    void noAccessNothingSetAside();
    void fullDiskSaidOnce();
    void passSchedule_data();
    void passSchedule();
    void runningThread();
    void noRowBeforeReadings_data();
    void noRowBeforeReadings();
    void noRowBeforeModbusReadings();
    void oneRowPerSecond_data();
    void oneRowPerSecond();
    void stalledClockInRunningThread();
    void dayFilesAcrossMidnight();
    void stopClosesDayFiles();
    void dayFileClosedAfterFailure_data();
    void dayFileClosedAfterFailure();
    void deletedRecordsTakeTheJournal();
    void fullDiskSaidOnce_data();
    void journalReplayedOnce();
    void damagedJournal_data();
    void damagedJournal();
    void heldFileRowsCarried();
    void journalAcrossMidnight();
    void deletedDeviceRowsDropped();
    void waitingRowsBounded();
    void stationKilledAndStopped();
    void commitPeriodByFiles_data();
    void commitPeriodByFiles();
    void smallFleetRowsEverySecond();
    void stopWritesWhatItsTimeAllows();
    void journalOfAnotherStation();
    void journalRowsNotTaken_data();
    void journalRowsNotTaken();
    void loadBounded();
    void segmentLinkSetAside();
    void rowsLostAtStopSaid();
    void lateTicks_data();
    void lateTicks();
    void repeatedTimeReplayed_data();
    void repeatedTimeReplayed();
    void daylightSavingFallBack();
    void clockSetBack_data();
    void clockSetBack();
    void stopWaitsForBatchUnderWay();
    void largeJournalAtStart();
    void stationPeriodFileHeld_data();
    void stationPeriodFileHeld();
    void stationStoppedDuringPass();
    void stationIdLostAfterCrash_data();
    void stationIdLostAfterCrash();

private:
    QTemporaryDir *m_dir = nullptr;
};

void TstDataFile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    prepareProgramDir(m_dir->path());
    g_now = QDateTime(QDate(2014, 3, 5), QTime(10, 15, 0));
    Clock::setSource([] { return g_now; });
}

void TstDataFile::cleanup()
{
    Clock::reset();
    reset_shared_state();
    delete m_dir;
    m_dir = nullptr;
}

void TstDataFile::rowFormat_data()
{
    QTest::addColumn<Slots>("readings");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("single phase") << kSingle << kSingleRow;

    Slots three = kSingle;
    three = with(three, { { 8, 3 },       { 10, 231 }, { 11, 232 }, { 16, 499 }, { 17, 501 },  { 43, 3 },
                          { 45, 232 },    { 46, 233 }, { 26, 3 },   { 28, 221 }, { 29, 222 },  { 31, 30 },
                          { 32, 0 },      { 33, 1 },   { 34, 2 },   { 35, 0 },   { 36, 1500 }, { 37, 0xFFFF },
                          { 38, 0xFFFF }, { 40, 46 },  { 41, 47 } });
    QTest::newRow("three phase") << three
                                 << QStringList { "2014-03-05 10:15:00",
                                                  "230/231/232",
                                                  "50.0/49.9/50.1",
                                                  "231/232/233",
                                                  "49.9",
                                                  "220/221/222",
                                                  "2.5/3.0/0.0",
                                                  "65538/1500/4294967295",
                                                  "45/46/47",
                                                  "500",
                                                  "2",
                                                  "95",
                                                  "230.0",
                                                  "-1.5",
                                                  "-5",
                                                  "1" };

    Slots two = kSingle;
    two = with(two, { { 8, 2 }, { 43, 0 }, { 26, 4 } });
    QTest::newRow("two lines are single phase") << two << kSingleRow;

    Slots captions = kSingle;
    captions = with(captions, { { 24, 0 }, { 0, 5 } });
    QStringList captionsRow = kSingleRow;
    captionsRow[10] = "0";
    captionsRow[15] = "0";
    QTest::newRow("captions out of range low/high") << captions << captionsRow;
    captions = with(captions, { { 24, 8 }, { 0, 0 } });
    QTest::newRow("captions out of range high/low") << captions << captionsRow;
    captions = with(captions, { { 24, 7 }, { 0, 4 } });
    captionsRow[10] = "6";
    captionsRow[15] = "3";
    QTest::newRow("last captions") << captions << captionsRow;

    Slots wide = kSingle;
    wide = with(wide,
                { { 9, -1 },
                  { 15, -1 },
                  { 25, -1 },
                  { 3, 0 },
                  { 4, 0 },
                  { 5, 0 },
                  { 6, 0 },
                  { 42, 7 },
                  { 30, 2309 } });
    QStringList wideRow = kSingleRow;
    wideRow[1] = "4294967295";
    wideRow[2] = "429496729.5";
    wideRow[4] = "0.7";
    wideRow[6] = "230.9";
    wideRow[9] = "4294967295";
    wideRow[11] = "0";
    wideRow[12] = "0.0";
    wideRow[13] = "0.0";
    wideRow[14] = "0";
    QTest::newRow("unsigned readings and zeros") << wide << wideRow;

    Slots signedSlots = kSingle;
    signedSlots = with(signedSlots, { { 5, -5 }, { 6, 45 } });
    QStringList signedRow = kSingleRow;
    signedRow[13] = "-0.5";
    signedRow[14] = "45";
    QTest::newRow("signed battery current below one amp") << signedSlots << signedRow;
}

void TstDataFile::rowFormat()
{
    QFETCH(Slots, readings);
    QFETCH(QStringList, expected);
    qint32 v[UPS_VALUE_COUNT] = {};
    for (auto it = readings.begin(); it != readings.end(); ++it)
        v[it.key()] = it.value();
    const QVariantList row = data_thread::dataRow(QStringLiteral("2014-03-05 10:15:00"), v);
    QCOMPARE(row.size(), 16);
    QStringList texts;
    for (const QVariant &x : row)
        texts << x.toString();
    QCOMPARE(texts, expected);
    // Text for the varchar columns, numbers for the INTEGER columns.
    for (int i : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13 })
        QCOMPARE(row[i].typeId(), int(QMetaType::QString));
    for (int i : { 9, 10, 11, 14, 15 })
        QVERIFY(row[i].typeId() != int(QMetaType::QString));
}

void TstDataFile::passWritesOnlineDevices()
{
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    addDevice(QStringLiteral("10.0.0.8"), 1, kSingle);
    Slots other = kSingle;
    other[9] = 240;
    addDevice(QStringLiteral("10.0.0.9"), 0, other);

    data_thread writer;
    writer.ups_save_data();
    g_now = g_now.addSecs(300);
    writer.ups_save_data();

    const QString file = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    QVERIFY(file.endsWith(QStringLiteral("/data10.0.0.720140305.db")));
    const QList<QStringList> rows = readRows(file);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].mid(0, 16), kSingleRow);
    QCOMPARE(rows[1][0], QStringLiteral("2014-03-05 10:20:00"));
    QCOMPARE(rows[0].mid(16),
             (QStringList { "text", "text", "integer", "integer", "integer", "text", "integer", "integer" }));
    QCOMPARE(columnsOf(file),
             (QStringList { "time varchar", "input_v varchar", "input_f varchar", "bypass_v varchar",
                            "bypass_f varchar", "output_v varchar", "output_c varchar", "output_p varchar",
                            "output_l varchar", "output_f INTEGER", "output_s INTEGER", "bat_r INTEGER",
                            "bat_v varchar", "bat_c varchar", "bat_t INTEGER", "bat_s INTEGER" }));

    QVERIFY(!QFile::exists(fileOf(QStringLiteral("10.0.0.8"), QStringLiteral("20140305"))));
    const QList<QStringList> nine = readRows(fileOf(QStringLiteral("10.0.0.9"), QStringLiteral("20140305")));
    QCOMPARE(nine.size(), 2);
    QCOMPARE(nine[0][1], QStringLiteral("240"));
}

void TstDataFile::passAcrossMidnight()
{
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    data_thread writer;
    g_now = QDateTime(QDate(2014, 3, 5), QTime(23, 59, 59));
    writer.ups_save_data();
    g_now = QDateTime(QDate(2014, 3, 6), QTime(0, 4, 59));
    writer.ups_save_data();

    const QList<QStringList> first = readRows(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305")));
    const QList<QStringList> second
        = readRows(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140306")));
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0][0], QStringLiteral("2014-03-05 23:59:59"));
    QCOMPARE(second.size(), 1);
    QCOMPARE(second[0][0], QStringLiteral("2014-03-06 00:04:59"));
}

void TstDataFile::allLostTouchesNothing()
{
    addDevice(QStringLiteral("10.0.0.7"), 1, kSingle);
    addDevice(QStringLiteral("10.0.0.8"), 1, kSingle);
    data_thread writer;
    writer.ups_save_data();
    QVERIFY(QDir(path.data_dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void TstDataFile::brokenDataFile_data()
{
    addDamageRows();
}

void TstDataFile::brokenDataFile()
{
    QFETCH(QByteArray, setupSql);
    QFETCH(int, damage);
    const QString file = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    QByteArray before;
    if (Damage(damage) == Damage::None) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        before = makeDamagedFile(file, Damage(damage), QStringLiteral("create table data(time varchar)"));
    }
    if (!setupSql.isEmpty()) {
        SqlConnectionGuard guard(QStringLiteral("tst_setup"), file);
        QVERIFY(guard.open());
        QSqlQuery q(guard.database());
        QVERIFY(q.exec(QString::fromLatin1(setupSql)));
    }
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    data_thread writer;
    writer.ups_save_data();
    const QList<QStringList> rows = readRows(file);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].mid(0, 16), kSingleRow);

    // A damaged file is kept aside untouched and a new one started.
    const QString aside = keptAsideFile(file);
    QCOMPARE(aside.isEmpty(), Damage(damage) == Damage::None);
    if (Damage(damage) == Damage::Directory)
        QVERIFY(QFileInfo(aside).isDir());
    else if (Damage(damage) != Damage::None)
        QCOMPARE(fileBytes(aside), before);
    g_now = g_now.addSecs(300);
    writer.ups_save_data();
    QCOMPARE(readRows(file).size(), 2);
}

// Another program holds a unit's day file across passes of the period
// (a write transaction, or a read transaction as a backup or report tool
// keeps open): the other unit's rows are in its file at each pass; the held
// file's rows wait in the journal, said once, and reach the file when it
// comes free, each once and in order. Nothing is set aside.
void TstDataFile::heldDayFileRowsWait_data()
{
    QTest::addColumn<bool>("reading");
    QTest::addColumn<int>("heldPasses");
    QTest::newRow("write transaction, one pass") << false << 1;
    QTest::newRow("read transaction, one pass") << true << 1;
    QTest::newRow("write transaction, two passes") << false << 2;
    QTest::newRow("read transaction, two passes") << true << 2;
}

void TstDataFile::heldDayFileRowsWait()
{
    QFETCH(bool, reading);
    QFETCH(int, heldPasses);
    const QString file = fileOf(QStringLiteral("10.0.0.9"), QStringLiteral("20140305"));
    const QString other = fileOf(QStringLiteral("10.0.0.10"), QStringLiteral("20140305"));
    addDevice(QStringLiteral("10.0.0.9"), 0, kSingle);
    addDevice(QStringLiteral("10.0.0.10"), 0, kSingle);
    const QDateTime first = g_now;
    const auto passTimes = [&first](int passes) {
        QStringList out;
        for (int k = 0; k < passes; ++k)
            out << first.addSecs(300 * k).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        return out;
    };
    data_thread writer;
    writer.ups_save_data();
    BrokenFile::takeNotices();
    QByteArray said;
    {
        ForeignLock lock;
        QVERIFY(reading ? lock.holdReading(file) : lock.hold(file));
        StderrCapture capture;
        for (int k = 1; k <= heldPasses; ++k) {
            g_now = g_now.addSecs(300);
            QVERIFY(writer.ups_save_data());
            // The other unit's row of the pass is in its file at once.
            QCOMPARE(timesOf(other), passTimes(k + 1));
            QCOMPARE(RowJournal::peek(path.data_dir).value(file).size(), k);
        }
        QVERIFY(lock.holding());
        said = capture.text();
    }
    QCOMPARE(said.count("held by another program: its rows wait"), 1);
    QVERIFY2(said.contains(QFile::encodeName(file)), said.constData());
    int notices = 0;
    for (const BrokenFile::Notice &n : BrokenFile::takeNotices())
        if (n.kind == BrokenFile::Kind::DayFileHeld && n.file == file)
            ++notices;
    QCOMPARE(notices, 1);
    QCOMPARE(timesOf(file), passTimes(1));
    {
        StderrCapture capture;
        g_now = g_now.addSecs(300);
        writer.ups_save_data();
        said = capture.text();
    }
    QCOMPARE(timesOf(file), passTimes(heldPasses + 2));
    QCOMPARE(timesOf(other), passTimes(heldPasses + 2));
    QVERIFY2(said.contains("came free: " + QByteArray::number(heldPasses + 1) + " waiting rows written"),
             said.constData());
    QCOMPARE(writer.waitingRows(), 0);
    QVERIFY(keptAsideFile(file).isEmpty());
    // Nothing is written twice by a further start.
    data_thread again;
    again.writeWaitingRows();
    QCOMPARE(timesOf(file), passTimes(heldPasses + 2));
}

// The writer's own loop in the period mode stopped while a unit's day file
// is held: the stop writes the other unit's rows; the held file's wait in
// the journal and reach it at the next start, once.
void TstDataFile::heldDayFileAtStop()
{
    setSavePeriod(2);
    const QString file = fileOf(QStringLiteral("10.0.0.9"), QStringLiteral("20140305"));
    const QString other = fileOf(QStringLiteral("10.0.0.10"), QStringLiteral("20140305"));
    addDevice(QStringLiteral("10.0.0.9"), 0, kSingle);
    addDevice(QStringLiteral("10.0.0.10"), 0, kSingle);
    const QDateTime start = g_now;
    const QStringList passes { start.addSecs(120).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                               start.addSecs(240).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) };
    std::atomic<qint64> nowMs { start.toMSecsSinceEpoch() };
    Clock::setSource([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs.load()); });
    {
        ForeignLock lock;
        QVERIFY(lock.hold(file));
        data_thread writer;
        int tick = 0;
        writer.setTickWait([&](qint64 second) {
            nowMs = second * 1000;
            ++tick;
            // The first write that finds the file held waits for it a while:
            // a few ticks of real time after the last pass.
            if (tick > 240)
                QThread::msleep(150);
            if (tick > 245)
                writer.stop();
        });
        writer.start();
        auto stopWriter = stopAtEnd(writer);
        QVERIFY(writer.wait(60000));
        QVERIFY(lock.holding());
    }
    QCOMPARE(timesOf(other), passes);
    QVERIFY(timesOf(file).isEmpty());
    QCOMPARE(RowJournal::peek(path.data_dir).value(file).size(), passes.size());
    for (int start = 0; start < 2; ++start) {
        data_thread next;
        next.writeWaitingRows();
        QCOMPARE(timesOf(file), passes);
        QCOMPARE(timesOf(other), passes);
    }
    QCOMPARE(journalSegments(), QStringList());
}

// data_save_time per tick (changes at given ticks); the ticks that run a pass.
void TstDataFile::passSchedule_data()
{
    QTest::addColumn<Periods>("periods");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QList<int>>("passes");

    QTest::newRow("5 minutes") << Periods { { 1, 5 } } << 900 << QList<int> { 300, 600, 900 };
    QTest::newRow("2 minutes") << Periods { { 1, 2 } } << 360 << QList<int> { 120, 240, 360 };
    QTest::newRow("lowered from 10 to 2 at 200")
        << Periods { { 1, 10 }, { 201, 2 } } << 330 << QList<int> { 201, 321 };
    QTest::newRow("zero: every second") << Periods { { 1, 0 } } << 3 << QList<int> { 1, 2, 3 };
}

void TstDataFile::passSchedule()
{
    QFETCH(Periods, periods);
    QFETCH(int, ticks);
    QFETCH(QList<int>, passes);
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    data_thread writer;
    QList<int> ran;
    for (int t = 1; t <= ticks; ++t) {
        if (periods.contains(t)) {
            QWriteLocker locker(&global_lock);
            Globa.data_save_time = periods.value(t);
        }
        g_now = QDateTime(QDate(2014, 3, 5), QTime(0, 0)).addSecs(t);
        if (writer.tick())
            ran << t;
    }
    QCOMPARE(ran, passes);
    QCOMPARE(readRows(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"))).size(), passes.size());
}

void TstDataFile::runningThread()
{
    Clock::reset();
    setSavePeriod(0);
    addDevice(QStringLiteral("127.0.0.1"), 0, kSingle);
    data_thread writer;
    writer.start();
    auto stopWriter = stopAtEnd(writer);
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDir(path.data_dir).entryList({ QStringLiteral("data127.0.0.1*.db") }).isEmpty(), 60000);
    const QString name = QDir(path.data_dir).entryList({ QStringLiteral("data127.0.0.1*.db") }).first();
    QTRY_VERIFY_WITH_TIMEOUT(!readRows(path.data_dir + QLatin1Char('/') + name).isEmpty(), 60000);
    QCOMPARE(readRows(path.data_dir + QLatin1Char('/') + name)[0].mid(1, 15), kSingleRow.mid(1));
    stopWriter.dismiss();
    writer.stop();
    QVERIFY(writer.wait(60000));
}

// A record on line without readings (a trap came first, or only the
// identity was read) gives no row; its first readings do.
void TstDataFile::noRowBeforeReadings_data()
{
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("rows");
    QTest::newRow("on line, no readings yet") << 0 << 0 << 0;
    QTest::newRow("on line with readings") << 0 << 1 << 1;
    QTest::newRow("lost") << 1 << 0 << 0;
}

void TstDataFile::noRowBeforeReadings()
{
    QFETCH(int, lost);
    QFETCH(int, readings);
    QFETCH(int, rows);
    addDevice(QStringLiteral("10.0.0.7"), 0, Slots {});
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].comm_lost = static_cast<unsigned char>(lost);
        ups_list[0].has_readings = static_cast<unsigned char>(readings);
        if (readings)
            for (auto it = kSingle.begin(); it != kSingle.end(); ++it)
                ups_list[0].values[it.key()] = it.value();
    }
    data_thread writer;
    QVERIFY(writer.ups_save_data());
    const QList<QStringList> written
        = readRows(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305")));
    QCOMPARE(written.size(), rows);
    if (rows)
        QCOMPARE(written[0].mid(0, 16), kSingleRow);
    // A record cleared by a loss holds zeros again: no row until new readings.
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].clearReadings();
        ups_list[0].comm_lost = 0;
    }
    g_now = g_now.addSecs(1);
    QVERIFY(writer.ups_save_data());
    QCOMPARE(readRows(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"))).size(), rows);
}

// A real Modbus/TCP unit is polled from its first connection while the
// writer stores a pass every second: the identity comes two ticks before
// the readings, and no row of zeros may be written meanwhile.
void TstDataFile::noRowBeforeModbusReadings()
{
    Clock::reset();
    const QString ip = QStringLiteral("127.%1.61.1").arg(20 + ::getpid() % 200);
    const quint16 port = PeerProcess::freePort(true);
    QVERIFY(port);
    PeerProcess peer;
    QVERIFY(peer.start(QStringLiteral("/usr/bin/python3"),
                       { QStringLiteral(QV_TEST_SOURCE_DIR) + QStringLiteral("/peers/modbus_raw.py"),
                         QString::number(port), QStringLiteral("normal"), ip },
                       m_dir->path()));
    QVERIFY(peer.waitForOutput("READY ", 30000));
    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 1;
        Globa.tcp_port = port;
        Globa.tcp_poll_sec = 5;
        Globa.data_save_time = 0;
    }
    {
        _UPS u;
        u.ip = ip;
        u.name = ip;
        QWriteLocker locker(&data_lock);
        ups_list.append(u);
    }
    net_thread poller;
    data_thread writer;
    auto stopAll = qScopeGuard([&] {
        writer.stop();
        writer.wait(60000);
        poller.quit();
        poller.wait(60000);
    });
    writer.start();
    poller.start();
    QTRY_VERIFY_WITH_TIMEOUT(peer.output().contains("CONNECT " + ip.toLatin1()), 30000);
    const auto rows = [&]() {
        QList<QStringList> all;
        for (const QString &name : QDir(path.data_dir).entryList({ QStringLiteral("data%1*.db").arg(ip) }))
            all += readRows(path.data_dir + QLatin1Char('/') + name);
        return all;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rows().size() >= 3, 60000);
    stopAll.dismiss();
    writer.stop();
    QVERIFY(writer.wait(60000));
    poller.quit();
    QVERIFY(poller.wait(60000));
    // The unit's input voltage register holds 1009, its output voltage 1027.
    for (const QStringList &row : rows()) {
        QCOMPARE(row.at(1), QStringLiteral("1009"));
        QCOMPARE(row.at(5), QStringLiteral("1027"));
    }
}

// However often the writer is asked, a device never gets two rows of one
// second; passes follow the clock's seconds, so a clock that stands still
// holds the next pass back until it reaches that pass's second.
void TstDataFile::oneRowPerSecond_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<QList<int>>("passes");
    QTest::addColumn<int>("rows");
    // steps: seconds the clock moves before each tick.
    QTest::newRow("every second, stalled clock")
        << 0 << QList<int> { 1, 0, 0, 0, 1 } << QList<int> { 1, 5 } << 2;
    QTest::newRow("every second, catching up")
        << 0 << QList<int> { 1, 1, 0, 1, 0, 1 } << QList<int> { 1, 2, 4, 6 } << 4;
    QTest::newRow("2 minutes, clock stopped a while")
        << 2 << (QList<int>(120, 1) + QList<int>(60, 0) + QList<int>(120, 1)) << QList<int> { 120, 300 } << 2;
}

void TstDataFile::oneRowPerSecond()
{
    QFETCH(int, period);
    QFETCH(QList<int>, steps);
    QFETCH(QList<int>, passes);
    QFETCH(int, rows);
    setSavePeriod(period);
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    data_thread writer;
    QList<int> ran;
    for (int t = 0; t < steps.size(); ++t) {
        g_now = g_now.addSecs(steps.at(t));
        if (writer.tick())
            ran << t + 1;
    }
    QCOMPARE(ran, passes);
    const QList<QStringList> written
        = readRows(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305")));
    QCOMPARE(written.size(), rows);
    QSet<QString> times;
    for (const QStringList &row : written)
        times.insert(row.at(0));
    QCOMPARE(times.size(), written.size());
}

// The writer's own loop, with a clock that stands still: one row only.
void TstDataFile::stalledClockInRunningThread()
{
    setSavePeriod(0);
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    data_thread writer;
    writer.start();
    auto stopWriter = stopAtEnd(writer);
    const QString file = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    QTRY_VERIFY_WITH_TIMEOUT(!readRows(file).isEmpty(), 60000);
    QTest::qWait(3500);
    QCOMPARE(readRows(file).size(), 1);
    stopWriter.dismiss();
    writer.stop();
    QVERIFY(writer.wait(60000));
}

// Every second's row goes into the file of its day; between its turns no
// file is held open, and the files stay readable by another program.
void TstDataFile::dayFilesAcrossMidnight()
{
    setSavePeriod(0);
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    addDevice(QStringLiteral("10.0.0.8"), 0, kSingle);
    const QString before = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    const QString after = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140306"));
    data_thread writer;
    g_now = QDateTime(QDate(2014, 3, 5), QTime(23, 59, 58));
    QList<int> ran;
    for (int t = 1; t <= 4; ++t) {
        if (writer.tick())
            ran << t;
        if (t == 2) {
            QCOMPARE(descriptorsOn(before), 0);
            QCOMPARE(writer.openFiles(), 0);
            // Read while the writer is at work on it.
            QCOMPARE(timesReadByShell(before),
                     (QStringList { "2014-03-05 23:59:58", "2014-03-05 23:59:59" }));
        }
        if (t == 3) {
            // The new day's file has its row; neither file is held.
            QCOMPARE(descriptorsOn(before), 0);
            QCOMPARE(descriptorsOn(after), 0);
            QCOMPARE(timesReadByShell(after), QStringList { "2014-03-06 00:00:00" });
        }
        g_now = g_now.addSecs(1);
    }
    QCOMPARE(ran, (QList<int> { 1, 2, 3, 4 }));
    const QStringList first { "2014-03-05 23:59:58", "2014-03-05 23:59:59" };
    const QStringList second { "2014-03-06 00:00:00", "2014-03-06 00:00:01" };
    for (const QString ip : { QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8") }) {
        QCOMPARE(timesReadByShell(fileOf(ip, QStringLiteral("20140305"))), first);
        QCOMPARE(timesReadByShell(fileOf(ip, QStringLiteral("20140306"))), second);
        const QList<QStringList> rows = readRows(fileOf(ip, QStringLiteral("20140306")));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].mid(1, 15), kSingleRow.mid(1));
    }
}

// The writer's own loop, stopped: every file is closed, every row written
// is there once, as another program reads it.
void TstDataFile::stopClosesDayFiles()
{
    setSavePeriod(0);
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    addDevice(QStringLiteral("10.0.0.8"), 0, kSingle);
    // A clock that moves one second at every reading, so the rows come as
    // fast as the loop runs.
    std::atomic<int> seconds { 0 };
    const QDateTime start(QDate(2014, 3, 5), QTime(10, 15, 0));
    Clock::setSource([&seconds, start] { return start.addSecs(seconds++); });
    data_thread writer;
    writer.start();
    auto stopWriter = stopAtEnd(writer);
    const QString file = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    // Both files had their turn (rows reach them by turns).
    QTRY_VERIFY_WITH_TIMEOUT(
        readRows(file).size() >= 2
            && readRows(fileOf(QStringLiteral("10.0.0.8"), QStringLiteral("20140305"))).size() >= 2,
        90000);
    // Closed again after its turn: a thousand files open would only hold memory.
    QCOMPARE(descriptorsOn(file), 0);
    stopWriter.dismiss();
    writer.stop();
    QVERIFY(writer.wait(60000));
    QCOMPARE(descriptorsOn(file), 0);
    QCOMPARE(writer.openFiles(), 0);
    for (const QString ip : { QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8") }) {
        const QStringList times = timesReadByShell(fileOf(ip, QStringLiteral("20140305")));
        QVERIFY(times.size() >= 2);
        QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), times.size());
    }
}

// A pass's day files are closed after its write; one that failed, or was
// removed or replaced meanwhile, gets the next pass's row (and a held one
// the row that waited) in the file now at its name.
void TstDataFile::dayFileClosedAfterFailure_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("held by another program") << QStringLiteral("held");
    QTest::newRow("removed under the writer") << QStringLiteral("removed");
    QTest::newRow("replaced by another file") << QStringLiteral("replaced");
}

void TstDataFile::dayFileClosedAfterFailure()
{
    QFETCH(QString, failure);
    const QString file = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    data_thread writer;
    QVERIFY(writer.ups_save_data());
    // Closed after its write: a unit holds no descriptor but its socket.
    QCOMPARE(descriptorsOn(file), 0);
    QCOMPARE(writer.openFiles(), 0);
    int rowsBefore = 1;
    g_now = g_now.addSecs(1);
    if (failure == QLatin1String("held")) {
        ForeignLock lock;
        QVERIFY(lock.hold(file));
        QVERIFY(writer.ups_save_data());
        // That second's row waits and the file is closed.
        QCOMPARE(descriptorsOn(file), 0);
        QCOMPARE(writer.openFiles(), 0);
        rowsBefore = 2;
    } else if (failure == QLatin1String("removed")) {
        QVERIFY(QFile::remove(file));
        rowsBefore = 0;
    } else {
        const QString other = file + QStringLiteral(".other");
        QVERIFY(QFile::copy(file, other));
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::rename(other, file));
    }
    g_now = g_now.addSecs(1);
    QVERIFY(writer.ups_save_data());
    QCOMPARE(descriptorsOn(file), 0);
    QCOMPARE(descriptorsOn(file, true), 0);
    const QList<QStringList> rows = readRows(file);
    QCOMPARE(rows.size(), rowsBefore + 1);
    QCOMPARE(rows.last()[0], QStringLiteral("2014-03-05 10:15:02"));
    QVERIFY(keptAsideFile(file).isEmpty());
}

// The journal kept beside a day file goes with the device's records.
void TstDataFile::deletedRecordsTakeTheJournal()
{
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    addDevice(QStringLiteral("10.0.0.70"), 0, kSingle);
    {
        data_thread writer;
        writer.ups_save_data();
    }
    const QString file = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    QVERIFY(QFile::exists(file + QStringLiteral("-journal")));
    delete_device_data(QStringLiteral("10.0.0.7"));
    QCOMPARE(QDir(path.data_dir).entryList({ QStringLiteral("data10.0.0.72014*") }, QDir::Files),
             QStringList());
    QCOMPARE(readRows(fileOf(QStringLiteral("10.0.0.70"), QStringLiteral("20140305"))).size(), 1);
    QVERIFY(QFile::exists(fileOf(QStringLiteral("10.0.0.70"), QStringLiteral("20140305"))
                          + QStringLiteral("-journal")));
}

namespace {

// Free descriptor numbers below limit.
int freeBelow(int limit)
{
    int n = 0;
    for (int fd = 0; fd < limit; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1)
            ++n;
    }
    return n;
}

int highestOpen()
{
    int highest = 0;
    for (int fd = 0; fd < 65536; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            highest = fd;
    }
    return highest;
}

// The open-files limit that leaves spare descriptors free: the free numbers
// below the highest open one are taken first (inherited descriptors leave gaps).
rlim_t limitLeaving(int spare)
{
    const int highest = highestOpen();
    while (freeBelow(highest) > 0) {
        if (::open("/dev/null", O_RDONLY) < 0)
            break;
    }
    return rlim_t(highest + 1 + spare);
}

const int kChildDevices = 6;

// A child's program directory with its devices on line, on the test's clock.
void prepareChild(const QString &dir)
{
    prepareProgramDir(dir);
    Clock::setSource([] { return g_now; });
    for (int i = 0; i < kChildDevices; ++i)
        addDevice(QStringLiteral("10.0.0.%1").arg(i + 1), 0, kSingle);
}

// This test program started as a child on mode, TMPDIR and its program
// directory in home, env over the test's environment; whether it ended
// within two minutes.
bool runChild(QProcess &child, const QString &mode, const QString &home,
              const QMap<QString, QString> &env = {})
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("TMPDIR"), home);
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    child.setProcessEnvironment(e);
    PeerProcess::tieToTest(child);
    child.start(QCoreApplication::applicationFilePath(), { mode, home });
    return child.waitForFinished(120000);
}

// The station's data pass in a process of its own: passes with the normal
// limit, passes with the open-files limit a little above what it holds, and
// passes with the limit back.
int descriptorChild(const QString &dir)
{
    prepareChild(dir);
    data_thread writer;
    writer.ups_save_data();
    struct rlimit normal;
    if (::getrlimit(RLIMIT_NOFILE, &normal) != 0)
        return 2;
    for (int pass = 0; pass < 12; ++pass) {
        g_now = g_now.addSecs(60);
        struct rlimit low = normal;
        low.rlim_cur = limitLeaving(pass % 4);
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
            return 3;
        writer.ups_save_data();
        if (::setrlimit(RLIMIT_NOFILE, &normal) != 0)
            return 4;
    }
    g_now = g_now.addSecs(60);
    writer.ups_save_data();
    std::fprintf(stdout, "child done\n");
    return 0;
}

// Fills the file system of dir: a file of zeros grows until a write fails;
// with inodes, empty files are made until no more can be.
bool fillDisk(const QString &dir, bool inodes)
{
    if (inodes) {
        for (int i = 0;; ++i) {
            QFile empty(QStringLiteral("%1/empty%2").arg(dir).arg(i));
            if (!empty.open(QIODevice::WriteOnly))
                return i > 0;
        }
    }
    QFile filler(dir + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, '\0');
    while (filler.write(block) == block.size() && filler.flush()) { }
    return true;
}

void freeDisk(const QString &dir)
{
    QDir d(dir);
    for (const QString &name :
         d.entryList({ QStringLiteral("filler"), QStringLiteral("empty*") }, QDir::Files))
        d.remove(name);
}

// The data pass on a small file system of its own (dir, mounted by the
// caller): a pass, the disk filled, passes of the next day (whose files
// cannot be made), then passes after space was freed.
int fullDiskChild(const QString &dir, bool inodes)
{
    prepareChild(dir);
    data_thread writer;
    writer.ups_save_data();
    if (!fillDisk(dir, inodes))
        return 5;
    g_now = QDateTime(QDate(2014, 3, 6), QTime(0, 0, 0));
    for (int pass = 0; pass < 5; ++pass) {
        writer.ups_save_data();
        g_now = g_now.addSecs(60);
    }
    freeDisk(dir);
    writer.ups_save_data();
    int full = 0;
    int cannotOpen = 0;
    for (const BrokenFile::Notice &n : BrokenFile::takeNotices()) {
        if (n.kind == BrokenFile::Kind::DiskFull)
            ++full;
        if (n.kind == BrokenFile::Kind::CannotOpen)
            ++cannotOpen;
    }
    std::fprintf(stdout, "disk-full notices %d\n", full);
    std::fprintf(stdout, "cannot-open notices %d\n", cannotOpen);
    std::fprintf(
        stdout, "broken %d\n",
        int(QDir(path.data_dir).entryList({ QStringLiteral("*.broken") }, QDir::Files | QDir::Dirs).size()));
    for (int i = 0; i < kChildDevices; ++i) {
        for (const QString day : { QStringLiteral("20140305"), QStringLiteral("20140306") }) {
            const QList<QStringList> rows = readRows(fileOf(QStringLiteral("10.0.0.%1").arg(i + 1), day));
            std::fprintf(stdout, "rows %d %s\n", int(rows.size()),
                         rows.isEmpty() ? "-" : qPrintable(rows.last().at(0)));
        }
    }
    std::fprintf(stdout, "child done\n");
    return 0;
}

} // namespace

// Short of descriptors, sound data files fail to open: that is a failure to
// retry, said once, never a damaged file set aside.
void TstDataFile::descriptorsShortNothingSetAside()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess child;
    QVERIFY(runChild(child, QStringLiteral("--descriptor-child"), home.path()));
    const QByteArray said = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
    QVERIFY(child.readAllStandardOutput().contains("child done"));

    QVERIFY2(!said.contains("not a readable database"), said.constData());
    QCOMPARE(said.count("cannot be written now"), 1);
    prepareProgramDir(home.path());
    QCOMPARE(QDir(path.data_dir).entryList({ QStringLiteral("*.broken") }, QDir::Files | QDir::Dirs),
             QStringList());
    for (int i = 0; i < kChildDevices; ++i) {
        const QList<QStringList> rows
            = readRows(fileOf(QStringLiteral("10.0.0.%1").arg(i + 1), QStringLiteral("20140305")));
        // The first and the last pass in the one file of the day, whatever
        // the short passes managed.
        QVERIFY(rows.size() >= 2);
        QCOMPARE(rows.first()[0], QStringLiteral("2014-03-05 10:15:00"));
        QCOMPARE(rows.last()[0], QStringLiteral("2014-03-05 10:28:00"));
    }
}

// A sound data file the station may not open for a while is no damaged
// file: it is said once, its rows wait, and they are written when access
// comes back.
void TstDataFile::noAccessNothingSetAside()
{
    const QString file = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    {
        data_thread first;
        first.ups_save_data();
    }
    QCOMPARE(readRows(file).size(), 1);
    // Written on this thread, whose access to the file is narrowed below.
    data_thread writer;
    writer.setWriters(1);
    QByteArray said;
    {
        RestrictedFile noAccess(file, {});
        QVERIFY(noAccess.ok());
        StderrCapture capture;
        for (int pass = 0; pass < 5; ++pass) {
            g_now = g_now.addSecs(60);
            writer.ups_save_data();
        }
        said = capture.text();
    }
    QCOMPARE(writer.openFiles(), 0);
    QVERIFY2(!said.contains("not a readable database"), said.constData());
    QCOMPARE(said.count("cannot be written now"), 1);
    QVERIFY2(said.contains("tried again later"), said.constData());
    QVERIFY(keptAsideFile(file).isEmpty());
    g_now = g_now.addSecs(60);
    writer.ups_save_data();
    // The rows of the passes without access waited for it.
    const QList<QStringList> rows = readRows(file);
    QCOMPARE(rows.size(), 7);
    QCOMPARE(rows.at(1)[0], QStringLiteral("2014-03-05 10:16:00"));
    QCOMPARE(rows.last()[0], QStringLiteral("2014-03-05 10:21:00"));
}

// A full disk is said once on stderr and to the window, as a full disk from
// the first failure on, whether blocks or inodes ran out; nothing is set
// aside; the rows of the full period wait, and are written once there is
// space.
void TstDataFile::fullDiskSaidOnce_data()
{
    QTest::addColumn<bool>("inodes");
    QTest::newRow("no block left") << false;
    QTest::newRow("no inode left") << true;
}

void TstDataFile::fullDiskSaidOnce()
{
    QFETCH(bool, inodes);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // A small file system of the child's own, in a mount namespace of its own.
    const SmallDiskChild child
        = runOnSmallDisk(home.filePath(QStringLiteral("disk")), 256, QStringLiteral("--full-disk-child"),
                         inodes ? QStringLiteral(",nr_inodes=200") : QString(),
                         { inodes ? QStringLiteral("inodes") : QStringLiteral("blocks") });
    const QByteArray said = child.said;
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(said)));
    QVERIFY2(child.finished && child.exitCode == 0, said.constData());
    const QByteArray out = child.out;
    QVERIFY2(out.contains("child done"), out.constData());
    QCOMPARE(said.count("the disk is full"), 1);
    QVERIFY2(said.contains("the rows wait for a later write"), said.constData());
    QVERIFY2(!said.contains("rows are skipped"), said.constData());
    QVERIFY2(!said.contains("cannot be written now"), said.constData());
    QVERIFY2(!said.contains("not a readable database"), said.constData());
    QVERIFY2(out.contains("disk-full notices 1\n"), out.constData());
    QVERIFY2(out.contains("cannot-open notices 0\n"), out.constData());
    QVERIFY2(out.contains("broken 0\n"), out.constData());
    // The first day's row, and every pass of the next day once space came
    // back: they waited in memory.
    QCOMPARE(out.count("rows 1 2014-03-05 10:15:00\n"), kChildDevices);
    QCOMPARE(out.count("rows 6 2014-03-06 00:05:00\n"), kChildDevices);
}

// A crash after some day files got their batch and others not: the next
// start writes every journalled second into its file once, whatever the
// file held already.
void TstDataFile::journalReplayedOnce()
{
    setSavePeriod(0);
    const QStringList ips { QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8"),
                            QStringLiteral("10.0.0.9") };
    for (const QString &ip : ips)
        addDevice(ip, 0, kSingle);
    const QDateTime first = g_now;
    const QStringList seconds = secondsFrom(first, 6);
    {
        RowJournal journal(path.data_dir);
        for (int i = 0; i < seconds.size(); ++i)
            journal.append(passRows(ips, first.addSecs(i)));
        // Gone without writing a file: the segments stay, as after a crash.
    }
    QCOMPARE(journalSegments().size(), 1);
    // The first file got all of its rows, the second the first three, the
    // third none.
    {
        StopSignal stop;
        DataWriters writers(1);
        for (int i = 0; i < seconds.size(); ++i) {
            QList<DataWriters::Row> rows;
            for (const RowJournal::Row &r : passRows(ips.mid(0, i < 3 ? 2 : 1), first.addSecs(i)))
                rows.append({ r.file, r.values });
            writers.write(rows, stop);
        }
    }
    QCOMPARE(timesOf(fileOf(ips[0], QStringLiteral("20140305"))), seconds);
    QCOMPARE(timesOf(fileOf(ips[1], QStringLiteral("20140305"))), seconds.mid(0, 3));

    data_thread writer;
    writer.writeWaitingRows();
    for (const QString &ip : ips) {
        const QList<QStringList> rows = readRows(fileOf(ip, QStringLiteral("20140305")));
        QStringList times;
        for (const QStringList &row : rows) {
            times << row.at(0);
            QCOMPARE(row.mid(1, 15), kSingleRow.mid(1));
        }
        QCOMPARE(times, seconds);
    }
    QCOMPARE(writer.waitingRows(), 0);
    QCOMPARE(journalSegments(), QStringList());
    // A pass in the second of the last journalled row adds none; the next
    // second's does.
    g_now = first.addSecs(5);
    QVERIFY(!writer.ups_save_data());
    g_now = first.addSecs(6);
    QVERIFY(writer.ups_save_data());
    QCOMPARE(timesOf(fileOf(ips[2], QStringLiteral("20140305"))), secondsFrom(first, 7));
    // Nothing is written twice by a further start.
    data_thread again;
    again.writeWaitingRows();
    QCOMPARE(timesOf(fileOf(ips[1], QStringLiteral("20140305"))), secondsFrom(first, 7));
}

// A journal cut short by a crash mid-append is read up to its last whole
// record; one that is not what it should be is kept aside and said, its
// sound records before the damage still written.
void TstDataFile::damagedJournal_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QList<int>>("written");
    QTest::addColumn<bool>("keptAside");
    // written: the passes (seconds from the first) that reach the file.
    QTest::newRow("torn last record") << QStringLiteral("torn") << QList<int> { 0, 1 } << false;
    QTest::newRow("torn header") << QStringLiteral("header") << QList<int> {} << false;
    QTest::newRow("checksum fails before the end")
        << QStringLiteral("checksum") << QList<int> { 0, 2 } << true;
    QTest::newRow("not a journal") << QStringLiteral("foreign") << QList<int> {} << true;
}

void TstDataFile::damagedJournal()
{
    QFETCH(QString, damage);
    QFETCH(QList<int>, written);
    QFETCH(bool, keptAside);
    setSavePeriod(0);
    const QString ip = QStringLiteral("10.0.0.7");
    addDevice(ip, 0, kSingle);
    const QDateTime first = g_now;
    {
        RowJournal journal(path.data_dir);
        for (int i = 0; i < 3; ++i)
            journal.append(passRows({ ip }, first.addSecs(i)));
    }
    QCOMPARE(journalSegments().size(), 1);
    const QString segment = path.data_dir + QLatin1Char('/') + journalSegments().first();
    QByteArray bytes = fileBytes(segment);
    if (damage == QLatin1String("torn")) {
        bytes.chop(7);
    } else if (damage == QLatin1String("header")) {
        bytes = bytes.left(11);
    } else if (damage == QLatin1String("checksum")) {
        // Into the second record's payload (after the header: magic, number, station id).
        const qsizetype header = 32;
        const qsizetype second = header + 8 + qFromLittleEndian<quint32>(bytes.constData() + header);
        bytes[second + 8 + 20] = char(bytes[second + 8 + 20] ^ 0x55);
    } else {
        bytes = QByteArray("these are not the rows of any pass at all\n");
    }
    {
        QFile f(segment);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    QByteArray said;
    {
        StderrCapture capture;
        data_thread writer;
        writer.writeWaitingRows();
        said = capture.text();
    }
    QStringList times;
    for (int k : written)
        times << first.addSecs(k).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QCOMPARE(timesOf(fileOf(ip, QStringLiteral("20140305"))), times);
    const QString aside = keptAsideFile(segment);
    QCOMPARE(!aside.isEmpty(), keptAside);
    if (keptAside) {
        QCOMPARE(fileBytes(aside), bytes);
        QVERIFY2(said.contains(QFile::encodeName(segment)), said.constData());
    } else {
        QVERIFY2(said.isEmpty(), said.constData());
    }
    QCOMPARE(journalSegments(), QStringList());
}

// A day file another program holds for longer than a segment lives: its
// rows are carried into newer segments while the old ones go, and reach
// the file once it comes free, each second once; the other files keep
// getting theirs by turns meanwhile.
void TstDataFile::heldFileRowsCarried()
{
    setSavePeriod(0);
    const QString held = QStringLiteral("10.0.0.7");
    const QString free = QStringLiteral("10.0.0.8");
    addDevice(held, 0, kSingle);
    addDevice(free, 0, kSingle);
    const QString heldFile = fileOf(held, QStringLiteral("20140305"));
    const QString freeFile = fileOf(free, QStringLiteral("20140305"));
    const QDateTime first = g_now;
    data_thread writer;
    writer.setWriters(1);
    writer.setByTurns(true);
    writer.setCommitSeconds(2);
    writer.setSegmentSeconds(2);
    int ticks = 0;
    QStringList firstSegments;
    {
        ForeignLock lock;
        QVERIFY(lock.hold(heldFile));
        for (; ticks < 12; ++ticks) {
            QVERIFY(writer.tick());
            g_now = g_now.addSecs(1);
            if (ticks == 1)
                firstSegments = journalSegments();
        }
        QVERIFY(lock.holding());
        // The first segments are gone though the held file's rows wait.
        QCOMPARE(firstSegments.size(), 1);
        QVERIFY(!journalSegments().contains(firstSegments.first()));
        QVERIFY(journalSegments().size() <= 3);
        QCOMPARE(RowJournal::peek(path.data_dir).value(heldFile).size(), ticks);
        QVERIFY(timesOf(freeFile).size() >= ticks - 2);
    }
    for (int k = 0; k < 2; ++k, ++ticks) {
        QVERIFY(writer.tick());
        g_now = g_now.addSecs(1);
    }
    writer.writeWaitingRows();
    QCOMPARE(timesOf(heldFile), secondsFrom(first, ticks));
    QCOMPARE(timesOf(freeFile), secondsFrom(first, ticks));
    QVERIFY(keptAsideFile(heldFile).isEmpty());
    data_thread again;
    again.writeWaitingRows();
    QCOMPARE(timesOf(heldFile), secondsFrom(first, ticks));
}

// Rows still waiting at midnight go to the file of their own date, also
// when a start of the next day writes them.
void TstDataFile::journalAcrossMidnight()
{
    setSavePeriod(0);
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    g_now = QDateTime(QDate(2014, 3, 5), QTime(23, 59, 58));
    {
        data_thread writer;
        byTurnsWithoutTurns(writer);
        for (int t = 0; t < 4; ++t) {
            QVERIFY(writer.tick());
            g_now = g_now.addSecs(1);
        }
        QVERIFY(writer.waitingRows() > 0);
    }
    g_now = QDateTime(QDate(2014, 3, 6), QTime(0, 0, 30));
    data_thread next;
    next.writeWaitingRows();
    QCOMPARE(timesOf(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"))),
             (QStringList { "2014-03-05 23:59:58", "2014-03-05 23:59:59" }));
    QCOMPARE(timesOf(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140306"))),
             (QStringList { "2014-03-06 00:00:00", "2014-03-06 00:00:01" }));
}

// Deleting a device's records drops its rows still waiting: neither the
// running writer nor the next start brings its files back.
void TstDataFile::deletedDeviceRowsDropped()
{
    setSavePeriod(0);
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    addDevice(QStringLiteral("10.0.0.8"), 0, kSingle);
    const QString gone = fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"));
    const QString kept = fileOf(QStringLiteral("10.0.0.8"), QStringLiteral("20140305"));
    {
        data_thread writer;
        byTurnsWithoutTurns(writer);
        for (int t = 0; t < 3; ++t) {
            QVERIFY(writer.tick());
            g_now = g_now.addSecs(1);
        }
        QVERIFY(!QFile::exists(gone));
        {
            QWriteLocker locker(&data_lock);
            ups_list.removeFirst();
        }
        delete_device_data(QStringLiteral("10.0.0.7"));
        // Journalled before the delete returns: a crash now brings none back.
        const QHash<QString, QList<QVariantList>> journalled = RowJournal::peek(path.data_dir);
        QVERIFY(!journalled.contains(gone));
        QCOMPARE(journalled.value(kept).size(), 3);
        QCOMPARE(writer.waitingRows(), 3);
        QVERIFY(writer.tick());
        QCOMPARE(writer.waitingRows(), 4);
    }
    QVERIFY(!QFile::exists(gone));
    data_thread next;
    next.writeWaitingRows();
    QVERIFY(!QFile::exists(gone));
    QCOMPARE(timesOf(kept).size(), 4);
}

// A day file that takes none of its rows keeps at most RowJournal::kMaxWaiting
// of them waiting: the oldest give way, counted and said once a minute at
// most; the newest reach the file when it can be written.
void TstDataFile::waitingRowsBounded()
{
    setSavePeriod(0);
    addDevice(QStringLiteral("10.0.0.7"), 0, kSingle);
    const QDateTime first = g_now;
    const int passes = RowJournal::kMaxWaiting + 5;
    QByteArray said;
    data_thread writer;
    byTurnsWithoutTurns(writer);
    {
        StderrCapture capture;
        for (int t = 0; t < passes; ++t) {
            QVERIFY(writer.tick());
            g_now = g_now.addSecs(1);
        }
        said = capture.text();
    }
    QCOMPARE(writer.waitingRows(), RowJournal::kMaxWaiting);
    QCOMPARE(said.count("rows given way"), 1);
    QVERIFY2(said.contains("data files: 1 rows given way"), said.constData());
    writer.writeWaitingRows();
    QCOMPARE(timesOf(fileOf(QStringLiteral("10.0.0.7"), QStringLiteral("20140305"))),
             secondsFrom(first.addSecs(passes - RowJournal::kMaxWaiting), RowJournal::kMaxWaiting));
}

// The real station polling a Modbus/TCP unit with a pass every second:
// killed mid-run, every second it had journalled is in the unit's files
// once after the next start; stopped by SIGTERM within a second, its rows
// are in the unit's file up to its last pass and none waits in the journal.
void TstDataFile::stationKilledAndStopped()
{
    Clock::reset();
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    const QString ip = QStringLiteral("127.%1.62.1").arg(20 + ::getpid() % 200);
    PeerProcess peer;
    QVERIFY(startEverySecondModbusStation(peer, home.path(), tmp.path(), ip));
    const QString data = home.path() + QStringLiteral("/data");
    // Journalled seconds by file, and the seconds of the files themselves.
    const auto journalled = [&data] {
        QHash<QString, QSet<QString>> out;
        const QHash<QString, QList<QVariantList>> waiting = RowJournal::peek(data);
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            for (const QVariantList &row : it.value())
                out[it.key()].insert(row.first().toString());
        return out;
    };
    const auto inFiles = [&data, &ip] {
        QHash<QString, QStringList> out;
        for (const QString &name :
             QDir(data).entryList({ QStringLiteral("data%1*.db").arg(ip) }, QDir::Files))
            out[data + QLatin1Char('/') + name] = timesOf(data + QLatin1Char('/') + name);
        return out;
    };
    const auto holds = [&inFiles](const QHash<QString, QSet<QString>> &wanted) {
        const QHash<QString, QStringList> files = inFiles();
        for (auto it = wanted.begin(); it != wanted.end(); ++it)
            for (const QString &t : it.value())
                if (!files.value(it.key()).contains(t))
                    return false;
        return true;
    };
    const QMap<QString, QString> env { { QStringLiteral("TMPDIR"), tmp.path() } };
    QHash<QString, QSet<QString>> beforeKill;
    {
        StationProcess station(home.path(), env);
        QVERIFY2(waitFor([&] { return rowCount(journalled()) >= 4 || !station.running(); }, 90000),
                 (station.said() + QDir(data).entryList().join(QLatin1Char(' ')).toLocal8Bit()).constData());
        QVERIFY2(station.running(), station.said().constData());
        station.crash();
        beforeKill = journalled();
    }
    QVERIFY(rowCount(beforeKill) >= 4);
    QHash<QString, QSet<QString>> atStop;
    {
        StationProcess station(home.path(), env);
        QVERIFY2(waitFor([&] { return holds(beforeKill) || !station.running(); }, 120000),
                 station.said().constData());
        QVERIFY2(station.running(), station.said().constData());
        // A few rows of this run in the unit's file.
        const auto newest = [&inFiles] {
            QString last;
            for (const QStringList &times : inFiles())
                for (const QString &t : times)
                    last = std::max(last, t);
            return last;
        };
        const QString killedAt = newest();
        QVERIFY2(
            waitFor(
                [&] {
                    return QDateTime::fromString(newest(), QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                        > QDateTime::fromString(killedAt, QStringLiteral("yyyy-MM-dd hh:mm:ss")).addSecs(3)
                        || !station.running();
                },
                90000),
            station.said().constData());
        QElapsedTimer stop;
        stop.start();
        const QDateTime stoppedAt = QDateTime::currentDateTime();
        ::kill(pid_t(station.process().processId()), SIGTERM);
        QVERIFY(station.process().waitForFinished(15000));
        const qint64 ms = stop.elapsed();
        QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.process().exitCode(), 0);
        QVERIFY2(ms < 2000, qPrintable(QStringLiteral("stop took %1 ms").arg(ms)));
        atStop = journalled();
        // A small fleet's rows are in their files at the stop, up to its
        // last pass; none waits in the journal.
        QVERIFY2(atStop.isEmpty(), qPrintable(QString::number(rowCount(atStop))));
        QVERIFY2(QDateTime::fromString(newest(), QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                     >= stoppedAt.addSecs(-3),
                 qPrintable(newest()));
    }
    // The next start (its data writer, on the same directory).
    reset_shared_state();
    prepareProgramDir(home.path());
    {
        data_thread next;
        next.writeWaitingRows();
    }
    QVERIFY(holds(beforeKill));
    QVERIFY(holds(atStop));
    for (const QStringList &times : inFiles())
        QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), times.size());
}

// A day file's turn comes every second up to RowJournal::kCommitsPerSecond
// files, and later with more files: never more commits a second than at
// 1000 files every 30 s.
void TstDataFile::commitPeriodByFiles_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("period");
    QTest::newRow("1 unit") << 1 << 1;
    QTest::newRow("10 units") << 10 << 1;
    QTest::newRow("34 units") << 34 << 1;
    QTest::newRow("35 units") << 35 << 2;
    QTest::newRow("100 units") << 100 << 3;
    QTest::newRow("1000 units") << 1000 << 30;
}

void TstDataFile::commitPeriodByFiles()
{
    QFETCH(int, files);
    QFETCH(int, period);
    QStringList ips;
    for (int i = 0; i < files; ++i)
        ips << QStringLiteral("10.1.%1.%2").arg(i / 200).arg(1 + i % 200);
    RowJournal journal(path.data_dir);
    // Rows of every file at every second; each file is taken once in every
    // period, and no second takes more than a period's share and a half.
    QHash<QString, QList<qint64>> turns;
    int most = 0;
    for (qint64 second = 1; second <= 3 * period; ++second) {
        journal.maintain(second);
        journal.append(passRows(ips, g_now.addSecs(second)));
        const QList<RowJournal::Batch> due = journal.takeDue(second, false);
        most = qMax(most, int(due.size()));
        for (const RowJournal::Batch &b : due) {
            QVERIFY(b.count > 0);
            turns[b.file] << second;
            journal.done(b.file, true);
        }
    }
    QCOMPARE(journal.commitSeconds(), period);
    QCOMPARE(int(turns.size()), files);
    for (auto it = turns.cbegin(); it != turns.cend(); ++it) {
        QVERIFY2(it.value().size() >= 2, qPrintable(it.key()));
        for (qsizetype k = 1; k < it.value().size(); ++k)
            QVERIFY2(it.value()[k] - it.value()[k - 1] <= period, qPrintable(it.key()));
    }
    QVERIFY2(most <= qMax(files, RowJournal::kCommitsPerSecond * 3 / 2) && most * period <= files * 2,
             qPrintable(QString::number(most)));
}

// With a pass every second, a small fleet's rows are in their day files at
// the tick of their pass.
void TstDataFile::smallFleetRowsEverySecond()
{
    setSavePeriod(0);
    const QStringList ips { QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8"),
                            QStringLiteral("10.0.0.9") };
    for (const QString &ip : ips)
        addDevice(ip, 0, kSingle);
    const QDateTime first = g_now;
    data_thread writer;
    writer.setWriters(1);
    writer.setByTurns(true);
    for (int t = 0; t < 4; ++t) {
        QVERIFY(writer.tick());
        for (const QString &ip : ips)
            QCOMPARE(timesOf(fileOf(ip, QStringLiteral("20140305"))), secondsFrom(first, t + 1));
        g_now = g_now.addSecs(1);
    }
    QCOMPARE(writer.waitingRows(), 0);
}

// A stop writes the rows still waiting as far as its time allows; what it
// cannot write stays in the journal for the next start, once.
void TstDataFile::stopWritesWhatItsTimeAllows()
{
    setSavePeriod(0);
    const QStringList ips { QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8") };
    for (const QString &ip : ips)
        addDevice(ip, 0, kSingle);
    std::atomic<int> seconds { 0 };
    const QDateTime start = g_now;
    Clock::setSource([&seconds, start] { return start.addSecs(seconds.load()); });
    // A time far above what two commits need, then none.
    for (const int budget : { 5000, 0 }) {
        data_thread writer;
        writer.setCommitSeconds(3600);
        writer.setStopWriteMs(budget);
        writer.start();
        auto stopWriter = stopAtEnd(writer);
        for (int t = 0; t < 3; ++t) {
            QTRY_VERIFY_WITH_TIMEOUT(
                RowJournal::peek(path.data_dir).value(fileOf(ips[0], QStringLiteral("20140305"))).size()
                    >= t + 1,
                30000);
            ++seconds;
        }
        stopWriter.dismiss();
        writer.stop();
        QVERIFY(writer.wait(60000));
        const QHash<QString, QList<QVariantList>> left = RowJournal::peek(path.data_dir);
        for (const QString &ip : ips) {
            const QStringList times = timesOf(fileOf(ip, QStringLiteral("20140305")));
            if (budget > 0) {
                QVERIFY(times.size() >= 3);
                QVERIFY(left.value(fileOf(ip, QStringLiteral("20140305"))).isEmpty());
            } else {
                QVERIFY(left.value(fileOf(ip, QStringLiteral("20140305"))).size() >= 3);
            }
        }
        if (budget > 0)
            QCOMPARE(journalSegments(), QStringList());
    }
    data_thread next;
    next.writeWaitingRows();
    for (const QString &ip : ips) {
        const QStringList times = timesOf(fileOf(ip, QStringLiteral("20140305")));
        QVERIFY(times.size() >= 6);
        QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), times.size());
        QCOMPARE(times, secondsFrom(start, int(times.size())));
    }
}

// A segment copied from another station's program directory is set aside
// and said as a journal of another station; none of its rows reaches this
// station's files, and this station's own rows still do.
void TstDataFile::journalOfAnotherStation()
{
    setSavePeriod(0);
    const QString ip = QStringLiteral("10.0.0.7");
    addDevice(ip, 0, kSingle);
    const QDateTime first = g_now;
    QTemporaryDir other;
    QVERIFY(other.isValid());
    QVERIFY(QDir(other.path()).mkpath(QStringLiteral("data")));
    {
        RowJournal journal(other.path() + QStringLiteral("/data"));
        for (int i = 0; i < 3; ++i)
            journal.append(passRows({ ip }, first.addSecs(i)));
    }
    {
        RowJournal journal(path.data_dir);
        for (int i = 10; i < 12; ++i)
            journal.append(passRows({ ip }, first.addSecs(i)));
    }
    const QStringList theirs = QDir(other.path() + QStringLiteral("/data")).entryList({ "rows-*.journal" });
    QCOMPARE(theirs.size(), 1);
    QCOMPARE(journalSegments().size(), 1);
    const QString copied = path.data_dir + QStringLiteral("/rows-000900.journal");
    QVERIFY(QFile::copy(other.path() + QStringLiteral("/data/") + theirs.first(), copied));
    QByteArray said;
    {
        StderrCapture capture;
        data_thread writer;
        writer.writeWaitingRows();
        said = capture.text();
    }
    QCOMPARE(timesOf(fileOf(ip, QStringLiteral("20140305"))), secondsFrom(first.addSecs(10), 2));
    QVERIFY(!keptAsideFile(copied).isEmpty());
    QVERIFY2(said.contains("a row journal of another station"), said.constData());
    QVERIFY2(said.contains(QFile::encodeName(copied)), said.constData());
    QVERIFY2(!said.contains("not a readable database"), said.constData());
}

// Rows a journal holds that no day file should take: a row of the wrong
// number of values (its checksum sound), a device not in the list, a date
// other than its file's or far from today. They are left out and said; the
// file's other rows are written at once.
void TstDataFile::journalRowsNotTaken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("wrong number of values") << QStringLiteral("count");
    QTest::newRow("device not in the list") << QStringLiteral("device");
    QTest::newRow("date far away") << QStringLiteral("date");
}

void TstDataFile::journalRowsNotTaken()
{
    QFETCH(QString, kind);
    setSavePeriod(0);
    const QString ip = QStringLiteral("10.0.0.7");
    addDevice(ip, 0, kSingle);
    const QDateTime first = g_now;
    QString badFile;
    {
        RowJournal journal(path.data_dir);
        journal.append(passRows({ ip }, first));
        QList<RowJournal::Row> bad;
        if (kind == QLatin1String("count")) {
            bad = passRows({ ip }, first.addSecs(1));
            bad.first().values.removeLast();
        } else if (kind == QLatin1String("device")) {
            bad = passRows({ QStringLiteral("10.0.0.99") }, first.addSecs(1));
        } else {
            bad = passRows({ ip }, QDateTime(QDate(2099, 1, 1), QTime(0, 0, 0)));
        }
        badFile = bad.first().file;
        journal.append(bad);
        journal.append(passRows({ ip }, first.addSecs(2)));
    }
    QByteArray said;
    {
        StderrCapture capture;
        data_thread writer;
        writer.writeWaitingRows();
        QCOMPARE(writer.waitingRows(), 0);
        said = capture.text();
    }
    QCOMPARE(timesOf(fileOf(ip, QStringLiteral("20140305"))),
             (QStringList { first.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                            first.addSecs(2).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) }));
    if (badFile != fileOf(ip, QStringLiteral("20140305")))
        QVERIFY2(!QFile::exists(badFile),
                 qPrintable(QDir(path.data_dir).entryList().join(' ') + QString::fromLocal8Bit(said)));
    QVERIFY2(said.contains("rows of the row journal left out"), said.constData());
    const QByteArray count = kind == QLatin1String("count") ? "1 not of a day file's form"
        : kind == QLatin1String("device")                   ? "1 of devices not in the list"
                                                            : "1 of a date not their file's";
    QVERIFY2(said.contains(count), said.constData());
    QCOMPARE(journalSegments(), QStringList());
}

// A load keeps at most RowJournal::kMaxWaiting rows of a file (the newest),
// as the running station does, and reads at most kMaxLoadSegments segments
// (the newest); the older ones are kept aside unread.
void TstDataFile::loadBounded()
{
    setSavePeriod(0);
    const QString ip = QStringLiteral("10.0.0.7");
    addDevice(ip, 0, kSingle);
    const QDateTime first = g_now;
    const int passes = RowJournal::kMaxWaiting + 300;
    {
        RowJournal journal(path.data_dir);
        for (int i = 0; i < passes; ++i)
            journal.append(passRows({ ip }, first.addSecs(i)));
    }
    QCOMPARE(journalSegments().size(), 1);
    // Numbered above the older ones made below.
    const QString segment = path.data_dir + QStringLiteral("/rows-000500.journal");
    QVERIFY(QFile::rename(path.data_dir + QLatin1Char('/') + journalSegments().first(), segment));
    // Older segments of a row each, numbered below it.
    const int extra = RowJournal::kMaxLoadSegments + 3;
    QStringList older;
    for (int k = 0; k < extra; ++k) {
        QTemporaryDir scratch;
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("data")));
        // Of this station.
        const QString id = path.app_dir + QStringLiteral("/station.id");
        QVERIFY(!QFile::exists(id) || QFile::copy(id, scratch.path() + QStringLiteral("/station.id")));
        {
            RowJournal journal(scratch.path() + QStringLiteral("/data"));
            journal.append(passRows({ ip }, first.addSecs(-10000 + k)));
        }
        const QString name
            = QDir(scratch.path() + QStringLiteral("/data")).entryList({ "rows-*.journal" }).first();
        older << path.data_dir + QStringLiteral("/rows-%1.journal").arg(10 + k, 6, 10, QLatin1Char('0'));
        QVERIFY(QFile::copy(scratch.path() + QStringLiteral("/data/") + name, older.last()));
    }
    QByteArray said;
    data_thread writer;
    {
        StderrCapture capture;
        byTurnsWithoutTurns(writer);
        writer.setCommitSeconds(3600);
        // Loads the journal, writes nothing yet.
        setSavePeriod(60);
        writer.tick();
        said = capture.text();
    }
    QCOMPARE(writer.waitingRows(), RowJournal::kMaxWaiting);
    int aside = 0;
    for (const QString &file : older)
        aside += keptAsideFile(file).isEmpty() ? 0 : 1;
    QCOMPARE(aside, extra + 1 - RowJournal::kMaxLoadSegments);
    QVERIFY(keptAsideFile(segment).isEmpty());
    QVERIFY2(said.contains("beyond a file's"), said.constData());
    writer.writeWaitingRows();
    const QStringList times = timesOf(fileOf(ip, QStringLiteral("20140305")));
    QVERIFY(times.size() <= RowJournal::kMaxWaiting);
    QCOMPARE(times.last(), first.addSecs(passes - 1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

// A symbolic link in a segment's place is never read through: the link is
// set aside, what it points at is left as it is, none of its rows is taken.
void TstDataFile::segmentLinkSetAside()
{
    setSavePeriod(0);
    const QString ip = QStringLiteral("10.0.0.7");
    addDevice(ip, 0, kSingle);
    const QDateTime first = g_now;
    {
        RowJournal journal(path.data_dir);
        for (int i = 0; i < 3; ++i)
            journal.append(passRows({ ip }, first.addSecs(i)));
    }
    QCOMPARE(journalSegments().size(), 1);
    const QString segment = path.data_dir + QLatin1Char('/') + journalSegments().first();
    const QString elsewhere = path.app_dir + QStringLiteral("/elsewhere.bin");
    QVERIFY(QFile::rename(segment, elsewhere));
    const QByteArray bytes = fileBytes(elsewhere);
    QVERIFY(QFile::link(elsewhere, segment));
    QByteArray said;
    {
        StderrCapture capture;
        data_thread writer;
        writer.writeWaitingRows();
        said = capture.text();
    }
    QVERIFY(!QFile::exists(fileOf(ip, QStringLiteral("20140305"))));
    QCOMPARE(fileBytes(elsewhere), bytes);
    QVERIFY(!QFileInfo(segment).isSymLink() && !QFileInfo::exists(segment));
    QVERIFY2(said.contains("symbolic link"), said.constData());
}

namespace {

// The running writer on a full disk (dir, mounted by the caller): rows
// neither the journal nor their day files take wait in memory; the stop
// says how many are lost.
int lostAtStopChild(const QString &dir)
{
    prepareChild(dir);
    setSavePeriod(0);
    std::atomic<int> seconds { 0 };
    const QDateTime start(QDate(2014, 3, 6), QTime(0, 0, 0));
    Clock::setSource([&seconds, start] { return start.addSecs(seconds.load()); });
    if (!fillDisk(dir, false))
        return 5;
    data_thread writer;
    writer.start();
    for (int t = 0; t < 4; ++t) {
        QThread::msleep(1200);
        ++seconds;
    }
    writer.stop();
    writer.wait();
    std::fprintf(stdout, "child done\n");
    return 0;
}

} // namespace

void TstDataFile::rowsLostAtStopSaid()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const SmallDiskChild child
        = runOnSmallDisk(home.filePath(QStringLiteral("disk")), 256, QStringLiteral("--lost-at-stop-child"));
    const QByteArray said = child.said;
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(said)));
    QVERIFY2(child.finished && child.exitCode == 0, said.constData());
    QVERIFY2(child.out.contains("child done"), child.out.constData());
    const QRegularExpression lost(QStringLiteral("(\\d+) rows are lost at the stop"));
    const QRegularExpressionMatch m = lost.match(QString::fromLocal8Bit(said));
    QVERIFY2(m.hasMatch(), said.constData());
    QVERIFY(m.captured(1).toInt() >= kChildDevices);
}

// The writer's own loop with ticks as late as a table says (the clock moved
// on by that much when the tick runs): a tick late by less than its period
// still writes the second (or minute) it was due for, so none is skipped;
// a stall of a period or more leaves out the passes it went past, counted
// and said.
void TstDataFile::lateTicks_data()
{
    QTest::addColumn<int>("period");
    // ms late by tick, cycled; a stall: ms at one tick (by its number).
    QTest::addColumn<QList<int>>("late");
    QTest::addColumn<int>("stallAt");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<int>("ticks");
    // Seconds from the start of the rows written; passes said as not made.
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("skipped");
    QList<int> every20;
    for (int s = 1; s <= 20; ++s)
        every20 << s;
    QTest::newRow("every second, on time") << 0 << QList<int> { 0 } << 0 << 0 << 20 << every20 << 0;
    QTest::newRow("every second, near the end of each")
        << 0 << QList<int> { 999 } << 0 << 0 << 20 << every20 << 0;
    QTest::newRow("every second, at the end and the start by turns")
        << 0 << QList<int> { 999, 0, 998, 1, 990, 500 } << 0 << 0 << 20 << every20 << 0;
    QList<int> stalled;
    for (int s = 1; s <= 20; ++s)
        if (s != 6 && s != 7)
            stalled << s;
    QTest::newRow("every second, a stall of 2.5 s")
        << 0 << QList<int> { 0 } << 6 << 2500 << 18 << stalled << 2;
    QTest::newRow("every second, a stall of a second")
        << 0 << QList<int> { 999 } << 6 << 1000 << 19 << (QList<int>(every20).mid(0, 5) + every20.mid(6))
        << 1;
    QTest::newRow("2 minutes, a pass late by 119 s")
        << 2 << QList<int> { 0 } << 120 << 119000 << 240 << QList<int> { 120, 240 } << 0;
    QTest::newRow("2 minutes, a stall of 250 s")
        << 2 << QList<int> { 0 } << 120 << 250000 << 200 << QList<int> { 360 } << 2;
}

void TstDataFile::lateTicks()
{
    QFETCH(int, period);
    QFETCH(QList<int>, late);
    QFETCH(int, stallAt);
    QFETCH(int, stallMs);
    QFETCH(int, ticks);
    QFETCH(QList<int>, rows);
    QFETCH(int, skipped);
    setSavePeriod(period);
    const QString ip = QStringLiteral("10.0.0.7");
    addDevice(ip, 0, kSingle);
    const QDateTime start = g_now;
    std::atomic<qint64> nowMs { start.toMSecsSinceEpoch() };
    Clock::setSource([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs.load()); });
    data_thread writer;
    writer.setCommitSeconds(1);
    writer.setStopWriteMs(60000);
    const QString file = fileOf(ip, QStringLiteral("20140305"));
    int tick = 0;
    writer.setTickWait([&](qint64 second) {
        ++tick;
        const int ms = tick == stallAt ? stallMs : late.at((tick - 1) % late.size());
        // The clock never goes back: a tick after a late one is due at once.
        nowMs = qMax(nowMs.load(), second * 1000 + ms);
        if (tick <= ticks)
            return;
        // Passes of minutes go straight to their files, on threads of their
        // own: those are let finish before the stop.
        QElapsedTimer waited;
        waited.start();
        while (period > 0 && timesOf(file).size() < rows.size() && waited.elapsed() < 30000)
            QThread::msleep(20);
        writer.stop();
    });
    bool ended = false;
    const QByteArray said = runToItsStop(writer, ended);
    QVERIFY(ended);
    writer.writeWaitingRows();
    QStringList wanted;
    for (const int s : std::as_const(rows))
        wanted << start.addSecs(s).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QCOMPARE(timesOf(file), wanted);
    QCOMPARE(writer.skippedPasses(), qint64(skipped));
    QCOMPARE(said.contains("passes not made"), skipped > 0);
    if (skipped > 0)
        QVERIFY2(said.contains(QByteArray::number(skipped) + " passes not made"), said.constData());
}

// The clock moved at one tick of the writer's own loop (by a table): set
// back, it is said once, with what becomes of the rows of the repeated
// time, and every reading of it is written after the rows already there
// (a repeated second has two rows); moved on, nothing is said of it and
// the passes it went past are counted as before.
void TstDataFile::clockSetBack_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("moveAt");
    // Seconds the clock moves at that tick (negative: back).
    QTest::addColumn<int>("move");
    QTest::addColumn<int>("ticks");
    // Seconds from the start of the rows written, in row order.
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("toldBack");
    // Back into seconds the file has rows of.
    QList<int> tenBack;
    for (int s = 1; s <= 605; ++s)
        tenBack << s;
    tenBack << 6 << 7 << 8 << 9 << 10;
    QTest::newRow("every second, ten minutes back") << 0 << 606 << -600 << 610 << tenBack << true;
    QTest::newRow("every second, three seconds back")
        << 0 << 6 << -3 << 10 << QList<int> { 1, 2, 3, 4, 5, 3, 4, 5, 6, 7 } << true;
    QTest::newRow("every second, an hour back")
        << 0 << 6 << -3600 << 8 << QList<int> { 1, 2, 3, 4, 5, -3594, -3593, -3592 } << true;
    QTest::newRow("every second, an hour on")
        << 0 << 6 << 3600 << 8 << QList<int> { 1, 2, 3, 4, 5, 3606, 3607, 3608 } << false;
    QTest::newRow("2 minutes, an hour back")
        << 2 << 250 << -3600 << 400 << QList<int> { 120, 240, 250 - 3600 + 119 } << true;
    QTest::newRow("2 minutes, a minute back")
        << 2 << 250 << -60 << 400 << QList<int> { 120, 240, 250 - 60 + 119 } << false;
}

void TstDataFile::clockSetBack()
{
    QFETCH(int, period);
    QFETCH(int, moveAt);
    QFETCH(int, move);
    QFETCH(int, ticks);
    QFETCH(QList<int>, rows);
    QFETCH(bool, toldBack);
    setSavePeriod(period);
    const QString ip = QStringLiteral("10.0.0.7");
    addDevice(ip, 0, kSingle);
    const QDateTime start = g_now;
    std::atomic<qint64> nowMs { start.toMSecsSinceEpoch() };
    Clock::setSource([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs.load()); });
    data_thread writer;
    writer.setCommitSeconds(1);
    writer.setStopWriteMs(60000);
    int tick = 0;
    writer.setTickWait([&](qint64 second) {
        ++tick;
        nowMs = (second + (tick == moveAt ? move : 0)) * 1000;
        if (tick <= ticks)
            return;
        writer.stop();
    });
    BrokenFile::takeNotices();
    bool ended = false;
    const QByteArray said = runToItsStop(writer, ended);
    QVERIFY(ended);
    writer.writeWaitingRows();
    QStringList wanted;
    for (const int s : std::as_const(rows))
        wanted << start.addSecs(s).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QStringList times;
    for (const QString day : { QStringLiteral("20140305"), QStringLiteral("20140304") })
        times += timesOf(fileOf(ip, day));
    QCOMPARE(times, wanted);
    QCOMPARE(said.count("the clock went back"), toldBack ? 1 : 0);
    QList<BrokenFile::Notice> back;
    for (const BrokenFile::Notice &n : BrokenFile::takeNotices())
        if (n.kind == BrokenFile::Kind::ClockBack)
            back << n;
    QCOMPARE(back.size(), toldBack ? 1 : 0);
    if (toldBack) {
        const int before = rows.at(rows.size() - (period == 0 ? ticks - moveAt + 2 : 2));
        const int after = rows.at(rows.size() - (period == 0 ? ticks - moveAt + 1 : 1));
        const QString from = start.addSecs(before).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        const QString to = start.addSecs(after).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QCOMPARE(back.first().file, from);
        QCOMPARE(back.first().keptAs, to);
        QVERIFY2(said.contains(("went back from " + from + " to " + to).toLatin1()), said.constData());
        QVERIFY2(said.contains("the readings of the repeated time are written after the rows already"),
                 said.constData());
    }
}

// Rows of a repeated time (the clock went back) left in the journal by a
// crash: the next start writes each of them once, beside the row of the
// same time the file holds, whatever the file got before the crash.
void TstDataFile::repeatedTimeReplayed_data()
{
    QTest::addColumn<int>("inFile");
    // How many of the journalled rows the file got before the crash.
    QTest::newRow("none in the file") << 0;
    QTest::newRow("the first two in the file") << 2;
    QTest::newRow("all in the file") << 3;
}

void TstDataFile::repeatedTimeReplayed()
{
    QFETCH(int, inFile);
    setSavePeriod(0);
    const QString ip = QStringLiteral("10.0.0.7");
    addDevice(ip, 0, kSingle);
    const QDateTime first = g_now;
    // The second, the next, and the first again with other readings.
    const QList<QList<RowJournal::Row>> passes { passRows({ ip }, first), passRows({ ip }, first.addSecs(1)),
                                                 passRows({ ip }, first, 240) };
    {
        RowJournal journal(path.data_dir);
        for (const QList<RowJournal::Row> &rows : passes)
            journal.append(rows);
    }
    {
        StopSignal stop;
        DataWriters writers(1);
        for (int k = 0; k < inFile; ++k) {
            QList<DataWriters::Row> rows;
            for (const RowJournal::Row &r : passes.at(k))
                rows.append({ r.file, r.values });
            writers.write(rows, stop);
        }
    }
    data_thread writer;
    writer.writeWaitingRows();
    const QList<QStringList> rows = readRows(fileOf(ip, QStringLiteral("20140305")));
    QStringList got;
    for (const QStringList &row : rows)
        got << row.at(0) + QLatin1Char(' ') + row.at(1);
    const QString t0 = first.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString t1 = first.addSecs(1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QCOMPARE(got,
             (QStringList { t0 + QStringLiteral(" 230"), t1 + QStringLiteral(" 230"),
                            t0 + QStringLiteral(" 240") }));
    QCOMPARE(journalSegments(), QStringList());
}

namespace {

// The writer's own loop in the period mode across a fall-back of daylight
// saving time (the process's time zone is the parent's choice): from
// 02:50 summer time, for 75 minutes of the clock.
int fallBackChild(const QString &dir)
{
    prepareChild(dir);
    setSavePeriod(5);
    std::atomic<qint64> nowMs { QDateTime(QDate(2014, 10, 26), QTime(0, 50), Qt::UTC).toMSecsSinceEpoch() };
    Clock::setSource([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs.load()); });
    data_thread writer;
    writer.setStopWriteMs(60000);
    int tick = 0;
    writer.setTickWait([&](qint64 second) {
        nowMs = second * 1000;
        if (++tick > 75 * 60)
            writer.stop();
    });
    writer.start();
    writer.wait();
    writer.writeWaitingRows();
    for (const QString &t : timesOf(fileOf(QStringLiteral("10.0.0.1"), QStringLiteral("20141026"))))
        std::fprintf(stdout, "row %s\n", qPrintable(t));
    std::fprintf(stdout, "child done\n");
    return 0;
}

} // namespace

// A fall-back of daylight saving time is the clock set back an hour: said
// once, and every pass of the repeated hour has its row.
void TstDataFile::daylightSavingFallBack()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess child;
    QVERIFY(runChild(child, QStringLiteral("--fall-back-child"), home.path(),
                     { { QStringLiteral("TZ"), QStringLiteral("Europe/Berlin") } }));
    const QByteArray said = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
    const QByteArray out = child.readAllStandardOutput();
    QVERIFY2(out.contains("child done"), out.constData());
    QStringList times;
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("row "))
            times << QString::fromLatin1(line.mid(4));
    // 02:55 summer time, then every five minutes of winter time from 02:00.
    QStringList wanted { QStringLiteral("2014-10-26 02:55:00") };
    for (int m = 0; m <= 65; m += 5)
        wanted << QStringLiteral("2014-10-26 %1:%2:00")
                      .arg(2 + m / 60, 2, 10, QLatin1Char('0'))
                      .arg(m % 60, 2, 10, QLatin1Char('0'));
    QCOMPARE(times, wanted);
    QCOMPARE(said.count("the clock went back"), 1);
    QVERIFY2(said.contains("went back from 2014-10-26 02:55:00 to 2014-10-26 02:00:00"), said.constData());
}

// A stop with time left waits for the batch under way, then writes the rows
// that came for its file meanwhile: none stays in the journal.
void TstDataFile::stopWaitsForBatchUnderWay()
{
    setSavePeriod(0);
    const QStringList ips { QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8"),
                            QStringLiteral("10.0.0.9") };
    for (const QString &ip : ips)
        addDevice(ip, 0, kSingle);
    const QDateTime start = g_now;
    std::atomic<qint64> nowMs { start.toMSecsSinceEpoch() };
    Clock::setSource([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs.load()); });
    data_thread writer;
    writer.setCommitSeconds(1);
    writer.setStopWriteMs(60000);
    // Every day-file write waits while a delete of some other device's
    // records is under way: the batches of the first turns stay under way.
    auto drop = std::make_unique<RowJournal::DeviceDrop>(QStringLiteral("10.9.9.9"));
    std::atomic<int> ticks { 0 };
    writer.setTickWait([&](qint64 second) {
        nowMs = second * 1000;
        if (++ticks > 5)
            QThread::msleep(20);
    });
    writer.start();
    auto stopWriter = qScopeGuard([&] {
        drop.reset();
        writer.stop();
        writer.wait(60000);
    });
    // Rows of several passes wait behind the batches under way.
    QTRY_VERIFY_WITH_TIMEOUT(writer.waitingRows() >= 4 * ips.size(), 30000);
    writer.stop();
    // The stop has decided what to wait for before the writes go on.
    QTest::qWait(300);
    drop.reset();
    QVERIFY(writer.wait(60000));
    stopWriter.dismiss();
    QCOMPARE(writer.waitingRows(), 0);
    QCOMPARE(RowJournal::peek(path.data_dir), (QHash<QString, QList<QVariantList>>()));
    for (const QString &ip : ips) {
        const QStringList times = timesOf(fileOf(ip, QStringLiteral("20140305")));
        QVERIFY(times.size() >= 4);
        QCOMPARE(times, secondsFrom(start.addSecs(1), int(times.size())));
    }
}

// A start with a large journal left by an earlier run: the passes go on from
// the first second while it is read beside them (the first pass's rows are
// in their files before any of the journal's), and every row it held is in
// its day file once read, each once.
void TstDataFile::largeJournalAtStart()
{
    setSavePeriod(0);
    const QStringList ips { QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8"),
                            QStringLiteral("10.0.0.9") };
    for (const QString &ip : ips)
        addDevice(ip, 0, kSingle);
    const QDateTime yesterday(QDate(2014, 3, 4), QTime(0, 0));
    {
        RowJournal journal(path.data_dir);
        // 180,000 rows of the day before, in one segment.
        for (int chunk = 0; chunk < 60; ++chunk) {
            QList<RowJournal::Row> rows;
            for (int s = 0; s < 1000; ++s)
                rows += passRows(ips, yesterday.addSecs(chunk * 1000 + s));
            journal.append(rows);
        }
    }
    QCOMPARE(journalSegments().size(), 1);
    QHash<QString, QStringList> left;
    for (auto [file, rows] : RowJournal::peek(path.data_dir).asKeyValueRange())
        for (const QVariantList &row : rows)
            left[file] << row.first().toString();
    QCOMPARE(left.size(), ips.size());
    for (const QStringList &times : std::as_const(left))
        QCOMPARE(times.size(), RowJournal::kMaxWaiting);

    const QDateTime start = g_now;
    std::atomic<qint64> nowMs { start.toMSecsSinceEpoch() };
    Clock::setSource([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs.load()); });
    data_thread writer;
    writer.setCommitSeconds(1);
    writer.setStopWriteMs(60000);
    const QString live = fileOf(ips[0], QStringLiteral("20140305"));
    const auto allLoaded = [&] {
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            if (timesOf(it.key()).size() < it.value().size())
                return false;
        return true;
    };
    int tick = 0;
    bool liveFirst = false;
    writer.setTickWait([&](qint64 second) {
        nowMs = second * 1000;
        ++tick;
        QElapsedTimer waited;
        waited.start();
        if (tick == 2) {
            // The first pass's row reaches its file.
            while (timesOf(live).isEmpty() && waited.elapsed() < 30000)
                QThread::msleep(10);
            liveFirst = !timesOf(live).isEmpty();
            for (auto it = left.cbegin(); it != left.cend(); ++it)
                liveFirst = liveFirst && timesOf(it.key()).isEmpty();
        } else if (tick > 2) {
            // Seconds go by for the load to go on.
            QThread::msleep(50);
            if (allLoaded() || tick > 3000)
                writer.stop();
        }
    });
    writer.start();
    auto stopWriter = stopAtEnd(writer);
    QVERIFY(writer.wait(300000));
    QVERIFY(liveFirst);
    for (auto it = left.cbegin(); it != left.cend(); ++it)
        QCOMPARE(timesOf(it.key()), it.value());
    for (const QString &ip : ips) {
        const QStringList times = timesOf(fileOf(ip, QStringLiteral("20140305")));
        QVERIFY(times.size() >= 3);
        QCOMPARE(times, secondsFrom(start.addSecs(1), int(times.size())));
    }
    QCOMPARE(writer.waitingRows(), 0);
}

// The real station in the period mode, a unit's day file held by another
// program (a write transaction, or a read transaction) across passes: the
// other unit's rows keep coming; the held file's wait in the journal and are
// said; once the file is free it gets every row the other unit got, each
// once, before the next stop.
void TstDataFile::stationPeriodFileHeld_data()
{
    QTest::addColumn<bool>("reading");
    QTest::newRow("write transaction") << false;
    QTest::newRow("read transaction") << true;
}

void TstDataFile::stationPeriodFileHeld()
{
    QFETCH(bool, reading);
    Clock::reset();
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    const QString net = QStringLiteral("127.%1.64.").arg(20 + ::getpid() % 200);
    const QString held = net + QStringLiteral("1");
    const QString free = net + QStringLiteral("2");
    PeerProcess peer;
    QVERIFY(startModbusStation(peer, home.path(), tmp.path(), { held, free }, 1));
    const QString data = home.path() + QStringLiteral("/data");
    // The peer's output is taken while the test waits: a full pipe would hold its replies.
    const auto times = [&](const QString &ip) {
        peer.output();
        return allTimesOf(data, ip);
    };
    StationProcess station(home.path(), minuteEnv(tmp.path()));
    QVERIFY2(waitFor([&] { return (!times(held).isEmpty() && !times(free).isEmpty()) || !station.running(); },
                     90000),
             station.said().constData());
    QVERIFY2(station.running(), station.said().constData());
    // Held as a pass's rows are written: a time of the day file is a pass's.
    const QString file = dayFilesOf(data, held).last();
    ForeignLock lock;
    QVERIFY(reading ? lock.holdReading(file) : lock.hold(file));
    const QStringList heldHad = reading ? timesOf(file) : QStringList();
    const qsizetype freeHad = times(free).size();
    // Two passes while it is held: the other unit's rows are in its file.
    QVERIFY2(waitFor([&] { return times(free).size() >= freeHad + 2 || !station.running(); },
                     10 * kTestMinute * 1000),
             station.said().constData());
    QVERIFY2(station.running(), station.said().constData());
    const QByteArray heldSaid = QFile::encodeName(file) + ": held by another program: its rows wait";
    QVERIFY2(waitFor([&] { return station.said().contains(heldSaid); }, 10000), station.said().constData());
    if (reading)
        QCOMPARE(timesOf(file), heldHad);
    QVERIFY(RowJournal::peek(data).value(file).size() >= 2);
    QVERIFY(lock.holding());
    lock.release();
    const QStringList freeTimes = times(free);
    // Written once free, at its turn, within seconds.
    QVERIFY2(waitFor(
                 [&] {
                     const QStringList got = times(held);
                     for (const QString &t : freeTimes)
                         if (!got.contains(t))
                             return false;
                     return true;
                 },
                 10000),
             station.said().constData());
    QVERIFY2(station.said().contains(QFile::encodeName(file) + ": came free: "), station.said().constData());
    QVERIFY(station.stopBy(SIGTERM) >= 0);
    QCOMPARE(station.process().exitCode(), 0);
    const QStringList heldTimes = times(held);
    QCOMPARE(QSet<QString>(heldTimes.begin(), heldTimes.end()).size(), heldTimes.size());
    QCOMPARE(heldTimes, times(free));
    QVERIFY(keptAsideFile(file).isEmpty());
}

// The real station with 200 units in the period mode, stopped by SIGTERM
// at moments across a pass (and once killed): every row of the pass is in
// its file or the journal at the stop, and after the next start in its
// file, each once.
void TstDataFile::stationStoppedDuringPass()
{
    Clock::reset();
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    const QString net = QStringLiteral("127.%1.65.").arg(20 + ::getpid() % 200);
    QStringList ips;
    for (int i = 1; i <= 200; ++i)
        ips << net + QString::number(i);
    PeerProcess peer;
    QVERIFY(startModbusStation(peer, home.path(), tmp.path(), ips, 1));
    const QString data = home.path() + QStringLiteral("/data");
    // The rows of every unit: in its files, and waiting in the journal. The
    // peer's output is taken meanwhile (a full pipe would hold its replies).
    const auto inFiles = [&] {
        peer.output();
        QHash<QString, QStringList> out;
        for (const QString &ip : std::as_const(ips))
            out.insert(ip, allTimesOf(data, ip));
        return out;
    };
    const auto journalled = [&] {
        QHash<QString, QSet<QString>> out;
        for (auto [file, rows] : RowJournal::peek(data).asKeyValueRange()) {
            const QString name = QFileInfo(file).fileName();
            const QString ip = name.mid(4, name.size() - 4 - 8 - 3);
            for (const QVariantList &row : rows)
                out[ip].insert(row.first().toString());
        }
        return out;
    };
    const auto segments = [&] {
        peer.output();
        return QDir(data).entryList({ QStringLiteral("rows-*.journal") }, QDir::Files);
    };
    struct Moment
    {
        int ms;
        bool kill;
    };
    const QList<Moment> moments { { 0, false }, { 300, false }, { 600, false }, { 50, true } };
    // The time of each interrupted pass, and what waited for the next start.
    QStringList passes;
    QHash<QString, QSet<QString>> waited;
    int leftInJournal = 0;
    for (const Moment &moment : moments) {
        StationProcess station(home.path(), minuteEnv(tmp.path()));
        // What the last stop left is in its files (the start wrote it).
        QVERIFY2(waitFor(
                     [&] {
                         const QHash<QString, QStringList> files = inFiles();
                         for (auto it = waited.cbegin(); it != waited.cend(); ++it)
                             for (const QString &t : it.value())
                                 if (!files.value(it.key()).contains(t))
                                     return false;
                         return station.running();
                     },
                     90000),
                 station.said().constData());
        // Every unit on line: a pass of this run with a row for each.
        const QString started = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QVERIFY2(waitFor(
                     [&] {
                         QHash<QString, int> byTime;
                         for (const QStringList &times : inFiles())
                             for (const QString &t : times)
                                 if (t > started)
                                     ++byTime[t];
                         for (const int n : std::as_const(byTime))
                             if (n == ips.size())
                                 return true;
                         return !station.running();
                     },
                     120000),
                 station.said().constData());
        QVERIFY2(station.running(), station.said().constData());
        // The next pass begins: its rows are journalled before any file.
        QVERIFY(waitFor([&] { return segments().isEmpty(); }, 10 * kTestMinute * 1000));
        QVERIFY(waitFor([&] { return !segments().isEmpty(); }, 10 * kTestMinute * 1000));
        if (moment.ms > 0)
            QThread::msleep(moment.ms);
        if (moment.kill) {
            station.crash();
            QCOMPARE(station.process().state(), QProcess::NotRunning);
        } else {
            const qint64 ms = station.stopBy(SIGTERM);
            QVERIFY2(ms >= 0 && ms < 5000, qPrintable(QString::number(ms)));
            QCOMPARE(station.process().exitCode(), 0);
        }
        // The pass: the newest time of the files and the journal.
        const QHash<QString, QStringList> files = inFiles();
        waited = journalled();
        QString pass;
        for (const QStringList &times : files)
            for (const QString &t : times)
                pass = std::max(pass, t);
        for (const QSet<QString> &times : std::as_const(waited))
            for (const QString &t : times)
                pass = std::max(pass, t);
        int there = 0;
        int left = 0;
        for (const QString &ip : std::as_const(ips)) {
            const bool inFile = files.value(ip).contains(pass);
            const bool inJournal = waited.value(ip).contains(pass) && !inFile;
            there += inFile || inJournal ? 1 : 0;
            left += inJournal ? 1 : 0;
        }
        QVERIFY2(there == ips.size(),
                 qPrintable(QStringLiteral("%1 of %2 rows of the pass %3 kept at a stop %4 ms in")
                                .arg(there)
                                .arg(ips.size())
                                .arg(pass)
                                .arg(moment.ms)));
        leftInJournal += left;
        passes << pass;
    }
    {
        // The last start writes what the kill left.
        StationProcess station(home.path(), minuteEnv(tmp.path()));
        QVERIFY2(waitFor(
                     [&] {
                         const QHash<QString, QStringList> files = inFiles();
                         for (auto it = waited.cbegin(); it != waited.cend(); ++it)
                             for (const QString &t : it.value())
                                 if (!files.value(it.key()).contains(t))
                                     return false;
                         return station.running();
                     },
                     90000),
                 station.said().constData());
        QVERIFY(station.stopBy(SIGTERM) >= 0);
    }
    qInfo("%d rows of the interrupted passes waited in the journal for the next start", leftInJournal);
    const QHash<QString, QStringList> files = inFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QStringList &times = it.value();
        QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), times.size());
        for (const QString &pass : std::as_const(passes))
            QVERIFY2(times.contains(pass), qPrintable(it.key() + QLatin1Char(' ') + pass));
    }
}

// The real station killed with rows waiting in its journal (its day file
// held by another program), then its station.id lost or damaged: the next
// start takes the journal as its own, says so, and every waiting row
// reaches its day file. A valid id of another station is the one case where
// the journal is another station's: set aside unread, and said.
void TstDataFile::stationIdLostAfterCrash_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("taken");
    QTest::newRow("removed") << QStringLiteral("removed") << true;
    QTest::newRow("emptied") << QStringLiteral("emptied") << true;
    QTest::newRow("junk") << QStringLiteral("junk") << true;
    QTest::newRow("another owner") << QStringLiteral("owner") << true;
    QTest::newRow("another station's id") << QStringLiteral("other") << false;
}

void TstDataFile::stationIdLostAfterCrash()
{
    QFETCH(QString, damage);
    QFETCH(bool, taken);
    if (damage == QLatin1String("owner") && ::geteuid() != 0)
        QSKIP("a file of another owner needs root to be made");
    Clock::reset();
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    const QString ip = QStringLiteral("127.%1.63.1").arg(20 + ::getpid() % 200);
    PeerProcess peer;
    QVERIFY(startEverySecondModbusStation(peer, home.path(), tmp.path(), ip));
    const QString data = home.path() + QStringLiteral("/data");
    const QString idFile = home.path() + QStringLiteral("/station.id");
    const auto dayFiles = [&] {
        QStringList out;
        for (const QString &name :
             QDir(data).entryList({ QStringLiteral("data%1*.db").arg(ip) }, QDir::Files))
            out << data + QLatin1Char('/') + name;
        return out;
    };
    // The journalled rows not in their day files yet, by file.
    const auto waiting = [&] {
        QHash<QString, QStringList> out;
        for (auto [file, rows] : RowJournal::peek(data).asKeyValueRange()) {
            const QStringList there = timesOf(file);
            for (const QVariantList &row : rows)
                if (!there.contains(row.first().toString()))
                    out[file] << row.first().toString();
        }
        return out;
    };
    const QMap<QString, QString> env { { QStringLiteral("TMPDIR"), tmp.path() } };
    QHash<QString, QStringList> atKill;
    QByteArray ownId;
    {
        StationProcess station(home.path(), env);
        QVERIFY2(waitFor(
                     [&] {
                         return !dayFiles().isEmpty() && !timesOf(dayFiles().first()).isEmpty()
                             || !station.running();
                     },
                     90000),
                 station.said().constData());
        QVERIFY2(station.running(), station.said().constData());
        // Its day file held: the rows wait in the journal.
        ForeignLock lock;
        QVERIFY(lock.hold(dayFiles().first()));
        QVERIFY2(waitFor([&] { return rowCount(waiting()) >= 4 || !station.running(); }, 90000),
                 station.said().constData());
        QVERIFY2(station.running(), station.said().constData());
        station.crash();
        // Gone for good before the next start (a killed process may take a
        // while to end on a busy disk).
        station.process().waitForFinished(60000);
        QCOMPARE(station.process().state(), QProcess::NotRunning);
        // Read once the file is free again.
        lock.release();
        atKill = waiting();
        QFile id(idFile);
        QVERIFY(id.open(QIODevice::ReadOnly));
        ownId = id.readAll().trimmed();
    }
    QVERIFY(rowCount(atKill) >= 4);
    QCOMPARE(ownId.size(), 2 * 16);
    const QByteArray otherId = QByteArray(16, '\x5a').toHex();
    if (damage == QLatin1String("removed")) {
        QVERIFY(QFile::remove(idFile));
    } else {
        QFile id(idFile);
        QVERIFY(id.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (damage == QLatin1String("junk"))
            id.write("not an id\n");
        else if (damage == QLatin1String("owner") || damage == QLatin1String("other"))
            id.write(damage == QLatin1String("other") ? otherId + '\n' : ownId + '\n');
        id.close();
        if (damage == QLatin1String("owner"))
            QCOMPARE(::chown(QFile::encodeName(idFile).constData(), 65534, 65534), 0);
    }
    {
        StationProcess station(home.path(), env);
        const auto allIn = [&] {
            for (auto it = atKill.cbegin(); it != atKill.cend(); ++it) {
                const QStringList there = timesOf(it.key());
                for (const QString &t : it.value())
                    if (!there.contains(t))
                        return false;
            }
            return true;
        };
        if (taken) {
            QVERIFY2(waitFor([&] { return allIn() || !station.running(); }, 90000),
                     station.said().constData());
            QVERIFY2(station.running(), station.said().constData());
            QVERIFY2(
                station.said().contains("the station takes the id its row journal carries (" + ownId + ")"),
                station.said().constData());
            QVERIFY2(!station.said().contains("another station"), station.said().constData());
        } else {
            QVERIFY2(waitFor(
                         [&] {
                             return station.said().contains("a row journal of another station")
                                 || !station.running();
                         },
                         90000),
                     station.said().constData());
            QVERIFY2(station.running(), station.said().constData());
            QVERIFY(!QDir(data).entryList({ QStringLiteral("rows-*.journal.*.broken") }).isEmpty());
        }
        // Live rows go on in the meantime.
        const QString today = QStringLiteral("%1/data%2%3.db")
                                  .arg(data, ip, QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
        QVERIFY2(waitFor([&] { return timesOf(today).size() >= 2 || !station.running(); }, 90000),
                 station.said().constData());
        QVERIFY(station.stopBy(SIGTERM) >= 0);
    }
    QFile id(idFile);
    QVERIFY(id.open(QIODevice::ReadOnly));
    QCOMPARE(id.readAll().trimmed(), taken ? ownId : otherId);
    if (!taken)
        for (auto it = atKill.cbegin(); it != atKill.cend(); ++it)
            for (const QString &t : it.value())
                QVERIFY2(!timesOf(it.key()).contains(t), qPrintable(t));
    for (const QString &file : dayFiles()) {
        const QStringList times = timesOf(file);
        QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), times.size());
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--descriptor-child") == 0)
        return descriptorChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--fall-back-child") == 0)
        return fallBackChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--lost-at-stop-child") == 0)
        return lostAtStopChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return fullDiskChild(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "inodes") == 0);
    TstDataFile tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_datafile.moc"
