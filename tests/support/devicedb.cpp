#include "devicedb.h"

#include <QSqlQuery>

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
        ok = ok && db.transaction();
        for (const DeviceRow &d : devices) {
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
