#include "recordfile.h"

#include <atomic>
#include <cstdio>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDateTime>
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
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;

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

// Below this room a write of a few pages and their journal cannot go through.
constexpr quint64 kLowRoomBytes = 1024 * 1024;

// Whether the failure comes from a file system without room: SQLite says
// so, or fails to create or write a file (or gives no code at all) where
// hardly a block or no inode is left.
bool noSpaceFor(const QString &file, const QSqlError &e)
{
    const int code = BrokenFile::sqliteCode(e);
    if (code == kSqliteFull)
        return true;
    if (code != kSqliteCantOpen && code != kSqliteIoErr && code > 0)
        return false;
    struct statvfs fs
    {
    };
    if (::statvfs(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &fs) != 0)
        return false;
    return quint64(fs.f_bavail) * quint64(fs.f_frsize) < kLowRoomBytes
        || (fs.f_files > 0 && fs.f_favail == 0);
}

// QSQLITE's commit() drops SQLite's result code (a full disk reads as an
// unknown failure); COMMIT run as a statement keeps it.
bool commitKeepingCode(QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("commit")))
        return true;
    *error = query.lastError();
    return false;
}

// Failures to retry (no descriptor, memory or access; a full disk) are said
// once, not at every file of every pass; for rows kept and rows skipped apart.
struct Telling
{
    std::atomic<bool> told { false };
    std::atomic<bool> wroteSince { false };
    std::atomic<qint64> toldAt { 0 };
};
Telling tellings[2][2]; // [unwritten][full]

void tellFailure(const QString &file, const QString &error, bool full, RecordFile::Unwritten unwritten)
{
    Telling &t = tellings[unwritten][full ? 1 : 0];
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (t.told && !(t.wroteSince && now - t.toldAt >= kRetellSecs))
        return;
    t.told = true;
    t.wroteSince = false;
    t.toldAt = now;
    const bool skipped = unwritten == RecordFile::Skipped;
    if (full) {
        std::fprintf(stderr, "%s: the disk is full (%s); %s\n", qPrintable(file), qPrintable(error),
                     skipped ? "rows are skipped until there is space again"
                             : "the rows wait for a later write");
    } else {
        std::fprintf(stderr, "%s: cannot be written now (%s); %s, nothing is set aside\n", qPrintable(file),
                     qPrintable(error),
                     skipped ? "its rows are skipped until it can be" : "tried again later");
    }
    BrokenFile::addNotice(
        { file, QString(), full ? BrokenFile::Kind::DiskFull : BrokenFile::Kind::CannotOpen, error });
}

void noteWritten()
{
    for (auto &byKind : tellings)
        for (Telling &t : byKind)
            t.wroteSince = true;
}

} // namespace

RecordFile::RecordFile(const QString &connection, const QString &file, const QString &createSql,
                       const QString &insertSql, Unwritten unwritten, bool keepOpen)
    : m_connection(connection)
    , m_file(file)
    , m_create(createSql)
    , m_insert(insertSql)
    , m_unwritten(unwritten)
    , m_keepOpen(keepOpen)
{
}

RecordFile::~RecordFile()
{
    close();
}

void RecordFile::close()
{
    m_query.reset();
    m_db.reset();
}

bool RecordFile::sameFile() const
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(m_file).constData(), &st) == 0 && quint64(st.st_dev) == m_device
        && quint64(st.st_ino) == m_inode;
}

RecordFile::Result RecordFile::openKept()
{
    m_db = std::make_unique<SqlConnectionGuard>(m_connection, m_file);
    QSqlDatabase &db = m_db->database();
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
    if (!m_db->open()) {
        m_error = db.lastError();
        close();
        return Failed;
    }
    {
        // The journal stays beside the file, zeroed after each commit: a
        // reader sees no transaction in it. Left as it is when refused.
        QSqlQuery mode(db);
        mode.exec(QStringLiteral("pragma journal_mode=persist"));
        // Rows are only appended: the pages on the way to the last leaf.
        mode.exec(QStringLiteral("pragma cache_size=16"));
    }
    QSqlQuery create(db);
    if (!create.exec(m_create)) {
        m_error = create.lastError();
        close();
        return classify(m_error, false);
    }
    create.finish();
    m_query = std::make_unique<QSqlQuery>(db);
    if (!m_query->prepare(m_insert)) {
        m_error = m_query->lastError();
        close();
        return classify(m_error, true);
    }
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(m_file).constData(), &st) == 0) {
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
    }
    return Written;
}

RecordFile::Result RecordFile::appendToOpen(const QList<QVariantList> &rows)
{
    QSqlDatabase &db = m_db->database();
    if (!db.transaction()) {
        m_error = db.lastError();
        close();
        return classify(m_error, false);
    }
    int skip = 0;
    bool ok = !m_step || m_step(db, &skip, &m_error);
    for (qsizetype k = qMax(0, skip); ok && k < rows.size(); ++k) {
        for (const QVariant &value : rows.at(k))
            m_query->addBindValue(value);
        if (!m_query->exec()) {
            m_error = m_query->lastError();
            ok = false;
            break;
        }
    }
    if (ok && commitKeepingCode(db, &m_error))
        return Written;
    db.rollback();
    // Opened again at the next append, whatever went wrong.
    close();
    return classify(m_error, false);
}

RecordFile::Result RecordFile::appendOnce(const QList<QVariantList> &rows)
{
    m_error = QSqlError();
    // Removed or replaced since it was opened: the rows go to the file now there.
    if (m_db && !sameFile())
        close();
    if (m_db)
        return appendToOpen(rows);
    // Something other than a file in its place (a directory) is no data file.
    const QFileInfo info(m_file);
    if (info.exists() && !info.isFile())
        return Broken;
    if (m_keepOpen) {
        const Result opened = openKept();
        return opened == Written ? appendToOpen(rows) : opened;
    }
    SqlConnectionGuard guard(m_connection, m_file);
    QSqlDatabase &db = guard.database();
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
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
        int skip = 0;
        // Also gives a table to a file left empty or table-less by a crash.
        if (!query.exec(m_create)) {
            m_error = query.lastError();
            result = classify(m_error, false);
        } else if (m_step && !m_step(db, &skip, &m_error)) {
            result = classify(m_error, false);
        } else if (!query.prepare(m_insert)) {
            m_error = query.lastError();
            result = classify(m_error, true);
        } else {
            for (qsizetype k = qMax(0, skip); k < rows.size(); ++k) {
                for (const QVariant &value : rows.at(k))
                    query.addBindValue(value);
                if (!query.exec()) {
                    m_error = query.lastError();
                    result = classify(m_error, false);
                    break;
                }
            }
        }
    }
    if (result == Written && commitKeepingCode(db, &m_error))
        return Written;
    if (result == Written)
        result = classify(m_error, false);
    db.rollback();
    return result;
}

RecordFile::Result RecordFile::append(const QList<QVariantList> &rows)
{
    // A viewer that finds the file locked meanwhile waits for this write.
    const BrokenFile::OwnWrite writing(m_file);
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
        tellFailure(m_file, m_error.text(), noSpaceFor(m_file, m_error), m_unwritten);
    return result;
}
