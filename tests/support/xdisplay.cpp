#include "xdisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

XDisplay::~XDisplay()
{
    // The window manager is stopped before the server it is connected to.
    m_wm.stop();
    m_server.stop();
}

bool XDisplay::start(const QString &dir, const QSize &screen, const QString &windowManager)
{
    m_dir = dir;
    // The server names the free display it took on its standard output.
    if (!m_server.start(QStringLiteral("/usr/bin/Xvfb"),
                        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                          QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset") }))
        return false;
    // The display number is a line that holds only digits, anywhere in the output; "1" becomes
    // ":1".
    static const QRegularExpression number(QStringLiteral("^(\\d+)$"), QRegularExpression::MultilineOption);
    QDeadlineTimer deadline(30000);
    // The loop ends once a name is found, the 30 s deadline passes, or the server has exited.
    while (m_name.isEmpty() && !deadline.hasExpired() && m_server.isRunning()) {
        const QRegularExpressionMatch m = number.match(QString::fromLatin1(m_server.output()));
        if (m.hasMatch())
            m_name = QLatin1Char(':') + m.captured(1);
        else
            QThread::msleep(50);
    }
    if (m_name.isEmpty())
        return false;
    // HOME and the XDG directories go under dir, so the window manager does not read the settings
    // of the user running the tests.
    QDir().mkpath(dir + QStringLiteral("/wm"));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/wm"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/wm/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/wm/cache"));
    m_wm.setEnvironment(env);
    // openbox gets --sm-disable; any other window manager starts with no arguments.
    const QStringList wmArgs = windowManager.endsWith(QLatin1String("openbox"))
        ? QStringList { QStringLiteral("--sm-disable") }
        : QStringList();
    if (!m_wm.start(windowManager, wmArgs))
        return false;
    // Up once it has named itself on the root window.
    while (!deadline.hasExpired() && m_wm.isRunning()) {
        // The deadline from the server wait still runs here, so both waits together take at most
        // 30 s. xprop prints "window id" once the window manager has set the root property.
        if (run(QStringLiteral("/usr/bin/xprop"),
                { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") })
                .contains("window id"))
            return true;
        QThread::msleep(100);
    }
    return false;
}

QProcessEnvironment XDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    // Clients get only this display, without the test user's X authority file or a Wayland
    // session.
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

QByteArray XDisplay::run(const QString &program, const QStringList &args, int *exitCode) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    PeerProcess::tieToTest(process);
    process.start(program, args);
    QByteArray out;
    // A tool that has not started within 10 s or finished within 30 s is killed, and its output is
    // returned empty.
    if (process.waitForStarted(10000) && process.waitForFinished(30000))
        out = process.readAllStandardOutput();
    else
        process.kill();
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return out;
}

QList<XDisplay::Window> XDisplay::stack() const
{
    // xwininfo lists the root's children topmost first:
    //      0x600003 "New Event": ("quorvalent" "quorvalent")  252x172+772+596  +772+596
    static const QRegularExpression line(
        QStringLiteral("^\\s+(0x[0-9a-f]+) (?:\"(.*)\"|\\(has no "
                       "name\\)):.*\\s(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
    QList<Window> windows;
    const QString text = QString::fromUtf8(
        run(QStringLiteral("/usr/bin/xwininfo"), { QStringLiteral("-root"), QStringLiteral("-children") }));
    for (const QString &l : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch())
            continue;
        // The rectangle takes the absolute position from groups 7 and 8 and the size from groups 3
        // and 4; the sample line gives QRect(772, 596, 252, 172). A window with no name gets an
        // empty name.
        windows.append({ m.captured(1), m.captured(2),
                         QRect(m.captured(7).toInt(), m.captured(8).toInt(), m.captured(3).toInt(),
                               m.captured(4).toInt()) });
    }
    return windows;
}

bool XDisplay::viewable(const QString &id) const
{
    // Viewable means the xwininfo output for this id contains the map state IsViewable.
    return run(QStringLiteral("/usr/bin/xwininfo"), { QStringLiteral("-id"), id }).contains("IsViewable");
}

XDisplay::Window XDisplay::find(const QString &name) const
{
    // The topmost match wins; each candidate window costs one more xwininfo run.
    for (const Window &w : stack()) {
        if (w.name == name && viewable(w.id))
            return w;
    }
    return {};
}

bool XDisplay::onTop(const QString &name) const
{
    const QList<Window> windows = stack();
    // Walks from the top. A viewable window of that name reached before any covering window means
    // true, and a viewable window that overlaps any window of that name means false.
    for (const Window &w : windows) {
        if (w.name == name && viewable(w.id))
            return true;
        // Above it: it is covered when this one is seen and overlaps it.
        bool overlaps = false;
        for (const Window &target : windows) {
            if (target.name == name && w.rect.intersects(target.rect))
                overlaps = true;
        }
        if (overlaps && viewable(w.id))
            return false;
    }
    // Reached when no viewable window of that name exists at all.
    return false;
}
