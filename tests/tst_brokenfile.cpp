// Telling files that are not sound SQLite databases, and keeping them aside.

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "brokenfile.h"
#include "foreignlock.h"
#include "killedwriter.h"
#include "stderrcapture.h"

namespace {

// A database of several pages: one table of 200 rows of 300 bytes.
void writeDatabase(const QString &file)
{
    {
        // The connection lives in this inner block so that db is destroyed before removeDatabase,
        // which Qt otherwise reports as a connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_writer");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // page_size only takes effect when set before the first table is created. 1024-byte pages
        // put the file's page boundaries at known offsets for the cut and overwrite cases in
        // isBroken.
        QVERIFY(q.exec("pragma page_size=1024"));
        QVERIFY(q.exec("create table t(v varchar)"));
        // All 200 inserts go into one transaction, about 60000 bytes of row data in total.
        db.transaction();
        q.prepare("insert into t(v) values(?)");
        for (int i = 0; i < 200; ++i) {
            // Each row is 300 copies of one letter, cycling from a to z, so neighbouring rows
            // differ.
            q.addBindValue(QString(300, QLatin1Char('a' + i % 26)));
            QVERIFY(q.exec());
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase("test_writer");
}

QByteArray contents(const QString &file)
{
    QFile f(file);
    // A missing or unreadable file yields empty bytes, the same as a zero-byte file, so
    // before/after comparisons treat the two alike.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The files kept aside beside file.
QStringList keptAside(const QString &file)
{
    // Looks in the file's own directory for its name followed by any middle part and .broken,
    // whether a file or a directory. This is the form of name keepAside uses, as
    // keepAsideMovesFileUntouched checks.
    const QFileInfo info(file);
    return info.dir().entryList({ info.fileName() + ".*.broken" },
                                QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

void writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    // Truncate leaves an existing file exactly bytes long, and a short write fails the compare. A
    // failing QVERIFY or QCOMPARE in this void helper returns only from the helper, not from the
    // calling test.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TestBrokenFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void isBroken_data();
    void isBroken();
    void keepAsideMovesFileUntouched();
    void keepAsideNeverOverwrites();
    void keepCopyLeavesOriginal();
    void lockedFileIsBusyNotBroken();
    void waitForLockedFile_data();
    void waitForLockedFile();
    void killedWriterRolledBackFirst();
    void heldFileNotWaitedFor();
    void keptAsideSecretsOwnerOnly_data();
    void keptAsideSecretsOwnerOnly();
    void fileThatCannotBeKeptAsideIsTold();
    void ownWriteTold_data();
    void ownWriteTold();
    void ownWriteWaitedFor();

private:
    QTemporaryDir *m_dir = nullptr;
};

// Runs before every case. Deleting the previous QTemporaryDir removes it with its files, the new
// one gives the case an empty directory, and draining BrokenFile's notices lets each case count
// only its own.
void TestBrokenFile::init()
{
    delete m_dir;
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    BrokenFile::takeNotices();
}

void TestBrokenFile::cleanupTestCase()
{
    // Frees the last case's directory once all cases have run.
    delete m_dir;
    m_dir = nullptr;
}

void TestBrokenFile::isBroken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("broken");
    // A missing file, a zero-byte file and a sound database all count as not broken. Everything
    // else is broken, including a directory that has the database's name.
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("zero bytes") << "empty" << false;
    QTest::newRow("sound database") << "sound" << false;
    QTest::newRow("text file") << "text" << true;
    QTest::newRow("header only") << "header" << true;
    QTest::newRow("cut inside a page") << "cut-inside" << true;
    QTest::newRow("cut at a page boundary") << "cut-boundary" << true;
    QTest::newRow("page overwritten") << "garbage-page" << true;
    QTest::newRow("directory") << "directory" << true;
}

void TestBrokenFile::isBroken()
{
    QFETCH(QString, kind);
    QFETCH(bool, broken);
    const QString file = m_dir->filePath("list.db");
    if (kind == "empty") {
        writeBytes(file, QByteArray());
    } else if (kind == "text") {
        writeBytes(file, "ip,name\n10.0.0.1,first unit\n");
    } else if (kind == "directory") {
        QVERIFY(QDir(m_dir->path()).mkdir("list.db"));
    } else if (kind != "missing") {
        // Each damaged variant starts from a real multi-page database and then has its bytes cut
        // or overwritten.
        writeDatabase(file);
        QByteArray bytes = contents(file);
        // More than 8 KiB guarantees every cut below falls inside the file. A 4096-byte cut ends
        // exactly on a page boundary, and the garbage case replaces bytes 3072 to 4095 (the fourth
        // page) with 1024 copies of one byte. cut-inside leaves size / 2 + 100 bytes: for example,
        // 61440 becomes 30820, part way into a page.
        QVERIFY(bytes.size() > 8 * 1024);
        if (kind == "header")
            bytes.truncate(100);
        else if (kind == "cut-inside")
            bytes.truncate(bytes.size() / 2 + 100);
        else if (kind == "cut-boundary")
            bytes.truncate(4 * 1024);
        else if (kind == "garbage-page")
            bytes.replace(3 * 1024, 1024, QByteArray(1024, '\x5a'));
        writeBytes(file, bytes);
    }
    // Taken before the check, so the check is shown only to read the file.
    const QByteArray before = contents(file);
    QCOMPARE(BrokenFile::isBroken(file), broken);
    // Looking changes nothing.
    QCOMPARE(contents(file), before);
}

void TestBrokenFile::keepAsideMovesFileUntouched()
{
    // keepAside must move the file together with its -journal. Both end up under the file's name
    // plus eight digits, a dash, six digits and .broken, and the journal's copy also ends in
    // -journal.
    const QString file = m_dir->filePath("log10.0.0.12026.db");
    const QByteArray bytes("not a database at all");
    writeBytes(file, bytes);
    writeBytes(file + "-journal", "journal");

    const QString kept = BrokenFile::keepAside(file);
    QVERIFY(!kept.isEmpty());
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(file)
                                                                   + "\\.\\d{8}-\\d{6}\\.broken"))
                .match(kept)
                .hasMatch());
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(contents(kept), bytes);
    QVERIFY(!QFileInfo::exists(file + "-journal"));
    QCOMPARE(contents(kept + "-journal"), QByteArray("journal"));

    // takeNotices drains the queue. One notice per kept file names the original and the new path,
    // and a second call returns nothing.
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).file, file);
    QCOMPARE(notices.at(0).keptAs, kept);
    QVERIFY(BrokenFile::takeNotices().isEmpty());
}

void TestBrokenFile::keepAsideNeverOverwrites()
{
    const QString file = m_dir->filePath("device.db");
    QStringList kept;
    // The three calls may fall within the same second, where the digits in the name alone would
    // repeat. Each call must still get a fresh name, and each kept file must keep its own bytes.
    for (int i = 0; i < 3; ++i) {
        writeBytes(file, QByteArray("broken ") + QByteArray::number(i));
        const QString name = BrokenFile::keepAside(file);
        QVERIFY(!name.isEmpty());
        QVERIFY(!kept.contains(name));
        kept << name;
    }
    for (int i = 0; i < 3; ++i)
        QCOMPARE(contents(kept.at(i)), QByteArray("broken ") + QByteArray::number(i));
    QCOMPARE(BrokenFile::takeNotices().size(), 3);
}

void TestBrokenFile::keepCopyLeavesOriginal()
{
    const QString file = m_dir->filePath("device.db");
    writeDatabase(file);
    const QByteArray bytes = contents(file);
    // Starts true so that the first call is seen to set it to false.
    bool reused = true;
    // keepCopy copies rather than moves. The original stays byte for byte, the copy ends in .bak,
    // and *reused tells whether an existing copy was handed back instead of a new one written.
    const QString first = BrokenFile::keepCopy(file, &reused);
    QVERIFY(first.endsWith(".bak"));
    QVERIFY(!reused);
    QCOMPARE(contents(file), bytes);
    QCOMPARE(contents(first), bytes);
    // The newest copy holds the same bytes: no second one.
    QCOMPARE(BrokenFile::keepCopy(file, &reused), first);
    QVERIFY(reused);
    QCOMPARE(QDir(m_dir->path()).entryList({ "device.db.*.bak" }).size(), 1);
    // A changed file gets a copy of its own.
    {
        // An insert through a fresh connection changes the file's bytes, so the newest copy no
        // longer matches it.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_change");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("insert into t(v) values('changed')"));
        db.close();
    }
    QSqlDatabase::removeDatabase("test_change");
    const QString second = BrokenFile::keepCopy(file, &reused);
    QVERIFY(!reused);
    QVERIFY(second.endsWith(".bak"));
    QVERIFY(first != second);
    QCOMPARE(contents(first), bytes);
    QCOMPARE(contents(second), contents(file));
    // Copies produce no notices, unlike keepAside.
    QVERIFY(BrokenFile::takeNotices().isEmpty());
}

// A sound file another program holds locked is busy, never broken.
void TestBrokenFile::lockedFileIsBusyNotBroken()
{
    const QString file = m_dir->filePath("device.db");
    writeDatabase(file);
    const QByteArray bytes = contents(file);
    ForeignLock lock;
    // ForeignLock holds the file locked the way another program would. While it is held, check
    // says Busy, isBroken says false, and the lock is still held afterwards, so neither call broke
    // it or changed the bytes.
    QVERIFY(lock.hold(file));
    QCOMPARE(BrokenFile::check(file), BrokenFile::Busy);
    QVERIFY(!BrokenFile::isBroken(file));
    QVERIFY(lock.holding());
    lock.release();
    QCOMPARE(contents(file), bytes);
    QCOMPARE(BrokenFile::check(file), BrokenFile::Sound);
    QVERIFY(BrokenFile::takeNotices().isEmpty());
}

void TestBrokenFile::waitForLockedFile_data()
{
    QTest::addColumn<int>("releaseAfterMs");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("verdict");
    QTest::newRow("released while waited for") << 1500 << 60000 << int(BrokenFile::Sound);
    // The first row's lock comes free after 1.5 s, well inside a 60 s wait. The second row's lock,
    // given -1, is still held when the 1.5 s wait ends.
    QTest::newRow("held past the wait") << -1 << 1500 << int(BrokenFile::Busy);
}

// The wait for a held file is bounded and said; a file held past it is told
// and left untouched.
void TestBrokenFile::waitForLockedFile()
{
    QFETCH(int, releaseAfterMs);
    QFETCH(int, waitMs);
    QFETCH(int, verdict);
    const QString file = m_dir->filePath("user.db");
    writeDatabase(file);
    const QByteArray bytes = contents(file);
    // The wait limit is shared state. It is put back right after checkWaiting, before any compare
    // can fail, so a failing row cannot leave later cases with its limit.
    const int before = BrokenFile::busyWaitMs();
    BrokenFile::setBusyWaitMs(waitMs);
    ForeignLock lock;
    QVERIFY(lock.hold(file, releaseAfterMs));
    // Collects what is written to standard error from here on, read back with text().
    StderrCapture said;
    const BrokenFile::Verdict got = BrokenFile::checkWaiting(file);
    BrokenFile::setBusyWaitMs(before);
    QCOMPARE(int(got), verdict);
    const QByteArray text = said.text();
    QVERIFY2(text.contains(file.toLocal8Bit() + ": held by another program; waiting up to"),
             text.constData());
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    // Only a lock held past the wait gives a StillBusy notice naming the file, while a lock
    // released in time leaves none. Either way the file's bytes are unchanged and nothing is kept
    // aside.
    if (verdict == BrokenFile::Busy) {
        QVERIFY(lock.holding());
        QVERIFY2(text.contains("still held by another program"), text.constData());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::StillBusy));
        QCOMPARE(notices.at(0).file, file);
    } else {
        QVERIFY(notices.isEmpty());
    }
    lock.release();
    QCOMPARE(contents(file), bytes);
    QVERIFY(keptAside(file).isEmpty());
}

// A writer killed in mid-transaction leaves its pages in the file, the last
// one torn, and the journal: SQLite rolls it back, and only then is the
// content judged.
void TestBrokenFile::killedWriterRolledBackFirst()
{
    const QString file = m_dir->filePath("device.db");
    writeDatabase(file);
    // The writer runs these statements in one transaction and is killed before it commits. Twice
    // they double the table, and then they change every row.
    QVERIFY(killWriterInTransaction(
        file,
        { "insert into t select v from t", "insert into t select v from t", "update t set v = 'changed'" }));
    // Tearing the last page leaves the file at a size that is not a whole number of 1024-byte
    // pages.
    QVERIFY(tearLastPage(file, 1024));
    QVERIFY(contents(file).size() % 1024 != 0);
    // The sqlite3 program itself recovers it.
    QCOMPARE(sqlite3Says(file, "pragma quick_check; select count(*) from t where v <> 'changed';"),
             QString("ok\n200"));

    // check must let SQLite roll the journal back before judging the content. Afterwards the
    // journal is gone or empty, a reader sees the 200 original rows, and nothing is kept aside or
    // told.
    QCOMPARE(BrokenFile::check(file), BrokenFile::Sound);
    QVERIFY(!QFileInfo::exists(file + "-journal") || QFileInfo(file + "-journal").size() == 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_reader");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("select count(*) from t where v <> 'changed'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 200);
        db.close();
    }
    QSqlDatabase::removeDatabase("test_reader");
    QVERIFY(keptAside(file).isEmpty());
    QVERIFY(BrokenFile::takeNotices().isEmpty());
}

// By default the start does not wait for a held file: it is left as it is,
// marked held for the tries while the station runs, and told.
void TestBrokenFile::heldFileNotWaitedFor()
{
    const QString file = m_dir->filePath("smtp.db");
    writeDatabase(file);
    const QByteArray bytes = contents(file);
    ForeignLock lock;
    QVERIFY(lock.hold(file));
    StderrCapture said;
    // With the third argument true, checkWaiting returns Busy at once without the waiting message,
    // and marks the file held.
    QCOMPARE(int(BrokenFile::checkWaiting(file, nullptr, true)), int(BrokenFile::Busy));
    const QByteArray text = said.text();
    QVERIFY2(text.contains(file.toLocal8Bit()
                           + ": held by another program; left untouched, loaded when it comes free"),
             text.constData());
    QVERIFY2(!text.contains("waiting up to"), text.constData());
    QVERIFY(lock.holding());
    QVERIFY(BrokenFile::isHeld(file));
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::HeldRetried));
    // Clears the held mark set above so that no later case finds this file marked.
    BrokenFile::clearHeld(file);
    lock.release();
    QCOMPARE(contents(file), bytes);
}

void TestBrokenFile::keptAsideSecretsOwnerOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("secret");
    QTest::newRow("user.db") << "user.db" << true;
    QTest::newRow("smtp.db") << "smtp.db" << true;
    QTest::newRow("sms.db") << "sms.db" << true;
    QTest::newRow("device.db") << "device.db" << false;
    QTest::newRow("event file") << "log10.0.0.12026.db" << false;
}

// The kept copy of a list holding password hashes or addresses (and its
// journal) is owner-only whatever mode the damaged file had; other files
// keep theirs.
void TestBrokenFile::keptAsideSecretsOwnerOnly()
{
    QFETCH(QString, name);
    QFETCH(bool, secret);
    const QString file = m_dir->filePath(name);
    writeBytes(file, "not a database at all");
    writeBytes(file + "-journal", "journal");
    // The same starting mode goes on the file and on its journal, so each kept file's mode is
    // checked against a known start.
    const QFileDevice::Permissions wide = QFileDevice::Permissions(0x6644);
    QVERIFY(QFile::setPermissions(file, wide));
    QVERIFY(QFile::setPermissions(file + "-journal", wide));
    const QString kept = BrokenFile::keepAside(file);
    QVERIFY(!kept.isEmpty());
    const QFileDevice::Permissions mask = QFileDevice::Permissions(0x7077);
    const QFileDevice::Permissions expected
        = secret ? QFileDevice::ReadOwner | QFileDevice::WriteOwner : wide & mask;
    // Both sides go through the same mask, so only the bits it keeps are compared. Secret lists
    // must come out readable and writable by the owner alone, and the other files keep the masked
    // part of their mode.
    QCOMPARE(QFile::permissions(kept) & mask, expected);
    QCOMPARE(QFile::permissions(kept + "-journal") & mask, expected);
    QCOMPARE(contents(kept), QByteArray("not a database at all"));
}

// A damaged file that cannot be moved is left as it is and told, with the
// reason, for a box of its own.
void TestBrokenFile::fileThatCannotBeKeptAsideIsTold()
{
    // The kept name would pass the longest name a directory holds.
    const QString file = m_dir->filePath(QString(240, QLatin1Char('s')) + ".db");
    writeBytes(file, "not a database at all");
    StderrCapture said;
    // An empty return means nothing was moved. The file keeps its bytes, standard error says why,
    // and one NotKeptAside notice names the file with a non-empty detail.
    QVERIFY(BrokenFile::keepAside(file).isEmpty());
    QCOMPARE(contents(file), QByteArray("not a database at all"));
    QVERIFY2(said.text().contains("could not be kept aside"), said.text().constData());
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::NotKeptAside));
    QCOMPARE(notices.at(0).file, file);
    QVERIFY(!notices.at(0).detail.isEmpty());
}

void TestBrokenFile::ownWriteTold_data()
{
    QTest::addColumn<QString>("when"); // of the station's own write on the file, against the mark
    QTest::addColumn<bool>("asked"); // the same file asked about, or another
    QTest::addColumn<bool>("told");
    // told is true only when the asked file had an own write running at or after the mark: one
    // running across it, begun after it, or running now. A write on another file never counts.
    QTest::newRow("none") << "none" << true << false;
    QTest::newRow("ended before the mark") << "before" << true << false;
    QTest::newRow("still writing since before the mark") << "across" << true << true;
    QTest::newRow("began and ended after the mark") << "after" << true << true;
    QTest::newRow("writing now") << "now" << true << true;
    QTest::newRow("another file written now") << "now" << false << false;
    QTest::newRow("another file written after the mark") << "after" << false << false;
}

// A reader can tell the station's own write on a file from another program's lock, also a write that
// came and went while it read.
void TestBrokenFile::ownWriteTold()
{
    QFETCH(QString, when);
    QFETCH(bool, asked);
    QFETCH(bool, told);
    // OwnWrite marks a write on its file for as long as the object lives. ownWriteMark returns a
    // point in time, and ownWriteSince tells whether such a write on the file ran at any time
    // since that point.
    const QString file = m_dir->filePath(QStringLiteral("127.0.0.1.db"));
    const QString other = m_dir->filePath(QStringLiteral("127.0.0.2.db"));
    const QString relative = QDir::current().relativeFilePath(asked ? file : other);
    std::unique_ptr<BrokenFile::OwnWrite> across;
    if (when == QLatin1String("before"))
        BrokenFile::OwnWrite ended(file);
    if (when == QLatin1String("across"))
        across = std::make_unique<BrokenFile::OwnWrite>(file);
    const quint64 mark = BrokenFile::ownWriteMark();
    std::unique_ptr<BrokenFile::OwnWrite> now;
    if (when == QLatin1String("after"))
        BrokenFile::OwnWrite ended(file + QStringLiteral("/../127.0.0.1.db"));
    if (when == QLatin1String("now"))
        now = std::make_unique<BrokenFile::OwnWrite>(file);
    // Told by its name as the reader spells it.
    QCOMPARE(BrokenFile::ownWriteSince(relative, mark), told);
    // With 0 ms the wait returns at once. It is true when no own write is running on the asked
    // file, and false while one is, whether now or across.
    QCOMPARE(BrokenFile::waitOwnWrite(relative, 0), !(asked && (now || across)));
}

// A reader waits for the station's own write to end.
void TestBrokenFile::ownWriteWaitedFor()
{
    const QString file = m_dir->filePath(QStringLiteral("127.0.0.1.db"));
    // writing marks an own write that is still running. The thread ends that write by destroying
    // the object.
    auto writing = std::make_unique<BrokenFile::OwnWrite>(file);
    QThread *writer = QThread::create([&writing] { writing.reset(); });
    // With 0 ms the wait fails at once, since the write is still running. With 30 s it succeeds
    // once the thread has reset writing.
    QVERIFY(!BrokenFile::waitOwnWrite(file, 0));
    writer->start();
    QVERIFY(BrokenFile::waitOwnWrite(file, 30000));
    // Waits for the thread to finish before deleting it, since a QThread must not be destroyed
    // while it runs.
    writer->wait();
    delete writer;
}

// QTEST_GUILESS_MAIN builds only a QCoreApplication, which is enough for these SQL and file cases.
QTEST_GUILESS_MAIN(TestBrokenFile)
#include "tst_brokenfile.moc"
