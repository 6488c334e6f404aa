/*
 * Writes and reads a device table in an SQLite file for tests, each call through its own named
 * connection guard. Positions can also be read from the in-memory device list under data_lock. A
 * missing row, a file that will not open and a device that is not listed all give (-1, -1).
 */
#include "devicedb.h"

#include <QReadLocker>
#include <QSqlQuery>

#include "inital.h"
#include "sqlconnectionguard.h"

bool writeDeviceDb(const QString &file, const QList<DeviceRow> &devices)
{
    SqlConnectionGuard guard(QStringLiteral("test_devicedb"), file);
    if (!guard.open())
        return false;
    QSqlDatabase &db = guard.database();
    bool ok = false;
    {
        QSqlQuery q(db);
        ok = q.exec(QStringLiteral("create table device(ip varchar,name varchar,level INTEGER,protocol "
                                   "INTEGER,port INTEGER,pointx INTEGER,pointy INTEGER)"));
        // All inserts share one transaction; once ok is false, the later execs and the commit are
        // skipped by short-circuit.
        ok = ok && db.transaction();
        for (const DeviceRow &d : devices) {
            // Values bind in column order, with level 0, protocol 1 and port 0 fixed and x and y
            // last.
            q.prepare(QStringLiteral("insert into device values(?,?,0,1,0,?,?)"));
            q.addBindValue(d.ip);
            q.addBindValue(d.name);
            q.addBindValue(d.x);
            q.addBindValue(d.y);
            ok = ok && q.exec();
        }
        ok = ok && db.commit();
    }
    return ok;
}

QPoint storedPoint(const QString &file, const QString &ip)
{
    SqlConnectionGuard guard(QStringLiteral("test_devicedb_point"), file);
    if (!guard.open())
        return QPoint(-1, -1);
    QSqlQuery q(guard.database());
    q.prepare(QStringLiteral("select pointx,pointy from device where ip=?"));
    q.addBindValue(ip);
    if (!q.exec() || !q.next())
        return QPoint(-1, -1);
    return QPoint(q.value(0).toInt(), q.value(1).toInt());
}

QPoint listedPoint(const QString &ip)
{
    QReadLocker locker(&data_lock);
    // std::as_const keeps the shared list from detaching while it is read-locked; the first entry
    // with a matching ip wins.
    for (const _UPS &ups : std::as_const(ups_list)) {
        if (ups.ip == ip)
            return QPoint(ups.pointx, ups.pointy);
    }
    return QPoint(-1, -1);
}
