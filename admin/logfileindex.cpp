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

constexpr qsizetype kBatchRows = 1000;
// How long a read on the GUI thread waits on another program's lock before it says the file is busy.
constexpr int kBusyMs = 20;
// The station's own write is waited for (its commit takes a moment) and the file read again at once.
constexpr int kOwnWriteMs = 500;
constexpr int kOwnWriteTries = 3;

// Read-only, so that a file removed meanwhile is not made again.
bool openForReading(SqlConnectionGuard &guard)
{
    guard.database().setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyMs));
    return guard.open();
}

bool isBusy(const QSqlError &error)
{
    // SQLITE_BUSY, SQLITE_LOCKED
    const QString code = error.nativeErrorCode();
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
    const int c = a.time.compare(b.time);
    return c > 0 || (c == 0 && a.rowId > b.rowId);
}

void LogFileIndex::clear()
{
    m_ids.clear();
    m_ids.squeeze();
    m_times.clear();
    m_times.squeeze();
    m_inOrder = true;
    m_newestTime.clear();
    m_lastRowId = 0;
}

void LogFileIndex::update(const QString &filePath)
{
    const bool sameFile = filePath == m_filePath;
    m_filePath = filePath;
    m_busy = false;
    if (!QFileInfo::exists(filePath)) {
        clear();
        return;
    }
    m_byStation = false;
    Scan scan = Scan::Busy;
    for (int tries = 0;; ++tries) {
        const quint64 mark = BrokenFile::ownWriteMark();
        scan = sameFile && !m_ids.isEmpty() ? readNew() : Scan::Changed;
        if (scan == Scan::Changed || scan == Scan::Failed)
            scan = readAll();
        if (scan != Scan::Busy || !BrokenFile::ownWriteSince(filePath, mark))
            break;
        if (tries + 1 >= kOwnWriteTries || !BrokenFile::waitOwnWrite(filePath, kOwnWriteMs)) {
            m_byStation = true;
            break;
        }
    }
    if (scan == Scan::Busy) {
        // The rows of this file shown so far stay; those of another file are not this one's.
        m_busy = true;
        if (!sameFile)
            clear();
    } else if (scan != Scan::Done) {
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
    const qint64 count = query.value(2).toLongLong();
    const QString idList = query.value(0).toString();
    const QString timeList = query.value(1).toString();
    QVector<qint64> ids;
    QVector<QStringView> times;
    ids.reserve(count);
    times.reserve(count);
    if (count > 0) {
        for (const QStringView id : QStringView(idList).tokenize(u','))
            ids.append(id.toLongLong());
        for (const QStringView time : QStringView(timeList).tokenize(u','))
            times.append(time);
    }
    if (ids.size() == count && times.size() == count) {
        adopt(ids, times);
        return Scan::Done;
    }
    // A time that is missing or holds a comma: a record per row.
    if (!query.exec(QStringLiteral("select rowid, time from %1").arg(m_table)))
        return isBusy(query.lastError()) ? Scan::Busy : Scan::Failed;
    ids.clear();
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
    for (qsizetype i = 1; i < ids.size() && inOrder; ++i)
        inOrder = ids.at(i) > ids.at(i - 1) && times.at(i).compare(times.at(i - 1)) >= 0;
    m_inOrder = inOrder;
    m_ids.clear();
    m_times.clear();
    m_lastRowId = ids.isEmpty() ? 0 : *std::max_element(ids.cbegin(), ids.cend());
    if (inOrder) {
        m_ids.reserve(ids.size());
        std::reverse_copy(ids.cbegin(), ids.cend(), std::back_inserter(m_ids));
        m_newestTime = times.isEmpty() ? QString() : times.last().toString();
        return;
    }
    QVector<Entry> entries;
    entries.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        entries.append({ ids.at(i), times.at(i).toString() });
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
    if (count != m_ids.size() + fresh.size())
        return Scan::Changed;
    if (fresh.isEmpty())
        return Scan::Done;
    if (m_inOrder) {
        bool stillInOrder = fresh.first().time.compare(m_newestTime) >= 0;
        for (qsizetype i = 1; i < fresh.size() && stillInOrder; ++i)
            stillInOrder = fresh.at(i).time.compare(fresh.at(i - 1).time) >= 0;
        if (!stillInOrder)
            return Scan::Changed; // read whole, keeping the times
        QVector<qint64> ids;
        ids.reserve(fresh.size() + m_ids.size());
        for (qsizetype i = fresh.size() - 1; i >= 0; --i)
            ids.append(fresh.at(i).rowId);
        ids.append(m_ids);
        m_ids.swap(ids);
        m_newestTime = fresh.last().time;
        m_lastRowId = fresh.last().rowId;
        return Scan::Done;
    }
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

TableWidget::Rows LogFileIndex::read(qsizetype first, qsizetype count, const RowMaker &makeRow,
                                     bool *busy) const
{
    first = std::max<qsizetype>(first, 0);
    count = std::min(count, m_ids.size() - first);
    if (busy)
        *busy = false;
    TableWidget::Rows rows;
    for (qsizetype done = 0; done < count; done += kBatchRows) {
        bool held = false;
        for (int tries = 0;; ++tries) {
            const quint64 mark = BrokenFile::ownWriteMark();
            TableWidget::Rows batch
                = readBatch(first + done, std::min(kBatchRows, count - done), makeRow, &held);
            if (!held) {
                rows += std::move(batch);
                break;
            }
            if (!BrokenFile::ownWriteSince(m_filePath, mark) || tries + 1 >= kOwnWriteTries
                || !BrokenFile::waitOwnWrite(m_filePath, kOwnWriteMs))
                break;
        }
        if (held) {
            if (busy)
                *busy = true;
            return TableWidget::Rows();
        }
    }
    return rows;
}

// At most kBatchRows rows, so that the statement stays within SQLite's number of parameters.
TableWidget::Rows LogFileIndex::readBatch(qsizetype first, qsizetype count, const RowMaker &makeRow,
                                          bool *busy) const
{
    TableWidget::Rows rows;

    qint64 low = m_ids.at(first);
    qint64 high = low;
    for (qsizetype i = first; i < first + count; ++i) {
        low = std::min(low, m_ids.at(i));
        high = std::max(high, m_ids.at(i));
    }
    QHash<qint64, TableWidget::Row> found;
    found.reserve(count);
    {
        SqlConnectionGuard guard(m_connectionName, m_filePath);
        if (!openForReading(guard))
            return rows;
        QSqlQuery query(guard.database());
        query.setForwardOnly(true);
        bool prepared = false;
        if (high - low + 1 == count) {
            // One run of row ids: the usual case of rows written in time order.
            prepared = query.prepare(
                QStringLiteral("select *, rowid from %1 where rowid between ? and ?").arg(m_table));
            query.addBindValue(low);
            query.addBindValue(high);
        } else {
            QString marks = QStringLiteral("?");
            for (qsizetype i = 1; i < count; ++i)
                marks += QStringLiteral(",?");
            prepared = query.prepare(
                QStringLiteral("select *, rowid from %1 where rowid in (%2)").arg(m_table, marks));
            for (qsizetype i = first; i < first + count; ++i)
                query.addBindValue(m_ids.at(i));
        }
        // A held file fails the prepare already: its schema cannot be read.
        if (!prepared || !query.exec()) {
            if (busy)
                *busy = isBusy(query.lastError());
            return rows;
        }
        int rowIdColumn = -1;
        while (query.next()) {
            if (rowIdColumn < 0)
                rowIdColumn = query.record().count() - 1;
            found.insert(query.value(rowIdColumn).toLongLong(), makeRow(query));
        }
        if (busy && query.lastError().isValid() && isBusy(query.lastError())) {
            *busy = true;
            return rows;
        }
    }
    rows.reserve(found.size());
    for (qsizetype i = first; i < first + count; ++i) {
        auto it = found.find(m_ids.at(i));
        if (it != found.end())
            rows.append(std::move(it.value()));
    }
    return rows;
}
