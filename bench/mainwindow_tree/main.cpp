// Builds the main window over 1000 devices and times: login to the shown
// window (initAllInfo + showMaximized + first paint), then RefreshTreeTimer
// passes with every device changing state and with nothing changing.
// An optional argument names a PNG file that receives a picture of the window.

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWriteLocker>

#include "inital.h"
#include "mainwindow.h"
#include "stats.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kPasses = 50;

QString deviceIp(int i)
{
    return QStringLiteral("127.88.%1.%2").arg(i / 250).arg(i % 250 + 1);
}

bool writeDevices(const QString &file)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_tree"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("create table device(ip varchar,name varchar,level INTEGER,protocol "
                                       "INTEGER,port INTEGER,pointx INTEGER,pointy INTEGER)"));
            db.transaction();
            for (int i = 0; i < kDevices && ok; ++i) {
                q.prepare(QStringLiteral("insert into device values(?,?,0,1,0,0,0)"));
                q.addBindValue(deviceIp(i));
                q.addBindValue(QStringLiteral("ups-%1").arg(i));
                ok = q.exec();
            }
            db.commit();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_tree"));
    return ok;
}

void setStates(int pass)
{
    QWriteLocker locker(&data_lock);
    for (int i = 0; i < ups_list.size(); ++i) {
        _UPS &u = ups_list[i];
        const int state = (i + pass) % 3;
        u.comm_lost = state == 0 ? 1 : 0;
        u.prev_lost = u.comm_lost;
        u.alarm_mask = state == 2 ? 1u : 0u;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !writeDevices(dir.path() + QStringLiteral("/device.db"))) {
        std::fprintf(stderr, "cannot write the device list\n");
        return 1;
    }
    {
        // Agents nobody answers, with a time-out longer than the run.
        QSettings ini(dir.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("snmp_port_poll"), 1);
        ini.setValue(QStringLiteral("snmp_port_trace"), 0);
        ini.setValue(QStringLiteral("retries"), 0);
        ini.setValue(QStringLiteral("timeout"), 600);
    }

    auto *window = new MainWindow(nullptr, dir.path());
    {
        QWriteLocker locker(&global_lock);
        Globa.auto_name = QStringLiteral("bench");
        Globa.auto_level = 2;
    }
    QElapsedTimer clock;
    clock.start();
    window->initAllInfo();
    const double buildMs = clock.nsecsElapsed() / 1e6;
    window->showMaximized();
    QCoreApplication::processEvents();
    const double shownMs = clock.nsecsElapsed() / 1e6;
    window->findChild<QTimer *>(QStringLiteral("treeTimer"))->stop();

    QList<double> changing;
    QList<double> steady;
    for (int pass = 0; pass < kPasses; ++pass) {
        setStates(pass);
        clock.restart();
        window->RefreshTreeTimer();
        changing << clock.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
        clock.restart();
        window->RefreshTreeTimer();
        steady << clock.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
    }
    const Stats c = stats(changing);
    const Stats s = stats(steady);
    std::printf("devices: %d\n", kDevices);
    std::printf("login to built window (initAllInfo): %.1f ms\n", buildMs);
    std::printf("login to shown window (plus showMaximized and first paint): %.1f ms (goal < 1000 ms)\n",
                shownMs);
    std::printf("RefreshTreeTimer, every device changing: median %.2f ms, max %.2f ms over %d passes (goal < "
                "20 ms)\n",
                c.median, c.max, kPasses);
    std::printf("RefreshTreeTimer, nothing changing: median %.2f ms, max %.2f ms over %d passes\n", s.median,
                s.max, kPasses);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) {
        // Without a window manager nothing maximises the window.
        window->resize(window->screen()->availableGeometry().size());
        setStates(1);
        window->RefreshTreeTimer();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!window->grab().save(args.at(1)))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args.at(1)));
    }
    delete window;
    return 0;
}
