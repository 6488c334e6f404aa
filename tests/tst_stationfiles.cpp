// What the operator is told about the station's own files before Login.

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "brokenfile.h"
#include "buildconfig.h"
#include "damagedfile.h"
#include "execon.h"
#include "foreignlock.h"
#include "inital.h"
#include "mainwindow.h"
#include "modalanswer.h"
#include "stationini.h"
#include "userlist.h"

class TestStationFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boxesBeforeLogin_data();
    void boxesBeforeLogin();
};

void TestStationFiles::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
}

void TestStationFiles::boxesBeforeLogin_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("user.db not SQLite")
        << "user"
        << QStringList { "user.db could not be read", ".broken", "initial account", "change that password" };
    QTest::newRow("smtp.db truncated") << "smtp" << QStringList { "smtp.db could not be read", ".broken" };
    QTest::newRow("device table of the wrong shape")
        << "shape" << QStringList { "device table in", "wrong shape", "device.db.", ".bak" };
    QTest::newRow("device.db held past the wait")
        << "held" << QStringList { "device.db is held by another program" };
}

// The window made before Login shows one box per file, naming the file, the
// copy and the remedy.
void TestStationFiles::boxesBeforeLogin()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    reset_shared_state();
    BrokenFile::takeNotices();
    ForeignLock lock;
    const int waitBefore = BrokenFile::busyWaitMs();
    if (situation == "user") {
        QVERIFY(!makeDamagedFile(dir.path() + "/user.db", Damage::NotSqlite, QString()).isEmpty());
    } else if (situation == "smtp") {
        QVERIFY(
            !makeDamagedFile(dir.path() + "/smtp.db", Damage::Truncated, "create table smtp(name varchar)")
                 .isEmpty());
    } else if (situation == "shape") {
        QVERIFY(execOn(
            dir.path() + "/device.db",
            { "create table device(ip varchar,name varchar)", "insert into device values('10.0.0.1','a')" }));
    } else {
        QVERIFY(execOn(dir.path() + "/device.db",
                       { "create table device(ip varchar,name varchar,level INTEGER,protocol INTEGER,port "
                         "INTEGER,pointx INTEGER,pointy INTEGER)",
                         "insert into device values('10.0.0.1','a',0,1,0,0,0)" }));
        QVERIFY(lock.hold(dir.path() + "/device.db"));
        BrokenFile::setBusyWaitMs(1000);
    }

    QStringList boxes;
    QObject scope;
    onNextModal(
        [&boxes](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box)
                return false;
            boxes << box->windowTitle() + ": " + box->text();
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
            return false;
        },
        -1, &scope);
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(nullptr, dir.path());
    BrokenFile::setBusyWaitMs(waitBefore);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith("Warning: "), qPrintable(boxes.first()));
    for (const QString &part : said)
        QVERIFY2(boxes.first().contains(part), qPrintable(boxes.first() + " / " + part));
    if (situation == "user")
        QVERIFY(find_user("admin", QV_ADMIN_PASSWORD) >= 0);
    window.reset();
    reset_shared_state();
}

QTEST_MAIN(TestStationFiles)
#include "tst_stationfiles.moc"
