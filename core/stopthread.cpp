#include "stopthread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>

namespace {

int g_pipe[2] = { -1, -1 };
std::atomic<bool> g_asked { false };
std::atomic<int> g_exitCode { 0 };
std::atomic<QCoreApplication *> g_app { nullptr };
std::atomic<bool> g_guiActed { false };
// Guards the worker stop and whether workers may still be started. Never
// destroyed: the thread may still use them while the process exits.
std::timed_mutex &g_workersLock = *new std::timed_mutex;
StopThread::WorkerStop &g_workerStop = *new StopThread::WorkerStop;
std::mutex &g_keepersLock = *new std::mutex;
std::map<int, StopThread::Keeper> &g_keepers = *new std::map<int, StopThread::Keeper>;
int g_lastKeeper = 0;

enum Text
{
    DisplayLost,
    StartHangs,
    SignalStop,
    WindowSilent,
    WorkerLate,
    TextCount
};

const char *const kTexts[TextCount] = {
    QT_TRANSLATE_NOOP("StopThread",
                      "stop asked: the display went away (its X server ended or the connection to it broke)"),
    QT_TRANSLATE_NOOP("StopThread", "the workers' start does not end: the stop goes on without it"),
    QT_TRANSLATE_NOOP("StopThread", "stop asked by a signal"),
    QT_TRANSLATE_NOOP("StopThread", "the window does not answer: the stop goes on without it"),
    QT_TRANSLATE_NOOP("StopThread",
                      "a worker did not end within the stop's time: what it held is kept as at a crash"),
};

// The texts as said, translated ahead; never freed, as the stop thread may
// read them while the process ends.
struct Texts
{
    QByteArray lines[TextCount];
};
std::atomic<const Texts *> g_texts { nullptr };

void wake(StopThread::Reason reason)
{
    const int saved = errno;
    const char byte = char(reason);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void onStopSignal(int)
{
    wake(StopThread::Reason::Signal);
}

void say(Text text)
{
    const Texts *t = g_texts.load();
    std::fprintf(stderr, "%s\n", t ? t->lines[text].constData() : kTexts[text]);
    std::fflush(stderr);
}

// What the workers hold goes to disk before anything waits for them.
void runKeepers(const QDeadlineTimer &bound)
{
    std::lock_guard<std::mutex> locker(g_keepersLock);
    for (const auto &k : g_keepers)
        k.second(bound);
}

void sleepUntil(const QDeadlineTimer &deadline)
{
    const qint64 ms = deadline.remainingTime();
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The GUI thread holds the lock only while it starts the workers, unless it
// stopped there at a lost display: then the wait is bounded.
bool lockWithin(std::unique_lock<std::timed_mutex> &locker, bool bounded, const QDeadlineTimer &deadline)
{
    if (!bounded) {
        locker.lock();
        return true;
    }
    return locker.try_lock_for(std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime())));
}

[[noreturn]] void endNow(Text why)
{
    say(why);
    std::fflush(stdout);
    ::_exit(g_exitCode.load());
}

void stopLoop()
{
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
    const bool displayLost = byte == char(StopThread::Reason::DisplayLost);
    const QDeadlineTimer bound(StopThread::kStopBoundMs);
    const QDeadlineTimer grace(StopThread::kGuiGraceMs);
    if (displayLost) {
        g_exitCode = StopThread::kDisplayLostExitCode;
        say(DisplayLost);
    }
    {
        // Workers not yet started stay so.
        std::unique_lock<std::timed_mutex> locker(g_workersLock, std::defer_lock);
        if (!lockWithin(locker, displayLost, bound))
            endNow(StartHangs);
        g_asked = true;
    }
    // At a lost display the GUI thread can show nothing more and must not
    // leave its loops: it would end the program (exit, static destructors)
    // under the workers. It waits where it noticed the loss; the stop goes
    // on here at once.
    if (!displayLost) {
        say(SignalStop);
        // Every loop of the GUI thread ends (the login, a box, the main loop).
        if (QCoreApplication *app = g_app.load()) {
            QMetaObject::invokeMethod(
                app,
                [] {
                    g_guiActed = true;
                    QCoreApplication::exit(g_exitCode.load());
                },
                Qt::QueuedConnection);
        }
    }
    // Whatever the GUI thread and the workers do from here, what the
    // workers hold is on disk first.
    runKeepers(bound);
    if (!displayLost)
        sleepUntil(grace);

    // Still running: the workers are stopped from here, whatever the GUI
    // thread does (it may be stopping them too).
    bool ended = true;
    {
        std::unique_lock<std::timed_mutex> locker(g_workersLock, std::defer_lock);
        if (!lockWithin(locker, displayLost, bound))
            endNow(StartHangs);
        if (g_workerStop) {
            if (!g_guiActed && !displayLost)
                say(WindowSilent);
            ended = g_workerStop(bound);
        }
        if (!ended)
            say(WorkerLate);
        // The GUI thread ends the program by itself now, given the time left.
        if (ended && g_guiActed && !g_workerStop)
            sleepUntil(bound);
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(g_exitCode.load());
    }
}

} // namespace

bool StopThread::install()
{
    if (g_pipe[0] >= 0)
        return true;
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return false;
    }
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    std::thread(stopLoop).detach();
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
        sigaction(sig, &action, nullptr);
    return true;
}

void StopThread::ask(Reason reason)
{
    if (g_pipe[1] >= 0)
        wake(reason);
}

void StopThread::stopHere(Reason reason)
{
    if (g_pipe[1] < 0)
        return;
    ask(reason);
    // The stop thread ends the process; this thread waits for it.
    for (;;)
        ::pause();
}

void StopThread::attach(QCoreApplication *app)
{
    g_app = app;
}

bool StopThread::asked()
{
    return g_asked.load();
}

void StopThread::setExitCode(int code)
{
    g_exitCode = code;
}

bool StopThread::startWorkers(const std::function<void()> &start, WorkerStop stop)
{
    std::lock_guard<std::timed_mutex> locker(g_workersLock);
    if (g_asked)
        return false;
    start();
    g_workerStop = std::move(stop);
    return true;
}

void StopThread::dropWorkers()
{
    std::lock_guard<std::timed_mutex> locker(g_workersLock);
    g_workerStop = nullptr;
}

int StopThread::addKeeper(Keeper keep)
{
    std::lock_guard<std::mutex> locker(g_keepersLock);
    g_keepers.emplace(++g_lastKeeper, std::move(keep));
    return g_lastKeeper;
}

void StopThread::removeKeeper(int id)
{
    std::lock_guard<std::mutex> locker(g_keepersLock);
    g_keepers.erase(id);
}

void StopThread::prepareTexts()
{
    auto *t = new Texts;
    for (int k = 0; k < TextCount; ++k)
        t->lines[k] = QCoreApplication::translate("StopThread", kTexts[k]).toLocal8Bit();
    // The texts before stay: the stop thread may be reading them.
    g_texts.store(t);
}
