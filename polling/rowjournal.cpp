#include "rowjournal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include "brokenfile.h"
#include "stationid.h"

namespace {

const QByteArray kMagic("QVROWJ2\n");
const QByteArray kMagicFirst("QVROWJ1\n");
constexpr int kHeaderSize = 8 + 8 + StationId::kSize; // magic, segment number, station
constexpr int kFirstHeaderSize = 16; // the first form: magic, segment number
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

// What a previous run's segments leave waiting, by day file name: at most
// RowJournal::kMaxWaiting rows a file, as while the station runs.
struct Waiting
{
    QList<QByteArray> rows;
    // Each row once: a pass's row may be in several segments. Rows of one
    // time with other readings (the clock went back) are rows of their own.
    QSet<QByteArray> seen;
    QString last;
    int day = 0; // the file's date: 0 not looked at, 1 near today, -1 not
};
using Merged = std::map<QString, Waiting>;

// Which rows a load takes, and what it left out.
struct Intake
{
    const RowJournal::Filter *filter = nullptr;
    qint64 wrongShape = 0; // not the columns of a day file's row
    qint64 unknownDevice = 0;
    qint64 farDate = 0; // not the file's date, or far from today
    qint64 bounded = 0; // beyond a file's bound
    QSet<QString> dropped; // devices whose rows were dropped since the load began
};

// Whether time is a "yyyy-MM-dd hh:mm:ss" of the day "yyyyMMdd".
bool timeOfDay(const QString &time, const QString &day)
{
    static const char form[] = "dddd-dd-dd dd:dd:dd";
    if (time.size() != 19 || day.size() != 8)
        return false;
    for (int i = 0; i < 19; ++i) {
        const char16_t c = time.at(i).unicode();
        if (form[i] == 'd' ? (c < u'0' || c > u'9') : c != char16_t(form[i]))
            return false;
    }
    const auto number = [&time](int at) { return time.mid(at, 2).toInt(); };
    return QStringView(time).mid(0, 4) == QStringView(day).mid(0, 4)
        && QStringView(time).mid(5, 2) == QStringView(day).mid(4, 2)
        && QStringView(time).mid(8, 2) == QStringView(day).mid(6, 2) && number(11) < 24 && number(14) < 60
        && number(17) < 60;
}

// Whether an encoded row has the day file's columns: its time, then the
// 15 readings, each value whole.
bool rowOfShape(const QByteArray &row)
{
    const QList<QVariantList> values = RowJournal::decodeRows(
        [&row] {
            QByteArray one;
            put<quint16>(one, quint16(row.size()));
            return one + row;
        }(),
        1);
    if (values.size() != 1 || values.first().size() != RowJournal::kColumns)
        return false;
    // Every byte accounted for by the values.
    return RowJournal::encodeRow(values.first()) == row;
}

void addRow(Waiting &w, const QString &file, const QByteArray &row, Intake &intake)
{
    if (!rowOfShape(row)) {
        ++intake.wrongShape;
        return;
    }
    const QString time = rowTime(row.constData(), int(row.size()));
    if (intake.filter) {
        const QString digits = file.right(11).left(8);
        if (w.day == 0) {
            const QDate day = QDate::fromString(digits, QStringLiteral("yyyyMMdd"));
            const QDate today = intake.filter->today;
            w.day = day.isValid() && day <= today.addDays(1) && day >= today.addDays(-RowJournal::kMaxAgeDays)
                ? 1
                : -1;
        }
        if (w.day < 0 || !timeOfDay(time, digits)) {
            ++intake.farDate;
            return;
        }
    }
    if (w.seen.contains(row))
        return;
    w.seen.insert(row);
    w.last = std::max(w.last, time);
    w.rows.append(row);
    if (w.rows.size() > RowJournal::kMaxWaiting) {
        w.seen.remove(w.rows.first());
        w.rows.removeFirst();
        ++intake.bounded;
    }
}

// One record's payload into merged; false when it is not what it should be.
bool applyRecord(const QByteArray &payload, Merged &merged, Intake &intake)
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
        // A device deleted while the load ran: its older rows are gone too.
        if (intake.dropped.contains(ipOf(file))) {
            for (quint32 k = 0; k < rows; ++k) {
                quint16 length = 0;
                QByteArray row;
                if (!r.get(&length) || !r.take(length, &row))
                    return false;
            }
            continue;
        }
        const bool known = !intake.filter || intake.filter->devices.contains(ipOf(file));
        Waiting *w = nullptr;
        if (known) {
            w = &merged[file];
            if (kind == Carry)
                *w = Waiting();
        }
        for (quint32 k = 0; k < rows; ++k) {
            quint16 length = 0;
            QByteArray row;
            if (!r.get(&length) || !r.take(length, &row))
                return false;
            if (w)
                addRow(*w, file, row, intake);
            else
                ++intake.unknownDevice;
        }
    }
    return r.pos == r.end;
}

enum class SegmentRead
{
    Sound,
    TornTail, // a record cut short at the end: ignored
    Damaged,
    Refused, // a link or not a plain file of ours: never read
    Foreign // a journal of another station: nothing of it taken
};

// Opens a segment without following a link, nor waiting on a FIFO's open;
// -1 (why set) when it is not a plain file of this user's.
int openSegmentFile(const QString &file, struct stat *st, SegmentRead *refusal, QString *why)
{
    const int fd
        = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const bool link = errno == ELOOP;
        *why = link ? QStringLiteral("a symbolic link, not a journal segment")
                    : QString::fromLocal8Bit(std::strerror(errno));
        *refusal = link ? SegmentRead::Refused : SegmentRead::Damaged;
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) {
        ::close(fd);
        *why = QStringLiteral("not a plain file of this user's");
        *refusal = SegmentRead::Refused;
        return -1;
    }
    return fd;
}

// The station id in a segment's header: empty for the first form, a
// header of zeros (a station whose id could not be kept) or no journal.
QByteArray segmentStation(const QString &file)
{
    struct stat st
    {
    };
    SegmentRead refusal = SegmentRead::Sound;
    QString why;
    const int fd = openSegmentFile(file, &st, &refusal, &why);
    if (fd < 0)
        return {};
    char head[kHeaderSize];
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n != kHeaderSize || QByteArray(head, kMagic.size()) != kMagic)
        return {};
    const QByteArray id(head + kMagic.size() + 8, StationId::kSize);
    return id.count('\0') == id.size() ? QByteArray() : id;
}

// Reads a segment record by record (never whole: one may be far larger
// than what a file's bound keeps), a few records at a time.
class SegmentReader
{
public:
    // ownId empty: a segment of any station is taken.
    SegmentReader(const QString &file, const QByteArray &ownId)
        : m_file(file)
        , m_ownId(ownId)
    {
    }

    // Reads the next record into merged; false once the segment is read
    // (result() then says how).
    bool next(Merged &merged, Intake &intake)
    {
        if (m_ended)
            return false;
        if (!m_opened && !open())
            return end(m_result);
        const QByteArray prefix = m_f.read(8);
        if (prefix.isEmpty())
            return end(m_result);
        if (prefix.size() < 8)
            return end(torn());
        const quint32 length = qFromLittleEndian<quint32>(prefix.constData());
        const quint32 sum = qFromLittleEndian<quint32>(prefix.constData() + 4);
        if (qint64(length) > m_size)
            return end(torn());
        const QByteArray payload = m_f.read(qint64(length));
        if (payload.size() < qsizetype(length))
            return end(torn());
        if (crc32(payload) != sum) {
            if (m_f.atEnd())
                return end(torn());
            // The records after it are still read.
            m_why = QStringLiteral("a record fails its checksum");
            m_result = SegmentRead::Damaged;
            return true;
        }
        if (!applyRecord(payload, merged, intake)) {
            m_why = QStringLiteral("a record of an unknown form");
            return end(SegmentRead::Damaged);
        }
        return true;
    }
    SegmentRead result() const { return m_result; }
    QString why() const { return m_why; }

private:
    bool open()
    {
        m_opened = true;
        struct stat st
        {
        };
        const int fd = openSegmentFile(m_file, &st, &m_result, &m_why);
        if (fd < 0)
            return false;
        if (st.st_size > kMaxSegmentBytes) {
            ::close(fd);
            m_why = QStringLiteral("larger than a journal segment can be");
            m_result = SegmentRead::Damaged;
            return false;
        }
        m_size = st.st_size;
        if (!m_f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            m_why = m_f.errorString();
            m_result = SegmentRead::Damaged;
            return false;
        }
        const QByteArray head = m_f.read(kHeaderSize);
        const bool first = head.startsWith(kMagicFirst);
        if (!head.startsWith(kMagic) && !first) {
            // Cut short while it was made.
            if (head.size() < kMagic.size() && kMagic.startsWith(head)) {
                m_result = SegmentRead::TornTail;
                return false;
            }
            m_why = QStringLiteral("not a row journal");
            m_result = SegmentRead::Damaged;
            return false;
        }
        if (!first) {
            if (head.size() < kHeaderSize) {
                m_result = SegmentRead::TornTail;
                return false;
            }
            // A segment of this station, or of one whose id could not be kept.
            const QByteArray id = head.mid(kMagic.size() + 8, StationId::kSize);
            if (!m_ownId.isEmpty() && id != m_ownId && id.count('\0') != id.size()) {
                m_why = QStringLiteral("a row journal of another station (%1)")
                            .arg(QString::fromLatin1(id.toHex()));
                m_result = SegmentRead::Foreign;
                return false;
            }
        } else {
            // The first form's header: magic and number only.
            m_f.seek(kFirstHeaderSize);
        }
        return true;
    }
    SegmentRead torn() const { return m_result == SegmentRead::Sound ? SegmentRead::TornTail : m_result; }
    bool end(SegmentRead result)
    {
        m_result = result;
        m_ended = true;
        m_f.close();
        return false;
    }

    QString m_file;
    QByteArray m_ownId;
    QFile m_f;
    qint64 m_size = 0;
    bool m_opened = false;
    bool m_ended = false;
    SegmentRead m_result = SegmentRead::Sound;
    QString m_why;
};

SegmentRead readSegment(const QString &file, const QByteArray &ownId, Merged &merged, Intake &intake,
                        QString *why)
{
    SegmentReader reader(file, ownId);
    while (reader.next(merged, intake)) { }
    *why = reader.why();
    return reader.result();
}

// A free name for a segment kept aside: "<file>.yyyyMMdd-hhmmss.broken".
QString asideName(const QString &file)
{
    const QString base = file + QDateTime::currentDateTime().toString(QStringLiteral(".yyyyMMdd-hhmmss"));
    QString name = base + QStringLiteral(".broken");
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral("-%1.broken").arg(n);
    return name;
}

// Renames a segment (a link itself, never what it points at) aside and says so.
bool keepSegmentAside(const QString &file, const QString &why, const char *taken)
{
    const QString kept = asideName(file);
    if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(kept).constData()) != 0) {
        std::fprintf(stderr, "%s: %s; it could not be kept aside as %s (%s) and is left as it is\n",
                     qPrintable(file), qPrintable(why), qPrintable(kept), std::strerror(errno));
        BrokenFile::addNotice({ file, kept, BrokenFile::Kind::SegmentNotKeptAside, why });
        return false;
    }
    std::fprintf(stderr, "%s: %s; the row journal segment is kept aside as %s, %s\n", qPrintable(file),
                 qPrintable(why), qPrintable(kept), taken);
    BrokenFile::addNotice({ file, kept, BrokenFile::Kind::SegmentKeptAside,
                            QStringLiteral("%1; %2").arg(why, QLatin1String(taken)) });
    return true;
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

// The station's own id for the journal of dataDir, and whether it had it
// before (a valid station.id). Without one, the journal is the station's
// own: the id its segments share (or most of them, the newest of those) is
// taken as the station's, and kept when keep says so; with none, a new id.
struct OwnId
{
    QByteArray id;
    bool had = false;
};

OwnId ownIdOf(const QString &dataDir, bool keep)
{
    const QString programDir = QFileInfo(dataDir).absolutePath();
    const StationId::Found found = StationId::read(programDir);
    if (found.state == StationId::State::Valid)
        return { found.id, true };
    std::map<QByteArray, std::pair<int, qint64>> ids; // segments and newest number, by id
    for (const auto &[n, file] : segmentsIn(dataDir)) {
        const QByteArray id = segmentStation(file);
        if (id.isEmpty())
            continue;
        auto &entry = ids[id];
        ++entry.first;
        entry.second = std::max(entry.second, n);
    }
    QByteArray chosen;
    std::pair<int, qint64> best { 0, -1 };
    for (const auto &[id, seen] : ids)
        if (seen > best) {
            best = seen;
            chosen = id;
        }
    if (!keep)
        return { chosen, false };
    const QString file = StationId::fileOf(programDir);
    const char *what
        = found.state == StationId::State::Missing ? "missing" : "not a station id of this user's";
    if (!chosen.isEmpty()) {
        std::fprintf(stderr, "%s: %s; the station takes the id its row journal carries (%s) as its own%s\n",
                     qPrintable(file), what, chosen.toHex().constData(),
                     ids.size() > 1 ? ", and the segments of other ids in its data directory as its own too"
                                    : "");
        StationId::write(programDir, chosen, found.state);
        return { chosen, false };
    }
    QByteArray made = StationId::make();
    if (!StationId::write(programDir, made, found.state))
        made = StationId::read(programDir).id; // another start may have made it
    else if (found.state == StationId::State::Refused)
        std::fprintf(stderr, "%s: not a station id of this user's; a new id is made\n", qPrintable(file));
    return { made, false };
}

QMutex s_journalsLock;
QList<RowJournal *> s_journals;
QReadWriteLock s_fileWrites;

} // namespace

// What a load has read so far; read on a thread of its own beside the passes.
struct RowJournal::Loading
{
    Filter filter;
    Merged merged;
    Intake intake;
    std::vector<std::pair<qint64, QString>> segments; // to read, oldest first
    QList<qint64> left; // read, and kept until their rows are in their files
    qint64 highest = 0;
    // The merged rows (the reader, and a delete's drop).
    std::mutex lock;
    std::atomic<bool> quit { false };
    std::atomic<bool> done { false };
    std::thread thread;
};

RowJournal::RowJournal(const QString &dir)
    : m_dir(dir)
{
    const OwnId own = ownIdOf(m_dir, true);
    m_stationId = own.id;
    m_hadId = own.had;
    QMutexLocker locker(&s_journalsLock);
    s_journals.append(this);
}

RowJournal::~RowJournal()
{
    {
        QMutexLocker locker(&s_journalsLock);
        s_journals.removeAll(this);
    }
    endLoad();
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

namespace {

// The blob of a file's rows taken at a load.
QByteArray joinedRows(const QList<QByteArray> &rows)
{
    QByteArray out;
    qsizetype size = 0;
    for (const QByteArray &row : rows)
        size += 2 + row.size();
    out.reserve(size);
    for (const QByteArray &row : rows) {
        put<quint16>(out, quint16(row.size()));
        out.append(row);
    }
    return out;
}

} // namespace

QHash<QString, QList<QVariantList>> RowJournal::peek(const QString &dir)
{
    Merged merged;
    Intake intake;
    const OwnId own = ownIdOf(dir, false);
    for (const auto &[n, file] : segmentsIn(dir)) {
        QString why;
        readSegment(file, own.had ? own.id : QByteArray(), merged, intake, &why);
    }
    QHash<QString, QList<QVariantList>> out;
    for (const auto &[name, w] : merged)
        out.insert(dir + QLatin1Char('/') + name, decodeRows(joinedRows(w.rows), int(w.rows.size())));
    return out;
}

QHash<QString, QString> RowJournal::load(const Filter *filter)
{
    beginLoad(filter, false);
    loadSome(-1);
    return m_loadedLast;
}

void RowJournal::beginLoad(const Filter *filter, bool beside)
{
    QMutexLocker recordLocker(&m_recordLock);
    if (m_loading || m_loadBegun)
        return;
    m_loadBegun = true;
    m_loading = std::make_unique<Loading>();
    if (filter) {
        m_loading->filter = *filter;
        m_loading->intake.filter = &m_loading->filter;
    }
    qint64 highest = 0;
    const std::map<qint64, QString> found = segmentsIn(m_dir);
    qsizetype unread = qsizetype(found.size()) - kMaxLoadSegments;
    for (const auto &[n, file] : found) {
        highest = std::max(highest, n);
        if (unread > 0) {
            // Only the newest are read: what waits is carried into each new one.
            --unread;
            keepSegmentAside(
                file, QStringLiteral("more than %1 row journal segments were left").arg(kMaxLoadSegments),
                "none of its rows is taken");
            continue;
        }
        m_loading->segments.emplace_back(n, file);
    }
    // The passes of this run go into segments after them.
    m_current = std::max(m_current, highest);
    m_loading->highest = highest;
    if (beside && !m_loading->segments.empty()) {
        Loading *l = m_loading.get();
        l->thread = std::thread([this, l] { readLoad(*l); });
    }
}

void RowJournal::readLoad(Loading &l)
{
    const QByteArray ownId = m_hadId ? m_stationId : QByteArray();
    for (const auto &[n, file] : l.segments) {
        SegmentReader reader(file, ownId);
        for (;;) {
            bool more = false;
            {
                std::lock_guard<std::mutex> locker(l.lock);
                more = reader.next(l.merged, l.intake);
            }
            if (!more || l.quit)
                break;
        }
        // Left as they are at a stop: the next start reads them again.
        if (l.quit)
            return;
        const SegmentRead read = reader.result();
        if (read == SegmentRead::Foreign || read == SegmentRead::Refused)
            keepSegmentAside(file, reader.why(), "none of its rows is taken");
        else if (read == SegmentRead::Damaged)
            keepSegmentAside(file, reader.why(), "its sound records are taken");
        else
            l.left << n;
    }
    l.done = true;
}

void RowJournal::endLoad()
{
    QMutexLocker recordLocker(&m_recordLock);
    if (!m_loading)
        return;
    if (m_loading->thread.joinable()) {
        m_loading->quit = true;
        m_loading->thread.join();
    }
    m_loading.reset();
}

bool RowJournal::loading() const
{
    QMutexLocker recordLocker(&m_recordLock);
    return m_loading != nullptr;
}

bool RowJournal::loadSome(qint64 ms)
{
    QMutexLocker recordLocker(&m_recordLock);
    if (!m_loading)
        return true;
    Loading &l = *m_loading;
    if (l.thread.joinable()) {
        // Its reader goes on beside; what it has read is taken once all is.
        if (!l.done && ms >= 0)
            return false;
        l.thread.join();
    } else {
        readLoad(l);
    }
    finishLoad();
    return true;
}

void RowJournal::finishLoad()
{
    Loading &l = *m_loading;
    Intake &intake = l.intake;
    QHash<QString, QString> lastByIp;
    QStringList files;
    {
        QMutexLocker locker(&m_lock);
        for (auto &[name, w] : l.merged) {
            if (w.rows.isEmpty())
                continue;
            const QString file = m_dir + QLatin1Char('/') + name;
            auto it = m_waiting.find(file);
            if (it == m_waiting.end()) {
                it = m_waiting.insert(file, Waiting());
                it->slot = qHash(name, 0);
                it->lastTurn = m_second;
            }
            Waiting &entry = *it;
            // The rows journalled since the start are newer: the loaded ones
            // go before them, a second of both once.
            QSet<QString> since;
            for (const QByteArray *blob : { &entry.rows, &entry.flight })
                forEachRow(*blob, [&](qsizetype pos, int length) {
                    since.insert(rowTime(blob->constData() + pos + 2, length));
                });
            QList<QByteArray> taken;
            for (const QByteArray &row : std::as_const(w.rows))
                if (!since.contains(rowTime(row.constData(), int(row.size()))))
                    taken << row;
            const qsizetype room = qMax<qsizetype>(0, kMaxWaiting - entry.count - entry.flightCount);
            if (taken.size() > room) {
                intake.bounded += taken.size() - room;
                taken = taken.mid(taken.size() - room);
            }
            if (taken.isEmpty())
                continue;
            entry.rows = joinedRows(taken) + entry.rows;
            entry.count += int(taken.size());
            entry.loaded += int(taken.size());
            // Kept in the segments read until they are carried on.
            entry.segment = 0;
            files << file;
            QString &last = lastByIp[ipOf(name)];
            last = std::max(last, w.last);
        }
    }
    if (intake.wrongShape + intake.unknownDevice + intake.farDate + intake.bounded > 0)
        std::fprintf(stderr,
                     "%s: rows of the row journal left out: %lld not of a day file's form, %lld of devices "
                     "not in the list, %lld of a date not their file's or far from today, %lld beyond a "
                     "file's %d waiting rows\n",
                     qPrintable(m_dir), static_cast<long long>(intake.wrongShape),
                     static_cast<long long>(intake.unknownDevice), static_cast<long long>(intake.farDate),
                     static_cast<long long>(intake.bounded), kMaxWaiting);
    m_leftOutAtLoad = intake.wrongShape + intake.unknownDevice + intake.farDate + intake.bounded;
    m_segments = l.left + m_segments;
    m_loadedLast = lastByIp;
    // The segments read go once their rows are in their files: carried on
    // into this run's segments only when some are still waiting a segment's
    // age later.
    m_loadedUpTo = l.highest;
    m_loadedAt = m_second;
    m_loading.reset();
    maintainLocked(m_second);
}

bool RowJournal::openSegment()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const qint64 n = ++m_current;
        const QString file = segmentPath(n);
        const int fd = ::open(QFile::encodeName(file).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            tellJournalFailure(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        QByteArray header = kMagic;
        put<qint64>(header, n);
        header.append(m_stationId.leftJustified(StationId::kSize, '\0', true));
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
    BrokenFile::addNotice({ segmentPath(m_current), QString(), BrokenFile::Kind::JournalFailed, what });
}

void RowJournal::tellDropped(int rows, const char *cause)
{
    m_droppedTotal += rows;
    m_droppedSince += rows;
    if (m_droppedTold.isValid() && m_droppedTold.elapsed() < kTellDroppedMs)
        return;
    std::fprintf(stderr, "data files: %lld rows given way, their day file %d rows behind (%s)\n",
                 static_cast<long long>(m_droppedSince), kMaxWaiting, cause);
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
    const bool kept = writeRecord(payload);
    int dropped = 0;
    const char *cause = "behind its turns";
    {
        QMutexLocker locker(&m_lock);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            auto it = m_waiting.find(rows[i].file);
            if (it == m_waiting.end()) {
                it = m_waiting.insert(rows[i].file, Waiting());
                it->slot = qHash(QFileInfo(rows[i].file).fileName(), 0);
                it->lastTurn = m_second;
            }
            Waiting &w = *it;
            if (w.count == 0)
                w.segment = m_current;
            put<quint16>(w.rows, quint16(encoded[i].size()));
            w.rows.append(encoded[i]);
            ++w.count;
            if (!kept)
                ++w.memoryOnly;
            if (w.count + w.flightCount > kMaxWaiting && w.count > 0) {
                const int length = qFromLittleEndian<quint16>(w.rows.constData());
                w.rows.remove(0, 2 + length);
                --w.count;
                w.memoryOnly = qMin(w.memoryOnly, w.count);
                ++dropped;
                // Say why its file is behind, only what is so.
                if (w.failed)
                    cause = "its writes fail: held by another program, or a full disk";
                else if (w.loaded + w.flightLoaded > 0)
                    cause = "rows an earlier run left for it";
                w.loaded = qMin(w.loaded, w.count);
            }
        }
    }
    if (dropped > 0)
        tellDropped(dropped, cause);
}

int RowJournal::commitSecondsFor(qsizetype files)
{
    // No more commits a second than kCommitsPerSecond; each file every second
    // while that allows.
    return int(qMax<qsizetype>(1, (files + kCommitsPerSecond - 1) / kCommitsPerSecond));
}

int RowJournal::commitSeconds() const
{
    if (m_commitSecs > 0)
        return m_commitSecs;
    QMutexLocker locker(&m_lock);
    return commitSecondsFor(m_waiting.size());
}

QList<RowJournal::Batch> RowJournal::takeDue(qint64 second, bool all)
{
    QList<Batch> due;
    // Files found held by another program go last: they hold no other file's turn.
    QList<Batch> held;
    QMutexLocker locker(&m_lock);
    const int period = m_commitSecs > 0 ? m_commitSecs : commitSecondsFor(m_waiting.size());
    const uint turn = uint(second % period);
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        Waiting &w = *it;
        // Its turn, or overdue since the period changed.
        const bool turnNow = w.slot % uint(period) == turn || second - w.lastTurn >= period;
        if (w.inFlight || !(all || turnNow)) {
            ++it;
            continue;
        }
        w.lastTurn = second;
        if (w.count == 0) {
            // No row since its last turn: its file is closed.
            due.append({ it.key(), QByteArray(), 0 });
            it = m_waiting.erase(it);
            continue;
        }
        (w.heldTold ? held : due).append({ it.key(), w.rows, w.count, w.loaded > 0, w.heldTold });
        w.flight = std::move(w.rows);
        w.rows = QByteArray();
        w.flightCount = w.count;
        w.flightSegment = w.segment;
        w.flightMemoryOnly = w.memoryOnly;
        w.memoryOnly = 0;
        w.flightLoaded = w.loaded;
        w.loaded = 0;
        w.count = 0;
        w.inFlight = true;
        ++it;
    }
    return due + held;
}

void RowJournal::done(const QString &file, bool written, bool held)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_waiting.find(file);
    if (it == m_waiting.end() || !it->inFlight)
        return;
    Waiting &w = *it;
    w.inFlight = false;
    if (held && !w.heldTold && !w.dropped) {
        w.heldTold = true;
        std::fprintf(stderr,
                     "%s: held by another program: its rows wait in the row journal and are written when it "
                     "comes free; the other day files go on\n",
                     qPrintable(file));
        BrokenFile::addNotice({ file, QString(), BrokenFile::Kind::DayFileHeld, QString() });
    } else if (written && w.heldTold) {
        w.heldTold = false;
        std::fprintf(stderr, "%s: came free: %d waiting rows written\n", qPrintable(file), w.flightCount);
    }
    w.failed = !written && !w.dropped;
    if (!written && !w.dropped) {
        // Back before the rows that came meanwhile (or loaded meanwhile: kept
        // in the oldest segments).
        const qint64 segment = w.count > 0 ? qMin(w.segment, w.flightSegment) : w.flightSegment;
        if (w.count > 0)
            w.flight.append(w.rows);
        w.rows = std::move(w.flight);
        w.count += w.flightCount;
        w.segment = segment;
        w.memoryOnly += w.flightMemoryOnly;
        w.loaded += w.flightLoaded;
    }
    w.dropped = false;
    w.flight = QByteArray();
    w.flightCount = 0;
    w.flightMemoryOnly = 0;
    w.flightLoaded = 0;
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
        if (it != m_waiting.end() && !it->inFlight && it->count > 0) {
            it->segment = m_current;
            it->memoryOnly = 0;
        }
    }
}

int RowJournal::keepAtStop()
{
    QMutexLocker recordLocker(&m_recordLock);
    QStringList files;
    {
        QMutexLocker locker(&m_lock);
        for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it)
            if (it->memoryOnly > 0 && !it->inFlight)
                files << it.key();
    }
    // The journal may take them now (space was freed).
    if (!files.isEmpty())
        carry(files);
    int lost = 0;
    QMutexLocker locker(&m_lock);
    for (const Waiting &w : std::as_const(m_waiting))
        lost += w.memoryOnly + w.flightMemoryOnly;
    if (lost > 0)
        std::fprintf(stderr,
                     "%s: %d rows are lost at the stop: neither the row journal nor their day files could be "
                     "written\n",
                     qPrintable(m_dir), lost);
    return lost;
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
            if (s > m_current - 2 || (s <= m_loadedUpTo && second - m_loadedAt < m_segmentSecs))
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
    if (m_loading) {
        // Rows of it the load has read, or is still to read, are gone.
        std::lock_guard<std::mutex> locker(m_loading->lock);
        for (auto it = m_loading->merged.begin(); it != m_loading->merged.end();)
            it = ipOf(it->first) == ip ? m_loading->merged.erase(it) : std::next(it);
        m_loading->intake.dropped.insert(ip);
    }
    if (!m_segments.isEmpty() || m_loading) {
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
        it->memoryOnly = 0;
        it->loaded = 0;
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
