/*
 * Runs the fleet program as a child process whose standard output and error go to two log files.
 * start polls that log every 50 ms for the ready line, command writes single lines to the child's
 * standard input, and stop signals the recorded process id. The destructor calls stop, so a
 * FleetSim going out of scope also ends its fleet.
 */
#include "fleetsim.h"

#include <csignal>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

FleetSim::~FleetSim()
{
    stop();
}

bool FleetSim::start(const QString &program, const QStringList &args, const QString &logFile, int waitMs)
{
    m_logFile = logFile;
    m_process.setProgram(program);
    m_process.setArguments(args);
    m_process.setStandardOutputFile(logFile);
    m_process.setStandardErrorFile(logFile + QStringLiteral(".err"));
    m_process.start(QIODevice::WriteOnly);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
        return false;
    }
    m_pid = m_process.processId();
    QElapsedTimer wait;
    wait.start();
    // The log is reopened and read whole on each pass. A child that exits before printing the line
    // ends the wait early, and the text of its .err file becomes the error.
    while (wait.elapsed() < waitMs) {
        QFile log(logFile);
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains("upsfleet ready"))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    QFile err(logFile + QStringLiteral(".err"));
    err.open(QIODevice::ReadOnly);
    m_error = QStringLiteral("fleet not ready: %1").arg(QString::fromLocal8Bit(err.readAll()).trimmed());
    stop();
    return false;
}

bool FleetSim::command(const QString &line)
{
    if (m_process.state() != QProcess::Running)
        return false;
    m_process.write(line.toLatin1() + '\n');
    return m_process.waitForBytesWritten(2000);
}

void FleetSim::stop(int waitMs)
{
    if (m_pid <= 0)
        return;
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_pid), SIGTERM);
        if (!m_process.waitForFinished(waitMs)) {
            ::kill(pid_t(m_pid), SIGKILL);
            m_process.waitForFinished(waitMs);
        }
    }
    // Clearing the id makes a second stop, such as the destructor's after a failed start, return
    // at once.
    m_pid = 0;
}
