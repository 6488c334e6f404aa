#include "recordfile.h"

#include <atomic>
#include <cstdio>

#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "brokenfile.h"
#include "sqlconnectionguard.h"

namespace {

// SQLite primary result codes.
constexpr int kSqliteError = 1;
constexpr int kSqliteFull = 13;

// A failure told is told again only after a write went through since, and
// not sooner than this.
constexpr qint64 kRetellSecs = 300;

RecordFile::Result classify(const QSqlError &e, bool shapeCheck)
{
    switch (BrokenFile::verdictOf(e)) {
    case BrokenFile::Busy:
        return RecordFile::Busy;
    case BrokenFile::Damaged:
        return RecordFile::Broken;
    default:
        // A statement the table's columns refuse: the table has the wrong shape.
        return shapeCheck && BrokenFile::sqliteCode(e) == kSqliteError ? RecordFile::Broken
                                                                       : RecordFile::Failed;
    }
}

// Whether file is not among the broken files that could not be moved;
// with add, it joins them.
bool firstStuck(const QString &file, bool add)
{
    static QMutex lock;
    static QSet<QString> stuck;
    QMutexLocker locker(&lock);
    if (stuck.contains(file))
        return false;
    if (add)
        stuck.insert(file);
    return true;
}

// Failures to retry (no descriptor, memory or access; a full disk) are said
// once, not at every file of every pass.
struct Telling
{
    std::atomic<bool> told { false };
    std::atomic<bool> wroteSince { false };
    std::atomic<qint64> toldAt { 0 };
};
Telling openTelling;
Telling fullTelling;

void tellFailure(const QString &file, const QString &error, bool full)
{
    Telling &t = full ? fullTelling : openTelling;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (t.told && !(t.wroteSince && now - t.toldAt >= kRetellSecs))
        return;
    t.told = true;
    t.wroteSince = false;
    t.toldAt = now;
    if (full) {
        std::fprintf(stderr, "%s: the disk is full (%s); the rows wait for a later write\n", qPrintable(file),
                     qPrintable(error));
    } else {
        std::fprintf(stderr, "%s: cannot be written now (%s); tried again later, nothing is set aside\n",
                     qPrintable(file), qPrintable(error));
    }
    BrokenFile::addNotice(
        { file, QString(), full ? BrokenFile::Kind::DiskFull : BrokenFile::Kind::CannotOpen, error });
}

void noteWritten()
{
    openTelling.wroteSince = true;
    fullTelling.wroteSince = true;
}

} // namespace

RecordFile::RecordFile(const QString &connection, const QString &file, const QString &createSql,
                       const QString &insertSql)
    : m_connection(connection)
    , m_file(file)
    , m_create(createSql)
    , m_insert(insertSql)
{
}

RecordFile::Result RecordFile::appendOnce(const QList<QVariantList> &rows)
{
    m_error = QSqlError();
    // Something other than a file in its place (a directory) is no data file.
    const QFileInfo info(m_file);
    if (info.exists() && !info.isFile())
        return Broken;
    SqlConnectionGuard guard(m_connection, m_file);
    QSqlDatabase &db = guard.database();
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    // Opening fails for want of descriptors, memory or access, not for the
    // content: SQLite reads nothing yet.
    if (!guard.open()) {
        m_error = db.lastError();
        return Failed;
    }
    if (!db.transaction()) {
        m_error = db.lastError();
        return classify(m_error, false);
    }
    Result result = Written;
    {
        QSqlQuery query(db);
        // Also gives a table to a file left empty or table-less by a crash.
        if (!query.exec(m_create)) {
            m_error = query.lastError();
            result = classify(m_error, false);
        } else if (!query.prepare(m_insert)) {
            m_error = query.lastError();
            result = classify(m_error, true);
        } else {
            for (const QVariantList &row : rows) {
                for (const QVariant &value : row)
                    query.addBindValue(value);
                if (!query.exec()) {
                    m_error = query.lastError();
                    result = classify(m_error, false);
                    break;
                }
            }
        }
    }
    if (result == Written && db.commit())
        return Written;
    if (result == Written) {
        m_error = db.lastError();
        result = classify(m_error, false);
    }
    db.rollback();
    return result;
}

RecordFile::Result RecordFile::append(const QList<QVariantList> &rows)
{
    Result result = appendOnce(rows);
    if (result == Broken) {
        // A file that could not be moved once is not tried (nor told) again.
        if (!firstStuck(m_file, false))
            return Broken;
        if (BrokenFile::keepAside(m_file).isEmpty()) {
            firstStuck(m_file, true);
            return Broken;
        }
        result = appendOnce(rows);
    }
    if (result == Written)
        noteWritten();
    else if (result == Failed)
        tellFailure(m_file, m_error.text(), BrokenFile::sqliteCode(m_error) == kSqliteFull);
    return result;
}
