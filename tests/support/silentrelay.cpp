/*
 * Runs an SMTP script server that pauses on each connection and never replies. start writes a
 * one-step script, launches the server, and reads its port. connections counts the "connect"
 * entries in the server's log.
 */
#include "silentrelay.h"

#include <QFile>

#include "peerscript.h"

bool SilentRelay::start(int connections)
{
    if (!m_dir.isValid())
        return false;
    QFile f(m_dir.filePath(QStringLiteral("silent.json")));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The single step pauses for 120 s, which holds each connection two minutes without a word.
    f.write("[{\"pause\": 120}]");
    f.close();
    if (!m_proc.start(QStringLiteral("/usr/bin/python3"),
                      { peerScript(QStringLiteral("smtp_script.py")), QStringLiteral("--script"), f.fileName(),
                        QStringLiteral("--log"), m_dir.filePath(QStringLiteral("silent.log")),
                        QStringLiteral("--connections"), QString::number(connections) }))
        return false;
    m_port = readyPort(m_proc);
    return m_port != 0;
}

int SilentRelay::connections() const
{
    QFile f(m_dir.filePath(QStringLiteral("silent.log")));
    // Counts every occurrence of "connect" in quotes. A missing log gives 0.
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("\"connect\"")) : 0;
}
