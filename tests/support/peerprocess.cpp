#include "peerprocess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QRandomGenerator>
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
    // What the peer wrote is taken from the pipe too, not only what the
    // event loop has read so far: a line written before its reply was sent
    // is there once the reply has been seen.
    for (int n = 0; n < 64 && m_process.waitForReadyRead(0); ++n) {
    }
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

// Ports are taken below the kernel's ephemeral range (32768 and up): a port
// the kernel picked for a free one could be handed to another program's
// client socket before the peer binds it.
quint16 PeerProcess::freePort(bool tcp)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
        if (tcp) {
            QTcpServer server;
            if (server.listen(QHostAddress::AnyIPv4, port))
                return port;
        } else {
            QUdpSocket socket;
            if (socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress))
                return port;
        }
    }
    return 0;
}

quint16 PeerProcess::freeTcpPort()
{
    return freePort(true);
}

quint16 PeerProcess::freeUdpPort(const QString &host)
{
    Q_UNUSED(host); // a port free on every address is free on host
    return freePort(false);
}
