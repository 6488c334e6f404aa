#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A real peer (snmpd, snmpsimd, a Python server...) started by a test and
// stopped by its PID when the object goes out of scope.
class PeerProcess
{
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    bool start(const QString &program, const QStringList &args, const QString &workDir = QString());
    // The environment of the next start (the test's own when never set).
    void setEnvironment(const QProcessEnvironment &env) { m_process.setProcessEnvironment(env); }
    void stop();
    qint64 pid() const;
    bool isRunning() const;
    QByteArray output();

    // Waits until a line containing `marker` appears on stdout or stderr.
    bool waitForOutput(const QByteArray &marker, int timeoutMs = 10000);
    // Waits until a TCP port on host accepts a connection.
    static bool waitForTcpPort(const QString &host, quint16 port, int timeoutMs = 10000);
    // A free port on 127.0.0.1 (TCP or UDP) at the time of the call.
    static quint16 freeTcpPort();
    static quint16 freeUdpPort(const QString &host = QStringLiteral("127.0.0.1"));
    // A port nothing is bound to on any IPv4 address, outside the ephemeral range.
    static quint16 freePort(bool tcp);

    // Makes `process` die with the test: the kernel kills it when the test
    // process ends, even by a crash or a time-out kill.
    static void tieToTest(QProcess &process);

private:
    QProcess m_process;
    QByteArray m_output;
};
