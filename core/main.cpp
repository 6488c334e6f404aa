#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include "displaywatch.h"
#include "event_thread.h"
#include "inital.h"
#include "logindlg.h"
#include "mainwindow.h"
#include "runningnotice.h"
#include "singleinstance.h"
#include "stopthread.h"
#include "tcpconnection.h"

namespace {

// How long after the start, and after the main window came up, the exit
// guard is put again before what they made meanwhile.
constexpr int kExitGuardDelayMs = 5000;

// Most Modbus/TCP units a station polls, one socket each.
constexpr int kLargestFleet = 1000;

// 1000 device sockets plus the files need more than the usual 1024: the soft
// limit goes up to the hard one, and a hard one too low is said at once.
void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            std::perror("setrlimit");
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t needed = rlim_t(kLargestFleet + TcpConnection::kReservedDescriptors);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed)
        std::fprintf(stderr,
                     "Open-file limit %llu (hard %llu): room for %d Modbus/TCP units, not %d; raise the hard "
                     "limit (ulimit -Hn) to %llu or more\n",
                     static_cast<unsigned long long>(limit.rlim_cur),
                     static_cast<unsigned long long>(limit.rlim_max), TcpConnection::socketCapacity(),
                     kLargestFleet, static_cast<unsigned long long>(needed));
}

// Test seam, not for users: QUORVALENT_TEST_HOLD_GUI holds the GUI thread
// as a hung window would. "start" holds it before the window is made; any
// other value names a file whose appearance holds it from the main loop on.
void holdGui()
{
    std::fprintf(stderr, "the GUI thread is held\n");
    std::fflush(stderr);
    for (;;)
        ::usleep(5000);
}

void holdGuiForTests(QObject *context)
{
    const QString hold = qEnvironmentVariable("QUORVALENT_TEST_HOLD_GUI");
    if (hold.isEmpty())
        return;
    if (!context) {
        if (hold == QLatin1String("start"))
            holdGui();
        return;
    }
    if (hold == QLatin1String("start"))
        return;
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [hold] {
        if (QFile::exists(hold))
            holdGui();
    });
    timer->start(50);
}

// A Modbus/TCP fleet larger than the open-file limit allows: the units that
// fit are polled, and the operator is told (stderr and a box that does not
// hold the start).
void sayWhenFleetDoesNotFit(QWidget *parent)
{
    int protocol = 0;
    {
        QReadLocker locker(&global_lock);
        protocol = Globa.protocol_type;
    }
    int units = 0;
    {
        QReadLocker locker(&data_lock);
        units = int(ups_list.size());
    }
    const int room = TcpConnection::socketCapacity();
    if (protocol != 1 || units <= room)
        return;
    struct rlimit limit = {};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int open = int(qMin<rlim_t>(limit.rlim_cur, rlim_t(1) << 20));
    std::fprintf(stderr,
                 "The open-file limit (%d) lets the station poll at most %d of the %d Modbus/TCP units\n",
                 open, room, units);
    auto *box = new QMessageBox(
        QMessageBox::Warning, QObject::tr("Warning"),
        QObject::tr("The open-file limit (%1) lets the station poll at most %2 of the %3 "
                    "Modbus/TCP units. Raise the hard limit of open files to poll them all.")
            .arg(open)
            .arg(room)
            .arg(units),
        QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

const char *const kLabelStyle =
    ".QLabel[page=\"true\"] { padding: 1px; }"
    ".QLabel[currentPage=\"true\"] { color: rgb(190, 0, 0);}"
    ".QLabel[page=\"true\"]:hover { color: red; border-radius: 6px; background-color: qlineargradient(spread:reflect, "
    "x1:0, y1:0, x2:0, y2:1, stop:0 rgba(53, 121, 238, 255), stop:1 rgba(0, 202, 237, 255));}";

// Ends the worker threads before the window goes, also on an early return,
// and takes them from the stop thread.
class WorkersStop
{
public:
    explicit WorkersStop(MainWindow &window)
        : m_window(window)
    {
    }
    ~WorkersStop()
    {
        m_window.stopWorkers();
        StopThread::dropWorkers();
    }
    WorkersStop(const WorkersStop &) = delete;
    WorkersStop &operator=(const WorkersStop &) = delete;

private:
    MainWindow &m_window;
};

// The stop thread leaves the application alone once it goes.
struct ApplicationAttached
{
    explicit ApplicationAttached(QCoreApplication *app) { StopThread::attach(app); }
    ~ApplicationAttached() { StopThread::attach(nullptr); }
    ApplicationAttached(const ApplicationAttached &) = delete;
    ApplicationAttached &operator=(const ApplicationAttached &) = delete;
};

} // namespace

int main(int argc, char *argv[])
{
    // A stop is taken from the first moment on, whatever the GUI thread does.
    StopThread::install();
    raiseOpenFileLimit();
    QApplication app(argc, argv);
    const ApplicationAttached attached(&app);
    // The display going away stops the station as a signal does.
    const DisplayWatch displayWatch;
    holdGuiForTests(nullptr);

    const QString programDir = programDirectory(QString());
    // A wrong directory is refused before anything is made in it.
    const QString problem = programDirectoryProblem(programDir);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }
    SingleInstance instance(QStringLiteral("Quorvalent"), programDir);
    if (!instance.claim()) {
        if (instance.segmentHeld())
            RunningNotice::showSegmentHeld(SingleInstance::segmentDirectory());
        else if (instance.lockProblem().isEmpty())
            RunningNotice::show(programDir);
        else
            RunningNotice::showLockProblem(instance.lockFile(), instance.lockProblem());
        return 0;
    }

    app.setStyleSheet(QString::fromLatin1(kLabelStyle));

    QString mainStyle;
    QFile qss(QStringLiteral(":/style.qss"));
    if (qss.open(QIODevice::ReadOnly))
        mainStyle = QString::fromLatin1(qss.readAll());

    MainWindow window;
    // The window put the translator in: what a stop says is translated now.
    StopThread::prepareTexts();
    event_thread::prepareStopTexts();
    logindlg login;
    login.setWindowIcon(QIcon(QStringLiteral(":/images/Home.png")));
    login.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                         | Qt::WindowCloseButtonHint);

    window.setStyleSheet(mainStyle);
    window.setMinimumSize(1000, 700);

    // Monitoring never waits for the login, nor for a box or a held file.
    WorkersStop workersStop(window);
    if (!StopThread::startWorkers(
            [&window] { window.startWorkers(); },
            [&window](QDeadlineTimer deadline) { return window.stopWorkers(deadline); }))
        return 0;
    holdGuiForTests(&window);
    QTimer::singleShot(0, &window, &MainWindow::showStartNotices);
    // The exit guard again once the start has made what it uses.
    QTimer::singleShot(kExitGuardDelayMs, &window, &DisplayWatch::guardExit);
    if (!login_branch(login) || StopThread::asked())
        return 0;
    window.initAllInfo();
    window.showMaximized();
    sayWhenFleetDoesNotFit(&window);
    // And once the main window has.
    QTimer::singleShot(kExitGuardDelayMs, &window, &DisplayWatch::guardExit);
    return app.exec();
}
