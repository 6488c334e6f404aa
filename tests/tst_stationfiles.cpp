// What the operator is told about the station's own files before Login.

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QReadLocker>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWriteLocker>
#include <QtTest>

#include "brokenfile.h"
#include "buildconfig.h"
#include "damagedfile.h"
#include "execon.h"
#include "foreignlock.h"
#include "heldfileswindow.h"
#include "inital.h"
#include "mainwindow.h"
#include "mapshowform.h"
#include "netsnmppeer.h"
#include "qcustlabel.h"
#include "restrictedfile.h"
#include "snmp.h"
#include "stderrcapture.h"
#include "modalanswer.h"
#include "stationini.h"
#include "upsagent.h"
#include "userlist.h"

// A Qt Test case whose private slots each run as one test; initTestCase runs once before them, and
// boxesBeforeLogin runs once for every row added by boxesBeforeLogin_data.
class TestStationFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boxesBeforeLogin_data();
    void boxesBeforeLogin();
    void heldDeviceListLoadedWhileRunning();
    void snmpFailureToldWithoutWaiting();
};

void TestStationFiles::initTestCase()
{
    // The tests hide and destroy windows while QTRY waits spin the event loop; without this,
    // closing the last visible window could quit the application in the middle of a test.
    qApp->setQuitOnLastWindowClosed(false);
}

void TestStationFiles::boxesBeforeLogin_data()
{
    // Each row names a situation to build, whether the notice is expected in a warning box (true)
    // or in the window of held files (false), and the substrings that must all appear in that
    // text.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("inBox");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("user.db not SQLite")
        << "user" << true
        << QStringList { "user.db could not be read", ".broken", "initial account", "change that password" };
    QTest::newRow("smtp.db truncated")
        << "smtp" << true << QStringList { "smtp.db could not be read", ".broken" };
    QTest::newRow("device table of the wrong shape")
        << "shape" << true << QStringList { "device table in", "wrong shape", "device.db.", ".bak" };
    // In the two locked-directory rows the directory loses its write permission, so the damaged
    // file cannot be moved aside and must be reported as left in place.
    QTest::newRow("device.db damaged, directory not writable")
        << "device locked dir" << true
        << QStringList { "device.db could not be read and could not be kept aside", "left untouched" };
    QTest::newRow("smtp.db damaged, directory not writable")
        << "smtp locked dir" << true
        << QStringList { "smtp.db could not be read and could not be kept aside", "left untouched" };
    // The held rows expect no box at all: the text must be in the held-files window, and that
    // window must close once the lock is released.
    QTest::newRow("device.db held") << "held" << false
                                    << QStringList { "held by another program",
                                                     "device.db: its devices are monitored" };
    QTest::newRow("user.db held") << "user held" << false
                                  << QStringList { "held by another program",
                                                   "user.db: the login waits for it" };
}

// The window made before Login tells of each file at once, without waiting
// for an answer: one box per damaged file, naming the file, the copy and
// the remedy; the files another program holds in the window of awaited files.
void TestStationFiles::boxesBeforeLogin()
{
    QFETCH(QString, situation);
    QFETCH(bool, inBox);
    QFETCH(QStringList, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    reset_shared_state();
    BrokenFile::takeNotices();
    // The lock is declared outside the branches so it stays held until the checks below; it is
    // used only in the held rows.
    ForeignLock lock;
    // The restriction stays null unless a locked-directory row sets it; resetting it later is then
    // harmless.
    std::unique_ptr<RestrictedFile> readOnlyDir;
    if (situation == "user") {
        // makeDamagedFile reports success with a non-empty string, so an empty result fails the
        // row before the window is built.
        QVERIFY(!makeDamagedFile(dir.path() + "/user.db", Damage::NotSqlite, QString()).isEmpty());
    } else if (situation == "smtp") {
        QVERIFY(
            !makeDamagedFile(dir.path() + "/smtp.db", Damage::Truncated, "create table smtp(name varchar)")
                 .isEmpty());
    } else if (situation == "shape") {
        QVERIFY(execOn(
            dir.path() + "/device.db",
            { "create table device(ip varchar,name varchar)", "insert into device values('10.0.0.1','a')" }));
    } else if (situation.endsWith("locked dir")) {
        const bool device = situation.startsWith("device");
        QVERIFY(
            !makeDamagedFile(dir.path() + (device ? "/device.db" : "/smtp.db"), Damage::NotSqlite, QString())
                 .isEmpty());
        // A sound device list, so that only the damaged file is told.
        if (!device)
            QVERIFY(
                execOn(dir.path() + "/device.db",
                       { "create table device(ip varchar,name varchar,level INTEGER,protocol INTEGER,port "
                         "INTEGER,pointx INTEGER,pointy INTEGER)" }));
        // Owner read and execute only, so no file in the directory can be created or renamed.
        readOnlyDir
            = std::make_unique<RestrictedFile>(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // If a write still succeeds here, permissions do not bind this process and the row cannot
        // show what it tests, so it is skipped instead of failed.
        QFile probe(dir.path() + "/probe");
        if (probe.open(QIODevice::WriteOnly))
            QSKIP("the directory stays writable here");
    } else if (situation == "user held") {
        // A sound user.db is needed so the only thing reported is that it is held, not that it is
        // damaged.
        QVERIFY(execOn(dir.path() + "/user.db",
                       { "create table user(name varchar,code varchar,level INTEGER)" }));
        QVERIFY(lock.hold(dir.path() + "/user.db"));
    } else {
        // The remaining row ("held"): a sound device.db with one unit, then locked by the foreign
        // holder.
        QVERIFY(execOn(dir.path() + "/device.db",
                       { "create table device(ip varchar,name varchar,level INTEGER,protocol INTEGER,port "
                         "INTEGER,pointx INTEGER,pointy INTEGER)",
                         "insert into device values('10.0.0.1','a',0,1,0,0,0)" }));
        QVERIFY(lock.hold(dir.path() + "/device.db"));
    }

    // The files are read while the window is constructed, so every damage and lock has to be in
    // place before this line.
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(nullptr, dir.path());
    // The directory becomes writable again only after construction, so the window met the
    // read-only directory; the explicit permissions let QTemporaryDir remove it at the end.
    readOnlyDir.reset();
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    window->showStartNotices();
    QStringList boxes;
    // Only visible boxes count, so hidden children of the window are not mistaken for notices.
    for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            boxes << box->windowTitle() + ": " + box->text();
    }
    // The held-files window is looked up by object name and must exist in every row, even when
    // nothing is held.
    auto *waiting = window->findChild<HeldFilesWindow *>("heldFilesWindow");
    QVERIFY(waiting);
    if (inBox) {
        // Each row damages exactly one file and each damaged file gets its own box, so exactly one
        // box is expected.
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith("Warning: "), qPrintable(boxes.first()));
        for (const QString &part : said)
            QVERIFY2(boxes.first().contains(part), qPrintable(boxes.first() + " / " + part));
    } else {
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('|')));
        QVERIFY(waiting->isVisible());
        for (const QString &part : said)
            QVERIFY2(waiting->text().contains(part), qPrintable(waiting->text() + " / " + part));
        // The lock is still held here, so the visible window reflects the held file and not a
        // release that already happened.
        QVERIFY(lock.holding());
        // Once the file is read (user.db by the login), the window goes.
        lock.release();
        // user.db is read at login, so the load is triggered here and must succeed before the
        // window can close.
        if (situation == "user held")
            QVERIFY(user_load_held());
        // Waits up to 20 s with the event loop running for the window to hide once the released
        // file has been read.
        QTRY_VERIFY_WITH_TIMEOUT(!waiting->isVisible(), 20000);
    }
    if (situation == "user")
        QVERIFY(find_user("admin", QV_ADMIN_PASSWORD) >= 0);
    // The window is destroyed before the shared state is reset, so it never runs against cleared
    // globals.
    window.reset();
    reset_shared_state();
}

// A device.db held at start comes in while the station runs
// once the other program lets it go: the unit is shown, polled and mapped
// without a restart, and an add meanwhile is refused, the file untouched.
void TestStationFiles::heldDeviceListLoadedWhileRunning()
{
    QTemporaryDir agentDir;
    QVERIFY(agentDir.isValid());
    const QStringList lines = singleUpsAgentLines();
    QVERIFY(!lines.isEmpty());
    NetSnmpAgent agent;
    QVERIFY(agent.start(agentDir.path(), lines));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    {
        // Kept in its own block so the QSettings destructor writes param.ini before the window
        // reads it.
        QSettings ini(dir.path() + "/param.ini", QSettings::IniFormat);
        ini.setValue("snmp_port_poll", agent.port);
        ini.setValue("snmp_community", "public");
        ini.setValue("msgVersion", 2);
        ini.setValue("timeout", 2);
        ini.setValue("tcp_poll_sec", 10);
    }
    const QString file = dir.path() + "/device.db";
    // One unit at the agent's address with map position 10,20, later expected as the only map
    // icon.
    QVERIFY(execOn(file,
                   { "create table device(ip varchar,name varchar,level INTEGER,protocol INTEGER,port "
                     "INTEGER,pointx INTEGER,pointy INTEGER)",
                     QString("insert into device values('%1','held unit',0,1,0,10,20)").arg(agent.ip) }));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    reset_shared_state();
    BrokenFile::takeNotices();
    ForeignLock lock;
    QVERIFY(lock.hold(file));
    StderrCapture said;
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(nullptr, dir.path());
    window->showStartNotices();
    auto *waiting = window->findChild<HeldFilesWindow *>("heldFilesWindow");
    QVERIFY(waiting->isVisible());
    QCOMPARE(waiting->files(), QStringList { file });
    {
        // Globa is shared with the station's threads, so it is written only under global_lock's
        // write lock.
        QWriteLocker locker(&global_lock);
        Globa.auto_name = "tester";
        Globa.auto_level = 2;
    }
    window->initAllInfo();
    auto *tree = window->findChild<QTreeWidget *>("deviceTree");
    // With device.db still held, the first top-level item of the tree has no units.
    QCOMPARE(tree->topLevelItem(0)->childCount(), 0);

    BoxSeen refused;
    QObject scope;
    // addDevice opens a modal and blocks, so the handler is installed beforehand and answers from
    // the event loop: it records and confirms a refusal box, or rejects the add dialog if one
    // appears.
    onNextModal(
        [&refused](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                refused.seen = true;
                refused.text = box->text();
                box->button(QMessageBox::Ok)->click();
            } else if (auto *dialog = qobject_cast<QDialog *>(w)) {
                // The add dialog itself: the add was not refused.
                dialog->reject();
            }
            return true;
        },
        10000, &scope);
    window->addDevice();
    QVERIFY(refused.seen);
    QVERIFY2(refused.text.contains(file + " is held by another program and not loaded yet"),
             qPrintable(refused.text));
    // Waits 3.5 s while the file stays held; the unit must still not appear, so loading does not
    // depend on time passing.
    QTest::qWait(3500);
    QVERIFY(lock.holding());
    QCOMPARE(tree->topLevelItem(0)->childCount(), 0);

    QVERIFY(waiting->isVisible());
    lock.release();
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItem(0)->childCount(), 1, 20000);
    QTRY_VERIFY(!waiting->isVisible());
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), agent.ip);
    QVERIFY(
        said.text().contains(file.toLocal8Bit() + ": no longer held by another program; 1 devices loaded"));
    QStringList told;
    // Every box is counted, visible or not, because the loaded notice is not required to still be
    // open.
    for (QMessageBox *box : window->findChildren<QMessageBox *>())
        told << box->text();
    QVERIFY2(told.join('|').contains(file + " is no longer held by another program and has been loaded"),
             qPrintable(told.join('|')));
    // Polled: the unit answers.
    const auto lost = []() {
        QReadLocker locker(&data_lock);
        return ups_list.isEmpty() ? -1 : int(ups_list.first().comm_lost);
    };
    // Up to 60 s for comm_lost to reach 0, which shows that polling reached the agent.
    QTRY_COMPARE_WITH_TIMEOUT(lost(), 0, 60000);
    window->mapShowSet();
    auto *map = window->findChild<MapShowForm *>("mapShowForm");
    QStringList icons;
    // Only direct children are taken as icons, one per mapped unit, each identified by its ip.
    for (QCustLabel *icon : map->findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly))
        icons << icon->ip;
    QCOMPARE(icons, QStringList { agent.ip });
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
    f.close();
    window.reset();
    reset_shared_state();
}

// The SNMP manager cannot be made (the engine is in use by another manager):
// the start goes on and "SNMP Create Fail!" is open at once, unanswered.
void TestStationFiles::snmpFailureToldWithoutWaiting()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    reset_shared_state();
    BrokenFile::takeNotices();
    // Starts as an error so the comparison on the next check proves the constructor set success.
    int status = SNMP_CLASS_ERROR;
    // A manager made first keeps the engine busy, so the window's own attempt fails and v3mp stays
    // null.
    Snmp other(status, dir.path() + "/other_state", 0, false);
    QCOMPARE(status, int(SNMP_CLASS_SUCCESS));
    auto window = std::make_unique<MainWindow>(nullptr, dir.path());
    QVERIFY(!v3mp);
    window->showStartNotices();
    QStringList boxes;
    for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            boxes << box->windowTitle() + ": " + box->text();
    }
    // The exact single box, title spelled as the program shows it, proves no other notice
    // appeared.
    QCOMPARE(boxes, QStringList { "Warnning: SNMP Create Fail!" });
    // device.db exists, which shows that the start went on after the failure.
    QVERIFY(QFile::exists(dir.path() + "/device.db"));
    window.reset();
    // The global is deleted after the window is gone and then nulled, so reset_shared_state and
    // later tests never see a dangling pointer.
    delete snmp;
    snmp = nullptr;
    reset_shared_state();
}

// Creates the QApplication that the widgets need and runs the slots; the moc include is required
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestStationFiles)
#include "tst_stationfiles.moc"
