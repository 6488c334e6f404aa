#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include "peerprocess.h"

// An X server of the test's own (Xvfb, on the first free display) with a
// window manager (openbox unless told), both stopped by their PIDs when it
// goes out of scope. Clients are started with environment().
class XDisplay
{
public:
    // A top-level window of the screen.
    struct Window
    {
        QString id;
        QString name;
        QRect rect;
    };

    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    // dir: the test's own directory (the window manager's home); windowManager:
    // the program ("/usr/bin/openbox", "/usr/bin/matchbox-window-manager").
    bool start(const QString &dir, const QSize &screen = QSize(1024, 768),
               const QString &windowManager = QStringLiteral("/usr/bin/openbox"));
    QString name() const { return m_name; }
    // The X server's PID (to end the display under its clients).
    qint64 serverPid() const { return m_server.pid(); }
    QProcessEnvironment environment() const;

    // The screen's top-level windows, topmost first.
    QList<Window> stack() const;
    bool viewable(const QString &id) const;
    // The viewable top-level window named name; its id is empty when there is none.
    Window find(const QString &name) const;
    // True when a viewable window named name is shown and no other viewable
    // window lies over any part of it.
    bool onTop(const QString &name) const;
    // Runs an X client tool on this display to its end; its stdout.
    QByteArray run(const QString &program, const QStringList &args, int *exitCode = nullptr) const;

private:
    PeerProcess m_server;
    PeerProcess m_wm;
    QString m_name;
    QString m_dir;
};
