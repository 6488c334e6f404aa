#include "displaywatch.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include "stopthread.h"

namespace {

// Never destroyed: the handler and the exit guard may run while the
// process ends.
std::mutex &g_lock = *new std::mutex;
xcb_connection_t *g_connection = nullptr;
std::thread::id g_guiThread;
std::atomic<QtMessageHandler> g_previous { nullptr };
std::atomic<bool> g_exitGuard { false };

// Test seam, not for users: QUORVALENT_TEST_DISPLAY_CATCH names the ways in
// that are used ("watch", "warning", "exit", comma-separated); all unless set.
bool wayUsed(const char *way)
{
    const QString ways = qEnvironmentVariable("QUORVALENT_TEST_DISPLAY_CATCH");
    return ways.isEmpty() || ways.split(QLatin1Char(',')).contains(QLatin1String(way));
}

bool displayBroken()
{
    std::lock_guard<std::mutex> locker(g_lock);
    return g_connection && xcb_connection_has_error(g_connection) != 0;
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (const QtMessageHandler previous = g_previous.load())
        previous(type, context, text);
    if (!displayBroken())
        return;
    // Qt's exit() follows its warning on the GUI thread, which waits here
    // for the stop; any other thread goes on until the stop ends it.
    if (std::this_thread::get_id() == g_guiThread)
        StopThread::stopHere(StopThread::Reason::DisplayLost);
    else
        StopThread::ask(StopThread::Reason::DisplayLost);
}

// Whatever thread calls exit() goes no further: the static destructors
// would run under the workers.
void onExit()
{
    if (displayBroken())
        StopThread::stopHere(StopThread::Reason::DisplayLost);
}

void watch(int displayFd, int wakeFd)
{
    pollfd fds[2] = { { displayFd, POLLRDHUP, 0 }, { wakeFd, POLLIN, 0 } };
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents != 0)
            return;
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            StopThread::ask(StopThread::Reason::DisplayLost);
            return;
        }
        if (fds[0].revents != 0)
            return;
    }
}

} // namespace

DisplayWatch::DisplayWatch()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        m_wake[0] = m_wake[1] = -1;
        return;
    }
    {
        std::lock_guard<std::mutex> locker(g_lock);
        g_connection = connection;
        g_guiThread = std::this_thread::get_id();
    }
    if (wayUsed("warning")) {
        g_previous = qInstallMessageHandler(onMessage);
        m_handler = true;
    }
    g_exitGuard = wayUsed("exit");
    guardExit();
    if (wayUsed("watch"))
        m_thread = std::thread(watch, xcb_get_file_descriptor(connection), m_wake[0]);
}

void DisplayWatch::guardExit()
{
    if (g_exitGuard)
        std::atexit(onExit);
}

DisplayWatch::~DisplayWatch()
{
    if (m_wake[0] < 0)
        return;
    if (m_thread.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    if (m_handler)
        qInstallMessageHandler(g_previous);
    {
        std::lock_guard<std::mutex> locker(g_lock);
        g_connection = nullptr;
    }
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}
