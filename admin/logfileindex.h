#pragma once

#include <functional>

#include <QString>
#include <QVector>

#include "tablewidget.h"

class QSqlQuery;

// The rows of one table of a log file, newest first, kept as row ids and times: a reload reads only
// the rows added since the last one, and pages or runs of rows are read from the file when wanted.
class LogFileIndex
{
public:
    // Makes one row of display texts from a record with the table's columns in order.
    using RowMaker = std::function<TableWidget::Row(const QSqlQuery &)>;

    LogFileIndex(const QString &connectionName, const QString &table);

    // Brings the index up to the file: only the new rows of the file last read, all rows of another
    // file or of one that lost rows. A missing or unreadable file gives no rows.
    void update(const QString &filePath);
    void clear();
    qsizetype size() const { return m_entries.size(); }

    // Rows first to first + count - 1, in display order.
    TableWidget::Rows read(qsizetype first, qsizetype count, const RowMaker &makeRow) const;
    // Every row in display order, handed over a batch at a time.
    void forEachRow(const RowMaker &makeRow, const std::function<void(const TableWidget::Row &)> &take) const;

private:
    struct Entry
    {
        qint64 rowId = 0;
        QString time;
    };
    static bool newerFirst(const Entry &a, const Entry &b);
    TableWidget::Rows readBatch(qsizetype first, qsizetype count, const RowMaker &makeRow) const;
    bool readAll();
    bool readNew();

    QString m_connectionName;
    QString m_table;
    QString m_filePath;
    QVector<Entry> m_entries; // newest first
    qint64 m_lastRowId = 0;
};
