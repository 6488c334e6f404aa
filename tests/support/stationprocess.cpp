/*
 * Runs the station program as a child process tied to the test, and offers a polling wait. The
 * constructor builds the environment and starts the program. crash and stopBy end it with a
 * signal, said collects its merged output, and the destructor kills it if it is still running.
 */
#include "stationprocess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

StationProcess::StationProcess(const QString &home, const QMap<QString, QString> &extraEnv, int openFiles)
    : StationProcess(home, QProcessEnvironment::systemEnvironment(), extraEnv, openFiles)
{
}

StationProcess::StationProcess(const QString &home, const QProcessEnvironment &base,
                               const QMap<QString, QString> &extraEnv, int openFiles)
{
    QProcessEnvironment env = base;
    env.insert("QUORVALENT_HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // extraEnv is inserted last, so its entries override QUORVALENT_HOME and QT_QPA_PLATFORM.
    for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    m_process.setProcessEnvironment(env);
    // Merged channels put stderr into the same buffer that said() and stopBy() read.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    const pid_t test = ::getpid();
    // Runs in the child between fork and exec. PR_SET_PDEATHSIG kills the child when the test
    // process dies. The getppid check covers a test that died before that call, because the child
    // has then been given another parent.
    m_process.setChildProcessModifier([test, openFiles]() {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test)
            ::_exit(127); // the test ended before the tie was made
        if (openFiles > 0) {
            // Setting soft and hard limits to the same value keeps the program from raising its
            // own limit.
            struct rlimit limit = { rlim_t(openFiles), rlim_t(openFiles) };
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    m_process.start(QV_PROGRAM, {});
    // A failed start is not reported here; running() then returns false.
    m_process.waitForStarted(10000);
}

StationProcess::~StationProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void StationProcess::crash()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
    // After SIGKILL this only waits for the process to end; its remaining output stays in the
    // QProcess buffer for said().
    m_process.waitForFinished(5000);
}

qint64 StationProcess::stopBy(int sig, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(m_process.processId()), sig);
    if (!m_process.waitForFinished(timeoutMs))
        return -1;
    const qint64 ms = timer.elapsed();
    // Output is collected once the process has exited, so said() still returns it afterwards.
    m_said += m_process.readAll();
    return ms;
}

QByteArray StationProcess::said()
{
    // Waits up to 50 ms for new output before appending it; output read earlier stays in m_said.
    m_process.waitForReadyRead(50);
    m_said += m_process.readAll();
    return m_said;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}
