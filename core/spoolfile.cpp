/*
 * Keeps a list of records in a spool file of one kind, with the file always replaced whole and
 * read back line by line. Every line after the kind line ends in a short SHA-256 check, so a
 * damaged line is skipped while the rest are read; an older layout with one digest of the whole
 * file is still read. read() opens the file only as a plain file of this user and parses it, then
 * drops the records named in a companion "taken" file. When lines were skipped, read() keeps a
 * copy aside and records the skip in a process-wide table guarded by a mutex. markTaken() appends
 * "<id> <seq>" lines to the taken file, so it needs an id from an earlier read() or write().
 * write() gives the spool a fresh random id and deletes the old marks, because those marks name
 * the old id.
 */
#include "spoolfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include "brokenfile.h"
#include "stationleftovers.h"
#include "wholefile.h"

namespace {

// Both tags end in a space, so the id or the count follows directly. parseWhole compares the first
// word plus a space against kEndTag.
const QByteArray kIdTag = "id ";
const QByteArray kEndTag = "end ";

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Hex SHA-256 of only the first length bytes. parseWhole passes the offset of the end line, so the
// digest covers everything before that line.
QByteArray digestOf(const QByteArray &bytes, qsizetype length)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.constData(), length), QCryptographicHash::Sha256)
        .toHex();
}

// The check a line ends in, after a tab.
QByteArray checkOf(const QByteArray &text)
{
    // The first 16 hex characters (64 bits) of the text's SHA-256. For example, checkedLine on "id
    // ab" gives "id ab", a tab, those 16 characters and a newline.
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16);
}

QByteArray checkedLine(const QByteArray &text)
{
    return text + '\t' + checkOf(text) + '\n';
}

// The text of a line whose check holds; false for a damaged one.
bool checkedText(const QByteArray &line, QByteArray *text)
{
    // The last tab is used because record text holds tabs between its fields, so only the final
    // field is the check. A line with no tab at all is damaged.
    const qsizetype tab = line.lastIndexOf('\t');
    if (tab < 0 || checkOf(line.left(tab)) != line.mid(tab + 1))
        return false;
    *text = line.left(tab);
    return true;
}

bool isHexId(const QByteArray &id)
{
    // Lowercase hex of 1 to 64 characters, matched against the whole string. Ids made by write()
    // are 32 such characters.
    static const QRegularExpression hex(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{1,64}")));
    return hex.match(QString::fromLatin1(id)).hasMatch();
}

// Shared by every SpoolFile object through noteSkipped and skippedAtRead. The table maps a file
// name to what its last read skipped.
QMutex skippedLock;
QHash<QString, SpoolFile::Skipped> skippedOf;

} // namespace

// Opens a plain file of this user without following a link and without
// blocking (a FIFO opens at once and is then refused); -1 with errno set:
// ELOOP for a link, EINVAL for anything but a regular file, EPERM for a
// file of another user.
int SpoolFile::openPlain(const QString &file, int flags, mode_t mode)
{
    const QByteArray native = QFile::encodeName(file);
    // A socket or device is not even opened.
    struct stat before;
    // The lstat test applies only when the path exists. A missing path falls through to open,
    // which creates the file when the flags hold O_CREAT.
    if (::lstat(native.constData(), &before) == 0) {
        if (S_ISLNK(before.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (!S_ISREG(before.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    }
    // O_NOFOLLOW still refuses a link that took the file's place after lstat. O_NONBLOCK keeps
    // open from blocking on a FIFO.
    const int fd = ::open(native.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    // fstat checks the object actually opened, so a swap between lstat and open is still caught.
    // Ownership is compared with the effective user id.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        // Tells a regular file of another user (EPERM) apart from any other refusal (EINVAL).
        const bool foreign = S_ISREG(st.st_mode) && st.st_uid != ::geteuid();
        ::close(fd);
        errno = foreign ? EPERM : EINVAL;
        return -1;
    }
    // Plain blocking reads and writes from here on.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

QString SpoolFile::openError(int code)
{
    // The three codes that openPlain sets itself get their own wording. Any other code gets the
    // system's message.
    switch (code) {
    case ELOOP:
        return QStringLiteral("a symbolic link, not a regular file");
    case EINVAL:
        return QStringLiteral("not a regular file");
    case EPERM:
        return QStringLiteral("a file of another user");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

bool SpoolFile::isNotPlain(int code)
{
    // These are the refusals of openPlain. read() reports them as NotRegular instead of Failed.
    return code == ELOOP || code == EINVAL || code == EPERM;
}

namespace {

bool syncDirectoryOf(const QString &file)
{
    // Syncing the directory makes a rename or unlink inside it durable. Callers ignore the result.
    const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A kept-aside file holds what the station kept: its owner's only.
void makePrivate(const QString &file)
{
    const QByteArray native = QFile::encodeName(file);
    struct stat st;
    // The mode is left alone when the name is missing, is a link or belongs to another user.
    // Otherwise it becomes exactly 0600, which drops every other permission bit.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR))
        ::chmod(native.constData(), S_IRUSR | S_IWUSR);
}

QString freeAsideName(const QString &file)
{
    const QString base
        = file + QLatin1Char('.') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString name = base + QStringLiteral(".broken");
    // isSymLink also catches a dangling link, which exists() reports as absent, so such a link is
    // never chosen as the name.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral("-%1.broken").arg(n);
    return name;
}

} // namespace

SpoolFile::SpoolFile(const QString &fileName, const QByteArray &kind)
    : m_file(fileName)
    , m_kind(kind)
{
}

SpoolFile::~SpoolFile()
{
    closeTaken();
}

void SpoolFile::closeTaken()
{
    // Resets to -1, so a second call, or the destructor after an explicit call, closes nothing
    // twice.
    if (m_takenFd >= 0)
        ::close(m_takenFd);
    m_takenFd = -1;
}

QByteArray SpoolFile::escapedField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (const char c : field) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '\t':
            out += "%09";
            break;
        case '\n':
            out += "%0A";
            break;
        case '\r':
            out += "%0D";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool SpoolFile::readAll(int fd, qint64 maxBytes, QByteArray *out)
{
    // Reads to end of file and retries on EINTR. The read fails with E2BIG as soon as the total
    // would pass maxBytes: with a limit of 100, a 100-byte file is read and a 101-byte file fails.
    // Any other failure leaves errno as read() set it.
    out->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out->size() + n > maxBytes) {
            errno = E2BIG;
            return false;
        }
        out->append(buffer, n);
    }
}

bool SpoolFile::writeAll(int fd, const QByteArray &bytes)
{
    // Loops because write() may write only part of the buffer. A return of 0 is turned into EIO,
    // so a false result always comes with an errno.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Every line after the kind ends in its own check; the end line repeats
// the id, so a damaged id line costs nothing either.
QByteArray SpoolFile::encoded(const QList<QList<QByteArray>> &records, const QByteArray &id) const
{
    QByteArray text = m_kind + '\n' + checkedLine(kIdTag + id);
    qint64 seq = 0;
    for (const QList<QByteArray> &fields : records) {
        QByteArray line = QByteArray::number(++seq);
        for (const QByteArray &f : fields)
            line += '\t' + escapedField(f);
        text += checkedLine(line);
    }
    text += checkedLine(kEndTag + QByteArray::number(seq) + ' ' + id);
    return text;
}

bool SpoolFile::parse(const QByteArray &bytes)
{
    m_damagedLines.clear();
    m_endMissing = false;
    m_missing = 0;
    // The old layout is tried first. A file in the new layout fails that test because its end line
    // has two words, not three, and then parseLines reads it. m_oldFormat also tells readTaken
    // whether taken lines carry checks.
    m_oldFormat = parseWhole(bytes);
    return m_oldFormat || parseLines(bytes);
}

// One record a line, each checked on its own: a damaged line is skipped,
// the rest read. False when the file is not a spool of this kind at all.
bool SpoolFile::parseLines(const QByteArray &bytes)
{
    m_records.clear();
    m_id.clear();
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 2 || lines.first() != m_kind)
        return false;
    QByteArray endId;
    qint64 count = -1;
    qint64 last = 0;
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const QByteArray &l = lines.at(k);
        // This is the piece after the last newline. It is empty when the file ends in a newline;
        // otherwise it is a line cut short and counts as damaged.
        const bool cut = k + 1 == lines.size();
        if (cut && l.isEmpty())
            break;
        QByteArray text;
        if (cut || count >= 0 || !checkedText(l, &text)) {
            // A cut line, anything after the end, or a check that fails.
            m_damagedLines.append(k + 1);
            continue;
        }
        if (text.startsWith(kIdTag)) {
            const QByteArray id = text.mid(kIdTag.size());
            if (k == 1 && isHexId(id))
                m_id = id;
            else
                m_damagedLines.append(k + 1);
            continue;
        }
        if (text.startsWith(kEndTag)) {
            const QList<QByteArray> end = text.mid(kEndTag.size()).split(' ');
            bool ok = false;
            const qint64 n = end.size() == 2 ? end.at(0).toLongLong(&ok) : -1;
            // The count must stay below the number of lines, because every record takes a line of
            // its own.
            if (ok && n >= 0 && n < lines.size() && isHexId(end.at(1))) {
                count = n;
                endId = end.at(1);
            } else {
                m_damagedLines.append(k + 1);
            }
            continue;
        }
        const QList<QByteArray> parts = text.split('\t');
        bool ok = false;
        Record r;
        r.seq = parts.first().toLongLong(&ok);
        // Numbered 1, 2, ... in order; no number beyond the lines there are.
        if (!ok || r.seq <= last || r.seq >= lines.size()) {
            m_damagedLines.append(k + 1);
            continue;
        }
        // last grows strictly, so a repeated or backward number is damaged. Gaps are allowed and
        // later count as missing records.
        last = r.seq;
        for (qsizetype f = 1; f < parts.size(); ++f)
            r.fields.append(QByteArray::fromPercentEncoding(parts.at(f)));
        m_records.append(r);
    }
    // A damaged id line is made good from the id on the end line.
    if (m_id.isEmpty())
        m_id = endId;
    // Without an id, marks of what was handed on cannot be matched.
    if (m_id.isEmpty() || (!endId.isEmpty() && endId != m_id)) {
        // An end line whose id differs from the id line means two spools are mixed, so nothing of
        // the file is read.
        m_records.clear();
        m_id.clear();
        m_damagedLines.clear();
        return false;
    }
    if (count < 0) {
        // With no end line the number of records is unknown, so only the missing end line counts
        // as skipped.
        m_endMissing = true;
    } else {
        // Records beyond the count are not of this spool.
        while (!m_records.isEmpty() && m_records.last().seq > count) {
            m_records.removeLast();
            ++m_missing;
        }
        // The missing count is what the end count leaves unexplained. With "end 10", 7 records
        // read and 2 damaged lines, 1 record is missing. The max keeps the count of records
        // dropped as beyond the end when that figure is larger.
        m_missing = std::max<qint64>(m_missing, count - m_records.size() - m_damagedLines.size());
    }
    return true;
}

int SpoolFile::skipped() const
{
    // When this is above zero, read() keeps a copy of the file aside and reports the skip.
    return int(m_damagedLines.size() + m_missing + (m_endMissing ? 1 : 0));
}

QString SpoolFile::damagedLinesText(const QList<qsizetype> &lines)
{
    if (lines.isEmpty())
        return QString();
    if (lines.size() == 1)
        return tr("1 damaged line skipped (line %1)").arg(lines.first());
    QStringList runs;
    qsizetype listed = 0;
    for (qsizetype k = 0; k < lines.size() && runs.size() < kListedRuns;) {
        qsizetype end = k;
        while (end + 1 < lines.size() && lines.at(end + 1) == lines.at(end) + 1)
            ++end;
        runs << (end == k ? QString::number(lines.at(k))
                          : QStringLiteral("%1-%2").arg(lines.at(k)).arg(lines.at(end)));
        listed = end + 1;
        k = end + 1;
    }
    const QString at = runs.join(QStringLiteral(", "));
    if (listed == lines.size())
        return tr("%1 damaged lines skipped (lines %2)").arg(lines.size()).arg(at);
    return tr("%1 damaged lines skipped (lines %2 and %3 more)")
        .arg(lines.size())
        .arg(at)
        .arg(lines.size() - listed);
}

QString SpoolFile::skippedText(const QString &keptAs) const
{
    // read() calls this only when skipped() is above zero, so parts is never empty there. An empty
    // keptAs means the copy could not be written.
    QStringList parts;
    if (!m_damagedLines.isEmpty())
        parts << damagedLinesText(m_damagedLines);
    if (m_missing > 0)
        parts << (m_missing == 1 ? tr("1 record missing") : tr("%1 records missing").arg(m_missing));
    if (m_endMissing)
        parts << tr("its end line is missing (cut short?)");
    QString text = tr("%1; every other line was read").arg(parts.join(tr(", ")));
    if (!keptAs.isEmpty())
        text += tr("; the file as it was is kept as %1").arg(keptAs);
    else
        text += tr("; the file could not be kept aside");
    return text;
}

// The form of the build before: no check per line, one digest of the
// whole; it is read whole or not at all.
bool SpoolFile::parseWhole(const QByteArray &bytes)
{
    // The last line is "end <count> <digest of everything before it>".
    if (bytes.size() < 2 || !bytes.endsWith('\n'))
        return false;
    // endAt is where the last line starts; the search begins before the final newline. With no
    // earlier newline, endAt is 0 and the file is refused.
    const qsizetype endAt = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
    const QList<QByteArray> end = bytes.mid(endAt, bytes.size() - endAt - 1).split(' ');
    // The digest covers every byte before the end line, including the newline that ends the line
    // before it.
    if (endAt <= 0 || end.size() != 3 || end.at(0) + ' ' != kEndTag || end.at(2) != digestOf(bytes, endAt))
        return false;
    bool ok = false;
    const qint64 count = end.at(1).toLongLong(&ok);
    if (!ok)
        return false;
    // Dropping the newline before the end line keeps split from yielding an empty last piece.
    const QList<QByteArray> lines = bytes.left(endAt - 1).split('\n');
    if (lines.size() < 2 || lines.at(0) != m_kind || !lines.at(1).startsWith(kIdTag))
        return false;
    m_id = lines.at(1).mid(kIdTag.size());
    if (m_id.isEmpty() || m_id.contains('\t'))
        return false;
    m_records.clear();
    for (qsizetype k = 2; k < lines.size(); ++k) {
        const QList<QByteArray> parts = lines.at(k).split('\t');
        Record r;
        r.seq = parts.first().toLongLong(&ok);
        // Numbers must run exactly 1, 2, ...; lines.at(k) holds record k - 1 because the kind and
        // id come first.
        if (!ok || r.seq != k - 1)
            return false;
        for (qsizetype f = 1; f < parts.size(); ++f)
            r.fields.append(QByteArray::fromPercentEncoding(parts.at(f)));
        m_records.append(r);
    }
    // Any mismatch rejects the file whole. parseLines then clears whatever this attempt left in
    // m_id and m_records.
    return m_records.size() == count;
}

bool SpoolFile::readTaken(QList<qint64> *seqs)
{
    seqs->clear();
    const int fd = SpoolFile::openPlain(takenFileName(), O_RDONLY);
    // A missing taken file means nothing was taken and is not an error. Other failures return
    // false with errno left for read().
    if (fd < 0)
        return errno == ENOENT;
    QByteArray bytes;
    const bool ok = readAll(fd, kMaxBytes, &bytes);
    ::close(fd);
    if (!ok)
        return false;
    // Only whole, checked lines of this spool: a line cut by a crash or
    // damaged marks nothing (the build before wrote no check).
    const QByteArray prefix = m_id + ' ';
    const QList<QByteArray> lines = bytes.split('\n');
    int damaged = 0;
    // Stopping before the last piece skips what follows the final newline: empty for a whole file,
    // otherwise a line cut short.
    for (qsizetype k = 0; k + 1 < lines.size(); ++k) {
        QByteArray text = lines.at(k);
        // In the old layout a line is taken as it stands, with no check to verify.
        if (!m_oldFormat && !checkedText(lines.at(k), &text)) {
            ++damaged;
            continue;
        }
        if (!text.startsWith(prefix))
            continue;
        bool isNumber = false;
        const qint64 seq = text.mid(prefix.size()).toLongLong(&isNumber);
        if (isNumber && seq >= 1)
            seqs->append(seq);
        else if (!m_oldFormat)
            ++damaged;
    }
    if (damaged > 0) {
        const QString text = damaged == 1
            ? tr("%1: 1 damaged line skipped; the record it marked may be read again").arg(takenFileName())
            : tr("%1: %2 damaged lines skipped; the records they marked may be read again")
                  .arg(takenFileName())
                  .arg(damaged);
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
    }
    return true;
}

SpoolFile::ReadStatus SpoolFile::read(qint64 maxBytes)
{
    // Everything from an earlier read is dropped first, so a failed read leaves no records behind.
    closeTaken();
    m_records.clear();
    m_id.clear();
    m_taken = 0;
    m_error.clear();
    const int fd = SpoolFile::openPlain(m_file, O_RDONLY);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT)
            return ReadStatus::Absent;
        if (isNotPlain(code)) {
            m_error = openError(code);
            return ReadStatus::NotRegular;
        }
        m_error = systemError(code);
        return ReadStatus::Failed;
    }
    QByteArray bytes;
    const bool ok = readAll(fd, maxBytes, &bytes);
    // errno is saved before close(), which may change it.
    const int code = errno;
    ::close(fd);
    if (!ok) {
        m_error = code == E2BIG ? QStringLiteral("larger than %1 bytes").arg(maxBytes) : systemError(code);
        // A file that is too large is reported as damaged content, not as a failing disk.
        return code == E2BIG ? ReadStatus::Damaged : ReadStatus::Failed;
    }
    if (!parse(bytes)) {
        m_records.clear();
        m_id.clear();
        m_error = bytes.isEmpty() ? QStringLiteral("empty") : QStringLiteral("not a spool of this kind");
        return ReadStatus::Damaged;
    }
    if (skipped() > 0) {
        // What was skipped stays in a copy kept before the spool is replaced.
        const QString kept = keepCopyAside(m_file, bytes);
        const QString text = QStringLiteral("%1: %2").arg(m_file, skippedText(kept));
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        // The table holds only the last read of each file, so a clean read removes the file's
        // earlier entry.
        noteSkipped(m_file, skipped(), text);
    } else {
        noteSkipped(m_file, 0, QString());
    }
    QList<qint64> taken;
    // A taken file that cannot be read fails the whole read with no records, so no record that may
    // already have been handed on is offered again.
    if (!readTaken(&taken)) {
        const int takenCode = errno;
        m_records.clear();
        m_error = QStringLiteral("%1: %2").arg(takenFileName(), openError(takenCode));
        return isNotPlain(takenCode) ? ReadStatus::NotRegular : ReadStatus::Failed;
    }
    // Marked records are dropped and counted in m_taken. Records 1 to 5 with marks 2 and 4 leave
    // 1, 3 and 5, with m_taken 2. The set makes a duplicate mark count once, and marks of numbers
    // not in the spool change nothing.
    if (!taken.isEmpty()) {
        const QSet<qint64> marked(taken.cbegin(), taken.cend());
        QList<Record> left;
        for (const Record &r : std::as_const(m_records)) {
            if (marked.contains(r.seq))
                ++m_taken;
            else
                left.append(r);
        }
        m_records.swap(left);
    }
    return ReadStatus::Read;
}

bool SpoolFile::write(const QList<QList<QByteArray>> &records)
{
    m_error.clear();
    // Sixteen bytes from the system generator, filled as four 32-bit words and then hex-encoded
    // into a 32-character id.
    QByteArray id(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(id.data()), id.size() / 4);
    id = id.toHex();
    const QByteArray bytes = encoded(records, id);

    QByteArray temp;
    // The temporary file lies beside the spool, so the rename below stays on one file system; temp
    // receives its encoded path.
    const int fd = StationLeftovers::createBeside(m_file, S_IRUSR | S_IWUSR, &temp);
    if (fd < 0) {
        m_error = systemError(errno);
        return false;
    }
    // Every failure after creation removes the temporary file, which leaves the spool as it was.
    const auto fail = [&](int code) {
        m_error = systemError(code);
        ::unlink(temp.constData());
        return false;
    };
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (::close(fd) != 0)
        return fail(errno);
    // What the disk gives back is what was meant.
    const int check = ::open(temp.constData(), O_RDONLY | O_CLOEXEC);
    if (check < 0)
        return fail(errno);
    QByteArray back;
    // Reading back at most bytes.size() bytes makes a longer file fail with E2BIG.
    const bool readBack = readAll(check, bytes.size(), &back);
    const int readCode = errno;
    ::close(check);
    if (!readBack)
        return fail(readCode);
    if (back != bytes) {
        ::unlink(temp.constData());
        m_error = QStringLiteral("the file read back differs from what was written");
        return false;
    }
    // The rename replaces the spool in one step, so a reader sees either the old file or the new
    // one.
    if (::rename(temp.constData(), QFile::encodeName(m_file).constData()) != 0)
        return fail(errno);
    syncDirectoryOf(m_file);
    // Marks of the spool replaced name numbers of another id: dropped.
    closeTaken();
    ::unlink(QFile::encodeName(takenFileName()).constData());
    // After a write the object holds the new id but no records; read() loads them again.
    m_id = id;
    m_records.clear();
    m_taken = 0;
    return true;
}

bool SpoolFile::markTaken(const QList<qint64> &seqs)
{
    m_error.clear();
    if (seqs.isEmpty())
        return true;
    // m_id comes from the last read() or write(), and marks name records by that id and their
    // numbers.
    if (m_id.isEmpty()) {
        m_error = QStringLiteral("no spool read or written");
        return false;
    }
    // The taken file stays open between calls and is only appended to. closeTaken, read, write,
    // remove and keepAside close it.
    if (m_takenFd < 0) {
        m_takenFd = SpoolFile::openPlain(takenFileName(), O_WRONLY | O_CREAT | O_APPEND, S_IRUSR | S_IWUSR);
        if (m_takenFd < 0) {
            m_error = QStringLiteral("%1: %2").arg(takenFileName(), openError(errno));
            return false;
        }
    }
    QByteArray lines;
    for (const qint64 seq : seqs)
        lines += checkedLine(m_id + ' ' + QByteArray::number(seq));
    // fdatasync runs before success is returned, so a mark reported as written survives a crash.
    // On failure the descriptor is closed, and the next call reopens the file.
    if (!writeAll(m_takenFd, lines) || ::fdatasync(m_takenFd) != 0) {
        m_error = systemError(errno);
        closeTaken();
        return false;
    }
    return true;
}

bool SpoolFile::remove()
{
    m_error.clear();
    closeTaken();
    bool ok = true;
    // Both files are tried even after one fails, and a file already missing counts as removed.
    for (const QString &f : { m_file, takenFileName() }) {
        if (::unlink(QFile::encodeName(f).constData()) != 0 && errno != ENOENT) {
            m_error = QStringLiteral("%1: %2").arg(f, systemError(errno));
            ok = false;
        }
    }
    // The directory is synced only when both unlinks succeeded.
    if (ok)
        syncDirectoryOf(m_file);
    return ok;
}

QString SpoolFile::keepAside(const QString &why)
{
    closeTaken();
    const QString kept = freeAsideName(m_file);
    // Renamed, never opened: a FIFO in its place is moved as well.
    if (::rename(QFile::encodeName(m_file).constData(), QFile::encodeName(kept).constData()) != 0) {
        std::fprintf(stderr, "%s: %s; it could not be kept aside as %s and is not read\n", qPrintable(m_file),
                     qPrintable(why), qPrintable(kept));
        std::fflush(stderr);
        return QString();
    }
    makePrivate(kept);
    // A taken file, or a link in its place, moves along as "<kept>.taken" so its marks stay with
    // the id they name. A failed move of it is not reported.
    if (QFileInfo::exists(takenFileName()) || QFileInfo(takenFileName()).isSymLink()) {
        if (::rename(QFile::encodeName(takenFileName()).constData(),
                     QFile::encodeName(kept + QStringLiteral(".taken")).constData())
            == 0)
            makePrivate(kept + QStringLiteral(".taken"));
    }
    std::fprintf(stderr, "%s: %s; kept aside as %s, nothing of it is read\n", qPrintable(m_file),
                 qPrintable(why), qPrintable(kept));
    std::fflush(stderr);
    // Returns the new name. When the spool could not be moved, the result is empty and no notice
    // is added.
    BrokenFile::addNotice({ m_file, kept, BrokenFile::Kind::KeptAside, why });
    return kept;
}

QString SpoolFile::keepCopyAside(const QString &file, const QByteArray &bytes)
{
    const QString kept = freeAsideName(file);
    QString error;
    // The copy is written whole at mode 0600 under a fresh name, and the spool itself is not
    // touched.
    if (!WholeFile::replace(kept, bytes, &error, S_IRUSR | S_IWUSR)) {
        std::fprintf(stderr, "%s: cannot be kept aside as %s (%s)\n", qPrintable(file), qPrintable(kept),
                     qPrintable(error));
        std::fflush(stderr);
        return QString();
    }
    return kept;
}

void SpoolFile::noteSkipped(const QString &file, int lines, const QString &text)
{
    QMutexLocker locker(&skippedLock);
    // A count of zero removes the file's entry.
    if (lines > 0)
        skippedOf.insert(file, { lines, text });
    else
        skippedOf.remove(file);
}

SpoolFile::Skipped SpoolFile::skippedAtRead(const QStringList &files)
{
    Skipped all;
    QStringList texts;
    QMutexLocker locker(&skippedLock);
    // The counts are summed and the texts joined one per line, for the files that have an entry.
    // Files without an entry add nothing.
    for (const QString &f : files) {
        const auto it = skippedOf.constFind(f);
        if (it == skippedOf.cend())
            continue;
        all.lines += it->lines;
        texts << it->text;
    }
    all.text = texts.join(QLatin1Char('\n'));
    return all;
}
