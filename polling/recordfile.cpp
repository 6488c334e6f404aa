#include "recordfile.h"

#include <QFile>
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
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADb = 26;

int primaryCode(const QSqlError &e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

RecordFile::Result classify(const QSqlError &e, bool shapeCheck)
{
    switch (primaryCode(e)) {
    case kSqliteBusy:
    case kSqliteLocked:
        return RecordFile::Busy;
    case kSqliteCorrupt:
    case kSqliteNotADb:
        return RecordFile::Broken;
    case kSqliteError:
        return shapeCheck ? RecordFile::Broken : RecordFile::Failed;
    default:
        return RecordFile::Failed;
    }
}

bool unreadable(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return false;
    if (!info.isFile())
        return true;
    QFile f(file);
    return !f.open(QIODevice::ReadOnly);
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
    if (unreadable(m_file))
        return Broken;
    SqlConnectionGuard guard(m_connection, m_file);
    QSqlDatabase &db = guard.database();
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!guard.open())
        return QFileInfo::exists(m_file) ? Broken : Failed;
    if (!db.transaction())
        return classify(db.lastError(), false);
    Result result = Written;
    {
        QSqlQuery query(db);
        // Also gives a table to a file left empty or table-less by a crash.
        if (!query.exec(m_create)) {
            result = classify(query.lastError(), false);
        } else if (!query.prepare(m_insert)) {
            result = classify(query.lastError(), true);
        } else {
            for (const QVariantList &row : rows) {
                for (const QVariant &value : row)
                    query.addBindValue(value);
                if (!query.exec()) {
                    result = classify(query.lastError(), false);
                    break;
                }
            }
        }
    }
    if (result == Written && db.commit())
        return Written;
    if (result == Written)
        result = classify(db.lastError(), false);
    db.rollback();
    return result;
}

RecordFile::Result RecordFile::append(const QList<QVariantList> &rows)
{
    const Result first = appendOnce(rows);
    if (first != Broken)
        return first;
    // A file that could not be moved once is not tried (nor told) again.
    if (!firstStuck(m_file, false))
        return Broken;
    if (BrokenFile::keepAside(m_file).isEmpty()) {
        firstStuck(m_file, true);
        return Broken;
    }
    return appendOnce(rows);
}
