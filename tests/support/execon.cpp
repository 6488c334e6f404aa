/*
 * Runs plain statements on an SQLite file through a temporary named connection that is removed
 * afterwards.
 */
#include "execon.h"

#include <QSqlDatabase>
#include <QSqlQuery>

bool execOn(const QString &file, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_writer");
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString &sql : statements) {
            // After the first failure the loop keeps walking the list but runs nothing more.
            if (ok && !q.exec(sql)) {
                qWarning("%s failed", qPrintable(sql));
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("test_writer");
    return ok;
}
