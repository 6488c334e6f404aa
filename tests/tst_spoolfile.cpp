// A spool is written completely and checked or not at all (the old one
// stays), only a regular file is read and never with a blocking open, and
// what was marked handed on is not read again. A damaged line of a spool or
// a queue costs that line only: the rest is read, and the file as it was is
// kept aside.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QtTest>

#include "brokenfile.h"
#include "notifyjournal.h"
#include "peerprocess.h"
#include "restrictedfile.h"
#include "smalldisk.h"
#include "spoolfile.h"
#include "stderrcapture.h"

namespace {

// The kind line every spool in these tests is written and read with. A copy with these bytes
// replaced makes the "another kind" row.
const QByteArray kKind = "test spool 1";

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    // A file that cannot be opened gives an empty array, so a missing file compares equal to an
    // empty one. The dangling-link rows rely on this.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    // True only when the whole buffer was written. Any old content is truncated first.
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
    // Drops the sequence numbers, so a read can be compared field by field with sampleRecords().
    QList<QList<QByteArray>> out;
    for (const SpoolFile::Record &r : records)
        out.append(r.fields);
    return out;
}

// A line as a spool or queue writes it: its text, a tab, its check.
QByteArray checked(const QByteArray &text)
{
    // The check is the first 16 hex digits of the SHA-256 of the text. The data rows use it to
    // forge lines that pass their check yet carry a chosen number or tag, such as
    // checked("0\tzero").
    return text + '\t' + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16) + '\n';
}

// Line n (from 1) of bytes with one byte changed.
QByteArray damageLine(const QByteArray &bytes, int n)
{
    // The final newline leaves an empty last element, so join() restores the trailing newline.
    QList<QByteArray> lines = bytes.split('\n');
    QByteArray &l = lines[n - 1];
    // The middle byte always changes: "abc" becomes "axc", and a middle 'x' becomes 'y'.
    l[l.size() / 2] = l.at(l.size() / 2) == 'x' ? 'y' : 'x';
    return lines.join('\n');
}

QByteArray replaceLine(const QByteArray &bytes, int n, const QByteArray &line)
{
    QList<QByteArray> lines = bytes.split('\n');
    // The new line comes with its own newline, as checked() makes it. That newline is chopped
    // because join() puts the separator back.
    lines[n - 1] = line.chopped(1);
    return lines.join('\n');
}

QStringList keptAside(const QString &file)
{
    const QFileInfo info(file);
    // Copies kept aside are named after the file plus a dot part and ".broken". Hidden is included
    // because the names begin with the file's own name, which may start with a dot.
    return QDir(info.absolutePath())
        .entryList({ info.fileName() + QStringLiteral(".*.broken") }, QDir::Files | QDir::Hidden);
}

int modeOf(const QString &file)
{
    struct stat st
    {
    };
    // lstat reports a link's own mode, not its target's. Only the permission bits are kept, and -1
    // means the file could not be examined.
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QStringList leftovers(const QString &dir)
{
    // Names of the temporary files a write makes next to the spool. System and AllEntries also
    // catch FIFOs, sockets and directories left under such a name.
    return QDir(dir).entryList({ QStringLiteral(".*.qvtmp-*") },
                               QDir::AllEntries | QDir::System | QDir::Hidden);
}

// In a mount namespace of its own: a tiny file system holding a spool is
// filled up, then a larger spool is written over the old one.
int fullDiskChild(const QString &disk)
{
    // Runs in a child process, so each result is printed as a line the parent test matches.
    const QString file = disk + QStringLiteral("/events.spool");
    SpoolFile first(file, kKind);
    if (!first.write(sampleRecords())) {
        std::printf("first write failed: %s\n", qPrintable(first.errorString()));
        return 1;
    }
    // Taken before the disk fills, so "old kept" can show the failed write left every byte of the
    // first spool.
    const QByteArray before = bytesOf(file);
    {
        // Fills what is left.
        QFile filler(disk + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(4096, 'x');
        // Writes blocks until a write or flush fails, so no room is left.
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    QList<QList<QByteArray>> many;
    // 2000 records of more than 64 bytes each, far more than the first spool needs, so the new
    // spool cannot fit.
    for (int k = 0; k < 2000; ++k)
        many.append({ QByteArray(64, 'e'), QByteArray::number(k) });
    SpoolFile second(file, kKind);
    const bool wrote = second.write(many);
    std::printf("wrote %d\n", wrote ? 1 : 0);
    std::printf("error %s\n", qPrintable(second.errorString()));
    std::printf("old kept %d\n", bytesOf(file) == before ? 1 : 0);
    std::printf("leftovers %d\n", int(leftovers(disk).size()));
    SpoolFile again(file, kKind);
    // A fresh object reads back the first spool; the parent expects all four of its records.
    const bool read = again.read() == SpoolFile::ReadStatus::Read;
    std::printf("reads %d %d\n", read ? 1 : 0, int(again.records().size()));
    std::printf("child done\n");
    // Printed with printf, so stdout is flushed before the parent collects it.
    std::fflush(stdout);
    return 0;
}

// A notifier's queue journal appends, each step given as "a<text>" (a
// message added), "u<n>" (message n changed), "d<n>" (message n done) or
// "p<ms>" (a pause); then it says so and waits to be killed. A step "c"
// first fills the file with messages done until it was written anew.
int appendChild(const QString &file, const QStringList &steps)
{
    // Opened with the same kind line the parent uses to read the queue back.
    NotifyJournal journal(file, "test queue 1");
    if (!journal.open()) {
        std::printf("open failed: %s\n", qPrintable(journal.errorString()));
        return 1;
    }
    for (const QString &step : steps) {
        const QByteArray text = step.mid(1).toUtf8();
        // The first character picks the step, and the rest (text) is its argument.
        switch (step.at(0).toLatin1()) {
        case 'a':
            journal.append({ text });
            break;
        case 'u':
            // Every update step gives the message the single field "changed", which the parent's
            // expected lists look for.
            journal.update(text.toLongLong(), { "changed" });
            break;
        case 'd':
            journal.done(text.toLongLong());
            break;
        case 'p':
            QThread::msleep(text.toULong());
            break;
        case 'c': {
            struct stat before
            {
            };
            ::stat(QFile::encodeName(file).constData(), &before);
            // 1500 messages of 1024 bytes, each marked done at once: well over a megabyte of lines
            // with nothing pending.
            for (int k = 0; k < 1500; ++k)
                journal.done(journal.append({ QByteArray(1024, 'x') }));
            // Written anew: another file in its place, smaller.
            QDeadlineTimer limit(20000);
            for (;;) {
                struct stat now
                {
                };
                // Replaced means another inode and under 1 MiB. The loop gives up after 20 s and
                // exits 1 so the parent fails.
                if (::stat(QFile::encodeName(file).constData(), &now) == 0 && now.st_ino != before.st_ino
                    && now.st_size < 1024 * 1024)
                    break;
                if (limit.hasExpired()) {
                    std::printf("not written anew\n");
                    return 1;
                }
                QThread::msleep(5);
            }
            break;
        }
        }
    }
    // The parent waits for this line before timing its kill.
    std::printf("appended\n");
    std::fflush(stdout);
    // Neither flush() nor close() is called. The child only ends when the parent kills it, so what
    // survives is what reached the file on its own.
    QThread::sleep(600);
    return 0;
}

// On a tiny file system: a queue journal meets a full disk, then room again.
int fullJournalChild(const QString &disk)
{
    const QString file = disk + QStringLiteral("/mail.queue");
    // Started before the journal, so every line the journal says on stderr is counted below.
    StderrCapture err;
    NotifyJournal journal(file, "test queue 1");
    // A first line flushed to the file gives the "file kept" comparison something to compare.
    if (!journal.open() || journal.append({ "before" }) <= 0 || !journal.flush()) {
        std::printf("first write failed: %s\n", qPrintable(journal.errorString()));
        return 1;
    }
    const QByteArray before = bytesOf(file);
    const QString fillerName = disk + QStringLiteral("/filler");
    {
        QFile filler(fillerName);
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    // Larger than a page: no room is left for it.
    const qint64 big = journal.append({ QByteArray(3 * 4096, 'b') });
    QDeadlineTimer limit(20000);
    // Polls up to 20 s because the error is expected to show some time after append() returns.
    while (journal.errorString().isEmpty() && !limit.hasExpired())
        QThread::msleep(5);
    std::printf("error %s\n", qPrintable(journal.errorString()));
    for (int k = 0; k < 5; ++k) {
        // Appended while the disk is full; the parent expects all five to come back in order
        // later.
        journal.append({ "while full " + QByteArray::number(k) });
        QThread::msleep(20);
    }
    // Changes the message that did not fit; the parent expects the changed text in its place.
    journal.update(big, { "big changed" });
    std::printf("flush while full %d\n", journal.flush() ? 1 : 0);
    // The file still holds exactly the bytes from before the disk filled, so no partial line was
    // left in it.
    std::printf("file kept %d\n", bytesOf(file) == before ? 1 : 0);
    QFile::remove(fillerName);
    // Deleting the filler gives room again. The error string clearing shows the journal wrote
    // again, under the same 20 s limit.
    while (!journal.errorString().isEmpty() && !limit.hasExpired())
        QThread::msleep(5);
    std::printf("flush with room %d\n", journal.flush() ? 1 : 0);
    journal.close();
    const QStringList said = err.lines();
    // The parent expects each of the two messages exactly once.
    std::printf("said full %d\n", int(said.filter(QStringLiteral("cannot be written now")).size()));
    std::printf("said again %d\n", int(said.filter(QStringLiteral("written again")).size()));
    QByteArrayList read;
    // Read back through peek() after close(). The parent expects "before|big changed|while full
    // 0|...|while full 4".
    for (const NotifyJournal::Record &r : NotifyJournal::peek(file, "test queue 1"))
        read.append(r.fields.join(' '));
    std::printf("read %s\n", read.join('|').constData());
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
    void damagedLineCostsThatLineOnly_data();
    void damagedLineCostsThatLineOnly();
    void spoolOfTheBuildBeforeRead();
    void damagedMarkMarksNothing();
    void damagedQueueLineCostsThatLineOnly_data();
    void damagedQueueLineCostsThatLineOnly();
    void damagedQueueKeptWholeWithoutACopy();
    void queueNumbersStayBelowTheBound_data();
    void queueNumbersStayBelowTheBound();
    void keptWholeWithoutRoomLeftAsItIs();
    void damagedLinesListedBriefly_data();
    void damagedLinesListedBriefly();
    void manyDamagedLinesSaidBriefly();
    void skippedLinesSaidInChinese();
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
    void queuedLinesSurviveAKill_data();
    void queuedLinesSurviveAKill();
    void burstSyncedFourTimesASecond_data();
    void burstSyncedFourTimesASecond();
    void flushRightAfterAppend_data();
    void flushRightAfterAppend();
    void fullDiskKeepsQueuedLines();

private:
    // The spool's path inside the current test's own temporary directory.
    QString spool() const { return m_dir->filePath(QStringLiteral("events.spool")); }
    // A new one per test from init(); cleanup() deletes it, and with it every file the test made.
    QTemporaryDir *m_dir = nullptr;
};

void TstSpoolFile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // Drops notices left by earlier tests, so keptAsideIsTold sees only its own.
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
    // A write that succeeded leaves no temporary file next to the spool.
    QVERIFY(leftovers(m_dir->path()).isEmpty());

    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    // The id is stored in the file, so a second object reading the same spool gets it back.
    QCOMPARE(in.id(), out.id());
    QCOMPARE(fieldsOf(in.records()), sampleRecords());
    for (int k = 0; k < in.records().size(); ++k)
        QCOMPARE(in.records().at(k).seq, qint64(k + 1));

    // Each write is a spool of its own.
    SpoolFile other(spool(), kKind);
    QVERIFY(other.write(sampleRecords()));
    QVERIFY(other.id() != out.id());

    SpoolFile none(m_dir->filePath(QStringLiteral("none.spool")), kKind);
    // A missing file is Absent, not Damaged.
    QCOMPARE(none.read(), SpoolFile::ReadStatus::Absent);
}

void TstSpoolFile::writtenOwnerOnly()
{
    // With umask 0, the 0600 checked below can only come from the spool code itself. The old umask
    // is put back before any check can return early.
    const mode_t old = ::umask(0);
    SpoolFile out(spool(), kKind);
    const bool wrote = out.write(sampleRecords());
    ::umask(old);
    QVERIFY(wrote);
    // Marking something creates the marks file, so both files can be checked.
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
    // Guards the rows below: damageLine and replaceLine need a real spool with the usual lines.
    QVERIFY(sound.size() > 100);
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("another kind") << QByteArray(sound).replace(kKind, "other spool 1");
    QTest::newRow("text") << QByteArray("not a spool\n");
    // The kind line with nothing after it.
    QTest::newRow("kind only") << kKind + '\n';
    // Without its id no mark of what was handed on can be matched.
    QTest::newRow("id and end line damaged") << damageLine(damageLine(sound, 2), 7);
    // The id line passes its own check but carries another id; the row expects the whole spool
    // refused.
    QTest::newRow("ids differ") << replaceLine(sound, 2, checked("id 0123abcd"));
}

// Lines 1 kind, 2 id, 3-6 the four records, 7 the end: a damaged line, a
// number out of range, a line lost or a spool cut short costs the records
// on those lines only; every other one is read, the failure is said and
// the spool as it was is kept aside, owner-only.
void TstSpoolFile::damagedLineCostsThatLineOnly_data()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("sound.spool"));
    SpoolFile out(file, kKind);
    QVERIFY(out.write(sampleRecords()));
    const QByteArray sound = bytesOf(file);
    // Seven newlines confirm the layout described above before any line is damaged by number.
    QCOMPARE(sound.count('\n'), 7);
    const QList<QByteArray> lines = sound.split('\n');

    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<qint64>>("read");
    QTest::newRow("first record damaged") << damageLine(sound, 3) << QList<qint64> { 2, 3, 4 };
    QTest::newRow("middle record damaged") << damageLine(sound, 4) << QList<qint64> { 1, 3, 4 };
    QTest::newRow("last record damaged") << damageLine(sound, 6) << QList<qint64> { 1, 2, 3 };
    QTest::newRow("two records damaged") << damageLine(damageLine(sound, 3), 5) << QList<qint64> { 2, 4 };
    QTest::newRow("id line damaged") << damageLine(sound, 2) << QList<qint64> { 1, 2, 3, 4 };
    QTest::newRow("end line damaged") << damageLine(sound, 7) << QList<qint64> { 1, 2, 3, 4 };
    // Everything before the last "end ", so the end line is gone and all four records remain.
    QTest::newRow("end line lost") << sound.left(sound.lastIndexOf("end ")) << QList<qint64> { 1, 2, 3, 4 };
    // Only the final newline is removed.
    QTest::newRow("cut at the end") << sound.left(sound.size() - 1) << QList<qint64> { 1, 2, 3, 4 };
    QTest::newRow("cut in a record") << sound.left(sound.indexOf(lines.at(4)) + 5) << QList<qint64> { 1, 2 };
    QTest::newRow("a record lost") << QByteArray(sound).replace(lines.at(3) + '\n', "")
                                   << QList<qint64> { 1, 3, 4 };
    // Changing record 1's number breaks its check, so that record is lost.
    QTest::newRow("number changed") << QByteArray(sound).replace("\n1\t", "\n9\t")
                                    << QList<qint64> { 2, 3, 4 };
    // A line whose check passes but whose number is 0 still costs its record.
    QTest::newRow("number 0") << replaceLine(sound, 3, checked("0\tzero")) << QList<qint64> { 2, 3, 4 };
    QTest::newRow("number below 0") << replaceLine(sound, 3, checked("-1\tbelow"))
                                    << QList<qint64> { 2, 3, 4 };
    QTest::newRow("number beyond 64 bits")
        << replaceLine(sound, 4, checked("9223372036854775808\tover")) << QList<qint64> { 1, 3, 4 };
    // The largest qint64 on record 4's line: the row still expects that record left out.
    QTest::newRow("largest number") << replaceLine(sound, 6, checked("9223372036854775807\tlargest"))
                                    << QList<qint64> { 1, 2, 3 };
    // A repeated number 1 on record 2's line is out of order and costs record 2 only.
    QTest::newRow("number out of order")
        << replaceLine(sound, 4, checked("1\tagain")) << QList<qint64> { 1, 3, 4 };
    // A checked line after the end: all four records are read, but the extra line still counts as
    // skipped.
    QTest::newRow("something after the end") << sound + checked("5\tmore") << QList<qint64> { 1, 2, 3, 4 };
}

void TstSpoolFile::damagedLineCostsThatLineOnly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<qint64>, read);
    QVERIFY(writeBytes(spool(), bytes));
    // Started before the read, so messages from the read are captured.
    StderrCapture err;
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    const QStringList said = err.lines();
    QList<qint64> seqs;
    for (const SpoolFile::Record &r : in.records()) {
        seqs << r.seq;
        // Each record must match the sample of its own number, so a record read under another
        // number fails here.
        QCOMPARE(r.fields, sampleRecords().at(r.seq - 1));
    }
    QCOMPARE(seqs, read);
    QVERIFY(in.skipped() > 0);
    QVERIFY(!in.id().isEmpty());
    // Kept aside as it was, owner-only, and said once.
    const QStringList kept = keptAside(spool());
    // Exactly one copy per damaged read.
    QCOMPARE(kept.size(), 1);
    const QString keptFile = m_dir->filePath(kept.first());
    QCOMPARE(bytesOf(keptFile), bytes);
    QCOMPARE(modeOf(keptFile), 0600);
    // The copy's path appears on stderr exactly once.
    QCOMPARE(said.filter(keptFile).size(), 1);
    QVERIFY2(said.filter(spool()).first().contains(QStringLiteral("every other line was read")),
             qPrintable(said.join(QLatin1Char('\n'))));
    // The skip note is looked up by file name; it holds the same count and names the copy.
    const SpoolFile::Skipped noted = SpoolFile::skippedAtRead({ spool() });
    QCOMPARE(noted.lines, in.skipped());
    QVERIFY(noted.text.contains(keptFile));

    // A sound spool written over it is read whole; the note goes.
    SpoolFile out(spool(), kKind);
    QVERIFY(out.write(sampleRecords()));
    // The same object reads the new file again, and its skip count starts over.
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    QCOMPARE(in.records().size(), sampleRecords().size());
    QCOMPARE(in.skipped(), 0);
    QCOMPARE(SpoolFile::skippedAtRead({ spool() }).lines, 0);
    // The kept copy is not removed by the sound write.
    QCOMPARE(keptAside(spool()).size(), 1);
}

// A spool the build before wrote (no check per line, one digest of the
// whole) is read whole, with its marks.
void TstSpoolFile::spoolOfTheBuildBeforeRead()
{
    const QByteArray id = "00112233445566778899aabbccddeeff";
    // Header as that build wrote it: the kind line, then "id <id>", neither with a check.
    QByteArray text = kKind + "\nid " + id + '\n';
    // Held here: a range-for over a part of a temporary would read freed memory.
    const QList<QList<QByteArray>> records = sampleRecords();
    for (int k = 0; k < records.size(); ++k) {
        text += QByteArray::number(k + 1);
        for (const QByteArray &f : records.at(k))
            text += '\t' + SpoolFile::escapedField(f);
        text += '\n';
    }
    text += "end " + QByteArray::number(sampleRecords().size()) + ' '
        + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex() + '\n';
    QVERIFY(writeBytes(spool(), text));
    // A marks file of "<id> <number>" lines marks record 2 as handed on.
    QVERIFY(writeBytes(spool() + QStringLiteral(".taken"), id + " 2\n"));
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    QCOMPARE(in.id(), id);
    QCOMPARE(in.takenCount(), 1);
    // Record 2 is taken, so three of the four are read.
    QCOMPARE(in.records().size(), sampleRecords().size() - 1);
    QCOMPARE(in.records().first().fields, sampleRecords().first());
    QCOMPARE(in.skipped(), 0);
    // Nothing was skipped, so no copy is kept aside.
    QVERIFY(keptAside(spool()).isEmpty());
    // Damaged, it cannot be told which line is: not read at all.
    QVERIFY(writeBytes(spool(), damageLine(text, 4)));
    // The same object, now reading a damaged whole-file digest, gets Damaged.
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Damaged);
}

// A damaged mark marks nothing: the record goes again rather than never.
void TstSpoolFile::damagedMarkMarksNothing()
{
    SpoolFile out(spool(), kKind);
    QVERIFY(out.write(sampleRecords()));
    QVERIFY(out.markTaken({ 1, 2, 3 }));
    QVERIFY(writeBytes(out.takenFileName(), damageLine(bytesOf(out.takenFileName()), 2)));
    StderrCapture err;
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    // Records 1 and 3 stay taken; record 2's mark is lost, so records 2 and 4 are read.
    QCOMPARE(in.takenCount(), 2);
    QCOMPARE(in.records().size(), 2);
    QCOMPARE(in.records().first().seq, qint64(2));
    // The singular wording is checked, for exactly one line.
    QCOMPARE(err.lines().filter(QStringLiteral("1 damaged line skipped;")).size(), 1);
}

// Lines 1 kind, 2-7 six messages of a notifier's queue: a damaged line or
// a number out of range costs that message only, every later one is read,
// and the file as it was is kept aside before it is written anew.
void TstSpoolFile::damagedQueueLineCostsThatLineOnly_data()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("sound.queue"));
    {
        // The scope closes the journal before its bytes are read.
        NotifyJournal journal(file, "test queue 1");
        QVERIFY(journal.open());
        for (int k = 1; k <= 6; ++k)
            QVERIFY(journal.append({ "message " + QByteArray::number(k), "to " + QByteArray::number(k) })
                    > 0);
        QVERIFY(journal.flush());
    }
    const QByteArray sound = bytesOf(file);
    // The kind line plus one "a" line for each of the six messages.
    QCOMPARE(sound.count('\n'), 7);

    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("read");
    QTest::addColumn<int>("skipped");
    QTest::newRow("first damaged") << damageLine(sound, 2) << QList<int> { 2, 3, 4, 5, 6 } << 1;
    QTest::newRow("middle damaged") << damageLine(sound, 4) << QList<int> { 1, 2, 4, 5, 6 } << 1;
    QTest::newRow("last damaged") << damageLine(sound, 7) << QList<int> { 1, 2, 3, 4, 5 } << 1;
    // Removes the newline and two check digits, so message 6 is cut short.
    QTest::newRow("last cut") << sound.chopped(3) << QList<int> { 1, 2, 3, 4, 5 } << 1;
    // Forged queue lines take the form "a <number>", then tab-separated fields, then the check.
    QTest::newRow("number 0") << replaceLine(sound, 3, checked("a 0\tmessage 0\tto 0"))
                              << QList<int> { 1, 3, 4, 5, 6 } << 1;
    QTest::newRow("number below 0") << replaceLine(sound, 3, checked("a -2\tmessage\tto"))
                                    << QList<int> { 1, 3, 4, 5, 6 } << 1;
    QTest::newRow("number beyond 64 bits")
        << replaceLine(sound, 5, checked("a 9223372036854775808\tm\tt")) << QList<int> { 1, 2, 3, 5, 6 } << 1;
    QTest::newRow("largest number") << replaceLine(sound, 7, checked("a 9223372036854775807\tm\tt"))
                                    << QList<int> { 1, 2, 3, 4, 5 } << 1;
    // A checked "d 0" in place of message 6: message 6 is lost, and the done line itself is
    // skipped.
    QTest::newRow("done of number 0")
        << replaceLine(sound, 7, checked("d 0")) << QList<int> { 1, 2, 3, 4, 5 } << 1;
    QTest::newRow("added line damaged, its change read")
        << damageLine(sound + checked("u 3\tmessage 3\tto 3 again"), 4) << QList<int> { 1, 2, 3, 4, 5, 6 }
        << 1;
    // An unknown tag costs that line: message 1 is lost.
    QTest::newRow("unknown tag") << replaceLine(sound, 2, checked("z 1\tm\tt"))
                                 << QList<int> { 2, 3, 4, 5, 6 } << 1;
    // The first line names the kind and has no check: whatever it holds,
    // the messages after it are read.
    QTest::newRow("kind damaged") << damageLine(sound, 1) << QList<int> { 1, 2, 3, 4, 5, 6 } << 1;
    QTest::newRow("kind of another queue")
        << replaceLine(sound, 1, "other queue 1\n") << QList<int> { 1, 2, 3, 4, 5, 6 } << 1;
    QTest::newRow("kind empty") << replaceLine(sound, 1, "\n") << QList<int> { 1, 2, 3, 4, 5, 6 } << 1;
    // Two skipped: the kind line and message 3.
    QTest::newRow("kind and a middle line damaged")
        << damageLine(damageLine(sound, 1), 4) << QList<int> { 1, 2, 4, 5, 6 } << 2;
    QTest::newRow("kind and the first message damaged")
        << damageLine(damageLine(sound, 1), 2) << QList<int> { 2, 3, 4, 5, 6 } << 2;
}

void TstSpoolFile::damagedQueueLineCostsThatLineOnly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, read);
    QFETCH(int, skipped);
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    QVERIFY(writeBytes(queue, bytes));
    StderrCapture err;
    NotifyJournal journal(queue, "test queue 1");
    QVERIFY(journal.open());
    QList<int> messages;
    for (const NotifyJournal::Record &r : journal.pending())
        messages << r.fields.value(0).mid(8).toInt();
    QCOMPARE(messages, read);
    QCOMPARE(journal.skipped(), skipped);
    // New messages take numbers of their own.
    const qint64 next = journal.append({ "message 7", "to 7" });
    // Numbers must stay above 0 and below kMaxSeq.
    QVERIFY(next > 0 && next < NotifyJournal::kMaxSeq);
    QVERIFY(journal.flush());
    journal.close();
    const QStringList said = err.lines();

    const QStringList kept = keptAside(queue);
    QCOMPARE(kept.size(), 1);
    const QString keptFile = m_dir->filePath(kept.first());
    QCOMPARE(bytesOf(keptFile), bytes);
    QCOMPARE(modeOf(keptFile), 0600);
    // The singular and plural wordings are told apart by the skipped count.
    QCOMPARE(said.filter(skipped == 1 ? QStringLiteral("1 damaged line skipped")
                                      : QStringLiteral("%1 damaged lines skipped").arg(skipped))
                 .size(),
             1);
    QCOMPARE(said.filter(keptFile).size(), 1);
    // The skip note is kept for queues as well as spools.
    QCOMPARE(SpoolFile::skippedAtRead({ queue }).lines, skipped);
    // Written anew: nothing damaged is left in it, and nothing is lost.
    bool ok = false;
    const QList<NotifyJournal::Record> now = NotifyJournal::peek(queue, "test queue 1", &ok);
    QVERIFY(ok);
    // What was read plus message 7.
    QCOMPARE(now.size(), read.size() + 1);
    NotifyJournal again(queue, "test queue 1");
    QVERIFY(again.open());
    // The file written anew holds no damaged line.
    QCOMPARE(again.skipped(), 0);
    QCOMPARE(again.pending().size(), read.size() + 1);
    // Reopening does not add a second copy.
    QCOMPARE(keptAside(queue).size(), 1);
    QCOMPARE(SpoolFile::skippedAtRead({ queue }).lines, 0);
}

void TstSpoolFile::damagedSpoolRefused()
{
    // Each row must be refused whole: Damaged, no records, and an error text.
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
    // Each branch puts a node that is not a regular file at the spool path.
    if (what == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (what == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(spool()));
    } else if (what == QLatin1String("device")) {
        // A link, so the check must not follow it to the device.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), spool()));
    } else {
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        // sun_path must hold the path plus a terminating zero. addr was zero-filled, so the memcpy
        // leaves the terminator in place.
        QVERIFY(size_t(native.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
        // bind creates the socket file at the spool path.
        QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    }
    // Closes the socket however the test leaves, failed checks included.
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
    // exists() follows links, so the second check catches a link left behind.
    QVERIFY(!QFileInfo::exists(spool()) && !QFileInfo(spool()).isSymLink());
    QVERIFY(err.lines().filter(QStringLiteral("not a regular file")).size() == 1);
    SpoolFile out(spool(), kKind);
    QVERIFY(out.write(sampleRecords()));
    // The same object then reads the sound spool written in the node's place.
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
        // The directory is narrowed to owner read and execute while readOnlyDir is in scope.
        RestrictedFile readOnlyDir(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QVERIFY(readOnlyDir.ok());
        SpoolFile second(spool(), kKind);
        QVERIFY(!second.write({ { "other" } }));
        QVERIFY(!second.errorString().isEmpty());
    }
    // Write permission is put back explicitly before the checks and before the temporary directory
    // is removed.
    QVERIFY(QFile::setPermissions(m_dir->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(bytesOf(spool()), before);
    // The failed write leaves no temporary file behind.
    QVERIFY(leftovers(m_dir->path()).isEmpty());
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    // The id shows the spool read is still the first one.
    QCOMPARE(in.id(), first.id());
}

void TstSpoolFile::fullDiskKeepsOldSpool()
{
    const SmallDiskChild child
        = runOnSmallDisk(m_dir->filePath(QStringLiteral("disk")), 64, QStringLiteral("--full-disk-child"));
    // Skipped, not failed, where no such file system can be mounted; child.said tells why.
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
    // The old spool must read back with all four records.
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
    // Numbers given in any order within a call.
    QVERIFY(out.markTaken({ 3, 2 }));
    {
        QFile marks(out.takenFileName());
        QVERIFY(marks.open(QIODevice::Append));
        marks.write(out.id() + " 4"); // no line end: cut by a crash
    }
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    // Three complete marks; the line cut short by a crash counts for nothing, so record 4 is still
    // read.
    QCOMPARE(in.takenCount(), 3);
    QCOMPARE(in.records().size(), 1);
    QCOMPARE(in.records().first().seq, qint64(4));
    QCOMPARE(in.records().first().fields, sampleRecords().at(3));

    // remove() deletes both the spool and its marks file.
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
    // The first spool's marks, which carry its id.
    const QByteArray oldMarks = bytesOf(first.takenFileName());
    SpoolFile second(spool(), kKind);
    QVERIFY(second.write(sampleRecords()));
    // A new write leaves no marks file.
    QVERIFY(!QFileInfo::exists(second.takenFileName()));
    // Old marks put back as if they could not be removed.
    QVERIFY(writeBytes(second.takenFileName(), oldMarks));
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    // Their id is not the new spool's, so nothing is taken.
    QCOMPARE(in.takenCount(), 0);
    QCOMPARE(fieldsOf(in.records()), sampleRecords());
}

void TstSpoolFile::keptAsideIsTold()
{
    QVERIFY(writeBytes(spool(), "not a spool\n"));
    // Any marks file next to the spool goes with it when it is kept aside.
    QVERIFY(writeBytes(spool() + QStringLiteral(".taken"), "x 1\n"));
    // Found readable by all: what is kept aside is the owner's only.
    QVERIFY(::chmod(QFile::encodeName(spool()).constData(), 0644) == 0);
    QVERIFY(::chmod(QFile::encodeName(spool() + QStringLiteral(".taken")).constData(), 0644) == 0);
    SpoolFile in(spool(), kKind);
    // The spool is Damaged, so keepAside() is the next step a caller takes.
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Damaged);
    StderrCapture err;
    const QString kept = in.keepAside(in.errorString());
    // The copy keeps the spool's name, followed by a dot part and ".broken".
    QVERIFY(kept.startsWith(spool() + QLatin1Char('.')) && kept.endsWith(QLatin1String(".broken")));
    QCOMPARE(bytesOf(kept), QByteArray("not a spool\n"));
    QVERIFY(!QFileInfo::exists(spool()));
    QCOMPARE(modeOf(kept), 0600);
    // The marks file is moved alongside as the copy's name plus ".taken", and it too is made
    // owner-only.
    QCOMPARE(modeOf(kept + QStringLiteral(".taken")), 0600);
    QCOMPARE(err.lines().filter(QStringLiteral("kept aside as")).size(), 1);
    const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
    // One notice, naming the spool and its copy.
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
    // The target lives outside the test directory, so only a followed link could reach it.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    // The target is a sound spool of this kind: only a followed link reads it.
    if (!dangling)
        QVERIFY(SpoolFile(target, kKind).write(sampleRecords()));
    // Empty when dangling, since bytesOf gives an empty array for a missing file.
    const QByteArray before = bytesOf(target);

    SpoolFile out(spool(), kKind);
    if (marks) {
        QVERIFY(out.write(sampleRecords()));
        // The link takes the place of the marks file, after the spool was written.
        QVERIFY(QFile::link(target, out.takenFileName()));
        // Marking through the link fails, and the error names the link.
        QVERIFY(!out.markTaken({ 1, 2 }));
        QVERIFY2(out.errorString().contains(QStringLiteral("symbolic link")), qPrintable(out.errorString()));
        SpoolFile in(spool(), kKind);
        // A link as the marks file also makes a read of the spool NotRegular.
        QCOMPARE(in.read(), SpoolFile::ReadStatus::NotRegular);
    } else {
        QVERIFY(QFile::link(target, spool()));
        QCOMPARE(out.read(), SpoolFile::ReadStatus::NotRegular);
        QVERIFY(out.records().isEmpty());
        StderrCapture err;
        const QString kept = out.keepAside(out.errorString());
        QVERIFY(!kept.isEmpty());
        // The copy is the link itself, moved aside and not followed.
        QVERIFY(QFileInfo(kept).isSymLink());
    }
    // A dangling link's target is never created.
    QCOMPARE(QFileInfo::exists(target), !dangling);
    // The target's bytes stay as they were.
    QCOMPARE(bytesOf(target), before);
}

// A spool of another user is not read.
void TstSpoolFile::fileOfAnotherUserRefused()
{
    // chown to another user needs root, so other runs skip.
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    SpoolFile out(spool(), kKind);
    QVERIFY(out.write(sampleRecords()));
    // The spool is handed to another user and group.
    QVERIFY(::chown(QFile::encodeName(spool()).constData(), 65534, 65534) == 0);
    SpoolFile in(spool(), kKind);
    // Refused as NotRegular, with the error naming another user.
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
        // A real journal with one message, "elsewhere", as the link's target.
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
        // The target's message is not read through the link.
        QVERIFY(journal.pending().isEmpty());
        QVERIFY(journal.append({ "here" }) > 0);
        QVERIFY(journal.flush());
    }
    // The link is replaced by a regular file.
    QVERIFY(!QFileInfo(queue).isSymLink());
    // One record: "here".
    QCOMPARE(NotifyJournal::peek(queue, kind).size(), 1);
    QCOMPARE(QFileInfo::exists(target), !dangling);
    QCOMPARE(bytesOf(target), before);
    // The link's move aside is said once.
    QCOMPARE(err.lines().filter(QStringLiteral("kept aside as")).size(), 1);
}

// In a directory the station may not write, no copy can be kept aside:
// the queue is then appended to as it is, nothing of it dropped, until a
// start can keep the copy.
void TstSpoolFile::damagedQueueKeptWholeWithoutACopy()
{
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    const QByteArray kind = "test queue 1";
    {
        NotifyJournal journal(queue, kind);
        QVERIFY(journal.open());
        for (int k = 1; k <= 6; ++k)
            journal.append({ "message " + QByteArray::number(k) });
        QVERIFY(journal.flush());
    }
    const QByteArray damaged = damageLine(bytesOf(queue), 3).chopped(2);
    QVERIFY(writeBytes(queue, damaged));
    StderrCapture err;
    {
        RestrictedFile readOnlyDir(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QVERIFY(readOnlyDir.ok());
        NotifyJournal journal(queue, kind);
        QVERIFY(journal.open());
        // Four of the six messages are read even though no copy can be kept.
        QCOMPARE(journal.pending().size(), 4);
        QCOMPARE(journal.skipped(), 2);
        QVERIFY(journal.append({ "message 7" }) > 0);
        QVERIFY(journal.flush());
        journal.close();
    }
    // Write permission is restored so the copy can be kept at the next open.
    QVERIFY(QFile::setPermissions(m_dir->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The failure to keep a copy is said once.
    QVERIFY(err.lines().filter(QStringLiteral("could not be kept aside")).size() == 1);
    QVERIFY(keptAside(queue).isEmpty());
    // Nothing dropped; the cut line ended before the new one.
    const QByteArray now = bytesOf(queue);
    // The damaged bytes stay as they were; a newline was written before message 7, so the cut line
    // ends first.
    QVERIFY(now.startsWith(damaged + '\n'));
    NotifyJournal again(queue, kind);
    QVERIFY(again.open());
    // Four old messages plus message 7.
    QCOMPARE(again.pending().size(), 5);
    QCOMPARE(again.pending().last().fields, QList<QByteArray> { "message 7" });
    QCOMPARE(keptAside(queue).size(), 1);
    // The copy holds the file as it stood before this open rewrote it.
    QCOMPARE(bytesOf(m_dir->filePath(keptAside(queue).first())), now);
}

// Messages numbered up to the bound of what is read back: every one is read,
// the station's own later ones get numbers it reads back too, across
// restarts, in order.
void TstSpoolFile::queueNumbersStayBelowTheBound_data()
{
    // The kind line, including its newline, has no check.
    const QByteArray kind = "test queue 1\n";
    const QByteArray bound = QByteArray::number(NotifyJournal::kMaxSeq);
    const QByteArray below = QByteArray::number(NotifyJournal::kMaxSeq - 1);
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("read");
    QTest::addColumn<int>("skipped");
    // A number equal to kMaxSeq is still read.
    QTest::newRow("added at the bound") << kind + checked("a 1\tm1") + checked("a " + bound + "\tm2")
                                        << QList<QByteArray> { "m1", "m2" } << 0;
    QTest::newRow("one below the bound")
        << kind + checked("a " + below + "\tm1") + checked("a " + bound + "\tm2")
        << QList<QByteArray> { "m1", "m2" } << 0;
    // An update for a number never added still yields the message.
    QTest::newRow("changed at the bound") << kind + checked("a 1\tm1") + checked("u " + bound + "\tm2")
                                          << QList<QByteArray> { "m1", "m2" } << 0;
    // The done line at the bound removes m2.
    QTest::newRow("done at the bound")
        << kind + checked("a 1\tm1") + checked("a " + bound + "\tm2") + checked("d " + bound)
        << QList<QByteArray> { "m1" } << 0;
    // Appending the digit "1" to the bound makes a number ten times larger plus one, past it, so
    // that line is skipped.
    QTest::newRow("past the bound") << kind + checked("a 1\tm1") + checked("a " + bound + "1\tm2")
                                    << QList<QByteArray> { "m1" } << 1;
    // A damaged kind line counts as one skipped line, and the message at the bound is still read.
    QTest::newRow("at the bound, first line damaged")
        << "test queuX 1\n" + checked("a " + bound + "\tm1") << QList<QByteArray> { "m1" } << 1;
}

void TstSpoolFile::queueNumbersStayBelowTheBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, read);
    QFETCH(int, skipped);
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    const QByteArray kind = "test queue 1";
    QVERIFY(writeBytes(queue, bytes));
    StderrCapture err;
    QList<QByteArray> expected = read;
    // Three opens in a row, each adding two messages, so numbering is checked across restarts.
    for (int start = 0; start < 3; ++start) {
        NotifyJournal journal(queue, kind);
        QVERIFY(journal.open());
        // Only the first open sees damage; later opens read the file written anew.
        QCOMPARE(journal.skipped(), start == 0 ? skipped : 0);
        QList<QByteArray> got;
        for (const NotifyJournal::Record &r : journal.pending()) {
            got << r.fields.value(0);
            // Every number lies between 1 and the pending count, so even m2 at the bound comes
            // back with a small number.
            QVERIFY2(r.seq >= 1 && r.seq <= journal.pending().size(), qPrintable(QString::number(r.seq)));
        }
        QCOMPARE(got, expected);
        // The station's own, after what it read.
        for (int k = 0; k < 2; ++k) {
            const QByteArray made = "new " + QByteArray::number(start) + '.' + QByteArray::number(k);
            const qint64 seq = journal.append({ made });
            // New numbers are positive and never past the bound.
            QVERIFY(seq > 0 && seq <= NotifyJournal::kMaxSeq);
            expected << made;
        }
        QVERIFY(journal.flush());
        journal.close();
        bool ok = false;
        // peek sees every message so far: in "added at the bound", 4, then 6, then 8.
        QCOMPARE(NotifyJournal::peek(queue, kind, &ok).size(), expected.size());
        QVERIFY(ok);
    }
    // A copy is kept only in the rows with damage.
    QCOMPARE(keptAside(queue).size(), skipped > 0 ? 1 : 0);
}

// A damaged queue that cannot be kept aside is appended to as it is, its
// numbers kept: numbered too near the bound to go on from, it is not
// opened and left as it was, and said; once a copy can be kept, it is
// read and numbered anew.
void TstSpoolFile::keptWholeWithoutRoomLeftAsItIs()
{
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    const QByteArray kind = "test queue 1";
    // A good message, a raw line with no check, then a message five below the bound.
    const QByteArray bytes = kind + '\n' + checked("a 1\tm1") + "damaged\n"
        + checked("a " + QByteArray::number(NotifyJournal::kMaxSeq - 5) + "\tm2");
    QVERIFY(writeBytes(queue, bytes));
    StderrCapture err;
    {
        RestrictedFile readOnlyDir(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QVERIFY(readOnlyDir.ok());
        NotifyJournal journal(queue, kind);
        // With no copy possible and numbers too near the bound, open() fails and says why.
        QVERIFY(!journal.open());
        QVERIFY2(journal.errorString().contains(QStringLiteral("too near the bound")),
                 qPrintable(journal.errorString()));
        // append() gives 0 when the journal is not open.
        QCOMPARE(journal.append({ "m3" }), qint64(0));
    }
    QVERIFY(QFile::setPermissions(m_dir->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The file is left byte for byte as it was.
    QCOMPARE(bytesOf(queue), bytes);
    QCOMPARE(err.lines().filter(QStringLiteral("too near the bound")).size(), 1);
    NotifyJournal again(queue, kind);
    QVERIFY(again.open());
    QCOMPARE(again.pending().size(), 2);
    // Once a copy can be kept, the two messages are numbered anew as 1 and 2.
    QCOMPARE(again.pending().last().seq, qint64(2));
    // The next number follows on: 3.
    QCOMPARE(again.append({ "m3" }), qint64(3));
    QCOMPARE(keptAside(queue).size(), 1);
}

// The lines skipped are named as at most a few numbers or runs.
void TstSpoolFile::damagedLinesListedBriefly_data()
{
    QTest::addColumn<QList<qsizetype>>("lines");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << QList<qsizetype> { 4 } << "1 damaged line skipped (line 4)";
    QTest::newRow("two apart") << QList<qsizetype> { 2, 5 } << "2 damaged lines skipped (lines 2, 5)";
    QTest::newRow("a run") << QList<qsizetype> { 3, 4, 5 } << "3 damaged lines skipped (lines 3-5)";
    // Five runs are all listed.
    QTest::newRow("five runs") << QList<qsizetype> { 1, 3, 4, 6, 8, 10, 11 }
                               << "7 damaged lines skipped (lines 1, 3-4, 6, 8, 10-11)";
    QTest::newRow("six runs") << QList<qsizetype> { 1, 3, 4, 6, 8, 10, 11, 13, 15 }
                              << "9 damaged lines skipped (lines 1, 3-4, 6, 8, 10-11 and 2 more)";
    QList<qsizetype> run;
    QList<qsizetype> apart;
    for (qsizetype n = 2; n < 100002; ++n) {
        run << n;
        apart << 2 * n;
    }
    // One run of 100000 lines shrinks to a single range.
    QTest::newRow("a run of 100000") << run << "100000 damaged lines skipped (lines 2-100001)";
    QTest::newRow("100000 apart") << apart
                                  << "100000 damaged lines skipped (lines 4, 6, 8, 10, 12 and 99995 more)";
}

void TstSpoolFile::damagedLinesListedBriefly()
{
    QFETCH(QList<qsizetype>, lines);
    QFETCH(QString, text);
    // damagedLinesText is static, so no file is involved.
    QCOMPARE(SpoolFile::damagedLinesText(lines), text);
}

// 100,000 damaged lines in a queue and a spool: one short line on stderr
// and a short text for the field's tool tip; the sound lines read.
void TstSpoolFile::manyDamagedLinesSaidBriefly()
{
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    QByteArray bytes = "test queue 1\n" + checked("a 1\tfirst");
    for (int k = 0; k < 100000; ++k)
        bytes += "damaged " + QByteArray::number(k) + "\t0123456789abcdef\n";
    bytes += checked("a 2\tlast");
    QVERIFY(writeBytes(queue, bytes));
    QByteArray spoolBytes;
    {
        SpoolFile out(spool(), kKind);
        QVERIFY(out.write(sampleRecords()));
        spoolBytes = bytesOf(spool());
    }
    QList<QByteArray> lines = spoolBytes.split('\n');
    for (int k = 0; k < 100000; ++k)
        lines.insert(3, "damaged\t0123456789abcdef");
    QVERIFY(writeBytes(spool(), lines.join('\n')));

    StderrCapture err;
    NotifyJournal journal(queue, "test queue 1");
    QVERIFY(journal.open());
    QCOMPARE(journal.pending().size(), 2);
    QCOMPARE(journal.skipped(), 100000);
    journal.close();
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    QCOMPARE(in.records().size(), sampleRecords().size());
    const QStringList said = err.lines();
    for (const QString &file : { queue, spool() }) {
        // One line per file, starting with the file name and the count.
        const QStringList about = said.filter(file + QStringLiteral(": 100000 damaged lines skipped"));
        QCOMPARE(about.size(), 1);
        // Under 400 characters despite 100000 line numbers.
        QVERIFY2(about.first().size() < 400, qPrintable(about.first()));
        const SpoolFile::Skipped noted = SpoolFile::skippedAtRead({ file });
        QCOMPARE(noted.lines, 100000);
        QVERIFY2(noted.text.size() < 400, qPrintable(noted.text));
    }
}

// A station running in Chinese says what it skipped in Chinese, on stderr
// and in the field's tool tip.
void TstSpoolFile::skippedLinesSaidInChinese()
{
    QTranslator translator;
    // The test fails if the translation resource is missing.
    QVERIFY(translator.load(QStringLiteral(":/zh.qm")));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    QByteArray bytes = "test queue 1\n" + checked("a 1\tfirst") + "damaged\n" + checked("a 2\tlast");
    // Skipped are the raw line, a second raw line, and "cut" with no newline: 3 in all.
    QVERIFY(writeBytes(queue, bytes + "damaged\n" + "cut"));
    {
        SpoolFile out(spool(), kKind);
        QVERIFY(out.write(sampleRecords()));
    }
    QVERIFY(writeBytes(spool(), damageLine(bytesOf(spool()), 4)));
    StderrCapture err;
    {
        NotifyJournal journal(queue, "test queue 1");
        QVERIFY(journal.open());
        QCOMPARE(journal.skipped(), 3);
    }
    SpoolFile in(spool(), kKind);
    QCOMPARE(in.read(), SpoolFile::ReadStatus::Read);
    // Removed before any check can fail, so later tests run untranslated.
    QCoreApplication::removeTranslator(&translator);
    const QStringList said = err.lines();
    for (const QString &file : { queue, spool() }) {
        const QString noted = SpoolFile::skippedAtRead({ file }).text;
        // Only the text after the file name, up to the next slash, so the copy's path that follows
        // is left out.
        const QString told = noted.mid(file.size()).section(QLatin1Char('/'), 0, 0);
        for (const char *english : { "damaged", "line", "read", "kept", "cut" })
            QVERIFY2(!told.contains(QLatin1String(english)), qPrintable(noted));
        QVERIFY2(told.contains(QString::fromUtf8("\xe8\xb7\xb3\xe8\xbf\x87")), qPrintable(noted)); // skipped
        // The same text appears exactly once on stderr.
        QCOMPARE(said.filter(noted).size(), 1);
    }
}

void TstSpoolFile::queuedLinesSurviveAKill_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("killAfterMs");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::newRow("one message, kill 20 ms after") << QStringList { "am1" } << 20 << QByteArrayList { "m1" };
    QTest::newRow("two 10 ms apart, kill 20 ms after")
        << QStringList { "am1", "p10", "am2" } << 20 << QByteArrayList { "m1", "m2" };
    QTest::newRow("two 50 ms apart, kill 60 ms after")
        << QStringList { "am1", "p50", "am2" } << 60 << QByteArrayList { "m1", "m2" };
    QTest::newRow("three 100 ms apart, kill 20 ms after")
        << QStringList { "am1", "p100", "am2", "p100", "am3" } << 20 << QByteArrayList { "m1", "m2", "m3" };
    QTest::newRow("changed and done 10 ms after, kill 20 ms after")
        << QStringList { "am1", "am2", "am3", "p10", "u2", "d1" } << 20 << QByteArrayList { "changed", "m3" };
    QTest::newRow("written anew, two 10 ms apart, kill 20 ms after")
        << QStringList { "am1", "c", "am2", "p10", "am3" } << 20 << QByteArrayList { "m1", "m2", "m3" };
}

// A message queued a moment before the station is killed (between two
// syncs of its journal) is in the file after the kill.
void TstSpoolFile::queuedLinesSurviveAKill()
{
    QFETCH(QStringList, steps);
    QFETCH(int, killAfterMs);
    QFETCH(QByteArrayList, expected);
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    PeerProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR points the child's temporary files into the test directory.
    env.insert(QStringLiteral("TMPDIR"), m_dir->path());
    child.setEnvironment(env);
    QVERIFY(child.start(QCoreApplication::applicationFilePath(),
                        QStringList { QStringLiteral("--append-child"), queue } + steps));
    // Waits up to 60 s for the child to report its appends.
    const bool appended = child.waitForOutput("appended", 60000);
    if (appended) {
        // The delay is timed from "appended", so in some rows the kill falls inside a pause.
        QThread::msleep(killAfterMs);
        ::kill(static_cast<pid_t>(child.pid()), SIGKILL);
    }
    child.stop();
    // Checked after stop(), so a failed wait never leaves the child running.
    QVERIFY2(appended, child.output().constData());
    bool ok = false;
    QByteArrayList read;
    for (const NotifyJournal::Record &r : NotifyJournal::peek(queue, "test queue 1", &ok))
        read.append(r.fields.join(' '));
    // The file reads cleanly after the kill.
    QVERIFY(ok);
    QCOMPARE(read, expected);
    NotifyJournal again(queue, "test queue 1");
    QVERIFY(again.open());
    QCOMPARE(again.pending().size(), expected.size());
    // The kill left no cut or damaged line.
    QCOMPARE(again.skipped(), 0);
}

void TstSpoolFile::burstSyncedFourTimesASecond_data()
{
    QTest::addColumn<int>("pauseEvery");
    QTest::addColumn<bool>("doneToo");
    QTest::newRow("1000 at once") << 0 << false;
    // 100 pauses of 10 ms spread the burst over about a second.
    QTest::newRow("1000 over about a second") << 10 << false;
    // 2048-byte messages, mostly done, so that without rewriting the file would pass the 2 MiB
    // check below.
    QTest::newRow("1000 each done, written anew") << 0 << true;
}

// A burst of messages reaches the file as it comes, with at most
// kSyncsPerSecond syncs a second (and one for the flush).
void TstSpoolFile::burstSyncedFourTimesASecond()
{
    QFETCH(int, pauseEvery);
    QFETCH(bool, doneToo);
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    NotifyJournal journal(queue, "test queue 1");
    QVERIFY(journal.open());
    // Syncs counted from here, not from open().
    const qint64 syncsBefore = journal.syncs();
    QElapsedTimer clock;
    clock.start();
    QByteArrayList expected;
    for (int k = 0; k < 1000; ++k) {
        const QByteArray text = "m" + QByteArray::number(k) + ' ' + QByteArray(doneToo ? 2048 : 16, 'x');
        const qint64 seq = journal.append({ text });
        QVERIFY(seq > 0);
        // Keeps k = 99, 199 and so on, 10 messages; the other 990 are done at once.
        if (doneToo && k % 100 != 99)
            journal.done(seq);
        else
            expected.append(text);
        if (pauseEvery && k % pauseEvery == pauseEvery - 1)
            QThread::msleep(10);
    }
    // In the file without a flush.
    QDeadlineTimer limit(20000);
    QByteArrayList read;
    // peek() is polled up to 20 s, with no flush, until the file holds exactly the expected
    // messages.
    while (!limit.hasExpired()) {
        read.clear();
        for (const NotifyJournal::Record &r : NotifyJournal::peek(queue, "test queue 1"))
            read.append(r.fields.join(' '));
        if (read == expected)
            break;
        QThread::msleep(5);
    }
    QCOMPARE(read, expected);
    QVERIFY(journal.flush());
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 syncs = journal.syncs() - syncsBefore;
    // The limit is the elapsed seconds times kSyncsPerSecond, truncated, plus two.
    QVERIFY2(syncs <= qint64(seconds * NotifyJournal::kSyncsPerSecond) + 2,
             qPrintable(QStringLiteral("%1 syncs in %2 s").arg(syncs).arg(seconds)));
    if (doneToo)
        QVERIFY2(QFileInfo(queue).size() < 2 * 1024 * 1024,
                 qPrintable(QString::number(QFileInfo(queue).size())));
    journal.close();
    NotifyJournal again(queue, "test queue 1");
    QVERIFY(again.open());
    // A fresh open finds the same pending messages.
    QCOMPARE(again.pending().size(), expected.size());
}

void TstSpoolFile::flushRightAfterAppend_data()
{
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("twice");
    QTest::newRow("flush after one") << false << false;
    QTest::newRow("flush after two, second between syncs") << false << true;
    QTest::newRow("close after one") << true << false;
    QTest::newRow("close after two, second between syncs") << true << true;
}

// The stop's flush right after an append: the line is synced, every time.
void TstSpoolFile::flushRightAfterAppend()
{
    QFETCH(bool, close);
    QFETCH(bool, twice);
    const QString queue = m_dir->filePath(QStringLiteral("mail.queue"));
    NotifyJournal journal(queue, "test queue 1");
    QVERIFY(journal.open());
    QByteArrayList expected;
    for (int round = 0; round < 3; ++round) {
        // Syncs before this round, so the flush must add at least one.
        const qint64 syncs = journal.syncs();
        const QByteArray first = "first " + QByteArray::number(round);
        QVERIFY(journal.append({ first }) > 0);
        expected.append(first);
        if (twice) {
            // The 10 ms pause puts the second append between two syncs.
            QThread::msleep(10);
            const QByteArray second = "second " + QByteArray::number(round);
            QVERIFY(journal.append({ second }) > 0);
            expected.append(second);
        }
        if (close && round == 2) {
            // On the last round close() stands in for flush().
            journal.close();
        } else {
            QVERIFY(journal.flush());
            QVERIFY(journal.syncs() > syncs);
        }
        QByteArrayList read;
        for (const NotifyJournal::Record &r : NotifyJournal::peek(queue, "test queue 1"))
            read.append(r.fields.join(' '));
        // Every line, from every round, is in the file.
        QCOMPARE(read, expected);
    }
    if (close) {
        QVERIFY(!journal.isOpen());
        // After close() the journal is not open, and flush() gives false.
        QVERIFY(!journal.flush());
    }
}

// A full disk: the line that does not fit is cut off again and waits, the
// failure is said once, the flush says false; with room again every line
// is written, in order.
void TstSpoolFile::fullDiskKeepsQueuedLines()
{
    const SmallDiskChild child
        = runOnSmallDisk(m_dir->filePath(QStringLiteral("disk")), 64, QStringLiteral("--full-journal-child"));
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(child.said)));
    const QByteArray &out = child.out;
    QVERIFY2(child.finished && child.exitCode == 0, out + child.said);
    QVERIFY2(out.contains("child done"), out.constData());
    // The error text names the cause in parentheses.
    QVERIFY2(out.contains("error cannot be written now (No space left on device)"), out.constData());
    QVERIFY2(out.contains("flush while full 0\n"), out.constData());
    QVERIFY2(out.contains("file kept 1\n"), out.constData());
    QVERIFY2(out.contains("flush with room 1\n"), out.constData());
    QVERIFY2(out.contains("said full 1\n"), out.constData());
    QVERIFY2(out.contains("said again 1\n"), out.constData());
    // Every line in order: the first, the big one as changed, then the five written while full.
    QVERIFY2(
        out.contains(
            "read before|big changed|while full 0|while full 1|while full 2|while full 3|while full 4\n"),
        out.constData());
}

int main(int argc, char *argv[])
{
    // The application object comes first, so the child modes and the tests run under it.
    QCoreApplication app(argc, argv);
    // Child modes are chosen before QTest sees the arguments; the tests start this binary again
    // with these flags.
    if (argc == 3 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return fullDiskChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--full-journal-child") == 0)
        return fullJournalChild(QString::fromLocal8Bit(argv[2]));
    // The queue path, then any number of steps.
    if (argc >= 3 && qstrcmp(argv[1], "--append-child") == 0) {
        QStringList steps;
        for (int k = 3; k < argc; ++k)
            steps.append(QString::fromLocal8Bit(argv[k]));
        return appendChild(QString::fromLocal8Bit(argv[2]), steps);
    }
    TstSpoolFile tc;
    // The source path is set as QTEST_MAIN would set it, since main is written out here.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_spoolfile.moc"
