#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

// A daily data or yearly event file: rows are appended in one transaction.
// A file that cannot be read as SQLite (not a database, damaged, not a
// readable file, a table of the wrong shape) is kept aside under a
// timestamped name (BrokenFile), told once, and the rows go to a new file.
class RecordFile
{
public:
    enum Result
    {
        Written,
        Busy,
        Broken,
        Failed
    };

    RecordFile(const QString &connection, const QString &file, const QString &createSql,
               const QString &insertSql);

    // Appends every row, keeping a broken file aside first. Written or not:
    // nothing is half written.
    Result append(const QList<QVariantList> &rows);
    // One attempt on the file as it is.
    Result appendOnce(const QList<QVariantList> &rows);

    // Wait for another program's lock before a write gives up.
    static constexpr int kBusyTimeoutMs = 200;

private:
    QString m_connection;
    QString m_file;
    QString m_create;
    QString m_insert;
};
