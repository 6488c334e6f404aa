/*
 * Reads every row of sms_log.db in dataDir through a named connection held by SqlConnectionGuard.
 * A missing file, a failed open or a failed query gives an empty list.
 */
#include "smslog.h"

#include <QFile>
#include <QSqlQuery>
#include <QVariant>

#include "sqlconnectionguard.h"

QList<SmsLogRow> smsLogRows(const QString &dataDir)
{
    QList<SmsLogRow> rows;
    const QString file = dataDir + QStringLiteral("/sms_log.db");
    if (!QFile::exists(file))
        return rows;
    SqlConnectionGuard guard(QStringLiteral("tst_sms_log_read"), file);
    if (!guard.open())
        return rows;
    QSqlQuery q(guard.database());
    // Ordering by rowid returns the rows in insertion order.
    if (!q.exec(QStringLiteral("select time, ip, user, event, flag from sms order by rowid")))
        return rows;
    while (q.next())
        rows.append({ q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toInt(),
                      q.value(4).toInt() });
    return rows;
}
