// The real program: single instance, restart after a crash, bad files.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSharedMemory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

#include <sys/types.h>

#include <QSettings>

#include "api.h"
#include "damagedfile.h"
#include "devicedb.h"
#include "execon.h"
#include "foreignlock.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "passwordhash.h"
#include "peerprocess.h"
#include "singleinstance.h"
#include "smalldisk.h"
#include "stationini.h"
#include "stationprocess.h"
#include "upsagent.h"

namespace {

// Removes the single-instance segment a killed station left in tmp.
void releaseSegment(const QString &tmp)
{
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    {
        SingleInstance reclaim(QStringLiteral("Quorvalent"));
        reclaim.claim();
    }
    qputenv("TMPDIR", before);
}

// A program directory whose one unit is a real snmpd on loopback, with a
// data row every second and, when remembered, the automatic login of the
// initial account; smtp.db and sms.db hold their tables. agentDir is the
// agent's own directory.
bool prepareMonitoredHome(const QString &home, const QString &agentDir, NetSnmpAgent *agent, bool remembered)
{
    if (!agent->start(agentDir, singleUpsAgentLines()))
        return false;
    writeQuietStationIni(home);
    {
        QSettings ini(home + "/param.ini", QSettings::IniFormat);
        ini.setValue("snmp_port_poll", agent->port);
        ini.setValue("snmp_community", "public");
        ini.setValue("msgVersion", 2);
        ini.setValue("timeout", 2);
        ini.setValue("tcp_poll_sec", 2);
        ini.setValue("data_save_time", 0);
    }
    if (!writeDeviceDb(home + "/device.db", { { agent->ip, "unit" } })
        || !execOn(home + "/smtp.db", { "create table smtp(name varchar)" })
        || !execOn(home + "/sms.db", { "create table sms(name varchar)" }))
        return false;
    reset_shared_state();
    fill_path(home);
    param_init();
    user_init();
    if (user_list.isEmpty())
        return false;
    if (remembered)
        set_auto_login("admin", PasswordHash::autoLoginToken("admin", user_list.first().code), 2, 1);
    reset_shared_state();
    return true;
}

// Whether the station has written a data file and an event file of the unit.
bool monitored(const QString &home, const QString &ip)
{
    return !QDir(home + "/data").entryList({ "data" + ip + "*.db" }, QDir::Files).isEmpty()
        && !QDir(home + "/log").entryList({ "log" + ip + "*.db" }, QDir::Files).isEmpty();
}

// Sends sig and waits (far longer than a stop takes) for the end; the exit
// code, -1 when the process did not end or did not end normally.
int stopBy(StationProcess &station, int sig)
{
    ::kill(static_cast<pid_t>(station.process().processId()), sig);
    if (!station.process().waitForFinished(15000) || station.process().exitStatus() != QProcess::NormalExit)
        return -1;
    return station.process().exitCode();
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void singleInstanceAndCrashRecovery();
    void badFilesDoNotStopTheStart();
    void brokenDeviceListKeptAside();
    void lockedDeviceListWaitedFor();
    void secondStationOnTheDirectory_data();
    void secondStationOnTheDirectory();
    void secondStationOfAnotherUser();
    void deadSegmentWithoutKeyFile();
    void heldListsDoNotHoldMonitoring_data();
    void heldListsDoNotHoldMonitoring();
    void stopWhileStartIsOpen_data();
    void stopWhileStartIsOpen();
    void unusableLockFileRefused_data();
    void unusableLockFileRefused();
    void wrongHomeRefused_data();
    void wrongHomeRefused();
    void readOnlyHomeRefused();
};

// The single-instance segment lives in the temporary directory: this test and
// the stations it starts get one of their own, so a station running elsewhere
// on the machine is never found (nor disturbed).
void TestStartup::initTestCase()
{
    static QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QCOMPARE(QDir::tempPath(), tmp.path());
}

void TestStartup::singleInstanceAndCrashRecovery()
{
    QTemporaryDir first, second, third;

    StationProcess a(first.path());
    QVERIFY(waitFor([&] { return QFile::exists(first.path() + "/device.db"); }));
    QVERIFY(a.running());
    QVERIFY(!SingleInstance("Quorvalent").claim());

    // A second start is refused before it touches its program directory,
    // and says that the temporary directory was held, not the directory of
    // its own where nothing runs.
    {
        StationProcess b(second.path());
        const QByteArray expected = "quorvalent: The program has been in operation! (temporary directory "
            + QFile::encodeName(QDir::tempPath()) + ")";
        QVERIFY2(waitFor([&] { return b.said().contains(expected); }, 10000), b.said().constData());
        QVERIFY2(b.said().contains("TMPDIR"), b.said().constData());
        QVERIFY2(!b.said().contains(QFile::encodeName(second.path())), b.said().constData());
        QThread::msleep(500);
        QVERIFY(!QFile::exists(second.path() + "/device.db"));
        QVERIFY(!QFile::exists(second.path() + "/data"));
    }
    // With a temporary directory of its own, as it says, it runs beside.
    {
        QTemporaryDir beside, besideTmp;
        StationProcess d(beside.path(), { { "TMPDIR", besideTmp.path() } });
        QVERIFY2(waitFor([&] { return QFile::exists(beside.path() + "/device.db"); }), d.said().constData());
        QThread::msleep(500);
        QVERIFY2(d.running(), d.said().constData());
        QVERIFY(a.running());
        d.crash();
        releaseSegment(besideTmp.path());
    }

    // A killed instance leaves its segment behind; the next start reclaims it.
    a.crash();
    StationProcess c(third.path());
    QVERIFY(waitFor([&] { return QFile::exists(third.path() + "/device.db"); }));
    QVERIFY(c.running());
    QVERIFY(!SingleInstance("Quorvalent").claim());
    c.crash();
    {
        SingleInstance mine("Quorvalent");
        QVERIFY(mine.claim());
    }
}

void TestStartup::badFilesDoNotStopTheStart()
{
    QTemporaryDir home;
    {
        QFile ini(home.path() + "/param.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("\xff\xfe junk\n[General\ndata_save_time=abc\ntcp_poll_sec=-3\nprotocol_type=banana\n"
                  "snmp_port_poll=99999999999\n");
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bad_device");
        db.setDatabaseName(home.path() + "/device.db");
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("create table device(ip varchar,name varchar)"));
        QVERIFY(q.exec("insert into device values('10.0.0.1','kept in the copy')"));
        db.close();
    }
    QSqlDatabase::removeDatabase("bad_device");

    StationProcess s(home.path());
    QVERIFY(waitFor([&] { return !QDir(home.path()).entryList({ "device.db.*.bak" }).isEmpty(); }));
    QVERIFY(waitFor([&] { return QFile::exists(home.path() + "/log"); }));
    QThread::msleep(500);
    QVERIFY2(s.running(), s.process().readAll().constData());
}

void TestStartup::brokenDeviceListKeptAside()
{
    QTemporaryDir home;
    const QByteArray bytes("10.0.0.1;not a database\n");
    {
        QFile f(home.path() + "/device.db");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    StationProcess s(home.path());
    QVERIFY(waitFor([&] { return !QDir(home.path()).entryList({ "device.db.*.broken" }).isEmpty(); }));
    QVERIFY(waitFor([&] { return QFile::exists(home.path() + "/device.db"); }));
    const QString kept = home.path() + "/" + QDir(home.path()).entryList({ "device.db.*.broken" }).first();
    QFile f(kept);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
    QByteArray said;
    QVERIFY(waitFor([&] {
        s.process().waitForReadyRead(50);
        said += s.process().readAll();
        return said.contains("not a readable database, kept aside as " + kept.toLocal8Bit());
    }));
    QVERIFY2(s.running(), said.constData());
}

// A sound device.db another program holds is left as it is, loaded in the
// background once free, and never kept aside.
void TestStartup::lockedDeviceListWaitedFor()
{
    QTemporaryDir home;
    const QString file = home.path() + "/device.db";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "held_device");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("create table device(ip varchar,name varchar,level INTEGER,protocol INTEGER,port "
                       "INTEGER,pointx INTEGER,pointy INTEGER)"));
        QVERIFY(q.exec("insert into device values('10.0.0.1','held unit',0,1,0,0,0)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("held_device");
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();

    ForeignLock lock;
    QVERIFY(lock.hold(file, 8000));
    StationProcess s(home.path());
    QByteArray said;
    QVERIFY(waitFor(
        [&] {
            s.process().waitForReadyRead(50);
            said += s.process().readAll();
            return said.contains(file.toLocal8Bit()
                                 + ": no longer held by another program; 1 devices loaded");
        },
        60000));
    QVERIFY2(said.contains(file.toLocal8Bit()
                           + ": held by another program; left untouched, loaded when it comes free"),
             said.constData());
    QVERIFY(waitFor([&] { return QFile::exists(home.path() + "/log"); }));
    QVERIFY(QDir(home.path()).entryList({ "device.db.*" }).isEmpty());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
    QVERIFY2(s.running(), said.constData());
}

void TestStartup::secondStationOnTheDirectory_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("notice");
    QTest::newRow("English") << "en_US.UTF-8"
                             << "The program has been in operation!";
    QTest::newRow("Chinese") << "zh_CN.UTF-8" << QString::fromUtf8("程序已经在运行！");
}

// Stations with temporary directories of their own (so their single-instance
// segments differ) on one program directory: the directory is held.
void TestStartup::secondStationOnTheDirectory()
{
    QFETCH(QString, lang);
    QFETCH(QString, notice);
    QTemporaryDir home, tmpFirst, tmpSecond, tmpThird;
    writeQuietStationIni(home.path());
    const QString bootFile = home.path() + "/snmpv3_boot_counter";

    StationProcess first(home.path(), { { "TMPDIR", tmpFirst.path() }, { "LANG", lang } });
    QVERIFY2(
        waitFor([&] { return QFile::exists(home.path() + "/device.db") && !fileBytes(bootFile).isEmpty(); }),
        first.said().constData());
    QThread::msleep(300);
    const QByteArray boots = fileBytes(bootFile);

    // The second start says so and stops at the box: it counts no boot and
    // opens no file.
    {
        StationProcess second(home.path(), { { "TMPDIR", tmpSecond.path() }, { "LANG", lang } });
        const QByteArray expected
            = "quorvalent: " + notice.toUtf8() + " (" + QFile::encodeName(home.path()) + ")";
        QVERIFY2(waitFor([&] { return second.said().contains(expected); }, 10000), second.said().constData());
        QThread::msleep(1000);
        QVERIFY(second.running());
        QCOMPARE(fileBytes(bootFile), boots);
        QVERIFY(first.running());
        // A stop while the box is up ends the box and the program with 0.
        ::kill(static_cast<pid_t>(second.process().processId()), SIGTERM);
        QVERIFY(second.process().waitForFinished(10000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(fileBytes(bootFile), boots);
    }

    // A killed holder leaves nothing that blocks the next station.
    first.crash();
    releaseSegment(tmpFirst.path());
    QVERIFY(QFile::remove(home.path() + "/device.db"));
    StationProcess third(home.path(), { { "TMPDIR", tmpThird.path() }, { "LANG", lang } });
    QVERIFY2(waitFor([&] { return QFile::exists(home.path() + "/device.db"); }), third.said().constData());
    QVERIFY(waitFor([&] { return fileBytes(bootFile) != boots; }));
    QVERIFY(third.running());
    QVERIFY2(!third.said().contains(notice.toUtf8()), third.said().constData());
    third.crash();
    releaseSegment(tmpThird.path());
}

// The lock file is open to a station of another user on the same directory.
void TestStartup::secondStationOfAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("starting a station as another user needs root");
    const QFileDevice::Permissions open = QFileDevice::Permissions(0x7777);
    const QFileDevice::Permissions traversable = QFileDevice::Permissions(0x7755);
    QVERIFY(QFile::setPermissions(QDir::tempPath(), traversable));
    QTemporaryDir home, tmpFirst, tmpOther;
    QVERIFY(QFile::setPermissions(home.path(), open));
    QVERIFY(QFile::setPermissions(tmpOther.path(), open));
    writeQuietStationIni(home.path());
    const QStringList asNobody = { "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--" };
    {
        QProcess probe;
        probe.start("setpriv",
                    asNobody
                        + QStringList { "/bin/sh", "-c", "test -x \"$0\" && test -w \"$1\"", QV_PROGRAM,
                                        home.path() });
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit
            || probe.exitCode() != 0)
            QSKIP("user nobody cannot reach the program or the directory here");
    }
    const QString bootFile = home.path() + "/snmpv3_boot_counter";
    StationProcess first(home.path(), { { "TMPDIR", tmpFirst.path() } });
    QVERIFY2(
        waitFor([&] { return QFile::exists(home.path() + "/device.db") && !fileBytes(bootFile).isEmpty(); }),
        first.said().constData());
    QThread::msleep(300);
    const QByteArray boots = fileBytes(bootFile);

    QProcess other;
    auto stopOther = qScopeGuard([&other] {
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished(5000);
        }
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVALENT_HOME", home.path());
    env.insert("TMPDIR", tmpOther.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LANG", "C.UTF-8");
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    PeerProcess::tieToTest(other);
    other.start("setpriv", asNobody + QStringList { QV_PROGRAM });
    QVERIFY(other.waitForStarted(10000));
    QByteArray said;
    const QByteArray expected
        = "quorvalent: The program has been in operation! (" + QFile::encodeName(home.path()) + ")";
    QVERIFY2(waitFor([&] {
                 other.waitForReadyRead(50);
                 said += other.readAll();
                 return said.contains(expected);
             }),
             said.constData());
    QThread::msleep(500);
    QCOMPARE(other.state(), QProcess::Running);
    QCOMPARE(fileBytes(bootFile), boots);
    QVERIFY(first.running());
    first.crash();
    releaseSegment(tmpFirst.path());
}

// A killed station whose temporary directory was removed leaves its segment
// under a key that a new key file on a reused inode gets again (the key holds
// only the low 16 bits of the inode).
void TestStartup::deadSegmentWithoutKeyFile()
{
    QTemporaryDir tmp;
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    auto restore = qScopeGuard([&] { qputenv("TMPDIR", before); });

    // The name of the key file, as the segment makes it (kept by a create
    // that finds the key taken, removed with the segment otherwise).
    QString keyFile;
    {
        QSharedMemory probe(QStringLiteral("Quorvalent"));
        probe.create(1);
        const QStringList made = QDir(tmp.path()).entryList({ "qipc_sharedmemory_*" }, QDir::Files);
        QCOMPARE(made.size(), 1);
        keyFile = tmp.path() + "/" + made.first();
    }
    QFile::remove(keyFile);
    QVERIFY(!QFile::exists(keyFile));

    // Segments nobody holds under the keys of the inodes the next files of
    // this directory will most likely get, as if their stations were killed.
    struct stat st;
    {
        const QByteArray probeFile = QFile::encodeName(tmp.path() + "/probe");
        QFile f(QString::fromLocal8Bit(probeFile));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(::stat(probeFile.constData(), &st), 0);
        QVERIFY(f.remove());
    }
    QMap<key_t, int> stale;
    auto removeStale = qScopeGuard([&stale] {
        for (const int id : std::as_const(stale))
            ::shmctl(id, IPC_RMID, nullptr);
    });
    for (ino_t ino = st.st_ino; ino < st.st_ino + 128; ++ino) {
        const key_t key = key_t((ino & 0xffff) | ((st.st_dev & 0xff) << 16) | (key_t('Q') << 24));
        const int id = ::shmget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (id != -1)
            stale.insert(key, id);
    }
    QVERIFY(!stale.isEmpty());

    SingleInstance next(QStringLiteral("Quorvalent"));
    const bool claimed = next.claim();
    const key_t got = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    if (!stale.contains(got))
        QSKIP("the new key file got none of the inodes expected");
    QVERIFY(claimed);
}

void TestStartup::heldListsDoNotHoldMonitoring_data()
{
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<int>("sig");
    QTest::newRow("user.db, SIGTERM") << QStringList { "user.db" } << int(SIGTERM);
    QTest::newRow("smtp.db, SIGTERM") << QStringList { "smtp.db" } << int(SIGTERM);
    QTest::newRow("sms.db, SIGINT") << QStringList { "sms.db" } << int(SIGINT);
    QTest::newRow("user.db, smtp.db and sms.db, SIGHUP")
        << QStringList { "user.db", "smtp.db", "sms.db" } << int(SIGHUP);
}

// List files another program holds (an exclusive transaction that outlasts
// the test) do not hold the start: with the automatic login on, the unit is
// polled and its data and event files are written while the files are still
// held, the start says what it awaits, and a stop ends the program at once
// through the usual stop, the files still held.
void TestStartup::heldListsDoNotHoldMonitoring()
{
    QFETCH(QStringList, held);
    QFETCH(int, sig);
    QTemporaryDir home, tmp, agentDir;
    NetSnmpAgent agent;
    QVERIFY(prepareMonitoredHome(home.path(), agentDir.path(), &agent, true));
    std::vector<std::unique_ptr<ForeignLock>> locks;
    for (const QString &name : held) {
        locks.push_back(std::make_unique<ForeignLock>());
        QVERIFY(locks.back()->hold(home.path() + "/" + name));
    }
    const auto stillHeld = [&locks] {
        for (const auto &lock : locks) {
            if (!lock->holding())
                return false;
        }
        return true;
    };

    StationProcess station(home.path(), { { "TMPDIR", tmp.path() } });
    QVERIFY2(waitFor([&] { return monitored(home.path(), agent.ip) || !station.running(); }, 90000),
             station.said().constData());
    QVERIFY2(monitored(home.path(), agent.ip), station.said().constData());
    QVERIFY(stillHeld());
    for (const QString &name : held) {
        const QByteArray awaited = QFile::encodeName(home.path() + "/" + name)
            + ": held by another program; left untouched, loaded when it comes free";
        QVERIFY2(station.said().contains(awaited), station.said().constData());
    }
    QCOMPARE(stopBy(station, sig), 0);
    QVERIFY2(station.said().contains("stop asked by a signal"), station.said().constData());
    QVERIFY(stillHeld());
}

void TestStartup::stopWhileStartIsOpen_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("box of a damaged list") << "box";
    QTest::newRow("login dialog") << "login";
}

// A stop while the start shows a box (a list file kept aside) or the login
// dialog ends the program, the first time; monitoring runs meanwhile.
void TestStartup::stopWhileStartIsOpen()
{
    QFETCH(QString, situation);
    QTemporaryDir home, tmp, agentDir;
    NetSnmpAgent agent;
    QVERIFY(prepareMonitoredHome(home.path(), agentDir.path(), &agent, situation == "box"));
    if (situation == "box")
        QVERIFY(!makeDamagedFile(home.path() + "/sms.db", Damage::NotSqlite, QString()).isEmpty());

    StationProcess station(home.path(), { { "TMPDIR", tmp.path() } });
    QVERIFY2(waitFor([&] { return monitored(home.path(), agent.ip) || !station.running(); }, 90000),
             station.said().constData());
    QVERIFY2(station.running(), station.said().constData());
    if (situation == "box")
        QVERIFY2(station.said().contains("sms.db: not a readable database, kept aside as"),
                 station.said().constData());
    QCOMPARE(stopBy(station, SIGTERM), 0);
}

void TestStartup::unusableLockFileRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << "directory";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("symbolic link") << "symlink";
}

// A lock file that is there but cannot be locked leaves it open whether
// another station works on the directory: the start is refused and says why,
// before it touches the directory.
void TestStartup::unusableLockFileRefused()
{
    QFETCH(QString, kind);
    QTemporaryDir home, tmp;
    writeQuietStationIni(home.path());
    const QString lockFile = home.path() + "/quorvalent.lock";
    if (kind == "directory")
        QVERIFY(QDir().mkdir(lockFile));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(lockFile).constData(), 0644), 0);
    else
        QVERIFY(QFile::link(home.path() + "/elsewhere.lock", lockFile));

    StationProcess station(home.path(), { { "TMPDIR", tmp.path() } });
    const QByteArray expected
        = "quorvalent: the lock file " + QFile::encodeName(lockFile) + " cannot be used";
    QVERIFY2(waitFor([&] { return station.said().contains(expected) || !station.running(); }, 20000),
             station.said().constData());
    QVERIFY2(station.said().contains("no second station"), station.said().constData());
    QThread::msleep(500);
    QVERIFY(station.running()); // the box is up
    QVERIFY(!QFile::exists(home.path() + "/device.db"));
    QVERIFY(!QFile::exists(home.path() + "/snmpv3_boot_counter"));
    QCOMPARE(stopBy(station, SIGTERM), 0);
    releaseSegment(tmp.path());
}

void TestStartup::wrongHomeRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("missing directory") << "missing" << QByteArray("does not exist");
    QTest::newRow("missing parent") << "parentless" << QByteArray("does not exist");
    QTest::newRow("a file") << "file" << QByteArray("is not a directory");
    QTest::newRow("a link to a file") << "link" << QByteArray("is not a directory");
}

// QUORVALENT_HOME that is no usable directory: the start is refused at once,
// says why and exits with code 2; nothing is made there (not by the SNMP
// library either), nothing half starts.
void TestStartup::wrongHomeRefused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, said);
    QTemporaryDir base, tmp;
    QVERIFY(base.isValid() && tmp.isValid());
    QString home = base.filePath("home");
    if (kind == "parentless")
        home = base.filePath("no/such/home");
    if (kind == "file" || kind == "link") {
        QFile file(base.filePath("a-file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a directory\n");
    }
    if (kind == "file")
        home = base.filePath("a-file");
    if (kind == "link")
        QVERIFY(QFile::link(base.filePath("a-file"), home));
    const auto entries = [&] {
        return QDir(base.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    };
    const QStringList before = entries();

    StationProcess station(home, { { "TMPDIR", tmp.path() } });
    const bool ended = station.process().waitForFinished(20000);
    const QByteArray output = station.said();
    QVERIFY2(ended, output.constData());
    QCOMPARE(station.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.process().exitCode(), 2);
    QVERIFY2(output.contains(said), output.constData());
    QVERIFY2(output.contains(QFile::encodeName(home)), output.constData());
    QVERIFY2(output.contains("the station does not start"), output.constData());
    QCOMPARE(entries(), before);
    if (kind == "missing" || kind == "parentless")
        QVERIFY(!QFileInfo::exists(home));
    if (kind == "file" || kind == "link") {
        QFile file(base.filePath("a-file"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not a directory\n"));
    }
}

namespace {

// In a mount namespace of its own, with dir a read-only file system: the
// station started on dir; prints how it ended and what it said.
int readOnlyHomeChild(const QString &dir)
{
    const QString tmp = QDir::temp().filePath(QStringLiteral("read-only-home-tmp"));
    QDir().mkpath(tmp);
    StationProcess station(dir, { { "TMPDIR", tmp } });
    const bool ended = station.process().waitForFinished(20000);
    const QByteArray output = station.said();
    std::printf("ended %d status %d code %d\n", ended ? 1 : 0, int(station.process().exitStatus()),
                station.process().exitCode());
    std::printf("%s\n", output.constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

// A program directory on a read-only file system: refused as not writable.
void TestStartup::readOnlyHomeRefused()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString home = base.filePath("home");
    const SmallDiskChild child
        = runOnSmallDisk(home, 64, QStringLiteral("--read-only-home-child"), QStringLiteral(",ro"));
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(child.said)));
    const QByteArray out = child.out;
    QVERIFY2(child.finished && child.exitCode == 0, (out + child.said).constData());
    QVERIFY2(out.contains("ended 1 status 0 code 2\n"), out.constData());
    QVERIFY2(out.contains("is not writable (Read-only file system): the station does not start"), out.constData());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--read-only-home-child") == 0)
        return readOnlyHomeChild(QString::fromLocal8Bit(argv[2]));
    TestStartup tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_startup.moc"
