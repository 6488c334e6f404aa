#include "recordfile.h"

#include <cstdio>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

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

// Whether file is new to the set of broken files that could not be moved.
bool firstStuck(const QString &file)
{
    static QMutex lock;
    static QSet<QString> said;
    QMutexLocker locker(&lock);
    if (said.contains(file))
        return false;
    said.insert(file);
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
    const QString kept = keepAside(m_file);
    if (kept.isEmpty()) {
        if (firstStuck(m_file))
            std::fprintf(stderr, "%s: not a readable SQLite file and cannot be moved aside\n",
                         qPrintable(m_file));
        return Broken;
    }
    std::fprintf(stderr, "%s: not a readable SQLite file; kept as %s, a new file is started\n",
                 qPrintable(m_file), qPrintable(kept));
    std::fflush(stderr);
    return appendOnce(rows);
}

QString RecordFile::keepAside(const QString &file)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = file + QLatin1Char('.') + stamp + QStringLiteral(".broken");
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = file + QLatin1Char('.') + stamp + QStringLiteral("-%1.broken").arg(n);
    if (!QDir().rename(file, target))
        return QString();
    // A journal left next to the old file must not be replayed into the new one.
    for (const char *suffix : { "-journal", "-wal", "-shm" }) {
        const QString side = file + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QDir().rename(side, target + QLatin1String(suffix));
    }
    return target;
}
