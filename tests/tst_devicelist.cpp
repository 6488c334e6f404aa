// The device list file and the routines that edit it with ups_list.

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "api.h"
#include "brokenfile.h"
#include "deviceips.h"
#include "foreignlock.h"
#include "inital.h"
#include "killedwriter.h"
#include "restrictedfile.h"
#include "stderrcapture.h"

namespace {

// Rows of the device table as "ip|name|level|protocol|port|x|y".
QStringList fileRows(const QString &file)
{
    // Reads the device table through its own connection and joins the first seven columns of each
    // row with '|'. If the file cannot be opened, or has no device table, the result is an empty
    // list. The inner scope ends the handle and the query before the connection is removed.
    QStringList rows;
    {
        // The connection name is fixed, so each helper must remove its connection before
        // returning. Otherwise cleanup's check that no connection remains would fail.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_reader");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            // select * depends on column order. For a table with fewer than seven columns, the
            // missing values come back as invalid variants, which read as empty strings.
            q.exec("select * from device");
            while (q.next()) {
                QStringList cols;
                // Columns 0 to 6 are, in kCreate's order, ip, name, level, protocol, port, pointx
                // and pointy.
                for (int i = 0; i < 7; ++i)
                    cols << q.value(i).toString();
                rows << cols.join('|');
            }
        }
        db.close();
    }
    // The connection is removed only after the scope has destroyed every QSqlDatabase and
    // QSqlQuery that used it.
    QSqlDatabase::removeDatabase("test_reader");
    return rows;
}

// Writes straight to the file, bypassing the code under test, either to stage a file's contents or
// to act as another program changing it. An empty createSql skips that statement, and callers also
// pass a lone statement such as "drop table device" in its place. A failed QVERIFY here returns
// from this helper only; the failure is still recorded for the calling test.
void writeDeviceFile(const QString &file, const QString &createSql, const QStringList &inserts)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_writer");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        if (!createSql.isEmpty())
            QVERIFY(q.exec(createSql));
        // All inserts share one transaction, so a file of 1005 rows is written with one commit
        // instead of one per statement.
        db.transaction();
        for (const QString &sql : inserts)
            QVERIFY2(q.exec(sql), qPrintable(sql));
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase("test_writer");
}

// The seven-column shape the tests treat as right. Tables with two or eight columns are expected
// to be replaced, and readOnlyFileNoCopyPileUp compares createSql with this text to tell which row
// it runs.
const char *kCreate = "create table device(ip varchar,name varchar,level INTEGER,protocol INTEGER,port "
                      "INTEGER,pointx INTEGER,pointy INTEGER)";

// Creates the file, or cuts it to zero bytes. QFile closes it when it goes out of scope.
void touch(const QString &file)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

// Each private slot is one Qt Test case. A slot ending in _data supplies the rows for the slot of
// the same name, and init and cleanup run around every case and every data row.
class TestDeviceList : public QObject
{
    Q_OBJECT

private slots:
    // Starts each case with cleared shared state, no pending BrokenFile notices and paths inside a
    // new temporary directory.
    void init();
    // Checks that the case left no database connection open, then removes the temporary directory.
    void cleanup();

    void canonicalAddresses_data();
    void canonicalAddresses();
    void loadCreatesFile();
    void loadSkipsInvalidAndCanonicalises();
    void otherAddressFormsAcrossRestart_data();
    void otherAddressFormsAcrossRestart();
    void unchangedRowsFail();
    void loadWrongShapeKeepsCopy();
    void loadStopsAt1000();
    void loadZeroByteFile();
    void loadTablelessFile();
    void loadBrokenFileKeptAside_data();
    void loadBrokenFileKeptAside();
    void addDevice();
    void addLimitBeforeDuplicate();
    void addFailedInsertLeavesMemory();
    void runs_data();
    void runs();
    void runStopsAt1000();
    void runFailuresLeaveMemory();
    void modifyAndPoint();
    void deleteDevice();
    void deleteFilesMatchLiterally();
    void lockedFileWaitedFor_data();
    void lockedFileWaitedFor();
    void heldFileLoadedWhenFree_data();
    void heldFileLoadedWhenFree();
    void killedWriterRolledBack();
    void wrongShapeIsTold();
    void readOnlyFileNoCopyPileUp_data();
    void readOnlyFileNoCopyPileUp();
    void rowsPast1000Counted();
    void indexOnIpKeepsLoadedRow();
    void editsUnderForeignLock_data();
    void editsUnderForeignLock();
    void runStopsAtFirstRefusal_data();
    void runStopsAtFirstRefusal();

private:
    // Owned by the test and replaced in every init. Deleting it removes device.db, its copies and
    // the log and data files of the case.
    QTemporaryDir *m_dir = nullptr;
};

void TestDeviceList::init()
{
    // Notices left over from an earlier case are drained here, so a test that counts notices sees
    // only its own.
    reset_shared_state();
    BrokenFile::takeNotices();
    m_dir = new QTemporaryDir;
    // The paths are set from the temporary directory before creat_path runs. The tests then expect
    // path.app_dir, path.log_dir and path.data_dir to exist inside it.
    fill_path(m_dir->path());
    creat_path();
}

void TestDeviceList::cleanup()
{
    // Every routine removes its connection on every path.
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
    // Every file made by the case goes with the directory, so no device.db carries over to the
    // next case.
    delete m_dir;
    m_dir = nullptr;
}

void TestDeviceList::canonicalAddresses_data()
{
    // An empty "out" means the text is rejected. Each octet is read as a decimal of at most three
    // digits: "010" gives 10 and "08" gives 8. Surrounding spaces are trimmed, but signs, letters,
    // empty parts, a count other than four, values over 255, and a quoted string with statements
    // appended are all refused.
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << "10.0.0.1" << "10.0.0.1";
    QTest::newRow("leading zeros") << "010.000.000.001" << "10.0.0.1";
    QTest::newRow("octal-looking read as decimal") << "010.08.09.0" << "10.8.9.0";
    QTest::newRow("spaces trimmed") << " 192.168.1.2 " << "192.168.1.2";
    QTest::newRow("octet too big") << "256.1.1.1" << "";
    QTest::newRow("three parts") << "10.0.1" << "";
    QTest::newRow("empty part") << "10..0.1" << "";
    QTest::newRow("letters") << "10.0.0.a" << "";
    QTest::newRow("sign") << "10.0.0.+1" << "";
    QTest::newRow("four digits") << "10.0.0.0001" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("sql") << "1.1.1.1';drop table device;--" << "";
}

void TestDeviceList::canonicalAddresses()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    // The same canonical form is what listIps and the rewritten file rows are compared against in
    // the later cases.
    QCOMPARE(canonicalIp(in), out);
}

void TestDeviceList::loadCreatesFile()
{
    // With no file yet, device_init must create one with a usable device table: the list stays
    // empty and the first add returns 0.
    QVERIFY(!QFile::exists(path.device_file));
    device_init();
    QVERIFY(QFile::exists(path.device_file));
    QVERIFY(ups_list.isEmpty());
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
}

void TestDeviceList::loadSkipsInvalidAndCanonicalises()
{
    // Five rows: a valid one, one that does not parse, a leading-zero form with level 258, a
    // duplicate of the first address, and an octet out of range. Only the two distinct valid
    // addresses load, in row order.
    writeDeviceFile(path.device_file, kCreate,
                    {"insert into device values('10.0.0.1','one',0,1,0,5,6)",
                     "insert into device values('bad-address','two',0,1,0,0,0)",
                     "insert into device values('010.000.000.002','three',258,0,0,0,0)",
                     "insert into device values('10.0.0.1','duplicate',0,1,0,0,0)",
                     "insert into device values('300.0.0.1','four',0,1,0,0,0)"});
    device_init();
    // The duplicate is dropped, not the first row: "one" stays, with its point 5,6.
    QCOMPARE(listIps(), QStringList({"10.0.0.1", "10.0.0.2"}));
    QReadLocker locker(&data_lock);
    const _UPS &first = ups_list.at(0);
    QCOMPARE(first.name, QString("one"));
    QCOMPARE(first.pointx, 5);
    QCOMPARE(first.pointy, 6);
    // Devices read from the file start with both comm_lost and prev_lost set to 1.
    QCOMPARE(first.comm_lost, 1);
    QCOMPARE(first.prev_lost, 1);
    QCOMPARE(ups_list.at(1).level, 2); // 258 taken to 8 bits
    QCOMPARE(ups_list.at(1).protocol, 0);
    locker.unlock();
    // The rows are rewritten as they were loaded; invalid ones stay for a hand fix.
    QCOMPARE(fileRows(path.device_file),
             QStringList({ "10.0.0.1|one|0|1|0|5|6", "bad-address|two|0|1|0|0|0",
                           "10.0.0.2|three|258|0|0|0|0", "300.0.0.1|four|0|1|0|0|0" }));
    // ... after a copy of the old file.
    const QStringList copies = QDir(path.app_dir).entryList({ "device.db.*.bak" }, QDir::Files);
    // Exactly one copy named device.db.<something>.bak, and it still holds all five original rows.
    QCOMPARE(copies.size(), 1);
    QCOMPARE(fileRows(path.app_dir + "/" + copies.first()).size(), 5);
    // A canonical file is neither rewritten nor copied again.
    reset_shared_state();
    // The second start reads the file as written by the first, which is already canonical, so the
    // copy count must stay at 1.
    device_init();
    QCOMPARE(listIps(), QStringList({ "10.0.0.1", "10.0.0.2" }));
    QCOMPARE(QDir(path.app_dir).entryList({ "device.db.*.bak" }, QDir::Files).size(), 1);
}

void TestDeviceList::otherAddressFormsAcrossRestart_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("edit");
    const QList<QStringList> forms = { { "010.000.000.001" },
                                       { " 10.0.0.1 " },
                                       { "10.0.0.1", "010.0.0.1", " 10.0.0.1 " },
                                       { "010.0.0.1", " 10.0.0.1 ", "10.0.0.1" } };
    for (const QString &edit : { "rename", "move", "delete" }) {
        for (const QStringList &stored : forms)
            QTest::newRow(qPrintable(edit + ": " + stored.join(" / "))) << stored << edit;
    }
}

// A device stored in another form of its address (older release, hand edit)
// is edited, moved and deleted for good.
void TestDeviceList::otherAddressFormsAcrossRestart()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, edit);
    QStringList inserts = { "insert into device values('10.0.0.9','other',0,1,0,7,8)" };
    for (int i = 0; i < stored.size(); ++i)
        inserts << QString("insert into device values('%1','row%2',0,1,0,%2,0)").arg(stored.at(i)).arg(i);
    writeDeviceFile(path.device_file, kCreate, inserts);
    device_init();
    // Whatever forms were stored, the load leaves one canonical row for the address in the file,
    // the first stored (row0, pointx 0), and removes the rows of the other forms.
    QCOMPARE(listIps(), QStringList({ "10.0.0.9", "10.0.0.1" }));
    QCOMPARE(ups_list.at(1).name, QString("row0")); // the first row wins, as before
    QCOMPARE(fileRows(path.device_file),
             QStringList({ "10.0.0.9|other|0|1|0|7|8", "10.0.0.1|row0|0|1|0|0|0" }));

    if (edit == "rename") {
        // Each edit uses the canonical form. The restart below checks that the edit reached the
        // file and that no other stored form comes back.
        QCOMPARE(mod_device("10.0.0.1", "renamed"), 0);
    } else if (edit == "move") {
        QCOMPARE(sSave_PointXY("10.0.0.1", 310, 95), 0);
    } else {
        QCOMPARE(delete_device("10.0.0.1"), 0);
    }

    reset_shared_state();
    device_init();
    QStringList expected = { "10.0.0.9|other|0|1|0|7|8" };
    if (edit == "rename")
        expected << "10.0.0.1|renamed|0|1|0|0|0";
    else if (edit == "move")
        expected << "10.0.0.1|row0|0|1|0|310|95";
    QCOMPARE(fileRows(path.device_file), expected);
    QReadLocker locker(&data_lock);
    if (edit == "delete") {
        QCOMPARE(ups_list.size(), 1);
        return;
    }
    QCOMPARE(ups_list.size(), 2);
    QCOMPARE(ups_list.at(1).ip, QString("10.0.0.1"));
    QCOMPARE(ups_list.at(1).name, QString(edit == "rename" ? "renamed" : "row0"));
    QCOMPARE(ups_list.at(1).pointx, edit == "move" ? 310 : 0);
    QCOMPARE(ups_list.at(1).pointy, edit == "move" ? 95 : 0);
}

// An edit that changes no row of the file is a failure and changes nothing.
void TestDeviceList::unchangedRowsFail()
{
    // Another program changes the row's ip behind the loaded list. Rename, move and delete then
    // change no row and return -1. Moving an address that is not in the list returns 1.
    device_init();
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
    QCOMPARE(add_device("10.0.0.2", 0, 1, "b"), 0);
    // Another program changes the row behind the station's back.
    writeDeviceFile(path.device_file, QString(), { "update device set ip='10.0.0.77' where ip='10.0.0.1'" });
    // Set here so the test can show that a failed rename leaves it as it was. A successful rename
    // sets it, as modifyAndPoint shows.
    Globa.select_dev_name = "a";
    QCOMPARE(mod_device("10.0.0.1", "renamed"), -1);
    QCOMPARE(sSave_PointXY("10.0.0.1", 5, 5), -1);
    QCOMPARE(delete_device("10.0.0.1"), -1);
    QCOMPARE(sSave_PointXY("10.0.0.3", 5, 5), 1);
    QCOMPARE(Globa.select_dev_name, QString("a"));
    // Neither memory nor tcp_list follows a failed edit: names, points and the device's connection
    // entry stay.
    QCOMPARE(listIps(), QStringList({ "10.0.0.1", "10.0.0.2" }));
    {
        QReadLocker locker(&data_lock);
        QCOMPARE(ups_list.at(0).name, QString("a"));
        QCOMPARE(ups_list.at(0).pointx, 0);
    }
    {
        QMutexLocker locker(&tcp_lock);
        QCOMPARE(tcp_list.at(0).state, 2); // its connection stays
    }
    // The file keeps the outside change. The failed edits wrote nothing.
    QCOMPARE(fileRows(path.device_file), QStringList({ "10.0.0.77|a|0|1|0|0|0", "10.0.0.2|b|0|1|0|0|0" }));
}

void TestDeviceList::loadWrongShapeKeepsCopy()
{
    // An eight-column device table counts as the wrong shape. The load leaves the list empty,
    // recreates the table empty, and keeps one .bak copy that still holds the extra column's value
    // 9.
    writeDeviceFile(path.device_file,
                    "create table device(ip varchar,name varchar,level INTEGER,protocol INTEGER,port "
                    "INTEGER,pointx INTEGER,pointy INTEGER,extra INTEGER)",
                    {"insert into device values('10.0.0.1','one',0,1,0,0,0,9)"});
    device_init();
    QVERIFY(ups_list.isEmpty());
    QCOMPARE(fileRows(path.device_file), QStringList());
    const QStringList copies = QDir(path.app_dir).entryList({"device.db.*.bak"}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    // The copy still holds the old row.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "copy_reader");
    db.setDatabaseName(path.app_dir + "/" + copies.first());
    QVERIFY(db.open());
    {
        QSqlQuery q(db);
        QVERIFY(q.exec("select extra from device"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 9);
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("copy_reader");
    // The recreated table works.
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
}

void TestDeviceList::loadStopsAt1000()
{
    QStringList inserts;
    // 1005 rows with addresses 10.0.i/256.i%256. The 1000th row is i=999, and 999/256=3 with
    // 999%256=231, so the last loaded address is 10.0.3.231. The loader leaves the file with all
    // 1005 rows.
    for (int i = 0; i < 1005; ++i)
        inserts << QString("insert into device values('10.0.%1.%2','u',0,1,0,0,0)").arg(i / 256).arg(i % 256);
    writeDeviceFile(path.device_file, kCreate, inserts);
    device_init();
    QCOMPARE(ups_list.size(), 1000);
    QCOMPARE(ups_list.last().ip, QString("10.0.3.231"));
    QCOMPARE(fileRows(path.device_file).size(), 1005);
}

void TestDeviceList::loadZeroByteFile()
{
    touch(path.device_file); // zero bytes, as a crash may leave it
    // Drained just before the load, so the loop below fails on any notice this load raised: a
    // zero-byte file is a new, empty list, not a broken one.
    BrokenFile::takeNotices();
    device_init();
    QVERIFY(ups_list.isEmpty());
    for (const BrokenFile::Notice &n : BrokenFile::takeNotices())
        QFAIL(qPrintable(QString("notice %1 %2 %3").arg(int(n.kind)).arg(n.file, n.detail)));
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
    QCOMPARE(fileRows(path.device_file), QStringList({ "10.0.0.1|a|0|1|0|0|0" }));
    // The pattern device.db.* covers both .bak and .broken copies. None may be made for an empty
    // file.
    QCOMPARE(QDir(path.app_dir).entryList({ "device.db.*" }, QDir::Files), QStringList());
}

void TestDeviceList::loadTablelessFile()
{
    // An SQLite file with other tables only gets the device table; the others stay.
    writeDeviceFile(path.device_file, "create table other(x INTEGER)", { "insert into other values(1)" });
    device_init();
    QVERIFY(ups_list.isEmpty());
    QVERIFY(QDir(path.app_dir).entryList({ "device.db.*" }, QDir::Files).isEmpty());
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
    QCOMPARE(fileRows(path.device_file), QStringList({ "10.0.0.1|a|0|1|0|0|0" }));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other_reader");
        db.setDatabaseName(path.device_file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("select x from other"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        db.close();
    }
    QSqlDatabase::removeDatabase("other_reader");
    reset_shared_state();
    device_init();
    // After a restart, the device added to this file loads again.
    QCOMPARE(listIps(), QStringList({ "10.0.0.1" }));
}

void TestDeviceList::loadBrokenFileKeptAside_data()
{
    // Three unreadable files: plain text, a valid database cut short, and a valid database with
    // one 4096-byte stretch overwritten.
    QTest::addColumn<QString>("kind");
    QTest::newRow("text file") << "text";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("page overwritten") << "garbage";
}

// A device.db SQLite cannot read is kept aside untouched and a new list starts.
void TestDeviceList::loadBrokenFileKeptAside()
{
    QFETCH(QString, kind);
    QByteArray bytes;
    if (kind == "text") {
        bytes = "ip;name\n10.0.0.1;exported by hand\n";
    } else {
        QStringList inserts;
        // 300 rows with 60-character names make the database larger than 16384 bytes. Truncation
        // to half plus 7 bytes, and the overwrite at offset 8192 (ending at 12288), then both fall
        // inside the file's pages.
        for (int i = 0; i < 300; ++i)
            inserts << QString("insert into device values('10.5.%1.%2','%3',0,1,0,0,0)")
                           .arg(i / 256)
                           .arg(i % 256)
                           .arg(QString(60, QLatin1Char('n')));
        writeDeviceFile(path.device_file, kCreate, inserts);
        QFile f(path.device_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
        QVERIFY(bytes.size() > 16384);
        if (kind == "truncated")
            bytes.truncate(bytes.size() / 2 + 7);
        else
            bytes.replace(8192, 4096, QByteArray(4096, '\xa5'));
    }
    {
        // The prepared bytes replace device.db before the start.
        QFile f(path.device_file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    device_init();
    QVERIFY(ups_list.isEmpty());
    // The broken file must be moved aside byte for byte, as one device.db.<something>.broken.
    // Exactly one notice names both the original path and the kept copy.
    const QStringList kept = QDir(path.app_dir).entryList({ "device.db.*.broken" }, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QFile f(path.app_dir + "/" + kept.first());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == bytes);
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).file, path.device_file);
    QCOMPARE(notices.at(0).keptAs, path.app_dir + "/" + kept.first());

    // The new list works and survives a restart.
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
    reset_shared_state();
    device_init();
    QCOMPARE(listIps(), QStringList({ "10.0.0.1" }));
    QVERIFY(BrokenFile::takeNotices().isEmpty());
}

void TestDeviceList::addDevice()
{
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), -1); // no file yet
    device_init();
    QCOMPARE(add_device("010.0.0.001", 0, 0, "first"), 0);
    QCOMPARE(add_device("10.0.0.1", 0, 1, "again"), 1);
    QCOMPARE(add_device("not.an.ip.x", 0, 1, "bad"), -1);
    QCOMPARE(add_device("10.0.0.2", 3, 1, "O'Brien \"quoted\"; drop table device"), 0);
    QCOMPARE(listIps(), QStringList({"10.0.0.1", "10.0.0.2"}));
    QCOMPARE(fileRows(path.device_file),
             QStringList({"10.0.0.1|first|0|0|0|0|0", "10.0.0.2|O'Brien \"quoted\"; drop table device|3|1|0|0|0"}));
    // Each device added gets a tcp_list entry in order, with state 2 and the protocol passed to
    // add_device.
    QMutexLocker locker(&tcp_lock);
    QCOMPARE(tcp_list.size(), 2);
    QCOMPARE(tcp_list.at(0).ip, QString("10.0.0.1"));
    QCOMPARE(tcp_list.at(0).state, 2);
    QCOMPARE(tcp_list.at(0).protocol, 0);
}

void TestDeviceList::addLimitBeforeDuplicate()
{
    device_init();
    QCOMPARE(sContinue_add_device("10.1.0.0", 0, 1, "bulk", 1000), 0);
    QCOMPARE(ups_list.size(), 1000);
    QCOMPARE(add_device("10.1.0.5", 0, 1, "dup"), 2);
    QCOMPARE(add_device("10.9.9.9", 0, 1, "new"), 2);
    QCOMPARE(fileRows(path.device_file).size(), 1000);
}

void TestDeviceList::addFailedInsertLeavesMemory()
{
    device_init();
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
    // The table is dropped from outside. The failed insert must leave both ups_list and tcp_list
    // as they were.
    writeDeviceFile(path.device_file, "drop table device", {});
    QCOMPARE(add_device("10.0.0.2", 0, 1, "b"), -1);
    QCOMPARE(listIps(), QStringList({"10.0.0.1"}));
    QMutexLocker locker(&tcp_lock);
    QCOMPARE(tcp_list.size(), 1);
}

void TestDeviceList::runs_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("across octets") << QStringList() << "192.168.1.254" << 3 << 0
                                   << QStringList({"192.168.1.254", "192.168.1.255", "192.168.2.0"});
    QTest::newRow("skip existing") << QStringList({"10.0.0.3"}) << "10.0.0.1" << 5 << 0
                                   << QStringList({"10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.4", "10.0.0.5"});
    QTest::newRow("leading zeros") << QStringList() << "010.000.000.001" << 2 << 0
                                   << QStringList({"10.0.0.1", "10.0.0.2"});
    QTest::newRow("count zero") << QStringList() << "10.0.0.1" << 0 << 0 << QStringList();
    QTest::newRow("stops at the top")
        << QStringList() << "255.255.255.255" << 2 << 3 << QStringList({ "255.255.255.255" });
    QTest::newRow("stops near the top")
        << QStringList({ "255.255.255.253" }) << "255.255.255.250" << 300 << 3
        << QStringList({ "255.255.255.253", "255.255.255.250", "255.255.255.251", "255.255.255.252",
                         "255.255.255.254", "255.255.255.255" });
    QTest::newRow("ends on the top") << QStringList() << "255.255.255.254" << 2 << 0
                                     << QStringList({ "255.255.255.254", "255.255.255.255" });
    QTest::newRow("invalid start") << QStringList() << "10.0.0" << 2 << -1 << QStringList();
}

void TestDeviceList::runs()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, start);
    QFETCH(int, count);
    QFETCH(int, result);
    QFETCH(QStringList, after);
    device_init();
    for (const QString &ip : existing)
        QCOMPARE(add_device(ip, 0, 1, "old"), 0);
    // Preset to -1 so the check fails if the run never writes it. Even an invalid start must
    // report 0 added, after.size() minus existing.size().
    int added = -1;
    QCOMPARE(sContinue_add_device(start, 0, 1, "run", count, &added), result);
    QCOMPARE(added, after.size() - existing.size());
    QCOMPARE(listIps(), after);
    QCOMPARE(fileRows(path.device_file).size(), after.size());
}

void TestDeviceList::runStopsAt1000()
{
    device_init();
    QCOMPARE(sContinue_add_device("10.2.0.0", 0, 1, "bulk", 998), 0);
    QCOMPARE(sContinue_add_device("10.3.0.0", 0, 1, "more", 5), 2);
    QCOMPARE(ups_list.size(), 1000);
    QCOMPARE(ups_list.last().ip, QString("10.3.0.1"));
    QCOMPARE(fileRows(path.device_file).size(), 1000);
    QCOMPARE(sContinue_add_device("10.4.0.0", 0, 1, "none", 1), 2);
    QCOMPARE(ups_list.size(), 1000);
}

void TestDeviceList::runFailuresLeaveMemory()
{
    QCOMPARE(sContinue_add_device("10.0.0.1", 0, 1, "run", 3), -1); // file missing
    device_init();
    writeDeviceFile(path.device_file, "drop table device", {});
    // The result of this run is not checked, only that a failed insert put nothing into ups_list
    // or tcp_list.
    sContinue_add_device("10.0.0.1", 0, 1, "run", 3);
    QVERIFY(ups_list.isEmpty()); // no row written, nothing in memory
    {
        QMutexLocker locker(&tcp_lock);
        QVERIFY(tcp_list.isEmpty());
    }
    // A file that cannot be opened for writing.
    QFile::remove(path.device_file);
    // A directory in place of device.db cannot be opened as the file, so both the run and the
    // single add return -1.
    QVERIFY(QDir().mkdir(path.device_file));
    QCOMPARE(sContinue_add_device("10.0.0.1", 0, 1, "run", 3), -1);
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), -1);
    QVERIFY(ups_list.isEmpty());
}

void TestDeviceList::modifyAndPoint()
{
    QCOMPARE(mod_device("10.0.0.1", "x"), -1); // file missing
    device_init();
    QCOMPARE(mod_device("10.0.0.1", "x"), 1); // empty list
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
    QCOMPARE(add_device("10.0.0.11", 0, 1, "b"), 0);
    QCOMPARE(mod_device("10.0.0.2", "x"), 1);
    QCOMPARE(mod_device("10.0.0.1", "renamed"), 0);
    // A successful rename also sets Globa.select_dev_name to the new name.
    QCOMPARE(Globa.select_dev_name, QString("renamed"));
    // The point is stored as given, negative y included. The address that is not in the list
    // changes no row.
    sSave_PointXY("10.0.0.11", 120, -4);
    sSave_PointXY("10.0.0.99", 1, 1);
    QCOMPARE(fileRows(path.device_file),
             QStringList({"10.0.0.1|renamed|0|1|0|0|0", "10.0.0.11|b|0|1|0|120|-4"}));
    QReadLocker locker(&data_lock);
    QCOMPARE(ups_list.at(1).pointx, 120);
    QCOMPARE(ups_list.at(1).pointy, -4);
    QCOMPARE(ups_list.at(0).name, QString("renamed"));
}

void TestDeviceList::deleteDevice()
{
    // delete_device returns -1 without a file and 1 for an absent address. The log file made here,
    // named log plus the address plus four digits plus .db, must be removed with the device.
    QCOMPARE(delete_device("10.0.0.1"), -1); // file missing
    device_init();
    QCOMPARE(delete_device("10.0.0.1"), 1);
    QCOMPARE(add_device("10.0.0.1", 0, 1, "a"), 0);
    QCOMPARE(add_device("10.0.0.2", 0, 1, "b"), 0);
    QCOMPARE(delete_device("10.0.0.3"), 1);
    touch(path.log_dir + "/log10.0.0.12024.db");
    QCOMPARE(delete_device("10.0.0.1"), 0);
    QCOMPARE(listIps(), QStringList({"10.0.0.2"}));
    QCOMPARE(fileRows(path.device_file), QStringList({"10.0.0.2|b|0|1|0|0|0"}));
    QVERIFY(!QFile::exists(path.log_dir + "/log10.0.0.12024.db"));
    {
        QMutexLocker locker(&tcp_lock);
        // The deleted device's tcp_list entry stays in the list with state 3, while the remaining
        // device keeps state 2.
        QCOMPARE(tcp_list.at(0).state, 3);
        QCOMPARE(tcp_list.at(1).state, 2);
    }
    // A failed statement keeps the entry.
    writeDeviceFile(path.device_file, "drop table device", {});
    // With the table dropped, the delete returns -1 and the device stays in the list.
    QCOMPARE(delete_device("10.0.0.2"), -1);
    QCOMPARE(listIps(), QStringList({"10.0.0.2"}));
}

void TestDeviceList::deleteFilesMatchLiterally()
{
    // The a-for-dot names are kept: the dots of an address are not wildcards.
    const QStringList keptLogs = {"log10.0.0.122013.db", "log10.0.0.1201.db", "log10.0.0.12013.db.bak",
                                  "log10.0.0.12013x.db", "log10a0a0a12013.db"};
    const QStringList removedData = {"data10.0.0.120131223.db"};
    const QStringList keptData = {"data10.0.0.1220131223.db", "sms_log.db", "data10.0.0.12013122.db",
                                  "data10a0a0a120131223.db"};
    touch(path.log_dir + "/log10.0.0.12013.db");
    for (const QString &f : keptLogs)
        touch(path.log_dir + "/" + f);
    for (const QString &f : removedData + keptData)
        touch(path.data_dir + "/" + f);
    // A directory and a symbolic link whose names fit the log pattern must both survive the
    // delete.
    QVERIFY(QDir().mkdir(path.log_dir + "/log10.0.0.12014.db")); // a directory stays
    QFile::link(path.log_dir + "/log10.0.0.122013.db", path.log_dir + "/log10.0.0.12015.db");

    QCOMPARE(delete_device_log("10.0.0.1"), 0);
    QCOMPARE(delete_device_data("10.0.0.1"), 0);

    QVERIFY(!QFile::exists(path.log_dir + "/log10.0.0.12013.db"));
    for (const QString &f : keptLogs)
        QVERIFY2(QFile::exists(path.log_dir + "/" + f), qPrintable(f));
    QVERIFY(QFileInfo(path.log_dir + "/log10.0.0.12014.db").isDir());
    QVERIFY(QFileInfo(path.log_dir + "/log10.0.0.12015.db").isSymLink());
    QVERIFY(!QFile::exists(path.data_dir + "/data10.0.0.120131223.db"));
    for (const QString &f : keptData)
        QVERIFY2(QFile::exists(path.data_dir + "/" + f), qPrintable(f));
    QVERIFY(QFile::exists(path.log_dir + "/log10a0a0a12013.db"));
    QVERIFY(QFile::exists(path.data_dir + "/data10a0a0a120131223.db"));
    // A text that is not an address removes nothing, even a file named after it.
    QCOMPARE(delete_device_log("10a0a0a1"), 0);
    QCOMPARE(delete_device_data("10a0a0a1"), 0);
    QVERIFY(QFile::exists(path.log_dir + "/log10a0a0a12013.db"));
    QVERIFY(QFile::exists(path.data_dir + "/data10a0a0a120131223.db"));
}

namespace {

// Makes count insert statements for addresses 10.7.i/256.i%256. Row i is named with nameLength
// letters 'n' followed by i, and has pointx i. With the default length, row 1 is "nnnnnnnn1" with
// pointx 1, as editsUnderForeignLock checks.
QStringList rowsOf(int count, int nameLength = 8)
{
    QStringList inserts;
    for (int i = 0; i < count; ++i)
        inserts << QString("insert into device values('10.7.%1.%2','%3%4',0,1,0,%5,0)")
                       .arg(i / 256)
                       .arg(i % 256)
                       .arg(QString(nameLength, QLatin1Char('n')))
                       .arg(i)
                       .arg(i);
    return inserts;
}

// The whole file, or an empty array if it cannot be opened. Tests compare it to show a file stayed
// unchanged byte for byte.
QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestDeviceList::lockedFileWaitedFor_data()
{
    QTest::addColumn<int>("releaseAfterMs");
    // A lock released after 6500 ms, beyond SQLite's wait, or -1 for a lock held until the test
    // releases it.
    QTest::newRow("released while waited for") << 6500; // past SQLite's own busy wait of 5 s
    QTest::newRow("held past the wait") << -1;
}

// A sound device.db another program holds is never kept aside: the station
// waits for it and loads it, or leaves it untouched and says so.
void TestDeviceList::lockedFileWaitedFor()
{
    QFETCH(int, releaseAfterMs);
    writeDeviceFile(path.device_file, kCreate, rowsOf(40));
    const QByteArray bytes = bytesOf(path.device_file);
    BrokenFile::takeNotices();
    const int before = BrokenFile::busyWaitMs();
    // The station's own wait is set beyond the release time (60000 ms), or short (1500 ms) when
    // the lock is never released, and it is restored right after the load.
    BrokenFile::setBusyWaitMs(releaseAfterMs < 0 ? 1500 : 60000);
    ForeignLock lock;
    QVERIFY(lock.hold(path.device_file, releaseAfterMs));
    StderrCapture said;
    device_init();
    BrokenFile::setBusyWaitMs(before);
    const QByteArray text = said.text();
    // In both cases the station says on stderr that it is waiting, and makes no copy of any kind.
    QVERIFY2(text.contains("held by another program; waiting up to"), text.constData());
    QVERIFY(QDir(path.app_dir).entryList({ "device.db.*" }, QDir::Files).isEmpty());
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    if (releaseAfterMs >= 0) {
        // When released in time, all 40 rows load with no notice, and the file is not rewritten.
        QCOMPARE(ups_list.size(), 40);
        QCOMPARE(ups_list.at(39).ip, QString("10.7.0.39"));
        QVERIFY(notices.isEmpty());
        QCOMPARE(bytesOf(path.device_file), bytes);
        return;
    }
    QVERIFY(ups_list.isEmpty());
    // Held past the wait: the list stays empty, one HeldRetried notice names the file, and the
    // file is marked held. Its bytes stay unchanged even after the lock is released.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::HeldRetried));
    QCOMPARE(notices.at(0).file, path.device_file);
    QVERIFY(BrokenFile::isHeld(path.device_file));
    lock.release();
    QCOMPARE(bytesOf(path.device_file), bytes);
    // Free again: the next start loads the whole list.
    reset_shared_state();
    device_init();
    QCOMPARE(ups_list.size(), 40);
}

void TestDeviceList::heldFileLoadedWhenFree_data()
{
    QTest::addColumn<bool>("run");
    QTest::newRow("add one") << false;
    QTest::newRow("add a run") << true;
}

// A device.db held past the start's wait is loaded by a later try once the
// other program lets it go; an add before that leaves the file alone.
void TestDeviceList::heldFileLoadedWhenFree()
{
    QFETCH(bool, run);
    writeDeviceFile(path.device_file, kCreate, rowsOf(40));
    const QByteArray bytes = bytesOf(path.device_file);
    const int before = BrokenFile::busyWaitMs();
    // A 500 ms wait lets the start give up quickly while the lock stays held.
    BrokenFile::setBusyWaitMs(500);
    ForeignLock lock;
    QVERIFY(lock.hold(path.device_file));
    device_init();
    BrokenFile::setBusyWaitMs(before);
    QVERIFY(ups_list.isEmpty());
    QVERIFY(BrokenFile::isHeld(path.device_file));
    // Either one add or a run of three from 10.9.0.1. Both must give the same LIST_HELD refusal
    // while the file has not been loaded.
    const auto tryAdd = [run]() {
        int added = 0;
        return run ? sContinue_add_device("10.9.0.1", 0, 1, "new", 3, &added)
                   : add_device("10.9.0.1", 0, 1, "new");
    };
    // Still held: the try leaves it held, the add is refused.
    QVERIFY(!device_load_held());
    QCOMPARE(tryAdd(), LIST_HELD);
    lock.release();
    QVERIFY(!lock.holding());
    // Free, not loaded yet: an add still must not go into the file.
    QCOMPARE(tryAdd(), LIST_HELD);
    QVERIFY(ups_list.isEmpty());
    QCOMPARE(bytesOf(path.device_file), bytes);
    BrokenFile::takeNotices();
    StderrCapture said;
    // The later load reports on stderr how many devices it loaded, clears the held mark, and fills
    // the list with the rows as stored (the last has pointx 39).
    QVERIFY(device_load_held());
    const QByteArray text = said.text();
    QVERIFY2(text.contains("no longer held by another program; 40 devices loaded"), text.constData());
    QVERIFY(!BrokenFile::isHeld(path.device_file));
    QCOMPARE(ups_list.size(), 40);
    QCOMPARE(ups_list.at(39).ip, QString("10.7.0.39"));
    QCOMPARE(ups_list.at(39).pointx, 39);
    {
        // The pollers are told of every device loaded.
        QMutexLocker locker(&tcp_lock);
        QCOMPARE(tcp_list.size(), 40);
        QCOMPARE(tcp_list.at(39).ip, QString("10.7.0.39"));
        QCOMPARE(tcp_list.at(39).state, int(TCP_STATE_CREATE));
    }
    // Exactly one LoadedLater notice, and loading does not rewrite the already canonical file.
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::LoadedLater));
    QCOMPARE(notices.at(0).file, path.device_file);
    QCOMPARE(bytesOf(path.device_file), bytes);
    // Loaded: the list takes edits again, beside the rows it holds.
    QCOMPARE(tryAdd(), 0);
    QCOMPARE(fileRows(path.device_file).size(), run ? 43 : 41);
    QCOMPARE(ups_list.size(), run ? 43 : 41);
    // Nothing held any more: a further try has nothing to do.
    QVERIFY(device_load_held());
    QCOMPARE(ups_list.size(), run ? 43 : 41);
}

// A device-list write killed in mid-transaction (torn last page, hot journal)
// is rolled back by SQLite and loaded whole.
void TestDeviceList::killedWriterRolledBack()
{
    // page_size runs before the table is created, so 1024-byte pages apply. 50 rows with
    // 200-character names spread over many pages.
    writeDeviceFile(path.device_file, QString(),
                    QStringList { "pragma page_size=1024", kCreate } + rowsOf(50, 200));
    // The writer is killed inside a transaction that triples the row count twice over and renames
    // every row, and the last 1024-byte page is then torn.
    QVERIFY(killWriterInTransaction(
        path.device_file,
        { "insert into device select * from device", "insert into device select * from device",
          "insert into device select * from device", "update device set name = 'half written'" }));
    QVERIFY(tearLastPage(path.device_file, 1024));
    // The check expects the file to pass quick_check and to count 50 rows not renamed "half
    // written", so the interrupted transaction is rolled back.
    QCOMPARE(sqlite3Says(path.device_file,
                         "pragma quick_check; select count(*) from device where name <> 'half written';"),
             QString("ok\n50"));
    BrokenFile::takeNotices();

    device_init();
    // device_init loads those 50 rows whole, with no copy and no notice, and keeps 50 rows in the
    // file.
    QCOMPARE(ups_list.size(), 50);
    QCOMPARE(ups_list.at(49).ip, QString("10.7.0.49"));
    QCOMPARE(ups_list.at(49).pointx, 49);
    QVERIFY(QDir(path.app_dir).entryList({ "device.db.*" }, QDir::Files).isEmpty());
    QVERIFY(BrokenFile::takeNotices().isEmpty());
    QCOMPARE(fileRows(path.device_file).size(), 50);
}

// A device table of the wrong shape is replaced with a box naming the copy.
void TestDeviceList::wrongShapeIsTold()
{
    // A two-column device table is also the wrong shape. One .bak copy and one TableReplaced
    // notice naming it are expected, and the recreated table takes a new device.
    writeDeviceFile(path.device_file, "create table device(ip varchar,name varchar)",
                    { "insert into device values('10.0.0.1','one')" });
    BrokenFile::takeNotices();
    device_init();
    QVERIFY(ups_list.isEmpty());
    const QStringList copies = QDir(path.app_dir).entryList({ "device.db.*.bak" }, QDir::Files);
    QCOMPARE(copies.size(), 1);
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::TableReplaced));
    QCOMPARE(notices.at(0).file, path.device_file);
    QCOMPARE(notices.at(0).keptAs, path.app_dir + "/" + copies.first());
    QCOMPARE(add_device("10.0.0.2", 0, 1, "b"), 0);
}

void TestDeviceList::readOnlyFileNoCopyPileUp_data()
{
    QTest::addColumn<QString>("createSql");
    QTest::addColumn<QStringList>("inserts");
    // One row set needs a canonical rewrite (a leading-zero address and a duplicate). The other
    // has a table of the wrong shape. Both would make a copy and a rewrite on a writable file.
    QTest::newRow("rows to rewrite canonically")
        << QString(kCreate)
        << QStringList { "insert into device values('10.0.0.1','one',0,1,0,0,0)",
                         "insert into device values('010.0.0.2','two',0,1,0,0,0)",
                         "insert into device values('10.0.0.1','again',0,1,0,0,0)" };
    QTest::newRow("table of the wrong shape")
        << QString("create table device(ip varchar,name varchar)")
        << QStringList { "insert into device values('10.0.0.1','one')" };
}

// A rewrite the read-only file refuses makes no new copy at each start and
// is not said to have replaced anything.
void TestDeviceList::readOnlyFileNoCopyPileUp()
{
    QFETCH(QString, createSql);
    QFETCH(QStringList, inserts);
    writeDeviceFile(path.device_file, createSql, inserts);
    const QByteArray bytes = bytesOf(path.device_file);
    QByteArray text;
    {
        // Thirty starts in a row while readOnly is in scope. Stderr is captured over all of them.
        RestrictedFile readOnly(path.device_file);
        QVERIFY(readOnly.ok());
        StderrCapture said;
        for (int start = 0; start < 30; ++start) {
            reset_shared_state();
            device_init();
        }
        text = said.text();
    }
    // At most one .bak copy may exist after thirty starts, stderr must say the file is left as it
    // is and never that an old file was kept, and the bytes stay unchanged.
    QVERIFY(QDir(path.app_dir).entryList({ "device.db.*.bak" }, QDir::Files).size() <= 1);
    QVERIFY2(!text.contains("old file kept"), text.constData());
    QVERIFY2(text.contains("file left as it is"), text.constData());
    QCOMPARE(bytesOf(path.device_file), bytes);
    // The operator learns that the table of the wrong shape stays.
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    // No start may report TableReplaced. For the wrong-shaped table, the first notice must be
    // TableNotReplaced.
    for (const BrokenFile::Notice &n : notices)
        QVERIFY(n.kind != BrokenFile::Kind::TableReplaced);
    if (createSql != kCreate) {
        QVERIFY(!notices.isEmpty());
        QCOMPARE(int(notices.first().kind), int(BrokenFile::Kind::TableNotReplaced));
    }
}

void TestDeviceList::rowsPast1000Counted()
{
    QStringList inserts = rowsOf(1000);
    for (int i = 0; i < 7; ++i)
        inserts << QString("insert into device values('10.8.0.%1','past',0,1,0,0,0)").arg(i);
    writeDeviceFile(path.device_file, kCreate, inserts);
    StderrCapture said;
    device_init();
    QCOMPARE(ups_list.size(), 1000);
    const QByteArray text = said.text();
    QVERIFY2(text.contains("device.db: 7 rows past the 1000th device were left out"), text.constData());
}

// With an index on ip the loader and the rewrite still keep the same row of
// an address: the first one stored.
void TestDeviceList::indexOnIpKeepsLoadedRow()
{
    writeDeviceFile(path.device_file, kCreate,
                    { "create index device_ip on device(ip)",
                      "insert into device values('10.0.0.9','nine',0,1,0,0,0)",
                      "insert into device values('10.0.0.2','first',0,1,0,11,12)",
                      "insert into device values('010.0.0.2','second',0,1,0,21,22)" });
    device_init();
    QCOMPARE(listIps(), QStringList({ "10.0.0.9", "10.0.0.2" }));
    QCOMPARE(ups_list.at(1).name, QString("first"));
    reset_shared_state();
    device_init();
    QCOMPARE(listIps(), QStringList({ "10.0.0.9", "10.0.0.2" }));
    QCOMPARE(ups_list.at(1).name, QString("first"));
    QCOMPARE(ups_list.at(1).pointx, 11);
}

void TestDeviceList::editsUnderForeignLock_data()
{
    // Every kind of edit the list takes, each run against a foreign lock and then again without
    // it.
    QTest::addColumn<QString>("edit");
    QTest::newRow("add") << "add";
    QTest::newRow("run") << "run";
    QTest::newRow("modify") << "modify";
    QTest::newRow("place") << "place";
    QTest::newRow("delete") << "delete";
}

// Another program's write transaction on a loaded list: every edit is
// refused as held (never as a plain failure), changes nothing in the file
// or in memory, and goes through once the lock is gone.
void TestDeviceList::editsUnderForeignLock()
{
    QFETCH(QString, edit);
    writeDeviceFile(path.device_file, kCreate, rowsOf(3));
    device_init();
    QCOMPARE(ups_list.size(), 3);
    const QString ip = ups_list.at(1).ip;
    // For a run, a LIST_HELD result is turned into -100 unless added was set to 0. So a held run
    // must report that it added none, and leaving added at -1 also fails.
    const auto run = [&]() {
        int added = -1;
        if (edit == "add")
            return add_device("10.9.9.1", 0, 1, "new");
        if (edit == "run") {
            const int r = sContinue_add_device("10.9.9.1", 0, 1, "new", 10, &added);
            return r == LIST_HELD && added != 0 ? -100 : r;
        }
        if (edit == "modify")
            return mod_device(ip, "renamed");
        if (edit == "place")
            return sSave_PointXY(ip, 77, 88);
        return delete_device(ip);
    };
    const QStringList rowsBefore = fileRows(path.device_file);
    const QStringList ipsBefore = listIps();
    {
        ForeignLock lock;
        QVERIFY(lock.hold(path.device_file));
        StderrCapture said;
        // Every edit is refused with LIST_HELD, not -1, says so on stderr, and leaves the list,
        // names and points unchanged.
        QCOMPARE(run(), LIST_HELD);
        QVERIFY(said.text().contains("device.db: held by another program; the list is not changed"));
        QCOMPARE(listIps(), ipsBefore);
        QCOMPARE(ups_list.at(1).name, QString("nnnnnnnn1"));
        QCOMPARE(ups_list.at(1).pointx, 1);
    }
    QCOMPARE(fileRows(path.device_file), rowsBefore);
    // With the lock gone, the same edit returns 0 and changes the file's rows.
    QCOMPARE(run(), 0);
    QVERIFY(fileRows(path.device_file) != rowsBefore);
}

void TestDeviceList::runStopsAtFirstRefusal_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("added");
    // A trigger refusal returns -1 after four rows. A held file returns LIST_HELD with none added.
    QTest::newRow("row refused") << false << -1 << 4;
    QTest::newRow("held by another program") << true << int(LIST_HELD) << 0;
}

// A run stops at the first row the file refuses and says how many went in:
// those before it are in the file and the list, none after it.
void TestDeviceList::runStopsAtFirstRefusal()
{
    QFETCH(bool, held);
    QFETCH(int, result);
    QFETCH(int, added);
    device_init();
    writeDeviceFile(path.device_file,
                    "create trigger refuse before insert on device when new.ip = '10.5.0.5' begin select "
                    "raise(abort, 'refused'); end",
                    {});
    ForeignLock lock;
    if (held)
        QVERIFY(lock.hold(path.device_file));
    int count = -1;
    QCOMPARE(sContinue_add_device("10.5.0.1", 0, 1, "run", 10, &count), result);
    // Released before the checks so fileRows can read the file. In the unheld case nothing is
    // held.
    lock.release();
    QCOMPARE(count, added);
    QStringList want;
    for (int k = 1; k <= added; ++k)
        want << QStringLiteral("10.5.0.%1").arg(k);
    QCOMPARE(listIps(), want);
    QCOMPARE(fileRows(path.device_file).size(), added);
    QMutexLocker locker(&tcp_lock);
    QCOMPARE(tcp_list.size(), added);
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestDeviceList)

#include "tst_devicelist.moc"
