/*
 * Test helpers that work on the program's globals directly. They run its start-up initialisation
 * over a chosen directory, set the logged-in user and the device list under the same locks the
 * program uses, and write SQLite files through a short-lived named connection. A daily data file
 * can be filled with many rows by a single recursive statement, and the next modal dialog can be
 * handed to a test callback.
 */
#include "adminfixture.h"

#include <functional>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QWriteLocker>

#include "inital.h"
#include "modalanswer.h"

namespace AdminFixture {

void startProgram(const QString &dir)
{
    // Shared state is reset before anything else, so state left by an earlier test does not reach
    // the start-up steps that follow.
    reset_shared_state();
    fill_path(dir);
    sEvent_Init_Font();
    info_init();
    param_init();
    creat_path();
    user_init();
}

void login(const QString &name, int level)
{
    // The write lock keeps name and level changing together for any thread that reads Globa.
    QWriteLocker locker(&global_lock);
    Globa.auto_name = name;
    Globa.auto_level = static_cast<unsigned char>(level);
}

void addDevice(const QString &ip, const QString &name)
{
    _UPS ups;
    ups.ip = ip;
    ups.name = name;
    // The record is built before locking, so data_lock is held only for the append.
    QWriteLocker locker(&data_lock);
    ups_list.append(ups);
}

bool execSql(const QString &file, const QStringList &statements, const QList<QVariantList> &binds)
{
    bool ok = true;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("admin_fixture"));
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery query(db);
        // The loop stops at the first failure, and ok stays false for the return.
        for (int i = 0; ok && i < statements.size(); ++i) {
            ok = query.prepare(statements.at(i));
            // binds.value(i) gives an empty list when binds is shorter, so such a statement runs
            // with no bound values.
            for (const QVariant &value : binds.value(i))
                query.addBindValue(value);
            ok = ok && query.exec();
            if (!ok)
                qWarning("%s failed", qPrintable(statements.at(i)));
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin_fixture"));
    return ok;
}

void onNextDialog(const std::function<void(QWidget *)> &act)
{
    // The wrapper reports the dialog as handled each time act returns.
    onNextModal(
        [act](QWidget *w) {
            act(w);
            return true;
        },
        -1);
}

QString readText(const QString &file)
{
    QFile f(file);
    // A missing or unreadable file gives an empty string, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QString dataTableSql()
{
    return QStringLiteral("create table if not exists data(time varchar,input_v varchar,input_f "
                          "varchar,bypass_v varchar,bypass_f "
                          "varchar,output_v varchar,output_c varchar,output_p varchar,output_l "
                          "varchar,output_f INTEGER,output_s "
                          "INTEGER,bat_r INTEGER,bat_v varchar,bat_c varchar,bat_t INTEGER,bat_s INTEGER)");
}

QString fillDataDay(const QString &ip, const QDate &day, int count)
{
    // The name joins "data", the ip and the day as yyyyMMdd with no separator, inside
    // path.data_dir.
    const QString file = QStringLiteral("%1/data%2%3.db").arg(path.data_dir, ip, day.toString("yyyyMMdd"));
    // The recursive CTE yields n from 0 up to count - 1, e.g. 0, 1 and 2 for count 3; each row's
    // time is the bound midnight plus n seconds, and input_v cycles from 200 to 249. %Y and the
    // other strftime fields hold no digits, so arg leaves them for SQLite.
    const QString insert
        = QStringLiteral(
              "with recursive c(n) as (select 0 union all select n + 1 from c where n < %1) "
              "insert into data select strftime('%Y-%m-%d %H:%M:%S', ?, '+' || n || ' seconds'), "
              "200 + n % 50, '49.9', '221', '50.0', '220/221/219', '1.5', '300', '12', 500, 3, 100, "
              "'54.1', '-0.5', 25, 2 from c")
              .arg(count - 1);
    // The table statement takes no binds; the insert takes one, the day's midnight as text.
    if (!execSql(file, { dataTableSql(), insert }, { {}, { day.toString("yyyy-MM-dd") + " 00:00:00" } }))
        return QString();
    return file;
}

} // namespace AdminFixture
