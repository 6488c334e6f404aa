/*
 * Judges station database files through SQLite and keeps damaged ones aside. check opens a file on
 * a fresh connection and runs quick_check, and checkWaiting repeats check while another program
 * holds the file; each SQLite error is reduced to one of the four verdicts. keepAside renames a
 * damaged file, and keepCopy snapshots a file before a destructive change. Three stores are shared
 * across threads, each under its own mutex: the notice queue that takeNotices drains, the list of
 * files held by another program, and the OwnWrite registry. A reader takes ownWriteMark before
 * reading and asks ownWriteSince afterwards whether a lock it met may have been the station's own.
 */
#include "brokenfile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>

#include "privatefile.h"
#include "sqlconnectionguard.h"

namespace {

// SQLite primary result codes.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADb = 26;

// One look at a held file waits this long for it: a moment, so that a
// look at start or from the window never holds them up.
constexpr int kCheckBusyMs = 100;

// Each of the three shared stores has its own mutex: noticeLock guards only notices, heldLock only
// held, and ownLock the four own-write variables below.
QMutex noticeLock;
QList<BrokenFile::Notice> notices;
QMutex heldLock;
QStringList held;
// Read and written without a lock; 0 means checkWaiting does not poll at all.
std::atomic<int> busyWait { 0 };

// Files the station's own writers hold, with the mark of the last write
// begun; writes ended lately, so that a reader can tell one that came and
// went while it read.
struct OwnFile
{
    // Number of OwnWrite objects alive for this file; the entry exists only while this is above 0.
    int writes = 0;
    // Mark of the latest OwnWrite begun on the file; when the last write ends, this mark is
    // recorded in ownEnds.
    quint64 begun = 0;
};
// Bounds ownEnds. When more marks than this have passed since a reader's mark, ended writes may
// have been dropped, and ownWriteSince then answers true to stay on the side of caution.
constexpr qsizetype kEndsKept = 4096;
QMutex ownLock;
QWaitCondition ownEnded;
QHash<QString, OwnFile> ownFiles;
QList<QPair<QString, quint64>> ownEnds; // file and mark of the write, oldest first
// Rises by one with each OwnWrite constructed, so a mark taken earlier is lower than that of every
// write begun after it.
quint64 ownMark = 0;

// One key per file however it is spelled: a relative path and a path with "dir/../" both become
// the same absolute, cleaned path. Symbolic links are not resolved.
QString ownKey(const QString &fileName)
{
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

// Base name is the file name, a dot and the local time to the second. When that name is taken,
// "-2", "-3" and so on go before the suffix. isSymLink catches a dangling link, for which exists()
// is false because it follows the link.
QString freeName(const QString &fileName, const QString &suffix)
{
    const QString base = fileName + QLatin1Char('.')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString name = base + suffix;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral("-%1").arg(n) + suffix;
    return name;
}

// ok tells an unreadable file apart from an empty one, since both give an empty array.
QByteArray bytesOf(const QString &fileName, bool *ok)
{
    QFile file(fileName);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// The newest "<file>.*.bak" beside the file, empty when there is none.
QString newestCopy(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QFileInfoList copies
        = info.dir().entryInfoList({ info.fileName() + QStringLiteral(".*.bak") },
                                   QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
    return copies.isEmpty() ? QString() : copies.first().filePath();
}

} // namespace

// The QSQLITE driver gives the extended result code as text; the low byte is the primary code, so
// 261 (busy recovery) gives 5. Text that is not a number gives -1, which verdictOf turns into
// Failed.
int BrokenFile::sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

BrokenFile::Verdict BrokenFile::verdictOf(const QSqlError &error)
{
    switch (sqliteCode(error)) {
    case kSqliteBusy:
    case kSqliteLocked:
        return Busy;
    case kSqliteCorrupt:
    case kSqliteNotADb:
        return Damaged;
    default:
        return Failed;
    }
}

// A missing or zero-byte file is Sound because SQLite starts a new database there. Anything that
// is not a regular file is Damaged without being opened. Each call gets its own connection name
// from serial, so checks on several threads never share a named connection. A negative busyMs uses
// kCheckBusyMs.
BrokenFile::Verdict BrokenFile::check(const QString &fileName, QString *detail, int busyMs)
{
    const QFileInfo info(fileName);
    if (!info.exists() || (info.isFile() && info.size() == 0))
        return Sound;
    if (!info.isFile()) {
        if (detail)
            *detail = QStringLiteral("not a regular file");
        return Damaged;
    }
    // SQLite opens the file and rolls back a journal left beside it before
    // anything of its content is judged.
    static std::atomic<int> serial { 0 };
    SqlConnectionGuard guard(QStringLiteral("broken_check_%1").arg(serial.fetch_add(1)), fileName);
    guard.database().setConnectOptions(
        QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyMs < 0 ? kCheckBusyMs : busyMs));
    if (!guard.open()) {
        if (detail)
            *detail = guard.database().lastError().text();
        // An open failure keeps the verdict of its error: Busy, Damaged, or Failed for anything
        // else.
        const Verdict v = verdictOf(guard.database().lastError());
        return v == Damaged ? Damaged : (v == Busy ? Busy : Failed);
    }
    QSqlQuery query(guard.database());
    // quick_check gives a single row "ok" for a sound file, and one row per problem otherwise.
    if (!query.exec(QStringLiteral("pragma quick_check"))) {
        if (detail)
            *detail = query.lastError().text();
        return verdictOf(query.lastError());
    }
    QStringList said;
    while (query.next())
        said << query.value(0).toString();
    // An error while stepping through the rows, such as a lock taken midway, is judged like an
    // exec failure.
    if (query.lastError().isValid()) {
        if (detail)
            *detail = query.lastError().text();
        return verdictOf(query.lastError());
    }
    // Only exactly one row reading "ok" counts as Sound; anything else is joined with "; " into
    // detail.
    if (said == QStringList { QStringLiteral("ok") })
        return Sound;
    if (detail)
        *detail = said.join(QLatin1String("; "));
    return Damaged;
}

// Only a first verdict of Busy leads to waiting: the file is checked again every 100 ms until
// busyWaitMs has passed. The wait is shown rounded up to whole seconds, so 1500 ms prints "2 s".
// Once the file stops being Busy, "free after" is printed, whatever verdict follows.
BrokenFile::Verdict BrokenFile::checkWaiting(const QString &fileName, QString *detail, bool retried)
{
    Verdict v = check(fileName, detail);
    if (v != Busy)
        return v;
    const int waitMs = busyWaitMs();
    QElapsedTimer waited;
    waited.start();
    if (waitMs > 0) {
        std::fprintf(stderr, "%s: held by another program; waiting up to %d s for it\n", qPrintable(fileName),
                     (waitMs + 999) / 1000);
        while (v == Busy && waited.elapsed() < waitMs) {
            QThread::msleep(100);
            v = check(fileName, detail);
        }
    }
    const QString held = waitMs > 0
        ? QStringLiteral("still held by another program after %1 s").arg((waitMs + 999) / 1000)
        : QStringLiteral("held by another program");
    // With retried, the file is marked held so that edits refuse it and a later load can try it
    // again; without retried, only a StillBusy notice remains.
    if (v == Busy && retried) {
        std::fprintf(stderr, "%s: %s; left untouched, loaded when it comes free\n", qPrintable(fileName),
                     qPrintable(held));
        markHeld(fileName);
        addNotice({ fileName, QString(), Kind::HeldRetried, QString() });
    } else if (v == Busy) {
        std::fprintf(stderr, "%s: %s; left untouched\n", qPrintable(fileName), qPrintable(held));
        addNotice({ fileName, QString(), Kind::StillBusy, QString() });
    } else {
        std::fprintf(stderr, "%s: free after %.1f s\n", qPrintable(fileName), waited.elapsed() / 1000.0);
    }
    return v;
}

bool BrokenFile::isBroken(const QString &fileName)
{
    return check(fileName) == Damaged;
}

int BrokenFile::busyWaitMs()
{
    return busyWait;
}

void BrokenFile::setBusyWaitMs(int ms)
{
    // A negative value is stored as 0, so no polling is done.
    busyWait = qMax(0, ms);
}

// A rename rather than a copy leaves the damaged bytes as they were and frees the name for a new
// database. On failure the file stays in place, a NotKeptAside notice is queued and the empty
// result tells the caller to load nothing.
QString BrokenFile::keepAside(const QString &fileName, Kind kind)
{
    const QString kept = freeName(fileName, QStringLiteral(".broken"));
    QFile file(fileName);
    if (!file.rename(kept)) {
        const QString why = file.errorString();
        std::fprintf(stderr,
                     "%s: not a readable database and could not be kept aside as %s (%s); left "
                     "untouched, nothing loaded from it\n",
                     qPrintable(fileName), qPrintable(kept), qPrintable(why));
        addNotice({ fileName, kept, Kind::NotKeptAside, why });
        return QString();
    }
    const bool secret = PrivateFile::holdsSecrets(fileName);
    if (secret)
        PrivateFile::restrict(kept);
    // A journal left beside it belongs to the old file, not to the new one.
    for (const QString &tail :
         { QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        // The journal files move with the file so that SQLite cannot apply them to the new
        // database under the old name. A failed journal rename is not reported.
        if (QFileInfo::exists(fileName + tail) && QFile::rename(fileName + tail, kept + tail) && secret)
            PrivateFile::restrict(kept + tail);
    }
    std::fprintf(stderr, "%s: not a readable database, kept aside as %s; a new one is started\n",
                 qPrintable(fileName), qPrintable(kept));
    addNotice({ fileName, kept, kind, QString() });
    return kept;
}

// Whole contents are compared byte for byte with the newest copy. QFile::copy does not overwrite,
// and freeName supplies an unused name.
QString BrokenFile::keepCopy(const QString &fileName, bool *reused)
{
    if (reused)
        *reused = false;
    const QString newest = newestCopy(fileName);
    if (!newest.isEmpty()) {
        bool fileRead = false;
        bool copyRead = false;
        const QByteArray now = bytesOf(fileName, &fileRead);
        // The && runs bytesOf before copyRead is tested. Both read flags are needed because two
        // unreadable files would both give equal empty arrays.
        if (fileRead && bytesOf(newest, &copyRead) == now && copyRead) {
            if (reused)
                *reused = true;
            return newest;
        }
    }
    const QString copy = freeName(fileName, QStringLiteral(".bak"));
    return QFile::copy(fileName, copy) ? copy : QString();
}

// Names are compared exactly as given, not by ownKey, so marking, clearing and asking must use the
// same spelling.
void BrokenFile::markHeld(const QString &fileName)
{
    QMutexLocker locker(&heldLock);
    if (!held.contains(fileName))
        held.append(fileName);
}

void BrokenFile::clearHeld(const QString &fileName)
{
    QMutexLocker locker(&heldLock);
    held.removeAll(fileName);
}

bool BrokenFile::isHeld(const QString &fileName)
{
    QMutexLocker locker(&heldLock);
    return held.contains(fileName);
}

QStringList BrokenFile::heldFiles()
{
    QMutexLocker locker(&heldLock);
    return held;
}

void BrokenFile::addNotice(const Notice &notice)
{
    QMutexLocker locker(&noticeLock);
    notices.append(notice);
}

// The swap under the lock hands over every queued notice at once; notices added afterwards go into
// the emptied list.
QList<BrokenFile::Notice> BrokenFile::takeNotices()
{
    QMutexLocker locker(&noticeLock);
    QList<Notice> out;
    out.swap(notices);
    return out;
}

// The object must live for the whole write: its construction registers the write and its
// destruction ends it.
BrokenFile::OwnWrite::OwnWrite(const QString &fileName)
    : m_key(ownKey(fileName))
{
    QMutexLocker locker(&ownLock);
    OwnFile &file = ownFiles[m_key];
    ++file.writes;
    file.begun = ++ownMark;
}

// Only the last of overlapping writes on a file ends the entry. It records the end with the latest
// begun mark, dropping the oldest end when 4096 are kept, and wakes every waiter.
BrokenFile::OwnWrite::~OwnWrite()
{
    QMutexLocker locker(&ownLock);
    const auto found = ownFiles.find(m_key);
    if (found == ownFiles.end())
        return;
    const quint64 begun = found->begun;
    if (--found->writes > 0)
        return;
    ownFiles.erase(found);
    if (ownEnds.size() >= kEndsKept)
        ownEnds.removeFirst();
    ownEnds.append({ m_key, begun });
    ownEnded.wakeAll();
}

quint64 BrokenFile::ownWriteMark()
{
    QMutexLocker locker(&ownLock);
    return ownMark;
}

// Example: a mark of 10 taken when ownMark reaches 4106 gives a difference of 4096, so the answer
// is true without searching. Otherwise only an end with a mark above 10 for this key counts.
bool BrokenFile::ownWriteSince(const QString &fileName, quint64 mark)
{
    const QString key = ownKey(fileName);
    QMutexLocker locker(&ownLock);
    if (ownFiles.contains(key))
        return true;
    // More writes than are kept came meanwhile: one of them may have been this file's.
    if (ownMark - mark >= quint64(kEndsKept))
        return true;
    return std::any_of(ownEnds.cbegin(), ownEnds.cend(), [&](const QPair<QString, quint64> &end) {
        return end.second > mark && end.first == key;
    });
}

// A negative ms gives a deadline that never expires. A wakeup for another file loops back to wait;
// on timeout, the answer is whether this file's write ended meanwhile.
bool BrokenFile::waitOwnWrite(const QString &fileName, int ms)
{
    const QString key = ownKey(fileName);
    QDeadlineTimer deadline(ms);
    QMutexLocker locker(&ownLock);
    while (ownFiles.contains(key)) {
        if (!ownEnded.wait(&ownLock, deadline))
            return !ownFiles.contains(key);
    }
    return true;
}
