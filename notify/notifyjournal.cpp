/*
 * Keeps queued messages in an append-only file: a header line holding the kind, then lines tagged
 * a (added), u (changed), d (done) or i (spool taken over), each ending in a check of its own
 * text. open() loads and parses the file, keeps a copy of a damaged file aside, and writes it anew
 * with messages renumbered (or appends to it as it is when no copy could be kept), then starts a
 * writer thread. append, update, done and noteImported only queue lines under m_lock and wake that
 * thread, which writes them at once, syncs at a bounded rate and compacts a file grown large.
 * flush() waits for the sync of all that was queued before it; close() ends the thread.
 */
#include "notifyjournal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "spoolfile.h"
#include "stationleftovers.h"

namespace {

// Compaction also needs the file to be more than four times the size the live messages would take
// as a-lines.
constexpr qint64 kCompactBytes = 1024 * 1024;
// After a failed write the writer pauses this long; lines queued meanwhile wait and go out with
// the next try.
constexpr int kRetryMs = 1000;

QByteArray checkOf(const QByteArray &text)
{
    // The first 16 hex digits of the SHA-256 of the line's text before its last tab; parseLine
    // recomputes it, so a damaged or half-written line fails.
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16);
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

NotifyJournal::NotifyJournal(const QString &fileName, const QByteArray &kind)
    : m_file(fileName)
    , m_kind(kind)
{
}

NotifyJournal::~NotifyJournal()
{
    close();
}

// Builds "tag seq", then each escaped field after a tab, then a tab, the check and LF; line('d',
// 7, {}) gives "d 7", a tab, the check and LF.
QByteArray NotifyJournal::line(char tag, qint64 seq, const QList<QByteArray> &fields) const
{
    QByteArray text;
    text += tag;
    text += ' ';
    text += QByteArray::number(seq);
    for (const QByteArray &f : fields)
        text += '\t' + SpoolFile::escapedField(f);
    return text + '\t' + checkOf(text) + '\n';
}

// Kept under the lock for errorString(), and printed at once on stderr.
void NotifyJournal::setError(const QString &text)
{
    {
        QMutexLocker locker(&m_lock);
        m_error = text;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(m_file), qPrintable(text));
    std::fflush(stderr);
}

QString NotifyJournal::errorString() const
{
    QMutexLocker locker(&m_lock);
    return m_error;
}

// Delegates to a SpoolFile made on the same file and kind.
void NotifyJournal::keepAside(const QString &why)
{
    SpoolFile(m_file, m_kind).keepAside(why);
}

bool NotifyJournal::parse(const QByteArray &bytes)
{
    // A file that ends in LF gives an empty last piece after the split.
    const QList<QByteArray> lines = bytes.split('\n');
    // A first line that differs is damaged when sound lines follow it;
    // with none, the file is not a queue of this kind.
    const bool kindDamaged = lines.first() != m_kind;
    // The header's own line number 1 goes into the damaged list.
    if (kindDamaged)
        m_damagedLines.append(1);
    // Each line stands on its own: a damaged one is left out, the rest read.
    // The last piece follows the last LF: empty, or a line a crash cut.
    bool anySound = false;
    // Starts after the header; piece k is line k + 1 of the file.
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const QByteArray &l = lines.at(k);
        // The empty piece after a final LF is not a line.
        if (k + 1 == lines.size() && l.isEmpty())
            break;
        // Only the last piece has no LF after it, so a non-empty last piece is read as cut and
        // counted damaged.
        if (parseLine(l, k + 1 < lines.size()))
            anySound = true;
        else
            m_damagedLines.append(k + 1);
    }
    m_endsCut = !lines.last().isEmpty();
    // False only when the header differs and no line is sound; load() then treats the file as not
    // ours.
    return !kindDamaged || anySound;
}

// One line: false when its check fails or what it says cannot be (a number
// out of range, an unknown tag, a cut line).
bool NotifyJournal::parseLine(const QByteArray &l, bool whole)
{
    // The check is the field after the last tab.
    const qsizetype tab = l.lastIndexOf('\t');
    if (!whole || tab < 0 || checkOf(l.left(tab)) != l.mid(tab + 1))
        return false;
    QList<QByteArray> parts = l.left(tab).split('\t');
    const QList<QByteArray> head = parts.takeFirst().split(' ');
    bool ok = false;
    // The head must be exactly a one-character tag and a number.
    const qint64 seq = head.size() == 2 ? head.at(1).toLongLong(&ok) : 0;
    if (!ok || head.at(0).size() != 1)
        return false;
    // An i-line must carry 0 and any other tag 1 to kMaxSeq, so "a 0" and "i 5" are both rejected.
    const char tag = head.at(0).at(0);
    // Messages are numbered from 1; the spools taken over carry 0.
    if (tag == 'i' ? seq != 0 : seq < 1 || seq > kMaxSeq)
        return false;
    QList<QByteArray> fields;
    for (const QByteArray &p : std::as_const(parts))
        fields.append(QByteArray::fromPercentEncoding(p));
    switch (tag) {
    case 'a':
    case 'u':
        // A change carries every field: it stands for its message also when
        // the line that added it was damaged.
        m_live.insert(seq, fields);
        // Raised past every number seen, done ones included, so a number is not handed out again
        // until renumber().
        m_nextSeq = std::max(m_nextSeq, seq + 1);
        return true;
    case 'd':
        // A d-line for a number not held removes nothing and still counts as sound.
        m_live.remove(seq);
        m_nextSeq = std::max(m_nextSeq, seq + 1);
        return true;
    case 'i':
        if (fields.isEmpty())
            return false;
        // A set, so an id read twice is held once.
        m_importedIds.insert(fields.first());
        return true;
    default:
        return false;
    }
}

QString NotifyJournal::skippedText(const QString &keptAs) const
{
    QString text = SpoolFile::damagedLinesText(m_damagedLines);
    if (m_endsCut)
        text += tr(", the last one cut short");
    text += tr("; every other line was read");
    if (!keptAs.isEmpty())
        text += tr("; the file as it was is kept as %1").arg(keptAs);
    else
        text += tr("; the file could not be kept aside and is kept as it is");
    return text;
}

// Numbers the live messages 1 to n in the order of their old numbers: old numbers 4, 9, 12 become
// 1, 2, 3 and the next is 4. m_loaded is rebuilt so callers see the new numbers.
void NotifyJournal::renumber()
{
    QMap<qint64, QList<QByteArray>> numbered;
    qint64 seq = 0;
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        numbered.insert(++seq, it.value());
    m_live.swap(numbered);
    m_nextSeq = seq + 1;
    m_loaded.clear();
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        m_loaded.append({ it.key(), it.value() });
}

// Resets every piece of parse state first, so each load starts clean. NotOurs covers files
// SpoolFile::isNotPlain rejects, files over kMaxBytes and files of another kind; Failed covers any
// other open or read error; a missing file reads as empty.
NotifyJournal::Load NotifyJournal::load()
{
    m_loaded.clear();
    m_live.clear();
    m_importedIds.clear();
    m_damagedLines.clear();
    m_endsCut = false;
    m_read.clear();
    m_nextSeq = 1;
    const int fd = SpoolFile::openPlain(m_file, O_RDONLY);
    if (fd < 0) {
        const int code = errno;
        if (SpoolFile::isNotPlain(code)) {
            m_loadError = SpoolFile::openError(code);
            return Load::NotOurs;
        }
        if (code == ENOENT)
            return Load::Read;
        m_loadError = systemError(code);
        return Load::Failed;
    }
    QByteArray bytes;
    const bool read = SpoolFile::readAll(fd, kMaxBytes, &bytes);
    // errno is taken before close(), which could change it.
    const int code = errno;
    ::close(fd);
    if (!read && code == E2BIG) {
        m_loadError = QStringLiteral("larger than %1 bytes").arg(kMaxBytes);
        return Load::NotOurs;
    }
    if (!read) {
        m_loadError = systemError(code);
        return Load::Failed;
    }
    // An empty file reads as an empty journal, with no header check.
    if (!bytes.isEmpty() && !parse(bytes)) {
        // Nothing of a file of another kind is taken.
        m_live.clear();
        m_importedIds.clear();
        m_damagedLines.clear();
        m_endsCut = false;
        m_nextSeq = 1;
        m_loadError = QStringLiteral("not a queue of this kind");
        return Load::NotOurs;
    }
    // The raw bytes are held only when lines were skipped, so that open() can keep a copy aside.
    if (!m_damagedLines.isEmpty())
        m_read = bytes;
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        m_loaded.append({ it.key(), it.value() });
    return Load::Read;
}

// Reads a journal without opening it for writes or starting a thread; the records keep the file's
// own numbers, and ok says whether load() gave Read.
QList<NotifyJournal::Record> NotifyJournal::peek(const QString &fileName, const QByteArray &kind, bool *ok)
{
    NotifyJournal journal(fileName, kind);
    const bool read = journal.load() == Load::Read;
    if (ok)
        *ok = read;
    return journal.m_loaded;
}

// A second call while open does nothing.
bool NotifyJournal::open()
{
    if (m_open)
        return true;
    m_error.clear();
    bool rewriteNow = true;
    switch (load()) {
    case Load::Read:
        if (!m_damagedLines.isEmpty()) {
            // What was skipped stays in the copy kept aside before the file is written anew.
            const QString kept = SpoolFile::keepCopyAside(m_file, m_read);
            m_read.clear();
            const QString text = skippedText(kept);
            std::fprintf(stderr, "%s: %s\n", qPrintable(m_file), qPrintable(text));
            std::fflush(stderr);
            SpoolFile::noteSkipped(m_file, int(m_damagedLines.size()),
                                   QStringLiteral("%1: %2").arg(m_file, text));
            // Without a copy, nothing of the file is dropped: appended to, never compacted.
            rewriteNow = !kept.isEmpty();
        } else {
            SpoolFile::noteSkipped(m_file, 0, QString());
        }
        break;
    // After it is kept aside, the rewrite below puts a file holding only the header at m_file.
    case Load::NotOurs:
        // Kept aside, never read or written through.
        keepAside(m_loadError);
        m_loaded.clear();
        m_live.clear();
        m_importedIds.clear();
        break;
    // m_open stays false, so append returns 0 and update, done and noteImported do nothing.
    case Load::Failed:
        // It may hold messages: left as it is, nothing is kept in it now.
        setError(QStringLiteral("cannot be read now (%1); what waits to be sent is kept in memory only")
                     .arg(m_loadError));
        return false;
    }
    // Renumbering first means the rewritten file starts its numbers at 1; a file kept whole keeps
    // its old numbers and needs kRoom free numbers below kMaxSeq to go on.
    if (rewriteNow) {
        renumber();
    } else if (m_nextSeq > kMaxSeq - kRoom) {
        // Appended to as it is, its numbers stay: too high to go on from.
        setError(
            QStringLiteral("numbers its messages up to %1, too near the bound of %2; it is left as it is "
                           "and what waits to be sent is kept in memory only")
                .arg(m_nextSeq - 1)
                .arg(kMaxSeq));
        m_live.clear();
        m_loaded.clear();
        return false;
    }
    // On failure no writer thread is started and open() can be called again.
    if (rewriteNow ? !rewrite(m_live) : !keepWhole()) {
        m_live.clear();
        return false;
    }
    // Cleared so that a journal opened again takes appends.
    m_open = true;
    m_ending = false;
    m_thread = std::thread([this] { writer(); });
    return true;
}

// The file written anew: the header, the spools taken over, what waits.
bool NotifyJournal::rewrite(const QMap<qint64, QList<QByteArray>> &live)
{
    // Imported ids come first, then every live message as an a-line, so u-lines fold into the
    // fields they set.
    QByteArray bytes = m_kind + '\n';
    for (const QByteArray &id : std::as_const(m_importedIds))
        bytes += line('i', 0, { id });
    qint64 liveBytes = 0;
    for (auto it = live.cbegin(); it != live.cend(); ++it) {
        const QByteArray l = line('a', it.key(), it.value());
        liveBytes += l.size();
        bytes += l;
    }
    QByteArray temp;
    // Written to a file beside the journal, synced and then renamed over it, so the old file is
    // replaced only by a complete new one.
    const int tfd = StationLeftovers::createBeside(m_file, S_IRUSR | S_IWUSR, &temp);
    if (tfd < 0) {
        setError(QStringLiteral("cannot be written: %1").arg(systemError(errno)));
        return false;
    }
    // On failure the temporary file is removed and the journal on disk is untouched.
    if (!SpoolFile::writeAll(tfd, bytes) || ::fsync(tfd) != 0) {
        const int code = errno;
        ::close(tfd);
        ::unlink(temp.constData());
        setError(QStringLiteral("cannot be written: %1").arg(systemError(code)));
        return false;
    }
    ::close(tfd);
    if (::rename(temp.constData(), QFile::encodeName(m_file).constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        setError(QStringLiteral("cannot be written: %1").arg(systemError(code)));
        return false;
    }
    // The directory is synced so the rename holds too; a failure to open or sync it is not
    // reported.
    const QByteArray dir = QFile::encodeName(QFileInfo(m_file).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    // The old descriptor still refers to the replaced file, so it is opened again.
    if (!openForAppend())
        return false;
    ++m_syncs;
    // Under the lock because append, update and done change these sizes under it.
    QMutexLocker locker(&m_lock);
    m_fileBytes = bytes.size();
    m_liveBytes = liveBytes;
    return true;
}

// The file (again) for appends at its end.
bool NotifyJournal::openForAppend()
{
    // O_APPEND makes every write land at the current end of the file.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = SpoolFile::openPlain(m_file, O_WRONLY | O_APPEND);
    if (m_fd < 0) {
        setError(QStringLiteral("cannot be opened: %1").arg(SpoolFile::openError(errno)));
        return false;
    }
    return true;
}

// The file as it is, appended to from its end (a cut last line ended first).
bool NotifyJournal::keepWhole()
{
    // A file with skipped lines is never rewritten, so none of its lines is dropped.
    m_neverCompact = true;
    if (!openForAppend())
        return false;
    struct stat st;
    const qint64 size = ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : 0;
    // Ends a cut line first, so the next line starts on its own; the cut piece then fails its
    // check at the next load.
    if (m_endsCut && (!SpoolFile::writeAll(m_fd, "\n") || ::fdatasync(m_fd) != 0)) {
        setError(QStringLiteral("cannot be written: %1").arg(systemError(errno)));
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    qint64 liveBytes = 0;
    // Measured as a-lines, the same measure rewrite() and update() use, so m_liveBytes estimates
    // the size after compaction.
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it)
        liveBytes += line('a', it.key(), it.value()).size();
    QMutexLocker locker(&m_lock);
    // The added LF counts toward the file size.
    m_fileBytes = size + (m_endsCut ? 1 : 0);
    m_liveBytes = liveBytes;
    return true;
}

// An empty id or a closed journal is ignored; unlike append, a closing journal still takes it.
void NotifyJournal::noteImported(const QByteArray &spoolId)
{
    QMutexLocker locker(&m_lock);
    if (!m_open || spoolId.isEmpty())
        return;
    m_importedIds.insert(spoolId);
    m_queued += line('i', 0, { spoolId });
    ++m_queuedCount;
    m_wake.wakeAll();
}

// Returns the new number, or 0 when not open, closing or out of numbers; the line is only queued,
// the writer puts it on disk.
qint64 NotifyJournal::append(const QList<QByteArray> &fields)
{
    QMutexLocker locker(&m_lock);
    // Past the bound a number would not be read back.
    if (!m_open || m_ending || m_nextSeq > kMaxSeq)
        return 0;
    const qint64 seq = m_nextSeq++;
    const QByteArray l = line('a', seq, fields);
    m_queued += l;
    m_liveBytes += l.size();
    ++m_queuedCount;
    m_live.insert(seq, fields);
    m_wake.wakeAll();
    return seq;
}

// A number that is unknown or already done is ignored.
void NotifyJournal::update(qint64 seq, const QList<QByteArray> &fields)
{
    QMutexLocker locker(&m_lock);
    if (!m_open || m_ending || seq <= 0 || !m_live.contains(seq))
        return;
    const QByteArray l = line('u', seq, fields);
    m_queued += l;
    ++m_queuedCount;
    // The u and a tags are each one character and the check is always 16, so this is the growth of
    // the message's a-line: ten more escaped bytes add 10.
    m_liveBytes += l.size() - line('a', seq, m_live.value(seq)).size();
    m_live.insert(seq, fields);
    m_wake.wakeAll();
}

void NotifyJournal::done(qint64 seq)
{
    QMutexLocker locker(&m_lock);
    if (!m_open || m_ending || seq <= 0 || !m_live.contains(seq))
        return;
    m_queued += line('d', seq, {});
    ++m_queuedCount;
    // The message's a-line size is taken off the live measure.
    m_liveBytes -= line('a', seq, m_live.take(seq)).size();
    m_wake.wakeAll();
}

int NotifyJournal::waiting() const
{
    QMutexLocker locker(&m_lock);
    return int(m_live.size());
}

// Takes the queued bytes under the lock, then writes without it so posts never wait on the disk. A
// compaction writes the whole file from a copy of m_live, which already holds the queued changes.
bool NotifyJournal::writeOut(bool compact, bool sync)
{
    QByteArray bytes;
    qint64 count = 0;
    QMap<qint64, QList<QByteArray>> live;
    {
        QMutexLocker locker(&m_lock);
        bytes.swap(m_queued);
        count = m_queuedCount;
        if (compact)
            live = m_live;
    }
    bool ok = false;
    bool synced = false;
    QByteArray again = bytes; // queued anew on a failure
    if (compact) {
        ok = rewrite(live);
        synced = ok;
        if (ok)
            m_unsynced.clear();
    } else {
        struct stat st;
        // The size before the write, so a failed write can be cut back off.
        off_t cut = m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? st.st_size : -1;
        ok = m_fd >= 0 && SpoolFile::writeAll(m_fd, bytes);
        int code = errno;
        if (ok) {
            // Written but not yet synced; a failed sync writes all of it again.
            m_unsynced += bytes;
            QMutexLocker locker(&m_lock);
            m_fileBytes += bytes.size();
        }
        if (ok && sync) {
            ok = ::fdatasync(m_fd) == 0;
            code = errno;
            if (ok) {
                ++m_syncs;
                synced = true;
                m_unsynced.clear();
            } else {
                // What is not known to be on the disk is written again.
                cut = ::fstat(m_fd, &st) == 0 ? st.st_size - off_t(m_unsynced.size()) : -1;
                // If 300 unsynced bytes end a file of 1300, it is cut back to 1000 and the 300
                // bytes are queued again.
                again = m_unsynced;
                m_unsynced.clear();
                QMutexLocker locker(&m_lock);
                m_fileBytes -= again.size();
            }
        }
        if (!ok) {
            // No half line stays for the next lines to follow.
            if (m_fd >= 0 && cut >= 0 && ::ftruncate(m_fd, cut) == 0)
                ::fdatasync(m_fd);
            bool first = false;
            {
                QMutexLocker locker(&m_lock);
                first = !m_failed;
            }
            // Said only on the first failure of a run; the flag is cleared by the next success.
            if (first)
                setError(QStringLiteral("cannot be written now (%1); tried again every second")
                             .arg(systemError(code)));
        }
    }
    QMutexLocker locker(&m_lock);
    if (!ok) {
        // Tried again; after a failed compaction the lines go to the old file.
        m_queued.prepend(again);
        // Wakes flush() waiters, which then return false.
        m_failed = true;
        m_written.wakeAll();
        return false;
    }
    if (m_failed) {
        m_failed = false;
        m_error.clear();
        std::fprintf(stderr, "%s: written again\n", qPrintable(m_file));
        std::fflush(stderr);
    }
    // Only lines queued before this round's bytes were taken count as synced; flush() compares
    // against this.
    if (synced)
        m_syncedCount = count;
    m_written.wakeAll();
    return true;
}

// Lines reach the file as soon as they are queued (a crash of the station
// keeps them); the sync follows at most kSyncsPerSecond times a second.
void NotifyJournal::writer()
{
    using Clock = std::chrono::steady_clock;
    // Syncs are at least 1000 / kSyncsPerSecond ms apart.
    const auto spacing = std::chrono::milliseconds(1000 / kSyncsPerSecond);
    // Set one spacing in the past so the first sync is not held back.
    auto last = Clock::now() - spacing;
    for (;;) {
        bool compact = false;
        bool sync = false;
        {
            QMutexLocker locker(&m_lock);
            for (;;) {
                // Only this thread changes it.
                const bool unsynced = !m_unsynced.isEmpty();
                // Time left until a sync is allowed; zero or less means it is due.
                const auto wait = last + spacing - Clock::now();
                // The stop's flush does not wait.
                sync = m_ending || m_urgent || wait <= Clock::duration::zero();
                // Wakes to write whatever is queued, or to sync written bytes once a sync is due.
                if (!m_queued.isEmpty() || (unsynced && sync))
                    break;
                if (m_ending)
                    return;
                // Waits at most until the sync is due; rounding up and the extra millisecond keep
                // it from waking just before.
                if (unsynced)
                    m_wake.wait(
                        &m_lock,
                        QDeadlineTimer(std::chrono::ceil<std::chrono::milliseconds>(wait).count() + 1));
                else
                    m_wake.wait(&m_lock);
            }
            if (sync)
                m_urgent = false;
            // Compaction happens only in rounds that sync.
            compact = sync && !m_neverCompact && m_fileBytes > kCompactBytes && m_fileBytes > 4 * m_liveBytes;
        }
        const bool ok = writeOut(compact, sync);
        if (sync)
            last = Clock::now();
        // A failure waits kRetryMs unless the journal is ending, when the thread returns and
        // close() tries once more.
        if (!ok) {
            QMutexLocker locker(&m_lock);
            if (m_ending)
                return;
            // Appends meanwhile wait for the next try.
            const QDeadlineTimer retry(kRetryMs);
            while (!m_ending && !retry.hasExpired())
                m_wake.wait(&m_lock, retry);
        }
    }
}

// Blocks until every line queued before the call is synced (for example the queued count is 12 and
// 9 are synced); false when not open or when a write fails first.
bool NotifyJournal::flush()
{
    QMutexLocker locker(&m_lock);
    if (!m_open)
        return false;
    const qint64 target = m_queuedCount;
    m_urgent = true;
    m_wake.wakeAll();
    while (m_syncedCount < target && !m_failed)
        m_written.wait(&m_lock);
    return m_syncedCount >= target;
}

// The writer forces a final sync of all it holds before it returns, since m_ending makes every
// round sync.
void NotifyJournal::close()
{
    if (!m_open)
        return;
    {
        QMutexLocker locker(&m_lock);
        m_ending = true;
        m_wake.wakeAll();
    }
    if (m_thread.joinable())
        m_thread.join();
    // What failed before the end is tried once more.
    {
        QMutexLocker locker(&m_lock);
        if (!m_queued.isEmpty()) {
            // Unlocked first because writeOut takes m_lock itself.
            locker.unlock();
            writeOut(false, true);
        }
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_open = false;
}

// Closes first so the writer is joined and the descriptor released, then deletes the file.
void NotifyJournal::remove()
{
    close();
    ::unlink(QFile::encodeName(m_file).constData());
}
