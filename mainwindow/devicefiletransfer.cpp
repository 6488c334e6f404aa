/*
 * Copies the device list file in and out. importFile copies the source to a staged file beside
 * path.device_file, checks and canonicalises its addresses there, takes SQLite's write lock on the
 * live list, backs it up and then replaces it; exportFile copies the live list to the target. Both
 * write through replaceWithCopy, whose failure text stays in g_lastError for lastError.
 * g_lastBackup keeps the newest backup path, even across later imports that make none.
 */
#include "devicefiletransfer.h"

#include <cstdio>
#include <optional>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "api.h"
#include "brokenfile.h"
#include "inital.h"
#include "sqlconnectionguard.h"
#include "wholefile.h"

namespace {

QString g_lastBackup;

// Canonical paths resolve links and dot segments but need both files to exist; otherwise absolute
// paths are compared, so a target not yet written still matches by its plain path.
bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

QString g_lastError;

// Writes a complete copy of source over target (a new file beside it, every
// write checked and synced, then renamed); a failure keeps the old target.
bool replaceWithCopy(const QString &source, const QString &target, mode_t mode)
{
    g_lastError.clear();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        g_lastError = QStringLiteral("%1: %2").arg(source, in.errorString());
        return false;
    }
    WholeFile out(target, mode);
    if (!out.open()) {
        g_lastError = out.errorString();
        return false;
    }
    for (;;) {
        // Read in 64 KiB chunks. An empty chunk ends the loop, and counts as success only with no
        // error set and the file at its end, so a read failure is not taken for end of file.
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError || !in.atEnd()) {
                g_lastError = QStringLiteral("%1: %2").arg(source, in.errorString());
                return false;
            }
            break;
        }
        if (!out.write(chunk)) {
            g_lastError = out.errorString();
            return false;
        }
    }
    if (!out.commit()) {
        g_lastError = out.errorString();
        return false;
    }
    return true;
}

// Counts the devices of a staged copy and rewrites their addresses in
// canonical form. -1: an invalid address (or a table without addresses).
int prepareStagedCopy(const QString &file)
{
    SqlConnectionGuard guard(QStringLiteral("device_import"), file);
    // A staged copy that cannot be opened or queried counts as zero devices, which importFile
    // treats as nothing to import.
    if (!guard.open())
        return 0;
    QSqlDatabase &db = guard.database();
    int count = 0;
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("select count(*) from device")) || !query.next())
            return 0;
        count = query.value(0).toInt();
    }
    if (count <= 0)
        return 0;

    QStringList raw;
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("select ip from device")))
            return -1;
        while (query.next())
            raw << query.value(0).toString();
    }
    // Every address is checked before any is rewritten, so one invalid address refuses the whole
    // file with nothing changed.
    for (const QString &ip : raw) {
        if (canonicalIp(ip).isEmpty()) {
            std::fprintf(stderr, "device import: invalid address \"%s\", file refused\n", qPrintable(ip));
            return -1;
        }
    }
    // All rewrites run in one transaction; a failed update rolls back and returns -1.
    if (!db.transaction())
        return -1;
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("update device set ip=? where ip=?"));
        for (const QString &ip : raw) {
            const QString canonical = canonicalIp(ip);
            // Addresses already canonical are skipped; a duplicate address matches no rows the
            // second time, since the first update already changed them.
            if (canonical == ip)
                continue;
            query.addBindValue(canonical);
            query.addBindValue(ip);
            if (!query.exec()) {
                db.rollback();
                return -1;
            }
        }
    }
    if (!db.commit()) {
        db.rollback();
        return -1;
    }
    return count;
}

} // namespace

DeviceFileTransfer::Result DeviceFileTransfer::importFile(const QString &source)
{
    // An empty, missing or non-regular source, or the live list itself, leaves everything
    // Unchanged.
    if (source.isEmpty() || !QFileInfo(source).isFile() || sameFile(source, path.device_file))
        return Unchanged;

    const QString staged = path.device_file + QStringLiteral(".import");
    // Any staged file already there is removed so the copy starts fresh.
    QFile::remove(staged);
    if (!replaceWithCopy(source, staged, 0644)) {
        QFile::remove(staged);
        return Failed;
    }
    const int count = prepareStagedCopy(staged);
    if (count <= 0) {
        QFile::remove(staged);
        // SQLite may leave a journal beside the staged copy; it is removed too.
        QFile::remove(staged + QStringLiteral("-journal"));
        // -1 from prepareStagedCopy becomes Refused and 0 becomes Unchanged; the live list is
        // untouched either way.
        return count < 0 ? Refused : Unchanged;
    }

    // Another program's write transaction on the list: neither copied (it
    // may be half written) nor replaced under it. Ours keeps others out
    // until the new list is in place.
    std::optional<SqlConnectionGuard> hold;
    if (BrokenFile::isHeld(path.device_file)) {
        QFile::remove(staged);
        return Held;
    }
    if (QFileInfo::exists(path.device_file)) {
        hold.emplace(QStringLiteral("device_import_hold"), path.device_file);
        hold->database().setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kDeviceBusyMs));
        QSqlError error;
        if (!hold->open()) {
            error = hold->database().lastError();
        } else {
            QSqlQuery begin(hold->database());
            // begin immediate takes SQLite's write lock now rather than at a first write; with the
            // busy timeout set it waits up to kDeviceBusyMs for another writer before failing.
            if (!begin.exec(QStringLiteral("begin immediate")))
                error = begin.lastError();
        }
        if (error.isValid()) {
            QFile::remove(staged);
            // An error BrokenFile judges Busy is reported as Held; any other open or lock error is
            // Failed, with its text on stderr.
            if (BrokenFile::verdictOf(error) == BrokenFile::Busy) {
                std::fprintf(stderr, "device import: device.db is held by another program; nothing imported\n");
                return Held;
            }
            std::fprintf(stderr, "device import: device.db cannot be opened (%s); nothing imported\n",
                         qPrintable(error.text()));
            return Failed;
        }
    }
    if (QFileInfo::exists(path.device_file)) {
        // Timestamped to the millisecond so repeated imports keep separate backups; QFile::copy
        // fails rather than overwrite an existing file, and that failure stops the import before
        // the live list is touched.
        const QString backup = path.device_file + QStringLiteral(".")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"))
            + QStringLiteral(".bak");
        if (!QFile::copy(path.device_file, backup)) {
            QFile::remove(staged);
            return Failed;
        }
        g_lastBackup = backup;
    }
    // A failure here returns Failed with the backup kept and g_lastBackup naming it.
    const bool ok = replaceWithCopy(staged, path.device_file, 0644);
    QFile::remove(staged);
    return ok ? Done : Failed;
}

DeviceFileTransfer::Result DeviceFileTransfer::exportFile(const QString &target)
{
    // Exporting onto the live list itself is reported as Unchanged and copies nothing.
    if (target.isEmpty() || sameFile(target, path.device_file))
        return Unchanged;
    if (!QFileInfo::exists(path.device_file)) {
        g_lastError = QStringLiteral("%1: no device list to export").arg(path.device_file);
        return Failed;
    }
    if (replaceWithCopy(path.device_file, target, 0644))
        return Done;
    // The reason goes to stderr and also stays readable through lastError.
    std::fprintf(stderr, "device export: %s; the file there is as it was\n", qPrintable(g_lastError));
    return Failed;
}

QString DeviceFileTransfer::lastError()
{
    return g_lastError;
}

QString DeviceFileTransfer::lastBackup()
{
    return g_lastBackup;
}
