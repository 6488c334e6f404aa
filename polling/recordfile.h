#pragma once

#include <QList>
#include <QSqlError>
#include <QString>
#include <QVariantList>

// A daily data or yearly event file: rows are appended in one transaction.
// A file SQLite calls damaged (not a database, corrupt, a table of the wrong
// shape) or a directory in its place is kept aside under a timestamped name
// (BrokenFile), told once, and the rows go to a new file. A file another
// program holds is Busy; one that cannot be opened or written now (no
// descriptor, memory or access, a full disk) is Failed, said once, and left.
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
    // What SQLite said of the last attempt that did not write.
    QSqlError lastError() const { return m_error; }

    // Wait for another program's lock before a write gives up.
    static constexpr int kBusyTimeoutMs = 200;

private:
    QString m_connection;
    QString m_file;
    QString m_create;
    QString m_insert;
    QSqlError m_error;
};
