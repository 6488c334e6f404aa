#include "logfileindex.h"

#include <algorithm>

#include <QFileInfo>
#include <QHash>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include "sqlconnectionguard.h"

namespace {

constexpr qsizetype kBatchRows = 1000;

// Read-only, so that a file removed meanwhile is not made again.
bool openForReading(SqlConnectionGuard &guard)
{
    guard.database().setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    return guard.open();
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
    m_entries.clear();
    m_entries.squeeze();
    m_lastRowId = 0;
}

void LogFileIndex::update(const QString &filePath)
{
    const bool sameFile = filePath == m_filePath && !m_entries.isEmpty();
    m_filePath = filePath;
    if (!QFileInfo::exists(filePath)) {
        clear();
        return;
    }
    if (sameFile && readNew())
        return;
    if (!readAll())
        clear();
}

bool LogFileIndex::readAll()
{
    QVector<Entry> entries;
    qint64 lastRowId = 0;
    {
        SqlConnectionGuard guard(m_connectionName, m_filePath);
        if (!openForReading(guard))
            return false;
        QSqlQuery query(guard.database());
        query.setForwardOnly(true);
        // Row ids and times as two lists in one record: much quicker than a record per row.
        if (!query.exec(QStringLiteral("select group_concat(rowid), group_concat(time), count(*) from %1")
                            .arg(m_table))
            || !query.next())
            return false;
        const qint64 count = query.value(2).toLongLong();
        const QString ids = query.value(0).toString();
        const QString times = query.value(1).toString();
        entries.reserve(count);
        qsizetype timeCount = 0;
        if (count > 0) {
            for (const QStringView id : QStringView(ids).tokenize(u','))
                entries.append({ id.toLongLong(), QString() });
            for (const QStringView time : QStringView(times).tokenize(u',')) {
                if (timeCount < entries.size())
                    entries[timeCount].time = time.toString();
                ++timeCount;
            }
        }
        if (entries.size() != count || timeCount != count) {
            // A time that is missing or holds a comma: read a record per row.
            entries.clear();
            if (!query.exec(QStringLiteral("select rowid, time from %1").arg(m_table)))
                return false;
            while (query.next())
                entries.append({ query.value(0).toLongLong(), query.value(1).toString() });
        }
        for (const Entry &entry : std::as_const(entries))
            lastRowId = std::max(lastRowId, entry.rowId);
    }
    // The writer appends in time order, so the scan is usually oldest first already.
    const bool oldestFirst
        = std::is_sorted(entries.cbegin(), entries.cend(), [](const Entry &a, const Entry &b) {
              return a.time.compare(b.time) < 0 || (a.time == b.time && a.rowId < b.rowId);
          });
    if (oldestFirst)
        std::reverse(entries.begin(), entries.end());
    else
        std::sort(entries.begin(), entries.end(), newerFirst);
    m_entries = std::move(entries);
    m_lastRowId = lastRowId;
    return true;
}

// False when the file no longer holds the rows already known (then it is read whole).
bool LogFileIndex::readNew()
{
    QVector<Entry> fresh;
    qint64 count = -1;
    {
        SqlConnectionGuard guard(m_connectionName, m_filePath);
        if (!openForReading(guard))
            return false;
        QSqlQuery query(guard.database());
        query.setForwardOnly(true);
        query.prepare(
            QStringLiteral("select rowid, time from %1 where rowid > ? order by rowid").arg(m_table));
        query.addBindValue(m_lastRowId);
        if (!query.exec())
            return false;
        while (query.next())
            fresh.append({ query.value(0).toLongLong(), query.value(1).toString() });
        if (!query.exec(QStringLiteral("select count(*) from %1").arg(m_table)) || !query.next())
            return false;
        count = query.value(0).toLongLong();
    }
    if (count != m_entries.size() + fresh.size())
        return false;
    if (fresh.isEmpty())
        return true;
    m_lastRowId = fresh.last().rowId;
    std::sort(fresh.begin(), fresh.end(), newerFirst);
    if (newerFirst(fresh.last(), m_entries.first())) {
        fresh.append(std::move(m_entries));
        m_entries = std::move(fresh);
        return true;
    }
    for (const Entry &entry : std::as_const(fresh))
        m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), entry, newerFirst), entry);
    return true;
}

TableWidget::Rows LogFileIndex::read(qsizetype first, qsizetype count, const RowMaker &makeRow) const
{
    first = std::max<qsizetype>(first, 0);
    count = std::min(count, m_entries.size() - first);
    TableWidget::Rows rows;
    for (qsizetype done = 0; done < count; done += kBatchRows)
        rows += readBatch(first + done, std::min(kBatchRows, count - done), makeRow);
    return rows;
}

// At most kBatchRows rows, so that the statement stays within SQLite's number of parameters.
TableWidget::Rows LogFileIndex::readBatch(qsizetype first, qsizetype count, const RowMaker &makeRow) const
{
    TableWidget::Rows rows;

    qint64 low = m_entries.at(first).rowId;
    qint64 high = low;
    for (qsizetype i = first; i < first + count; ++i) {
        low = std::min(low, m_entries.at(i).rowId);
        high = std::max(high, m_entries.at(i).rowId);
    }
    QHash<qint64, TableWidget::Row> found;
    found.reserve(count);
    {
        SqlConnectionGuard guard(m_connectionName, m_filePath);
        if (!openForReading(guard))
            return rows;
        QSqlQuery query(guard.database());
        query.setForwardOnly(true);
        if (high - low + 1 == count) {
            // One run of row ids: the usual case of rows written in time order.
            query.prepare(QStringLiteral("select *, rowid from %1 where rowid between ? and ?").arg(m_table));
            query.addBindValue(low);
            query.addBindValue(high);
        } else {
            QString marks = QStringLiteral("?");
            for (qsizetype i = 1; i < count; ++i)
                marks += QStringLiteral(",?");
            query.prepare(QStringLiteral("select *, rowid from %1 where rowid in (%2)").arg(m_table, marks));
            for (qsizetype i = first; i < first + count; ++i)
                query.addBindValue(m_entries.at(i).rowId);
        }
        if (!query.exec())
            return rows;
        int rowIdColumn = -1;
        while (query.next()) {
            if (rowIdColumn < 0)
                rowIdColumn = query.record().count() - 1;
            found.insert(query.value(rowIdColumn).toLongLong(), makeRow(query));
        }
    }
    rows.reserve(found.size());
    for (qsizetype i = first; i < first + count; ++i) {
        auto it = found.find(m_entries.at(i).rowId);
        if (it != found.end())
            rows.append(std::move(it.value()));
    }
    return rows;
}

void LogFileIndex::forEachRow(const RowMaker &makeRow,
                              const std::function<void(const TableWidget::Row &)> &take) const
{
    for (qsizetype first = 0; first < m_entries.size(); first += kBatchRows) {
        for (const TableWidget::Row &row :
             readBatch(first, std::min(kBatchRows, m_entries.size() - first), makeRow))
            take(row);
    }
}
