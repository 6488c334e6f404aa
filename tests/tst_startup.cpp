// The real program: single instance, restart after a crash, bad files.

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSharedMemory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "foreignlock.h"
#include "damagedfile.h"
#include "peerprocess.h"
#include "singleinstance.h"
#include "stationini.h"
#include "stationprocess.h"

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

    // A second start is refused before it touches its program directory.
    {
        StationProcess b(second.path());
        QThread::msleep(1500);
        QVERIFY(!QFile::exists(second.path() + "/device.db"));
        QVERIFY(!QFile::exists(second.path() + "/data"));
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

// A sound device.db another program holds past SQLite's own busy wait is
// waited for, loaded when free, and never kept aside.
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
            return said.contains(file.toLocal8Bit() + ": free after");
        },
        60000));
    QVERIFY2(said.contains(file.toLocal8Bit() + ": held by another program; waiting up to"),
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

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
