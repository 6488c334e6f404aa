// A spool is written completely and checked or not at all (the old one
// stays), only a regular file is read and never with a blocking open, and
// what was marked handed on is not read again.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "brokenfile.h"
#include "notifyjournal.h"
#include "restrictedfile.h"
#include "smalldisk.h"
#include "spoolfile.h"
#include "stderrcapture.h"

namespace {

const QByteArray kKind = "test spool 1";

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QList<QList<QByteArray>> sampleRecords()
{
    return { { "log10.0.0.12026.db", "2026-01-02 03:04:05", "7" },
             { "a\tb", "line one\nline two\r\n", "100% sure" },
             { "", "\xe4\xb8\xad\xe6\x96\x87" },
             {} };
}

QList<QList<QByteArray>> fieldsOf(const QList<SpoolFile::Record> &records)
{
    QList<QList<QByteArray>> out;
    for (const SpoolFile::Record &r : records)
        out.append(r.fields);
    return out;
}

int modeOf(const QString &file)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList({ QStringLiteral("*.new-*") }, QDir::AllEntries | QDir::System | QDir::Hidden);
}

// In a mount namespace of its own: a tiny file system holding a spool is
// filled up, then a larger spool is written over the old one.
int fullDiskChild(const QString &disk)
{
    const QString file = disk + QStringLiteral("/events.spool");
    SpoolFile first(file, kKind);
    if (!first.write(sampleRecords())) {
        std::printf("first write failed: %s\n", qPrintable(first.errorString()));
        return 1;
    }
    const QByteArray before = bytesOf(file);
    {
        // Fills what is left.
        QFile filler(disk + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    QList<QList<QByteArray>> many;
    for (int k = 0; k < 2000; ++k)
        many.append({ QByteArray(64, 'e'), QByteArray::number(k) });
    SpoolFile second(file, kKind);
    const bool wrote = second.write(many);
    std::printf("wrote %d\n", wrote ? 1 : 0);
    std::printf("error %s\n", qPrintable(second.errorString()));
    std::printf("old kept %d\n", bytesOf(file) == before ? 1 : 0);
    std::printf("leftovers %d\n", int(leftovers(disk).size()));
    SpoolFile again(file, kKind);
    const bool read = again.read() == SpoolFile::ReadStatus::Read;
    std::printf("reads %d %d\n", read ? 1 : 0, int(again.records().size()));
    std::printf("child done\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TstSpoolFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip();
    void writtenOwnerOnly();
    void damagedSpoolRefused_data();
    void damagedSpoolRefused();
    void onlyRegularFileRead_data();
    void onlyRegularFileRead();
    void failedWriteKeepsOldSpool();
    void fullDiskKeepsOldSpool();
    void takenRecordsNotReadAgain();
    void marksOfAnotherSpoolIgnored();
    void keptAsideIsTold();
    void linkNeverFollowed_data();
    void linkNeverFollowed();
    void fileOfAnotherUserRefused();
    void linkInPlaceOfQueueKeptAside_data();
    void linkInPlaceOfQueueKeptAside();

private:
    QString spool() const { return m_dir->filePath(QStringLiteral("events.spool")); }
    QTemporaryDir *m_dir = nullptr;
};

void TstSpoolFile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    BrokenFile::takeNotices();
}

void TstSpoolFile::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

// Fields with tabs, line ends, percent signs, empty and non-ASCII texts come
// back as they went in, numbered from 1, under the id of the write.
void TstSpoolFile::roundTrip()
{
    SpoolFile out(spool(), kKind);
    QVERIFY(out.write(sampleRecords()));
    QVERIFY(!out.id().isEmpty());
    QVERIFY(leftovers(m_dir->path()).isEmpty());

    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    QCOMPARE(in.id(), out.id());
    QCOMPARE(fieldsOf(in.records()), sampleRecords());
    for (int k = 0; k < in.records().size(); ++k)
        QCOMPARE(in.records().at(k).seq, qint64(k + 1));

    // Each write is a spool of its own.
    SpoolFile other(spool(), kKind);
    QVERIFY(other.write(sampleRecords()));
    QVERIFY(other.id() != out.id());

    SpoolFile none(m_dir->filePath(QStringLiteral("none.spool")), kKind);
    QCOMPARE(none.read(), SpoolFile::ReadStatus::Absent);
}

void TstSpoolFile::writtenOwnerOnly()
{
    const mode_t old = ::umask(0);
    SpoolFile out(spool(), kKind);
    const bool wrote = out.write(sampleRecords());
    ::umask(old);
    QVERIFY(wrote);
    QVERIFY(out.markTaken({ 1 }));
    for (const QString &f : { spool(), out.takenFileName() }) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(f).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }
}

void TstSpoolFile::damagedSpoolRefused_data()
{
    // Runs before init(): a directory of its own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("sound.spool"));
    SpoolFile out(file, kKind);
    QVERIFY(out.write(sampleRecords()));
    const QByteArray sound = bytesOf(file);
    QVERIFY(sound.size() > 100);
    QByteArray flipped = sound;
    flipped[sound.indexOf("2026")] = '3';
    QByteArray renumbered = sound;
    renumbered.replace("\n1\t", "\n9\t");

    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut at the end") << sound.left(sound.size() - 1);
    QTest::newRow("cut in the middle") << sound.left(sound.size() / 2);
    QTest::newRow("end line lost") << sound.left(sound.lastIndexOf("end "));
    QTest::newRow("a byte changed") << flipped;
    QTest::newRow("numbers changed") << renumbered;
    QTest::newRow("another kind") << QByteArray(sound).replace(kKind, "other spool 1");
    QTest::newRow("something after the end") << sound + "1\tmore\n";
    QTest::newRow("text") << QByteArray("not a spool\n");
}

void TstSpoolFile::damagedSpoolRefused()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(writeBytes(spool(), bytes));
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Damaged);
    QVERIFY(in.records().isEmpty());
    QVERIFY(!in.errorString().isEmpty());
}

void TstSpoolFile::onlyRegularFileRead_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("directory") << QStringLiteral("dir");
    QTest::newRow("link to a device") << QStringLiteral("device");
    QTest::newRow("socket") << QStringLiteral("socket");
}

// Nobody writes into the FIFO: a blocking open would never return.
void TstSpoolFile::onlyRegularFileRead()
{
    QFETCH(QString, what);
    const QByteArray native = QFile::encodeName(spool());
    int sock = -1;
    if (what == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (what == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(spool()));
    } else if (what == QLatin1String("device")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), spool()));
    } else {
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        QVERIFY(size_t(native.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
        QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    }
    auto closeSocket = qScopeGuard([sock] {
        if (sock >= 0)
            ::close(sock);
    });
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::NotRegular);
    QVERIFY(in.records().isEmpty());

    // Moved aside without being opened; a sound spool can take its place.
    StderrCapture err;
    const QString kept = in.keepAside(in.errorString());
    QVERIFY(!kept.isEmpty());
    QVERIFY(!QFileInfo::exists(spool()) && !QFileInfo(spool()).isSymLink());
    QVERIFY(err.lines().filter(QStringLiteral("not a regular file")).size() == 1);
    SpoolFile out(spool(), kKind);
    QVERIFY(out.write(sampleRecords()));
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
}

// A directory the station may not write: the write fails, says why, and the
// old spool stays as it was.
void TstSpoolFile::failedWriteKeepsOldSpool()
{
    SpoolFile first(spool(), kKind);
    QVERIFY(first.write(sampleRecords()));
    const QByteArray before = bytesOf(spool());
    {
        RestrictedFile readOnlyDir(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QVERIFY(readOnlyDir.ok());
        SpoolFile second(spool(), kKind);
        QVERIFY(!second.write({ { "other" } }));
        QVERIFY(!second.errorString().isEmpty());
    }
    QVERIFY(QFile::setPermissions(m_dir->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(bytesOf(spool()), before);
    QVERIFY(leftovers(m_dir->path()).isEmpty());
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    QCOMPARE(in.id(), first.id());
}

void TstSpoolFile::fullDiskKeepsOldSpool()
{
    const SmallDiskChild child
        = runOnSmallDisk(m_dir->filePath(QStringLiteral("disk")), 64, QStringLiteral("--full-disk-child"));
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(child.said)));
    const QByteArray &out = child.out;
    QVERIFY2(child.finished && child.exitCode == 0, out + child.said);
    QVERIFY2(out.contains("child done"), out.constData());
    QVERIFY2(out.contains("wrote 0\n"), out.constData());
    QVERIFY2(out.contains("error No space left on device\n"), out.constData());
    QVERIFY2(out.contains("old kept 1\n"), out.constData());
    QVERIFY2(out.contains("leftovers 0\n"), out.constData());
    QVERIFY2(out.contains(QByteArray("reads 1 ") + QByteArray::number(sampleRecords().size()) + '\n'),
             out.constData());
}

// What was marked handed on stays out of every later read of that spool;
// a mark cut short by a crash marks nothing.
void TstSpoolFile::takenRecordsNotReadAgain()
{
    SpoolFile out(spool(), kKind);
    QVERIFY(out.write(sampleRecords()));
    QVERIFY(out.markTaken({ 1 }));
    QVERIFY(out.markTaken({ 3, 2 }));
    {
        QFile marks(out.takenFileName());
        QVERIFY(marks.open(QIODevice::Append));
        marks.write(out.id() + " 4"); // no line end: cut by a crash
    }
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    QCOMPARE(in.takenCount(), 3);
    QCOMPARE(in.records().size(), 1);
    QCOMPARE(in.records().first().seq, qint64(4));
    QCOMPARE(in.records().first().fields, sampleRecords().at(3));

    QVERIFY(in.remove());
    QVERIFY(!QFileInfo::exists(spool()));
    QVERIFY(!QFileInfo::exists(in.takenFileName()));
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Absent);
}

// A new spool starts without marks, even when the old marks could not be
// removed.
void TstSpoolFile::marksOfAnotherSpoolIgnored()
{
    SpoolFile first(spool(), kKind);
    QVERIFY(first.write(sampleRecords()));
    QVERIFY(first.markTaken({ 1, 2 }));
    const QByteArray oldMarks = bytesOf(first.takenFileName());
    SpoolFile second(spool(), kKind);
    QVERIFY(second.write(sampleRecords()));
    QVERIFY(!QFileInfo::exists(second.takenFileName()));
    QVERIFY(writeBytes(second.takenFileName(), oldMarks));
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    QCOMPARE(in.takenCount(), 0);
    QCOMPARE(fieldsOf(in.records()), sampleRecords());
}

void TstSpoolFile::keptAsideIsTold()
{
    QVERIFY(writeBytes(spool(), "not a spool\n"));
    QVERIFY(writeBytes(spool() + QStringLiteral(".taken"), "x 1\n"));
    // Found readable by all: what is kept aside is the owner's only.
    QVERIFY(::chmod(QFile::encodeName(spool()).constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(spool() + QStringLiteral(".taken")).constData(), 0644) == 0);
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Damaged);
    StderrCapture err;
    const QString kept = in.keepAside(in.errorString());
    QVERIFY(kept.startsWith(spool() + QLatin1Char('.')) && kept.endsWith(QLatin1String(".broken")));
    QCOMPARE(bytesOf(kept), QByteArray("not a spool\n"));
    QVERIFY(!QFileInfo::exists(spool()));
    QCOMPARE(modeOf(kept), 0600);
    QCOMPARE(modeOf(kept + QStringLiteral(".taken")), 0600);
    QCOMPARE(err.lines().filter(QStringLiteral("kept aside as")).size(), 1);
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().file, spool());
    QCOMPARE(notices.first().keptAs, kept);
}

// A symbolic link in place of the spool or of its marks is never followed:
// the file it names is neither read, appended to nor created.
void TstSpoolFile::linkNeverFollowed_data()
{
    QTest::addColumn<bool>("marks");
    QTest::addColumn<bool>("dangling");
    QTest::newRow("spool, to a file") << false << false;
    QTest::newRow("spool, dangling") << false << true;
    QTest::newRow("marks, to a file") << true << false;
    QTest::newRow("marks, dangling") << true << true;
}

void TstSpoolFile::linkNeverFollowed()
{
    QFETCH(bool, marks);
    QFETCH(bool, dangling);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    // The target is a sound spool of this kind: only a followed link reads it.
    if (!dangling)
        QVERIFY(SpoolFile(target, kKind).write(sampleRecords()));
    const QByteArray before = bytesOf(target);

    SpoolFile out(spool(), kKind);
    if (marks) {
        QVERIFY(out.write(sampleRecords()));
        QVERIFY(QFile::link(target, out.takenFileName()));
        QVERIFY(!out.markTaken({ 1, 2 }));
        QVERIFY2(out.errorString().contains(QStringLiteral("symbolic link")), qPrintable(out.errorString()));
        SpoolFile in(spool(), kKind);
        QCOMPARE(in.read(), SpoolFile::ReadStatus::NotRegular);
    } else {
        QVERIFY(QFile::link(target, spool()));
        QCOMPARE(out.read(), SpoolFile::ReadStatus::NotRegular);
        QVERIFY(out.records().isEmpty());
        StderrCapture err;
        const QString kept = out.keepAside(out.errorString());
        QVERIFY(!kept.isEmpty());
        QVERIFY(QFileInfo(kept).isSymLink());
    }
    QCOMPARE(QFileInfo::exists(target), !dangling);
    QCOMPARE(bytesOf(target), before);
}

// A spool of another user is not read.
void TstSpoolFile::fileOfAnotherUserRefused()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    SpoolFile out(spool(), kKind);
    QVERIFY(out.write(sampleRecords()));
    QVERIFY(::chown(QFile::encodeName(spool()).constData(), 65534, 65534) == 0);
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::NotRegular);
    QVERIFY2(in.errorString().contains(QStringLiteral("another user")), qPrintable(in.errorString()));
}

// A link in place of a notifier's queue journal is set aside, never
// followed; a new journal starts in its place.
void TstSpoolFile::linkInPlaceOfQueueKeptAside_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("to a file") << false;
    QTest::newRow("dangling") << true;
}

void TstSpoolFile::linkInPlaceOfQueueKeptAside()
{
    QFETCH(bool, dangling);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    const QByteArray kind = "test queue 1";
    if (!dangling) {
        NotifyJournal other(target, kind);
        QVERIFY(other.open());
        other.append({ "elsewhere" });
        other.close();
    }
    const QByteArray before = bytesOf(target);
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    QVERIFY(QFile::link(target, queue));
    StderrCapture err;
    {
        NotifyJournal journal(queue, kind);
        QVERIFY(journal.open());
        QVERIFY(journal.pending().isEmpty());
        QVERIFY(journal.append({ "here" }) > 0);
        QVERIFY(journal.flush());
    }
    QVERIFY(!QFileInfo(queue).isSymLink());
    QCOMPARE(NotifyJournal::peek(queue, kind).size(), 1);
    QCOMPARE(QFileInfo::exists(target), !dangling);
    QCOMPARE(bytesOf(target), before);
    QCOMPARE(err.lines().filter(QStringLiteral("kept aside as")).size(), 1);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return fullDiskChild(QString::fromLocal8Bit(argv[2]));
    TstSpoolFile tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_spoolfile.moc"
