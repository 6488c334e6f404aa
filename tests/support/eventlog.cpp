#include "eventlog.h"

#include <QFile>
#include <QSqlQuery>

#include "sqlconnectionguard.h"

QList<int> eventCodes(const QString &file)
{
    QList<int> codes;
    if (!QFile::exists(file))
        return codes;
    SqlConnectionGuard guard(QStringLiteral("read_log"), file);
    if (!guard.open())
        return codes;
    QSqlQuery q(guard.database());
    q.exec(QStringLiteral("select event from log order by rowid"));
    while (q.next())
        codes << q.value(0).toInt();
    q.finish();
    return codes;
}
