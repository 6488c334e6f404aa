#include "rowjournal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include "brokenfile.h"

namespace {

const QByteArray kMagic("QVROWJ1\n");
constexpr int kHeaderSize = 16; // magic, segment number
constexpr qint64 kMaxSegmentBytes = 512LL * 1024 * 1024;
constexpr qint64 kTellDroppedMs = 60000;

enum Kind : quint8
{
    Pass = 1, // rows appended to their files' waiting rows
    Carry = 2, // the whole of each file's waiting rows
    Drop = 3 // the waiting rows of these devices are gone
};

const QRegularExpression &segmentName()
{
    static const QRegularExpression re(QStringLiteral("^rows-(\\d{1,18})\\.journal$"));
    return re;
}

const QRegularExpression &dayFileName()
{
    static const QRegularExpression re(
        QStringLiteral("^data\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\d{8}\\.db$"));
    return re;
}

// The IP of a day file's name "data<ip><yyyyMMdd>.db".
QString ipOf(const QString &name)
{
    return name.mid(4, name.size() - 4 - 8 - 3);
}

quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t {};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

template<typename T> void put(QByteArray &out, T v)
{
    char b[sizeof(T)];
    qToLittleEndian(v, b);
    out.append(b, sizeof(T));
}

// Reads within [pos, end) of bytes; false past the end.
struct Reader
{
    const QByteArray &bytes;
    qsizetype pos = 0;
    qsizetype end = 0;

    template<typename T> bool get(T *v)
    {
        if (end - pos < qsizetype(sizeof(T)))
            return false;
        *v = qFromLittleEndian<T>(bytes.constData() + pos);
        pos += qsizetype(sizeof(T));
        return true;
    }
    bool take(qsizetype n, QByteArray *out)
    {
        if (n < 0 || end - pos < n)
            return false;
        *out = bytes.mid(pos, n);
        pos += n;
        return true;
    }
};

// The time of an encoded row: its first value, a text.
QString rowTime(const char *row, int length)
{
    if (length < 3 || row[0] != 's')
        return {};
    const int n = qFromLittleEndian<quint16>(row + 1);
    return n + 3 <= length ? QString::fromUtf8(row + 3, n) : QString();
}

// Calls f(time, offset, length) for each row of a waiting-rows blob.
template<typename F> void forEachRow(const QByteArray &rows, F f)
{
    qsizetype pos = 0;
    while (pos + 2 <= rows.size()) {
        const int length = qFromLittleEndian<quint16>(rows.constData() + pos);
        if (pos + 2 + length > rows.size())
            break;
        f(pos, length);
        pos += 2 + length;
    }
}

// What a previous run's segments leave waiting, by day file name.
struct Waiting
{
    QByteArray rows;
    int count = 0;
    QSet<QString> times;
    QString last;
};
using Merged = std::map<QString, Waiting>;

void addRow(Waiting &w, const QByteArray &row)
{
    const QString time = rowTime(row.constData(), int(row.size()));
    if (w.times.contains(time))
        return;
    w.times.insert(time);
    w.last = std::max(w.last, time);
    put<quint16>(w.rows, quint16(row.size()));
    w.rows.append(row);
    ++w.count;
}

// One record's payload into merged; false when it is not what it should be.
bool applyRecord(const QByteArray &payload, Merged &merged)
{
    Reader r { payload, 0, payload.size() };
    quint8 kind = 0;
    quint32 entries = 0;
    if (!r.get(&kind) || !r.get(&entries) || kind < Pass || kind > Drop)
        return false;
    for (quint32 e = 0; e < entries; ++e) {
        quint16 nameLength = 0;
        QByteArray name;
        quint32 rows = 0;
        if (!r.get(&nameLength) || !r.take(nameLength, &name) || !r.get(&rows))
            return false;
        const QString file = QString::fromLatin1(name);
        if (kind == Drop) {
            for (auto it = merged.begin(); it != merged.end();)
                it = ipOf(it->first) == file ? merged.erase(it) : std::next(it);
            continue;
        }
        if (!dayFileName().match(file).hasMatch())
            return false;
        Waiting &w = merged[file];
        if (kind == Carry)
            w = Waiting();
        for (quint32 k = 0; k < rows; ++k) {
            quint16 length = 0;
            QByteArray row;
            if (!r.get(&length) || !r.take(length, &row))
                return false;
            addRow(w, row);
        }
    }
    return r.pos == r.end;
}

enum class SegmentRead
{
    Sound,
    TornTail, // a record cut short at the end: ignored
    Damaged
};

SegmentRead readSegment(const QString &file, Merged &merged, QString *why)
{
    const QFileInfo info(file);
    if (!info.isFile()) {
        *why = QStringLiteral("not a regular file");
        return SegmentRead::Damaged;
    }
    if (info.size() > kMaxSegmentBytes) {
        *why = QStringLiteral("larger than a journal segment can be");
        return SegmentRead::Damaged;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return SegmentRead::Damaged;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.size() < kHeaderSize) {
        // Cut short while it was made.
        if (kMagic.startsWith(bytes.left(kMagic.size())))
            return SegmentRead::TornTail;
        *why = QStringLiteral("not a row journal");
        return SegmentRead::Damaged;
    }
    if (!bytes.startsWith(kMagic)) {
        *why = QStringLiteral("not a row journal");
        return SegmentRead::Damaged;
    }
    Reader r { bytes, kHeaderSize, bytes.size() };
    SegmentRead result = SegmentRead::Sound;
    while (r.pos < r.end) {
        quint32 length = 0;
        quint32 sum = 0;
        QByteArray payload;
        if (!r.get(&length) || !r.get(&sum) || !r.take(qsizetype(length), &payload))
            return result == SegmentRead::Sound ? SegmentRead::TornTail : result;
        if (crc32(payload) != sum) {
            if (r.pos == r.end)
                return result == SegmentRead::Sound ? SegmentRead::TornTail : result;
            // The records after it are still read.
            *why = QStringLiteral("a record fails its checksum");
            result = SegmentRead::Damaged;
            continue;
        }
        if (!applyRecord(payload, merged)) {
            *why = QStringLiteral("a record of an unknown form");
            return SegmentRead::Damaged;
        }
    }
    return result;
}

// The segments of dir by number, oldest first.
std::map<qint64, QString> segmentsIn(const QString &dir)
{
    std::map<qint64, QString> out;
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = segmentName().match(name);
        if (m.hasMatch())
            out.emplace(m.captured(1).toLongLong(), dir + QLatin1Char('/') + name);
    }
    return out;
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

void syncDirectory(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QMutex s_journalsLock;
QList<RowJournal *> s_journals;
QReadWriteLock s_fileWrites;

} // namespace

RowJournal::RowJournal(const QString &dir)
    : m_dir(dir)
{
    QMutexLocker locker(&s_journalsLock);
    s_journals.append(this);
}

RowJournal::~RowJournal()
{
    {
        QMutexLocker locker(&s_journalsLock);
        s_journals.removeAll(this);
    }
    QMutexLocker locker(&m_recordLock);
    closeSegment();
}

QString RowJournal::segmentPath(qint64 n) const
{
    return QStringLiteral("%1/rows-%2.journal").arg(m_dir).arg(n, 6, 10, QLatin1Char('0'));
}

QByteArray RowJournal::encodeRow(const QVariantList &values)
{
    QByteArray out;
    out.reserve(160);
    for (const QVariant &v : values) {
        if (v.typeId() == QMetaType::QString) {
            const QByteArray text = v.toString().toUtf8().left(0xFFFF);
            out.append('s');
            put<quint16>(out, quint16(text.size()));
            out.append(text);
        } else {
            out.append('i');
            put<qint64>(out, v.toLongLong());
        }
    }
    return out;
}

QList<QVariantList> RowJournal::decodeRows(const QByteArray &rows, int count)
{
    QList<QVariantList> out;
    out.reserve(count);
    forEachRow(rows, [&](qsizetype pos, int length) {
        QVariantList values;
        values.reserve(16);
        Reader r { rows, pos + 2, pos + 2 + length };
        while (r.pos < r.end) {
            quint8 tag = 0;
            if (!r.get(&tag))
                break;
            if (tag == quint8('s')) {
                quint16 n = 0;
                QByteArray text;
                if (!r.get(&n) || !r.take(n, &text))
                    break;
                values << QString::fromUtf8(text);
            } else {
                qint64 v = 0;
                if (!r.get(&v))
                    break;
                values << v;
            }
        }
        out << values;
    });
    return out;
}

QHash<QString, QList<QVariantList>> RowJournal::peek(const QString &dir)
{
    Merged merged;
    for (const auto &[n, file] : segmentsIn(dir)) {
        QString why;
        readSegment(file, merged, &why);
    }
    QHash<QString, QList<QVariantList>> out;
    for (const auto &[name, w] : merged)
        out.insert(dir + QLatin1Char('/') + name, decodeRows(w.rows, w.count));
    return out;
}

QHash<QString, QString> RowJournal::load()
{
    QMutexLocker recordLocker(&m_recordLock);
    Merged merged;
    QList<qint64> left;
    qint64 highest = 0;
    for (const auto &[n, file] : segmentsIn(m_dir)) {
        highest = std::max(highest, n);
        QString why;
        if (readSegment(file, merged, &why) == SegmentRead::Damaged) {
            std::fprintf(stderr, "%s: %s; its sound records are kept\n", qPrintable(file), qPrintable(why));
            if (BrokenFile::keepAside(file).isEmpty())
                continue;
        } else {
            left << n;
        }
    }
    m_current = highest;
    QHash<QString, QString> lastByIp;
    QStringList files;
    {
        QMutexLocker locker(&m_lock);
        for (auto &[name, w] : merged) {
            if (w.count == 0)
                continue;
            const QString file = m_dir + QLatin1Char('/') + name;
            Waiting &entry = m_waiting[file];
            entry.rows = std::move(w.rows);
            entry.count = w.count;
            entry.slot = qHash(name, 0);
            files << file;
            QString &last = lastByIp[ipOf(name)];
            last = std::max(last, w.last);
        }
    }
    m_segments = left;
    // What waits goes into a segment of this run at once; the old ones then go.
    if (!files.isEmpty())
        carry(files);
    maintainLocked(m_second);
    return lastByIp;
}

bool RowJournal::openSegment()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const qint64 n = ++m_current;
        const QString file = segmentPath(n);
        const int fd = ::open(QFile::encodeName(file).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            tellJournalFailure(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        QByteArray header = kMagic;
        put<qint64>(header, n);
        if (!writeAll(fd, header.constData(), header.size()) || ::fdatasync(fd) != 0) {
            tellJournalFailure(QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            ::unlink(QFile::encodeName(file).constData());
            return false;
        }
        syncDirectory(m_dir);
        m_fd = fd;
        m_segments << n;
        m_currentBytes = header.size();
        m_currentHasRows = false;
        m_currentSince = m_second;
        return true;
    }
    return false;
}

void RowJournal::closeSegment()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RowJournal::writeRecord(const QByteArray &payload)
{
    if (m_fd < 0 && !openSegment())
        return false;
    QByteArray record;
    record.reserve(payload.size() + 8);
    put<quint32>(record, quint32(payload.size()));
    put<quint32>(record, crc32(payload));
    record.append(payload);
    if (!writeAll(m_fd, record.constData(), record.size()) || ::fdatasync(m_fd) != 0) {
        tellJournalFailure(QString::fromLocal8Bit(std::strerror(errno)));
        // No half record stays before the next one: the next goes to a new segment.
        if (::ftruncate(m_fd, m_currentBytes) == 0)
            ::fdatasync(m_fd);
        closeSegment();
        return false;
    }
    m_currentBytes += record.size();
    m_currentHasRows = true;
    m_failureTold = false;
    return true;
}

void RowJournal::tellJournalFailure(const QString &what)
{
    if (m_failureTold)
        return;
    m_failureTold = true;
    std::fprintf(stderr,
                 "%s: the row journal cannot be written (%s); rows wait in memory only until their day "
                 "files take them\n",
                 qPrintable(m_dir), qPrintable(what));
    BrokenFile::addNotice(
        { segmentPath(m_current), QString(),
          what.contains(QLatin1String("space")) ? BrokenFile::Kind::DiskFull : BrokenFile::Kind::CannotOpen,
          what });
}

void RowJournal::tellDropped(int rows)
{
    m_droppedTotal += rows;
    m_droppedSince += rows;
    if (m_droppedTold.isValid() && m_droppedTold.elapsed() < kTellDroppedMs)
        return;
    std::fprintf(stderr,
                 "data files: %lld rows given way, their day file %d rows behind (held by another program "
                 "or a full disk)\n",
                 static_cast<long long>(m_droppedSince), kMaxWaiting);
    m_droppedTold.start();
    m_droppedSince = 0;
}

void RowJournal::append(const QList<Row> &rows)
{
    if (rows.isEmpty())
        return;
    QMutexLocker recordLocker(&m_recordLock);
    QList<QByteArray> encoded;
    encoded.reserve(rows.size());
    QByteArray payload;
    payload.reserve(rows.size() * 200);
    payload.append(char(Pass));
    put<quint32>(payload, quint32(rows.size()));
    for (const Row &row : rows) {
        const QByteArray name = QFileInfo(row.file).fileName().toLatin1();
        encoded << encodeRow(row.values);
        put<quint16>(payload, quint16(name.size()));
        payload.append(name);
        put<quint32>(payload, 1);
        put<quint16>(payload, quint16(encoded.last().size()));
        payload.append(encoded.last());
    }
    // Kept from here on; a journal that cannot be written was said.
    writeRecord(payload);
    int dropped = 0;
    {
        QMutexLocker locker(&m_lock);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            auto it = m_waiting.find(rows[i].file);
            if (it == m_waiting.end()) {
                it = m_waiting.insert(rows[i].file, Waiting());
                it->slot = qHash(QFileInfo(rows[i].file).fileName(), 0);
            }
            Waiting &w = *it;
            if (w.count == 0)
                w.segment = m_current;
            put<quint16>(w.rows, quint16(encoded[i].size()));
            w.rows.append(encoded[i]);
            ++w.count;
            if (w.count + w.flightCount > kMaxWaiting && w.count > 0) {
                const int length = qFromLittleEndian<quint16>(w.rows.constData());
                w.rows.remove(0, 2 + length);
                --w.count;
                ++dropped;
            }
        }
    }
    if (dropped > 0)
        tellDropped(dropped);
}

QList<RowJournal::Batch> RowJournal::takeDue(qint64 second, bool all)
{
    QList<Batch> due;
    const uint turn = uint(second % m_commitSecs);
    QMutexLocker locker(&m_lock);
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        Waiting &w = *it;
        if (w.inFlight || !(all || w.slot % uint(m_commitSecs) == turn)) {
            ++it;
            continue;
        }
        if (w.count == 0) {
            // No row since its last turn: its file is closed.
            due.append({ it.key(), QByteArray(), 0 });
            it = m_waiting.erase(it);
            continue;
        }
        due.append({ it.key(), w.rows, w.count });
        w.flight = std::move(w.rows);
        w.rows = QByteArray();
        w.flightCount = w.count;
        w.flightSegment = w.segment;
        w.count = 0;
        w.inFlight = true;
        ++it;
    }
    return due;
}

void RowJournal::done(const QString &file, bool written)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_waiting.find(file);
    if (it == m_waiting.end() || !it->inFlight)
        return;
    Waiting &w = *it;
    w.inFlight = false;
    if (!written && !w.dropped) {
        // Back before the rows that came meanwhile.
        if (w.count > 0)
            w.flight.append(w.rows);
        w.rows = std::move(w.flight);
        w.count += w.flightCount;
        w.segment = w.flightSegment;
    }
    w.dropped = false;
    w.flight = QByteArray();
    w.flightCount = 0;
}

qint64 RowJournal::oldestWaitingSegment() const
{
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const Waiting &w : m_waiting) {
        if (w.inFlight)
            oldest = std::min(oldest, w.flightSegment);
        if (w.count > 0)
            oldest = std::min(oldest, w.segment);
    }
    return oldest;
}

void RowJournal::carry(const QStringList &files)
{
    QByteArray payload;
    payload.append(char(Carry));
    int entries = 0;
    put<quint32>(payload, 0);
    {
        QMutexLocker locker(&m_lock);
        for (const QString &file : files) {
            const auto it = m_waiting.constFind(file);
            if (it == m_waiting.constEnd() || it->inFlight || it->count == 0)
                continue;
            const QByteArray name = QFileInfo(file).fileName().toLatin1();
            put<quint16>(payload, quint16(name.size()));
            payload.append(name);
            put<quint32>(payload, quint32(it->count));
            payload.append(it->rows);
            ++entries;
        }
    }
    if (entries == 0)
        return;
    qToLittleEndian(quint32(entries), payload.data() + 1);
    if (!writeRecord(payload))
        return;
    QMutexLocker locker(&m_lock);
    for (const QString &file : files) {
        const auto it = m_waiting.find(file);
        if (it != m_waiting.end() && !it->inFlight && it->count > 0)
            it->segment = m_current;
    }
}

void RowJournal::maintain(qint64 second)
{
    QMutexLocker recordLocker(&m_recordLock);
    maintainLocked(second);
}

void RowJournal::maintainLocked(qint64 second)
{
    m_second = second;
    if (m_fd >= 0 && m_currentHasRows && second - m_currentSince >= m_segmentSecs)
        closeSegment();
    qint64 oldest = 0;
    {
        QMutexLocker locker(&m_lock);
        oldest = oldestWaitingSegment();
    }
    const QList<qint64> segments = m_segments;
    for (const qint64 s : segments) {
        if (s == m_current && m_fd >= 0 && oldest <= s)
            continue;
        if (s >= oldest) {
            // Retired once the one after it is done with too: its rows move on.
            if (s > m_current - 2)
                continue;
            QStringList files;
            {
                QMutexLocker locker(&m_lock);
                for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it)
                    if (!it->inFlight && it->count > 0 && it->segment <= s)
                        files << it.key();
            }
            carry(files);
            QMutexLocker locker(&m_lock);
            oldest = oldestWaitingSegment();
            if (s >= oldest)
                continue;
        }
        if (s == m_current)
            closeSegment();
        ::unlink(QFile::encodeName(segmentPath(s)).constData());
        m_segments.removeAll(s);
    }
}

RowJournal::DeviceDrop::DeviceDrop(const QString &ip)
{
    s_fileWrites.lockForWrite();
    QMutexLocker locker(&s_journalsLock);
    for (RowJournal *journal : std::as_const(s_journals))
        journal->dropNow(ip);
}

RowJournal::DeviceDrop::~DeviceDrop()
{
    s_fileWrites.unlock();
}

QReadWriteLock &RowJournal::fileWrites()
{
    return s_fileWrites;
}

bool RowJournal::batchWanted(const QString &file) const
{
    QMutexLocker locker(&m_lock);
    const auto it = m_waiting.constFind(file);
    return it != m_waiting.constEnd() && it->inFlight && !it->dropped;
}

void RowJournal::dropNow(const QString &ip)
{
    QMutexLocker recordLocker(&m_recordLock);
    if (!m_segments.isEmpty()) {
        QByteArray payload;
        payload.append(char(Drop));
        put<quint32>(payload, 1);
        const QByteArray name = ip.toLatin1();
        put<quint16>(payload, quint16(name.size()));
        payload.append(name);
        put<quint32>(payload, 0);
        writeRecord(payload);
    }
    QMutexLocker locker(&m_lock);
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (ipOf(QFileInfo(it.key()).fileName()) != ip)
            continue;
        // Its file is closed at its next turn.
        it->rows = QByteArray();
        it->count = 0;
        it->dropped = it->inFlight;
    }
}

int RowJournal::waitingRows() const
{
    QMutexLocker locker(&m_lock);
    int n = 0;
    for (const Waiting &w : m_waiting)
        n += w.count + w.flightCount;
    return n;
}

int RowJournal::segmentCount() const
{
    QMutexLocker locker(&m_recordLock);
    return int(m_segments.size());
}

QStringList RowJournal::segmentFiles() const
{
    QMutexLocker locker(&m_recordLock);
    QStringList out;
    for (const qint64 s : m_segments)
        out << segmentPath(s);
    return out;
}
