// Device list file "device.db" and the routines that edit it together with
// ups_list.

#include <cstdio>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QReadLocker>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QWriteLocker>

#include "api.h"
#include "brokenfile.h"
#include "inital.h"
#include "rowjournal.h"
#include "sqlconnectionguard.h"

namespace {

// The loader expects exactly these seven columns and reads them by position: 0 ip, 1 name, 2
// level, 3 protocol, 5 pointx and 6 pointy. port is written as 0 and never loaded.
const QString kCreateDevice = QStringLiteral(
    "create table if not exists device(ip varchar,name varchar,level INTEGER,protocol INTEGER,port "
    "INTEGER,pointx INTEGER,pointy INTEGER)");

// A new entry starts with both lost flags set.
_UPS makeDevice(const QString &ip, const QString &name, unsigned char level, unsigned char protocol, int x,
                int y)
{
    _UPS ups;
    ups.ip = ip;
    ups.name = name;
    ups.level = level;
    ups.protocol = protocol;
    ups.comm_lost = 1;
    ups.prev_lost = 1;
    ups.pointx = x;
    ups.pointy = y;
    return ups;
}

bool deviceExists(const QString &ip)
{
    QReadLocker locker(&data_lock);
    return deviceIndexOf(ip) >= 0;
}

int deviceCount()
{
    QReadLocker locker(&data_lock);
    return ups_list.size();
}

// Keeps a copy of the file next to it before a destructive change; a copy
// that already holds the same bytes is used again. Empty when none could be
// kept (said on stderr).
QString backupDeviceFile(const char *why, bool *fresh)
{
    bool reused = false;
    const QString copy = BrokenFile::keepCopy(path.device_file, &reused);
    *fresh = !copy.isEmpty() && !reused;
    if (copy.isEmpty())
        std::fprintf(stderr, "device.db: %s, but no copy could be kept: file left as it is\n", why);
    return copy;
}

int removeMatchingFiles(const QString &dirName, const QString &prefix, const QString &ip, int digits)
{
    const QString canonical = canonicalIp(ip);
    if (canonical.isEmpty())
        return 0;
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(prefix + canonical)
                                            + QStringLiteral("\\d{%1}\\.db(-journal)?").arg(digits)));
    QDir dir(dirName);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (pattern.match(name).hasMatch())
            QFile::remove(dirName + QStringLiteral("/") + name);
    }
    return 0;
}

// -1, or LIST_HELD when another program holds the file.
int failureOf(const QSqlError &error)
{
    if (BrokenFile::verdictOf(error) != BrokenFile::Busy)
        return -1;
    std::fprintf(stderr, "device.db: held by another program; the list is not changed (%s)\n",
                 qPrintable(error.text()));
    return LIST_HELD;
}

// A connection to the device file for an edit: another program's lock is
// waited for a moment only.
void forEdit(SqlConnectionGuard &guard)
{
    guard.database().setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kDeviceBusyMs));
}

// Runs one statement with bound values on its own connection. Returns the
// number of rows it changed, -1 when it failed, LIST_HELD when another
// program holds the file.
int execOnDeviceFile(const QString &connection, const QString &sql, const QVariantList &values)
{
    SqlConnectionGuard guard(connection, path.device_file);
    forEdit(guard);
    if (!guard.open())
        return failureOf(guard.database().lastError());
    QSqlQuery query(guard.database());
    // Preparing reads the schema: another program's lock shows here first.
    if (!query.prepare(sql))
        return failureOf(query.lastError());
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec())
        return failureOf(query.lastError());
    return query.numRowsAffected();
}

// What an edit gives for the result of execOnDeviceFile.
int editResult(int changed)
{
    return changed == LIST_HELD ? LIST_HELD : (changed <= 0 ? -1 : 0);
}

// Runs body on the device file in one transaction, committed when body
// succeeds and rolled back otherwise; error then holds why.
bool inDeviceTransaction(const std::function<bool(QSqlQuery &)> &body, QString *error)
{
    SqlConnectionGuard guard(QStringLiteral("device_init"), path.device_file);
    QSqlDatabase &db = guard.database();
    bool ok = guard.open() && db.transaction();
    {
        QSqlQuery query(db);
        ok = ok && body(query);
        if (!ok)
            *error = query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
    }
    if (ok && !db.commit()) {
        ok = false;
        *error = db.lastError().text();
    }
    if (!ok && db.isOpen())
        db.rollback();
    return ok;
}

// Rewrites rows stored in another form of their address ("010.0.0.1",
// " 10.0.0.1 ") canonically and drops second rows of one address, as the
// loader does, so that every routine finds a device by its canonical text.
// Rows whose address is not valid are left alone.
void canonicaliseRows()
{
    QList<QPair<qint64, QString>> rewrite;
    QList<qint64> drop;
    {
        SqlConnectionGuard guard(QStringLiteral("device_init"), path.device_file);
        if (!guard.open())
            return;
        QSqlQuery query(guard.database());
        // The order the loader reads in: the first row of an address wins.
        if (!query.exec(QStringLiteral("select rowid,ip from device order by rowid")))
            return;
        QSet<QString> seen;
        while (query.next()) {
            const QString raw = query.value(1).toString();
            const QString ip = canonicalIp(raw);
            if (ip.isEmpty())
                continue;
            if (seen.contains(ip))
                drop << query.value(0).toLongLong();
            else if (raw != ip)
                rewrite << qMakePair(query.value(0).toLongLong(), ip);
            seen.insert(ip);
        }
    }
    if (rewrite.isEmpty() && drop.isEmpty())
        return;
    const char *why = "second rows and other address forms are to be rewritten canonically";
    bool freshCopy = false;
    const QString copy = backupDeviceFile(why, &freshCopy);
    if (copy.isEmpty())
        return;
    QString error;
    const bool done = inDeviceTransaction(
        [&](QSqlQuery &query) {
            // One prepared statement is reused, with fresh bound values for each row. The first
            // failure stops both loops and rolls back the whole transaction.
            bool ok = query.prepare(QStringLiteral("update device set ip=? where rowid=?"));
            for (int i = 0; ok && i < rewrite.size(); ++i) {
                query.addBindValue(rewrite.at(i).second);
                query.addBindValue(rewrite.at(i).first);
                ok = query.exec();
            }
            if (ok)
                ok = query.prepare(QStringLiteral("delete from device where rowid=?"));
            for (int i = 0; ok && i < drop.size(); ++i) {
                query.addBindValue(drop.at(i));
                ok = query.exec();
            }
            return ok;
        },
        &error);
    if (done) {
        std::fprintf(stderr,
                     "device.db: second rows and other address forms rewritten canonically, "
                     "old file kept as %s\n",
                     qPrintable(copy));
        return;
    }
    // Nothing was replaced: a copy made for this try is not needed.
    if (freshCopy)
        QFile::remove(copy);
    std::fprintf(stderr, "device.db: %s, but the rewrite failed (%s): file left as it is\n", why,
                 qPrintable(error));
}

// The device table of the wrong shape makes way for a new one, after a copy
// of the file; the operator is told where the rows are.
void replaceWrongShapeTable()
{
    const char *why = "table of the wrong shape is to be replaced";
    bool freshCopy = false;
    const QString copy = backupDeviceFile(why, &freshCopy);
    if (copy.isEmpty())
        return;
    QString error;
    const bool done = inDeviceTransaction(
        [](QSqlQuery &query) {
            return query.exec(QStringLiteral("drop table device")) && query.exec(kCreateDevice);
        },
        &error);
    if (done) {
        std::fprintf(stderr,
                     "device.db: table of the wrong shape replaced by an empty one, old file kept as %s\n",
                     qPrintable(copy));
        BrokenFile::addNotice({ path.device_file, copy, BrokenFile::Kind::TableReplaced, QString() });
        return;
    }
    if (freshCopy)
        QFile::remove(copy);
    std::fprintf(stderr, "device.db: %s, but the replacement failed (%s): file left as it is\n", why,
                 qPrintable(error));
    BrokenFile::addNotice({ path.device_file, QString(), BrokenFile::Kind::TableNotReplaced, error });
}

} // namespace

QString canonicalIp(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QString();
    QStringList out;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return QString();
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return QString();
        }
        const int n = part.toInt();
        if (n > 255)
            return QString();
        out << QString::number(n);
    }
    return out.join(QLatin1Char('.'));
}

namespace {

enum class Load
{
    Done, // loaded, or judged and told (damaged, wrong shape, cannot open)
    Held // another program holds the file: left untouched, tried again
};

// Loads device.db into ups_list as the start does. late: the file was held
// at start and the station runs: a file still held or not readable now stays
// for the next try, and the pollers are told of the devices loaded.
Load loadDeviceFile(bool late)
{
    QString detail;
    const BrokenFile::Verdict verdict = late ? BrokenFile::check(path.device_file, &detail)
                                             : BrokenFile::checkWaiting(path.device_file, &detail, true);
    // A file another program still holds is left as it is (told by the check).
    if (verdict == BrokenFile::Busy)
        return Load::Held;
    if (verdict == BrokenFile::Failed) {
        if (late)
            return Load::Held;
        std::fprintf(stderr, "device.db: cannot be read now (%s); no device loaded, file left as it is\n",
                     qPrintable(detail));
        BrokenFile::addNotice({ path.device_file, QString(), BrokenFile::Kind::CannotOpen, detail });
        return Load::Done;
    }
    // A file SQLite calls damaged stays as it is under another name.
    if (verdict == BrokenFile::Damaged && BrokenFile::keepAside(path.device_file).isEmpty())
        return Load::Done;
    bool wrongShape = false;
    bool loadedAll = false;
    QList<_UPS> loadedDevices;
    {
        SqlConnectionGuard guard(QStringLiteral("device_init"), path.device_file);
        // A later try does not sit out SQLite's whole busy wait.
        if (late)
            guard.database().setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=250"));
        if (!guard.open()) {
            const QString error = guard.database().lastError().text();
            if (late)
                return Load::Held;
            std::fprintf(stderr, "device.db: cannot open %s (%s)\n", qPrintable(path.device_file),
                         qPrintable(error));
            BrokenFile::addNotice({ path.device_file, QString(), BrokenFile::Kind::CannotOpen, error });
            return Load::Done;
        }
        QSqlQuery query(guard.database());
        // A new file, zero bytes or a file holding other tables gets the table.
        query.exec(kCreateDevice);
        if (!query.exec(QStringLiteral("select * from device order by rowid"))) {
            const QString error = query.lastError().text();
            const bool busy = BrokenFile::verdictOf(query.lastError()) == BrokenFile::Busy;
            query.finish();
            if (late)
                return Load::Held;
            std::fprintf(stderr, "device.db: cannot read the device table of %s (%s), no device loaded\n",
                         qPrintable(path.device_file), qPrintable(error));
            if (busy) {
                BrokenFile::markHeld(path.device_file);
                BrokenFile::addNotice({ path.device_file, QString(), BrokenFile::Kind::HeldRetried, error });
                return Load::Held;
            }
            BrokenFile::addNotice({ path.device_file, QString(), BrokenFile::Kind::CannotOpen, error });
            return Load::Done;
        }
        // Any other column count leaves nothing loaded. The table is replaced only after this
        // connection has closed.
        if (query.record().count() != 7) {
            wrongShape = true;
        } else {
            int leftOut = 0;
            QSet<QString> seen;
            while (query.next()) {
                // Once MAX_DEVICES rows are kept, every later row is counted as left out,
                // including invalid and repeated ones.
                if (loadedDevices.size() >= MAX_DEVICES) {
                    ++leftOut;
                    continue;
                }
                const QString raw = query.value(0).toString();
                const QString ip = canonicalIp(raw);
                if (ip.isEmpty()) {
                    std::fprintf(stderr, "device.db: skipped row with invalid address \"%s\"\n",
                                 qPrintable(raw));
                    continue;
                }
                if (seen.contains(ip)) {
                    std::fprintf(stderr, "device.db: skipped second row of %s\n", qPrintable(ip));
                    continue;
                }
                seen.insert(ip);
                // Only the low byte of level and protocol is kept, so 257 becomes 1.
                loadedDevices.append(makeDevice(ip, query.value(1).toString(),
                                                static_cast<unsigned char>(query.value(2).toInt() & 0xFF),
                                                static_cast<unsigned char>(query.value(3).toInt() & 0xFF),
                                                query.value(5).toInt(), query.value(6).toInt()));
            }
            // At start, a read error midway still loads the rows read so far; a late try gives up
            // and tries again.
            if (query.lastError().isValid() && late) {
                query.finish();
                return Load::Held;
            }
            if (leftOut > 0)
                std::fprintf(stderr,
                             "device.db: %d rows past the %dth device were left out (at most %d devices)\n",
                             leftOut, MAX_DEVICES, MAX_DEVICES);
            loadedAll = true;
        }
        query.finish();
    }
    if (loadedAll) {
        QList<_UPS> added;
        {
            QWriteLocker locker(&data_lock);
            // Addresses already in memory are skipped, and the cap is checked again under the
            // write lock.
            for (const _UPS &ups : loadedDevices) {
                if (ups_list.size() >= MAX_DEVICES || deviceIndexOf(ups.ip) >= 0)
                    continue;
                ups_list.append(ups);
                added.append(ups);
            }
        }
        // At start the pollers take the list when they begin.
        if (late) {
            for (const _UPS &ups : added)
                write_tcp_buf(TCP_STATE_CREATE, ups.ip, ups.protocol);
        }
        // Runs only when the table was read, after the reading connection has closed.
        canonicaliseRows();
    }
    if (wrongShape)
        replaceWrongShapeTable();
    if (late) {
        // The count is of rows loaded from the file, including any skipped as already present in
        // memory.
        std::fprintf(stderr, "%s: no longer held by another program; %d devices loaded\n",
                     qPrintable(path.device_file), int(loadedDevices.size()));
        BrokenFile::addNotice({ path.device_file, QString(), BrokenFile::Kind::LoadedLater,
                                QString::number(loadedDevices.size()) });
    }
    return Load::Done;
}

// Edits of the list wait until a held file has been loaded: a write now
// would go over rows the station has not read.
bool deviceFileHeld()
{
    if (!BrokenFile::isHeld(path.device_file))
        return false;
    std::fprintf(stderr, "device.db: held by another program and not loaded yet; the list is not changed\n");
    return true;
}

} // namespace

void device_init()
{
    loadDeviceFile(false);
}

// True when nothing is held or the held file was dealt with. False keeps the mark, so a later call
// tries again.
bool device_load_held()
{
    if (!BrokenFile::isHeld(path.device_file))
        return true;
    if (loadDeviceFile(true) == Load::Held)
        return false;
    BrokenFile::clearHeld(path.device_file);
    return true;
}

// Results are LIST_HELD, -1 (no file, invalid address or failed write), 2 (list full), 1 (already
// listed) or 0. The file is written first, then memory, then the pollers are told, so a failed
// insert leaves memory unchanged. A missing file is not created.
int add_device(const QString &ipText, unsigned char level, unsigned char protocol, const QString &name)
{
    if (deviceFileHeld())
        return LIST_HELD;
    if (!QFileInfo::exists(path.device_file))
        return -1;
    const QString ip = canonicalIp(ipText);
    if (ip.isEmpty())
        return -1;
    {
        QReadLocker locker(&data_lock);
        if (ups_list.size() >= MAX_DEVICES)
            return 2;
        if (deviceIndexOf(ip) >= 0)
            return 1;
    }
    {
        SqlConnectionGuard guard(QStringLiteral("add_device"), path.device_file);
        forEdit(guard);
        if (!guard.open())
            return failureOf(guard.database().lastError());
        QSqlQuery query(guard.database());
        if (!query.prepare(QStringLiteral(
                "insert into device(ip,name,level,protocol,port,pointx,pointy) values(?,?,?,?,0,0,0)")))
            return failureOf(query.lastError());
        query.addBindValue(ip);
        query.addBindValue(name);
        query.addBindValue(static_cast<int>(level));
        query.addBindValue(static_cast<int>(protocol));
        if (!query.exec())
            return failureOf(query.lastError());
    }
    {
        QWriteLocker locker(&data_lock);
        ups_list.append(makeDevice(ip, name, level, protocol, 0, 0));
    }
    write_tcp_buf(TCP_STATE_CREATE, ip, protocol);
    return 0;
}

int sContinue_add_device(const QString &startIp, unsigned char level, unsigned char protocol,
                         const QString &name, int count, int *addedCount)
{
    if (addedCount)
        *addedCount = 0;
    if (deviceFileHeld())
        return LIST_HELD;
    if (!QFileInfo::exists(path.device_file))
        return -1;
    const QString start = canonicalIp(startIp);
    if (start.isEmpty())
        return -1;

    quint32 s = 0;
    for (const QString &part : start.split(QLatin1Char('.')))
        s = s * 256u + part.toUInt();
    // A run ends at 255.255.255.255.
    const qint64 left = (Q_INT64_C(1) << 32) - s;
    const bool clipped = count > left;
    if (clipped)
        count = static_cast<int>(left);

    SqlConnectionGuard guard(QStringLiteral("add_device"), path.device_file);
    forEdit(guard);
    if (!guard.open())
        return failureOf(guard.database().lastError());
    QSqlDatabase &db = guard.database();
    if (!db.transaction())
        return failureOf(db.lastError());

    // Rows first, memory only for the rows that made it into the file. The
    // run stops at the first row the file refuses; those before it stay.
    QList<_UPS> added;
    int result = 0;
    {
        QSqlQuery query(db);
        const bool prepared = query.prepare(QStringLiteral(
            "insert into device(ip,name,level,protocol,port,pointx,pointy) values(?,?,?,?,0,0,0)"));
        if (!prepared)
            result = failureOf(query.lastError());
        // Read once; rows added in this run are counted on top of it to enforce MAX_DEVICES, which
        // ends the run with 2.
        int present = deviceCount();
        for (int k = 0; prepared && k < count; ++k) {
            if (present + added.size() >= MAX_DEVICES) {
                result = 2;
                break;
            }
            // k stays below left, so the 32-bit sum cannot wrap.
            const quint32 a = s + static_cast<quint32>(k);
            const QString ip = QStringLiteral("%1.%2.%3.%4")
                                   .arg((a >> 24) & 0xFF)
                                   .arg((a >> 16) & 0xFF)
                                   .arg((a >> 8) & 0xFF)
                                   .arg(a & 0xFF);
            // Addresses already in memory are skipped without a row or a count.
            if (deviceExists(ip))
                continue;
            query.addBindValue(ip);
            query.addBindValue(name);
            query.addBindValue(static_cast<int>(level));
            query.addBindValue(static_cast<int>(protocol));
            if (!query.exec()) {
                result = failureOf(query.lastError());
                break;
            }
            added.append(makeDevice(ip, name, level, protocol, 0, 0));
        }
    }
    // The commit also runs after a refused row or a failed prepare, keeping the rows before it. A
    // failed commit rolls back and adds nothing to memory.
    if (!db.commit()) {
        const int failed = failureOf(db.lastError());
        db.rollback();
        return failed;
    }
    {
        QWriteLocker locker(&data_lock);
        for (const _UPS &ups : added)
            ups_list.append(ups);
    }
    for (const _UPS &ups : added)
        write_tcp_buf(TCP_STATE_CREATE, ups.ip, protocol);
    if (addedCount)
        *addedCount = added.size();
    // 3 is reported only when nothing else stopped the run; 2 or a failure takes precedence.
    if (result == 0 && clipped)
        result = 3;
    return result;
}

// 1 when the address is not in memory. The row is matched by its exact address text. Memory and
// Globa.select_dev_name change only after the file did.
int mod_device(const QString &ip, const QString &name)
{
    if (deviceFileHeld())
        return LIST_HELD;
    if (!QFileInfo::exists(path.device_file))
        return -1;
    if (!deviceExists(ip))
        return 1;
    if (const int r = editResult(execOnDeviceFile(QStringLiteral("modify_device"),
                                                  QStringLiteral("update device set name=? where ip=?"),
                                                  { name, ip })))
        return r;
    {
        QWriteLocker locker(&data_lock);
        const int i = deviceIndexOf(ip);
        if (i >= 0)
            ups_list[i].name = name;
    }
    Globa.select_dev_name = name;
    return 0;
}

int sSave_PointXY(const QString &ip, int x, int y)
{
    if (deviceFileHeld())
        return LIST_HELD;
    if (!QFileInfo::exists(path.device_file))
        return -1;
    if (!deviceExists(ip))
        return 1;
    if (const int r = editResult(execOnDeviceFile(QStringLiteral("pointXY"),
                                                  QStringLiteral("update device set pointx=?,pointy=? where ip=?"),
                                                  { x, y, ip })))
        return r;
    QWriteLocker locker(&data_lock);
    const int i = deviceIndexOf(ip);
    if (i >= 0) {
        ups_list[i].pointx = x;
        ups_list[i].pointy = y;
    }
    return 0;
}

// Empty input gives 0, and a held or missing file gives -1 rather than LIST_HELD. The count is of
// places stored, so an address given twice counts twice, and a successful transaction that matched
// nothing gives 0.
int sSave_PointsXY(const QList<QPair<QString, QPoint>> &places)
{
    if (places.isEmpty())
        return 0;
    if (!QFileInfo::exists(path.device_file) || deviceFileHeld())
        return -1;
    QSet<QString> listed;
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &ups : ups_list)
            listed.insert(ups.ip);
    }
    QList<QPair<QString, QPoint>> stored;
    QString error;
    const bool done = inDeviceTransaction(
        [&](QSqlQuery &query) {
            // Each address's rows are found once, then updated by row id.
            QHash<QString, QList<qint64>> rows;
            if (!query.exec(QStringLiteral("select rowid,ip from device")))
                return false;
            while (query.next())
                rows[query.value(1).toString()].append(query.value(0).toLongLong());
            if (!query.prepare(QStringLiteral("update device set pointx=?,pointy=? where rowid=?")))
                return false;
            for (const QPair<QString, QPoint> &place : places) {
                const QList<qint64> ids = rows.value(place.first);
                // Places for addresses missing from memory or from the file are skipped and not
                // counted.
                if (ids.isEmpty() || !listed.contains(place.first))
                    continue;
                for (const qint64 id : ids) {
                    query.addBindValue(place.second.x());
                    query.addBindValue(place.second.y());
                    query.addBindValue(id);
                    if (!query.exec())
                        return false;
                }
                stored.append(place);
            }
            return true;
        },
        &error);
    // The transaction was rolled back, so no place is stored in the file or in memory.
    if (!done) {
        std::fprintf(stderr, "device.db: %lld map places could not be stored (%s)\n",
                     static_cast<long long>(places.size()), qPrintable(error));
        return -1;
    }
    QWriteLocker locker(&data_lock);
    QHash<QString, int> index;
    for (int i = 0; i < ups_list.size(); ++i)
        index.insert(ups_list.at(i).ip, i);
    for (const QPair<QString, QPoint> &place : stored) {
        const int i = index.value(place.first, -1);
        if (i >= 0) {
            ups_list[i].pointx = place.second.x();
            ups_list[i].pointy = place.second.y();
        }
    }
    return stored.size();
}

// After file and memory, the device's data and log files are removed and the pollers are told to
// drop it.
int delete_device(const QString &ip)
{
    if (deviceFileHeld())
        return LIST_HELD;
    if (!QFileInfo::exists(path.device_file))
        return -1;
    if (!deviceExists(ip))
        return 1;
    if (const int r = editResult(execOnDeviceFile(
            QStringLiteral("delete_device"), QStringLiteral("delete from device where ip=?"), { ip })))
        return r;
    {
        QWriteLocker locker(&data_lock);
        const int i = deviceIndexOf(ip);
        if (i >= 0)
            ups_list.removeAt(i);
    }
    delete_device_data(ip);
    delete_device_log(ip);
    write_tcp_buf(TCP_STATE_DROP, ip, 0);
    return 0;
}

int delete_device_log(const QString &ip)
{
    // Log files are "log" + address + 4 digits; data files below are "data" + address + 8 digits.
    return removeMatchingFiles(path.log_dir, QStringLiteral("log"), ip, 4);
}

int delete_device_data(const QString &ip)
{
    // Rows still on their way to these files must not bring them back.
    const QString canonical = canonicalIp(ip);
    std::optional<RowJournal::DeviceDrop> drop;
    // An invalid address gets no drop object, and removeMatchingFiles then removes nothing either.
    // The object lives until the function returns, so it covers the removal.
    if (!canonical.isEmpty())
        drop.emplace(canonical);
    return removeMatchingFiles(path.data_dir, QStringLiteral("data"), ip, 8);
}
