#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>

#include "inital.h"
#include "logindlg.h"
#include "mainwindow.h"
#include "runningnotice.h"
#include "singleinstance.h"

namespace {

// 1000 device sockets plus the files need more than the usual 1024.
void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            std::perror("setrlimit");
    }
}

int stopPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop as Exit does; the window's
// destructor then stops the worker threads, which keeps what they hold.
void stopOnSignals(QApplication &app)
{
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pipe2");
        return;
    }
    auto *notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char bytes[16];
        while (::read(stopPipe[0], bytes, sizeof bytes) > 0) { }
        std::fprintf(stderr, "stop asked by a signal\n");
        std::fflush(stderr);
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
        sigaction(sig, &action, nullptr);
}

const char *const kLabelStyle =
    ".QLabel[page=\"true\"] { padding: 1px; }"
    ".QLabel[currentPage=\"true\"] { color: rgb(190, 0, 0);}"
    ".QLabel[page=\"true\"]:hover { color: red; border-radius: 6px; background-color: qlineargradient(spread:reflect, "
    "x1:0, y1:0, x2:0, y2:1, stop:0 rgba(53, 121, 238, 255), stop:1 rgba(0, 202, 237, 255));}";

} // namespace

int main(int argc, char *argv[])
{
    raiseOpenFileLimit();
    QApplication app(argc, argv);
    stopOnSignals(app);

    const QString programDir = programDirectory(QString());
    SingleInstance instance(QStringLiteral("Quorvalent"), programDir);
    if (!instance.claim()) {
        RunningNotice::show(programDir);
        return 0;
    }

    app.setStyleSheet(QString::fromLatin1(kLabelStyle));

    QString mainStyle;
    QFile qss(QStringLiteral(":/style.qss"));
    if (qss.open(QIODevice::ReadOnly))
        mainStyle = QString::fromLatin1(qss.readAll());

    MainWindow window;
    logindlg login;
    login.setWindowIcon(QIcon(QStringLiteral(":/images/Home.png")));
    login.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    window.setStyleSheet(mainStyle);
    window.setMinimumSize(1000, 700);

    if (!login_branch(login))
        return 0;
    window.initAllInfo();
    window.showMaximized();
    return app.exec();
}
