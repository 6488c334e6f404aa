// Telling files that are not sound SQLite databases, and keeping them aside.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "brokenfile.h"

namespace {

// A database of several pages: one table of 200 rows of 300 bytes.
void writeDatabase(const QString &file)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_writer");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("pragma page_size=1024"));
        QVERIFY(q.exec("create table t(v varchar)"));
        db.transaction();
        q.prepare("insert into t(v) values(?)");
        for (int i = 0; i < 200; ++i) {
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
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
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

private:
    QTemporaryDir *m_dir = nullptr;
};

void TestBrokenFile::init()
{
    delete m_dir;
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    BrokenFile::takeNotices();
}

void TestBrokenFile::cleanupTestCase()
{
    delete m_dir;
    m_dir = nullptr;
}

void TestBrokenFile::isBroken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("broken");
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
        writeDatabase(file);
        QByteArray bytes = contents(file);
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
    const QByteArray before = contents(file);
    QCOMPARE(BrokenFile::isBroken(file), broken);
    // Looking changes nothing.
    QCOMPARE(contents(file), before);
}

void TestBrokenFile::keepAsideMovesFileUntouched()
{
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
    const QString first = BrokenFile::keepCopy(file);
    const QString second = BrokenFile::keepCopy(file);
    QVERIFY(first.endsWith(".bak"));
    QVERIFY(second.endsWith(".bak"));
    QVERIFY(first != second);
    QCOMPARE(contents(file), bytes);
    QCOMPARE(contents(first), bytes);
    QCOMPARE(contents(second), bytes);
    QVERIFY(BrokenFile::takeNotices().isEmpty());
}

QTEST_GUILESS_MAIN(TestBrokenFile)
#include "tst_brokenfile.moc"
