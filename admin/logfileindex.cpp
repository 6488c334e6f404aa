/*
 * Keeps the row ids of one SQLite table in display order, newest time first, and reads rows by
 * display position. update reads only rows above the last known rowid when the file is the same
 * and its count agrees; otherwise readAll and adopt rebuild the order, and mergeNew inserts into
 * an unordered index by binary search. read, readBatch and readTall open a short read-only
 * connection per statement, select by a rowid range or list, and put the rows back in display
 * order. A held file is reported as busy rather than waited for; BrokenFile's write mark tells
 * whether an own write happened meanwhile.
 */
#include "logfileindex.h"

#include <algorithm>
#include <iterator>

#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include "brokenfile.h"
#include "sqlconnectionguard.h"

namespace {

// The largest number of rows, and so of bound row ids, per statement in read and readTall.
constexpr qsizetype kBatchRows = 1000;
// How long a read on the GUI thread waits on another program's lock before it says the file is busy.
constexpr int kBusyMs = 20;

// Read-only, so that a file removed meanwhile is not made again.
bool openForReading(SqlConnectionGuard &guard)
{
    // Connect options take effect at open, so they are set first; a held file gives up after 20
    // ms.
    guard.database().setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyMs));
    return guard.open();
}

bool isBusy(const QSqlError &error)
{
    // SQLITE_BUSY, SQLITE_LOCKED
    const QString code = error.nativeErrorCode();
    // Any other error, or none, counts as a failure rather than a busy file.
    return code == QLatin1String("5") || code == QLatin1String("6");
}

} // namespace

LogFileIndex::LogFileIndex(const QString &connectionName, const QString &table)
    : m_connectionName(connectionName)
    , m_table(table)
{
}

// Display order: time text descending, as "order by time desc"; rows of one time newest written
// first.
bool LogFileIndex::newerFirst(const Entry &a, const Entry &b)
{
    // Times compare as text, so their format must sort like the time. Example: with equal times,
    // rowid 7 comes before rowid 5.
    const int c = a.time.compare(b.time);
    return c > 0 || (c == 0 && a.rowId > b.rowId);
}

void LogFileIndex::clear()
{
    m_ids.clear();
    // squeeze gives back the memory a large file's lists held.
    m_ids.squeeze();
    m_times.clear();
    m_times.squeeze();
    m_inOrder = true;
    m_newestTime.clear();
    // With no ids, the next update of the file reads it whole.
    m_lastRowId = 0;
}

void LogFileIndex::update(const QString &filePath)
{
    const bool sameFile = filePath == m_filePath;
    m_filePath = filePath;
    // m_busy only tells about this call.
    m_busy = false;
    if (!QFileInfo::exists(filePath)) {
        clear();
        return;
    }
    // Nothing is waited for here: a held file is read again by the caller's next try.
    const quint64 mark = BrokenFile::ownWriteMark();
    // Only known rows of the same file are extended; a Failed incremental read is retried as a
    // full one.
    Scan scan = sameFile && !m_ids.isEmpty() ? readNew() : Scan::Changed;
    if (scan == Scan::Changed || scan == Scan::Failed)
        scan = readAll();
    m_byStation = scan == Scan::Busy && BrokenFile::ownWriteSince(filePath, mark);
    if (scan == Scan::Busy) {
        // The rows of this file shown so far stay; those of another file are not this one's.
        m_busy = true;
        if (!sameFile)
            clear();
    } else if (scan != Scan::Done) {
        // A failure other than busy leaves no rows.
        clear();
    }
}

LogFileIndex::Scan LogFileIndex::readAll()
{
    SqlConnectionGuard guard(m_connectionName, m_filePath);
    if (!openForReading(guard))
        return Scan::Failed;
    QSqlQuery query(guard.database());
    query.setForwardOnly(true);
    // Row ids and times as two lists in one record: much quicker than a record per row.
    if (!query.exec(
            QStringLiteral("select group_concat(rowid), group_concat(time), count(*) from %1").arg(m_table))
        || !query.next())
        return isBusy(query.lastError()) ? Scan::Busy : Scan::Failed;
    // count comes from count(*) in the same record and is the number of rows both lists must hold.
    const qint64 count = query.value(2).toLongLong();
    const QString idList = query.value(0).toString();
    const QString timeList = query.value(1).toString();
    QVector<qint64> ids;
    QVector<QStringView> times;
    // The views point into idList and timeList, which live until adopt has copied what it keeps.
    ids.reserve(count);
    times.reserve(count);
    if (count > 0) {
        for (const QStringView id : QStringView(idList).tokenize(u','))
            ids.append(id.toLongLong());
        for (const QStringView time : QStringView(timeList).tokenize(u','))
            times.append(time);
    }
    // Both lists must split into exactly count parts before they are trusted.
    if (ids.size() == count && times.size() == count) {
        adopt(ids, times);
        return Scan::Done;
    }
    // A time that is missing or holds a comma: a record per row.
    if (!query.exec(QStringLiteral("select rowid, time from %1").arg(m_table)))
        return isBusy(query.lastError()) ? Scan::Busy : Scan::Failed;
    ids.clear();
    // owned keeps the per-row texts alive for the views built from it below; a null time becomes
    // an empty text.
    QStringList owned;
    while (query.next()) {
        ids.append(query.value(0).toLongLong());
        owned.append(query.value(1).toString());
    }
    if (query.lastError().isValid())
        return isBusy(query.lastError()) ? Scan::Busy : Scan::Failed;
    times.clear();
    for (const QString &time : std::as_const(owned))
        times.append(time);
    adopt(ids, times);
    return Scan::Done;
}

void LogFileIndex::adopt(const QVector<qint64> &ids, const QVector<QStringView> &times)
{
    // The writer appends in time order, so the scan is usually in display order backwards.
    bool inOrder = true;
    // Example: scan ids 1, 2, 3 with times a, b, b are in order and give display ids 3, 2, 1, the
    // order newerFirst also gives, since equal times put the higher rowid first.
    for (qsizetype i = 1; i < ids.size() && inOrder; ++i)
        inOrder = ids.at(i) > ids.at(i - 1) && times.at(i).compare(times.at(i - 1)) >= 0;
    m_inOrder = inOrder;
    m_ids.clear();
    m_times.clear();
    // The highest rowid, whatever the order, is where readNew resumes.
    m_lastRowId = ids.isEmpty() ? 0 : *std::max_element(ids.cbegin(), ids.cend());
    if (inOrder) {
        m_ids.reserve(ids.size());
        std::reverse_copy(ids.cbegin(), ids.cend(), std::back_inserter(m_ids));
        // In order, m_times stays empty and only the newest time is kept, which is all readNew
        // needs to test that appended rows still follow.
        m_newestTime = times.isEmpty() ? QString() : times.last().toString();
        return;
    }
    QVector<Entry> entries;
    entries.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        entries.append({ ids.at(i), times.at(i).toString() });
    // Out of order, each time is kept beside its id, because mergeNew needs the times for its
    // search.
    std::sort(entries.begin(), entries.end(), newerFirst);
    m_ids.reserve(entries.size());
    m_times.reserve(entries.size());
    for (Entry &entry : entries) {
        m_ids.append(entry.rowId);
        m_times.append(std::move(entry.time));
    }
    m_newestTime = m_times.value(0);
}

// Changed when the file no longer holds the rows already known (then it is read whole).
LogFileIndex::Scan LogFileIndex::readNew()
{
    QVector<Entry> fresh;
    qint64 count = -1;
    {
        // The connection closes at the end of this block, before the index is changed.
        SqlConnectionGuard guard(m_connectionName, m_filePath);
        if (!openForReading(guard))
            return Scan::Failed;
        QSqlQuery query(guard.database());
        query.setForwardOnly(true);
        const auto failed = [&query]() { return isBusy(query.lastError()) ? Scan::Busy : Scan::Failed; };
        // A held file fails the prepare already: its schema cannot be read.
        if (!query.prepare(
                QStringLiteral("select rowid, time from %1 where rowid > ? order by rowid").arg(m_table)))
            return failed();
        // Rows above the highest known rowid, oldest first.
        query.addBindValue(m_lastRowId);
        if (!query.exec())
            return failed();
        while (query.next())
            fresh.append({ query.value(0).toLongLong(), query.value(1).toString() });
        if (query.lastError().isValid())
            return failed();
        if (!query.exec(QStringLiteral("select count(*) from %1").arg(m_table)) || !query.next())
            return failed();
        count = query.value(0).toLongLong();
    }
    // Example: 100 known and 5 fresh rows need a count of 105; a count of 90 means rows went away,
    // and the file is read whole.
    if (count != m_ids.size() + fresh.size())
        return Scan::Changed;
    if (fresh.isEmpty())
        return Scan::Done;
    if (m_inOrder) {
        // New rows can only be put in front if none is older than the newest known time and their
        // times rise among themselves.
        bool stillInOrder = fresh.first().time.compare(m_newestTime) >= 0;
        for (qsizetype i = 1; i < fresh.size() && stillInOrder; ++i)
            stillInOrder = fresh.at(i).time.compare(fresh.at(i - 1).time) >= 0;
        if (!stillInOrder)
            return Scan::Changed; // read whole, keeping the times
        QVector<qint64> ids;
        ids.reserve(fresh.size() + m_ids.size());
        // Newest new row first, then the known ids.
        for (qsizetype i = fresh.size() - 1; i >= 0; --i)
            ids.append(fresh.at(i).rowId);
        ids.append(m_ids);
        m_ids.swap(ids);
        m_newestTime = fresh.last().time;
        m_lastRowId = fresh.last().rowId;
        return Scan::Done;
    }
    // fresh is in rowid order, so its last row has the highest rowid.
    m_lastRowId = fresh.last().rowId;
    mergeNew(fresh);
    return Scan::Done;
}

void LogFileIndex::mergeNew(const QVector<Entry> &fresh)
{
    for (const Entry &entry : fresh) {
        // First position whose row goes after the new one.
        qsizetype low = 0;
        qsizetype high = m_ids.size();
        // Example: times c, b, a for ids 9, 8, 7 and a new (10, b). Position 0 is newer and
        // position 1 is not, so the row goes in at 1, giving c, b(10), b(8), a.
        while (low < high) {
            const qsizetype mid = (low + high) / 2;
            if (newerFirst({ m_ids.at(mid), m_times.at(mid) }, entry))
                low = mid + 1;
            else
                high = mid;
        }
        m_ids.insert(low, entry.rowId);
        m_times.insert(low, entry.time);
    }
    m_newestTime = m_times.value(0);
}

TableWidget::Rows LogFileIndex::read(qsizetype first, qsizetype count, const RowMaker &makeRow, bool *busy,
                                     bool *byStation) const
{
    // A negative first counts as 0; a first past the end makes count negative, and the loop adds
    // nothing.
    first = std::max<qsizetype>(first, 0);
    count = std::min(count, m_ids.size() - first);
    if (busy)
        *busy = false;
    if (byStation)
        *byStation = false;
    TableWidget::Rows rows;
    // A fresh mark per batch, so only writes during the held batch decide byStation.
    for (qsizetype done = 0; done < count; done += kBatchRows) {
        const quint64 mark = BrokenFile::ownWriteMark();
        bool held = false;
        bool failed = false;
        TableWidget::Rows batch = readBatch(first + done, std::min(kBatchRows, count - done), makeRow, &held,
                                            &failed, QString(), nullptr);
        if (held) {
            if (busy)
                *busy = true;
            if (byStation)
                *byStation = BrokenFile::ownWriteSince(m_filePath, mark);
            // One held batch discards every row read so far, so the caller never gets part of a
            // range.
            return TableWidget::Rows();
        }
        rows += std::move(batch);
    }
    return rows;
}

QString LogFileIndex::idCondition(qsizetype first, qsizetype count, QVector<qint64> *binds) const
{
    // Requires first inside m_ids and count at least 1.
    qint64 low = m_ids.at(first);
    qint64 high = low;
    for (qsizetype i = first; i < first + count; ++i) {
        low = std::min(low, m_ids.at(i));
        high = std::max(high, m_ids.at(i));
    }
    binds->clear();
    // Example: ids 50, 49, 48 give between 48 and 50 with two binds; ids 50, 47, 46 span five
    // values for three rows and become an in list of three.
    if (high - low + 1 == count) {
        *binds << low << high;
        return QStringLiteral("rowid between ? and ?");
    }
    QString marks = QStringLiteral("?");
    for (qsizetype i = 1; i < count; ++i)
        marks += QStringLiteral(",?");
    for (qsizetype i = first; i < first + count; ++i)
        *binds << m_ids.at(i);
    return QStringLiteral("rowid in (%1)").arg(marks);
}

bool LogFileIndex::readTall(qsizetype first, qsizetype count, const QString &where,
                            const QStringList &codeList, const RowMaker &makeRow, const RowMaker &codeRow,
                            TableWidget::Rows *rows, QVector<qsizetype> *positions, QVector<Run> *runs,
                            bool *busy, bool *byStation) const
{
    const quint64 mark = BrokenFile::ownWriteMark();
    if (byStation)
        *byStation = false;
    first = std::max<qsizetype>(first, 0);
    count = std::min(count, m_ids.size() - first);
    *busy = false;
    // The outputs are emptied here and again on any failure, so a caller sees either all chunks or
    // none.
    rows->clear();
    positions->clear();
    runs->clear();
    const QString codes = codeList.join(QStringLiteral(", "));
    QStringList groupBy;
    // Groups by positions 1 to n, the code expressions in the select list.
    for (qsizetype i = 0; i < codeList.size(); ++i)
        groupBy << QString::number(i + 1);
    QVector<qint64> binds;
    for (qsizetype done = 0; done < count;) {
        // A run of row ids in one statement, other rows a batch at a time.
        qsizetype n = count - done;
        QString ids = idCondition(first + done, n, &binds);
        // Not one run of ids: cut to kBatchRows and build the condition again, which may then turn
        // out to be a run.
        if (binds.size() != 2) {
            n = std::min(kBatchRows, n);
            ids = idCondition(first + done, n, &binds);
        }
        const qsizetype from = first + done;
        done += n;
        SqlConnectionGuard guard(m_connectionName, m_filePath);
        // An open failure returns false without touching *busy.
        if (!openForReading(guard))
            return false;
        QSqlQuery query(guard.database());
        query.setForwardOnly(true);
        const auto exec = [&](const QString &sql) {
            if (!query.prepare(sql))
                return false;
            for (const qint64 id : std::as_const(binds))
                query.addBindValue(id);
            return query.exec();
        };
        // Returns true with *busy set when the file was held, and false for any other error.
        const auto failed = [&]() {
            *busy = isBusy(query.lastError());
            if (byStation)
                *byStation = *busy && BrokenFile::ownWriteSince(m_filePath, mark);
            rows->clear();
            positions->clear();
            runs->clear();
            return *busy;
        };
        // Mostly one set of codes all through.
        QVector<TableWidget::Row> groups;
        if (!codeList.isEmpty()) {
            // One result row per distinct set of code values among these ids, with its count.
            if (!exec(QStringLiteral("select %1, count(*) from %2 where %3 group by %4")
                          .arg(codes, m_table, ids, groupBy.join(QLatin1Char(',')))))
                return failed();
            while (query.next())
                groups << codeRow(query);
            if (query.lastError().isValid())
                return failed();
        }
        // Only rows that meet the caller's where are read in full, with rowid as the last column.
        if (!exec(QStringLiteral("select *, rowid from %1 where %2 and (%3)").arg(m_table, ids, where)))
            return failed();
        QHash<qint64, TableWidget::Row> found;
        int rowIdColumn = -1;
        while (query.next()) {
            if (rowIdColumn < 0)
                rowIdColumn = query.record().count() - 1;
            found.insert(query.value(rowIdColumn).toLongLong(), makeRow(query));
        }
        if (query.lastError().isValid())
            return failed();
        // Rows go into the output in display order, each with its display position.
        for (qsizetype i = from; i < from + n && !found.isEmpty(); ++i) {
            const auto it = found.find(m_ids.at(i));
            if (it == found.end())
                continue;
            rows->append(std::move(it.value()));
            positions->append(i);
            found.erase(it);
        }
        // With one set of codes, the whole chunk is a single run starting at its first position;
        // no rows or no code columns add no run.
        if (groups.size() <= 1) {
            if (!groups.isEmpty())
                runs->append({ from, groups.first() });
            continue;
        }
        if (!exec(QStringLiteral("select %1, rowid from %2 where %3").arg(codes, m_table, ids)))
            return failed();
        QHash<qint64, TableWidget::Row> codesOf;
        const int rowIdAt = int(codeList.size());
        while (query.next())
            codesOf.insert(query.value(rowIdAt).toLongLong(), codeRow(query));
        if (query.lastError().isValid())
            return failed();
        // A run starts where the codes differ from the last run, and at the first row of each
        // chunk, since a run from an earlier chunk has a first below from.
        for (qsizetype i = from; i < from + n; ++i) {
            const auto it = codesOf.constFind(m_ids.at(i));
            if (it != codesOf.constEnd()
                && (runs->isEmpty() || runs->last().first < from || runs->last().second != it.value()))
                runs->append({ i, it.value() });
        }
    }
    return true;
}

// At most kBatchRows rows, so that the statement stays within SQLite's number of parameters.
TableWidget::Rows LogFileIndex::readBatch(qsizetype first, qsizetype count, const RowMaker &makeRow,
                                          bool *busy, bool *failed, const QString &where,
                                          QVector<qsizetype> *positions) const
{
    // *busy and *failed are only written on errors; the caller clears them beforehand.
    TableWidget::Rows rows;
    if (count <= 0)
        return rows;
    // The caller's where, if any, narrows the rows further.
    const QString also = where.isEmpty() ? QString() : QStringLiteral(" and (%1)").arg(where);

    qint64 low = m_ids.at(first);
    qint64 high = low;
    for (qsizetype i = first; i < first + count; ++i) {
        low = std::min(low, m_ids.at(i));
        high = std::max(high, m_ids.at(i));
    }
    QHash<qint64, TableWidget::Row> found;
    // Keyed by rowid because SQL returns rows in its own order, not display order.
    found.reserve(count);
    {
        SqlConnectionGuard guard(m_connectionName, m_filePath);
        if (!openForReading(guard)) {
            *failed = true;
            return rows;
        }
        QSqlQuery query(guard.database());
        query.setForwardOnly(true);
        bool prepared = false;
        if (high - low + 1 == count) {
            // One run of row ids: the usual case of rows written in time order.
            prepared = query.prepare(
                QStringLiteral("select *, rowid from %1 where rowid between ? and ?%2").arg(m_table, also));
            query.addBindValue(low);
            query.addBindValue(high);
        } else {
            QString marks = QStringLiteral("?");
            for (qsizetype i = 1; i < count; ++i)
                marks += QStringLiteral(",?");
            prepared = query.prepare(
                QStringLiteral("select *, rowid from %1 where rowid in (%2)%3").arg(m_table, marks, also));
            for (qsizetype i = first; i < first + count; ++i)
                query.addBindValue(m_ids.at(i));
        }
        // A held file fails the prepare already: its schema cannot be read.
        if (!prepared || !query.exec()) {
            *busy = isBusy(query.lastError());
            *failed = !*busy;
            return rows;
        }
        // select * followed by rowid makes rowid the last column.
        int rowIdColumn = -1;
        while (query.next()) {
            if (rowIdColumn < 0)
                rowIdColumn = query.record().count() - 1;
            found.insert(query.value(rowIdColumn).toLongLong(), makeRow(query));
        }
        if (query.lastError().isValid()) {
            *busy = isBusy(query.lastError());
            *failed = !*busy;
            return rows;
        }
    }
    rows.reserve(found.size());
    // Ids whose rows were deleted, or which fail the where, are skipped, so fewer rows than count
    // may come back; positions records where each one stands.
    for (qsizetype i = first; i < first + count && !found.isEmpty(); ++i) {
        auto it = found.find(m_ids.at(i));
        if (it == found.end())
            continue;
        rows.append(std::move(it.value()));
        found.erase(it);
        if (positions)
            positions->append(i);
    }
    return rows;
}
