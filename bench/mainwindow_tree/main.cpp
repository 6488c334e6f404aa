// Builds the main window over 1000 devices and times: login to the shown
// window (initAllInfo + showMaximized + first paint), RefreshTreeTimer passes
// with every device changing state and with nothing changing, the first Map
// Show, a device deleted with the map hidden, and the map shown again. Every
// pass of the GUI thread after the window is shown is timed; the worst one is
// reported. Two cases: devices with stored places, and devices without any
// (the map gives them free places and stores them).
//
// Usage: bench_mainwindow_tree [--case placed|unplaced] [PICTURE.png]
// Without --case both cases run, each in a process of its own.

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QReadLocker>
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

// Places apart from each other, four icons a row; or none at all (0, 0).
bool writeDevices(const QString &file, bool placed)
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
                q.prepare(QStringLiteral("insert into device values(?,?,0,1,0,?,?)"));
                q.addBindValue(deviceIp(i));
                q.addBindValue(QStringLiteral("ups-%1").arg(i));
                q.addBindValue(placed ? 20 + (i % 4) * 210 : 0);
                q.addBindValue(placed ? 20 + (i / 4) * 60 : 0);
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

int placedDevices()
{
    QReadLocker locker(&data_lock);
    int n = 0;
    for (const _UPS &u : ups_list)
        n += (u.pointx != 0 || u.pointy != 0) ? 1 : 0;
    return n;
}

// Times the passes of the GUI thread: a zero timer fires at every turn of the
// event loop, so the gap between two of its shots is the pass between them.
class PassMeter
{
public:
    PassMeter()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { shot(); });
        m_clock.start();
        m_timer.start();
    }
    // The phase the next passes belong to; a gap before this mark is not counted.
    void mark(const char *phase)
    {
        m_phase = phase;
        m_last = m_clock.nsecsElapsed();
    }
    double worst() const { return m_worst; }
    const char *worstPhase() const { return m_worstPhase; }
    double worstOf(const QString &phase) const { return m_byPhase.value(phase); }

private:
    void shot()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double ms = (now - m_last) / 1e6;
        m_last = now;
        if (ms > m_worst) {
            m_worst = ms;
            m_worstPhase = m_phase;
        }
        const QString phase = QString::fromLatin1(m_phase);
        if (ms > m_byPhase.value(phase))
            m_byPhase.insert(phase, ms);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    const char *m_phase = "";
    double m_worst = 0;
    const char *m_worstPhase = "";
    QHash<QString, double> m_byPhase;
};

void pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int runCase(int argc, char *argv[], bool placed, const QString &picture)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !writeDevices(dir.path() + QStringLiteral("/device.db"), placed)) {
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

    PassMeter meter;
    QList<double> changing;
    QList<double> steady;
    for (int pass = 0; pass < kPasses; ++pass) {
        setStates(pass);
        meter.mark("tree refresh, every device changing");
        clock.restart();
        window->RefreshTreeTimer();
        changing << clock.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
        meter.mark("tree refresh, nothing changing");
        clock.restart();
        window->RefreshTreeTimer();
        steady << clock.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
    }

    // The map, first shown: icons built and, without places, places given and stored.
    const int placedBefore = placedDevices();
    meter.mark("first Map Show");
    clock.restart();
    window->mapShowSet();
    const double mapShowMs = clock.nsecsElapsed() / 1e6;
    QElapsedTimer sinceShow;
    sinceShow.start();
    double storedAfterMs = -1;
    while (sinceShow.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (storedAfterMs < 0 && placedDevices() == kDevices)
            storedAfterMs = sinceShow.nsecsElapsed() / 1e6;
        if (storedAfterMs >= 0 && sinceShow.elapsed() > storedAfterMs + 300)
            break;
    }
    const int placedAfter = placedDevices();

    // Back to a device's page; one device deleted while the map is hidden.
    meter.mark("device page");
    window->deviceShowSet(deviceIp(1));
    pump(300);
    QTimer::singleShot(0, [&meter]() {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            meter.mark("delete with the map hidden");
            box->button(QMessageBox::Yes)->click();
        }
    });
    meter.mark("delete question");
    clock.restart();
    window->deleteDevSlots(deviceIp(0), QStringLiteral("ups-0"));
    pump(300);

    meter.mark("Map Show again");
    clock.restart();
    window->mapShowSet();
    const double mapAgainMs = clock.nsecsElapsed() / 1e6;
    pump(300);

    const Stats c = stats(changing);
    const Stats s = stats(steady);
    std::printf("case: %s, %d devices\n", placed ? "stored places" : "no stored places", kDevices);
    std::printf("login to built window (initAllInfo): %.1f ms\n", buildMs);
    std::printf("login to shown window (plus showMaximized and first paint): %.1f ms (goal < 1000 ms)\n",
                shownMs);
    std::printf("RefreshTreeTimer, every device changing: median %.2f ms, max %.2f ms over %d passes (goal < "
                "20 ms)\n",
                c.median, c.max, kPasses);
    std::printf("RefreshTreeTimer, nothing changing: median %.2f ms, max %.2f ms over %d passes\n", s.median,
                s.max, kPasses);
    std::printf("first Map Show: %.1f ms, worst pass %.1f ms; places stored %d -> %d of %d", mapShowMs,
                meter.worstOf(QStringLiteral("first Map Show")), placedBefore, placedAfter, kDevices);
    if (storedAfterMs >= 0)
        std::printf(", all stored %.0f ms after the show\n", storedAfterMs);
    else
        std::printf("\n");
    std::printf("delete with the map hidden: worst pass %.1f ms\n",
                meter.worstOf(QStringLiteral("delete with the map hidden")));
    std::printf("Map Show again: %.1f ms, worst pass %.1f ms\n", mapAgainMs,
                meter.worstOf(QStringLiteral("Map Show again")));
    std::printf("worst pass of the GUI thread after the window was shown: %.1f ms, in %s (goal < 50 ms)\n",
                meter.worst(), meter.worstPhase());
    if (!picture.isEmpty()) {
        // Without a window manager nothing maximises the window.
        window->resize(window->screen()->availableGeometry().size());
        setStates(1);
        window->RefreshTreeTimer();
        pump(1500);
        if (!window->grab().save(picture))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(picture));
    }
    delete window;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QString which;
    QString picture;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--case") && i + 1 < argc)
            which = QString::fromLocal8Bit(argv[++i]);
        else
            picture = arg;
    }
    if (which == QLatin1String("placed") || which == QLatin1String("unplaced"))
        return runCase(argc, argv, which == QLatin1String("placed"), picture);
    if (!which.isEmpty()) {
        std::fprintf(stderr, "--case placed or --case unplaced\n");
        return 2;
    }
    // Each case in a fresh process: the station's state is global.
    int result = 0;
    for (const char *name : { "placed", "unplaced" }) {
        QStringList args { QStringLiteral("--case"), QString::fromLatin1(name) };
        if (!picture.isEmpty())
            args << QString(picture).replace(QLatin1String(".png"), QStringLiteral("-%1.png").arg(name));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QString::fromLocal8Bit(argv[0]), args);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            result = 1;
        std::fflush(stdout);
    }
    return result;
}
