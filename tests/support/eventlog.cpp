/*
 * Reads an event file's log table in rowid order, which is insertion order, and reduces it to its
 * codes.
 */
#include "eventlog.h"

#include <QFile>
#include <QSqlQuery>

#include "sqlconnectionguard.h"

QList<EventRow> eventRows(const QString &file)
{
    QList<EventRow> rows;
    // Checked first because opening an SQLite path that does not exist would create an empty
    // database there.
    if (!QFile::exists(file))
        return rows;
    SqlConnectionGuard guard(QStringLiteral("read_log"), file);
    if (!guard.open())
        return rows;
    QSqlQuery q(guard.database());
    q.exec(QStringLiteral("select time,event from log order by rowid"));
    while (q.next())
        rows.append({ q.value(0).toString(), q.value(1).toInt() });
    // finish releases the statement before the guard closes the connection.
    q.finish();
    return rows;
}

QList<int> eventCodes(const QString &file)
{
    QList<int> codes;
    for (const EventRow &r : eventRows(file))
        codes << r.event;
    return codes;
}
