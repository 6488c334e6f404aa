#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QSqlError>
#include <QString>
#include <QVariantList>

class QSqlDatabase;
class QSqlQuery;
class SqlConnectionGuard;

// A daily data or yearly event file: rows are appended in one transaction.
// A file SQLite calls damaged (not a database, corrupt, a table of the wrong
// shape) or a directory in its place is kept aside under a timestamped name
// (BrokenFile), told once, and the rows go to a new file. A file another
// program holds is Busy; one that cannot be opened or written now (no
// descriptor, memory or access, a full disk) is Failed, said once, and left.
//
// Kept open, the file stays open between appends with its insert prepared
// and a journal that is kept (zeroed, not deleted) after each commit; it is
// closed by close(), at the end of the object, after any failure, and when
// the file was removed or replaced since it was opened.
class RecordFile
{
public:
    // Runs in the write's transaction, after the table is made and before
    // the rows go in: may write rows of its own and give how many leading
    // rows are there already (they are left out). A false return leaves
    // the file as it was; error then says why.
    using Step = std::function<bool(QSqlDatabase &db, int *skipRows, QSqlError *error)>;

    enum Result
    {
        Written,
        Busy,
        Broken,
        Failed
    };
    // What becomes of rows that could not be written: the caller keeps them
    // for a later write, or they are skipped.
    enum Unwritten
    {
        Kept,
        Skipped
    };

    RecordFile(const QString &connection, const QString &file, const QString &createSql,
               const QString &insertSql, Unwritten unwritten = Kept, bool keepOpen = false);
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Appends every row, keeping a broken file aside first. Written or not:
    // nothing is half written.
    Result append(const QList<QVariantList> &rows);
    // One attempt on the file as it is.
    Result appendOnce(const QList<QVariantList> &rows);
    void setStep(const Step &step) { m_step = step; }
    // How long a write waits for another program's lock (kBusyTimeoutMs
    // unless set); 0 tries once.
    void setBusyTimeout(int ms) { m_busyTimeoutMs = ms; }
    // What SQLite said of the last attempt that did not write.
    QSqlError lastError() const { return m_error; }
    bool isOpen() const { return m_db != nullptr; }
    void close();

    // Wait for another program's lock before a write gives up.
    static constexpr int kBusyTimeoutMs = 200;

private:
    Result openKept();
    Result appendToOpen(const QList<QVariantList> &rows);
    bool sameFile() const;

    QString m_connection;
    QString m_file;
    QString m_create;
    QString m_insert;
    Unwritten m_unwritten;
    bool m_keepOpen;
    QSqlError m_error;
    // Kept open: the connection, its prepared insert and the file's identity.
    std::unique_ptr<SqlConnectionGuard> m_db;
    std::unique_ptr<QSqlQuery> m_query;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    Step m_step;
    int m_busyTimeoutMs = kBusyTimeoutMs;
};
