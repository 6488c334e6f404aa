#include "peerprocess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const QString &program, const QStringList &args, const QString &workDir)
{
    m_output.clear(); // a restarted peer's output starts afresh
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        m_process.setWorkingDirectory(workDir);
    tieToTest(m_process);
    m_process.start(program, args);
    return m_process.waitForStarted(10000);
}

void PeerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(3000)) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(3000);
    }
}

void PeerProcess::tieToTest(QProcess &process)
{
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test)
            ::_exit(127); // the test ended before the tie was made
    });
}

qint64 PeerProcess::pid() const
{
    return m_process.processId();
}

bool PeerProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QByteArray PeerProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}

bool PeerProcess::waitForOutput(const QByteArray &marker, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (output().contains(marker))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return output().contains(marker);
        m_process.waitForReadyRead(50);
    }
    return output().contains(marker);
}

bool PeerProcess::waitForTcpPort(const QString &host, quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(host, port);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

quint16 PeerProcess::freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

quint16 PeerProcess::freeUdpPort(const QString &host)
{
    QUdpSocket socket;
    socket.bind(QHostAddress(host), 0);
    return socket.localPort();
}
