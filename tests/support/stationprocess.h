#pragma once

#include <functional>

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// The real program started on a program directory and tied to the test (it dies with the test,
// also by a crash); it is killed when the object goes out of scope. Its environment is the
// test's own (or base) with QUORVALENT_HOME, the offscreen platform and extraEnv, which may
// override them. With openFiles above 0 it runs under that open-file limit (soft and hard).
class StationProcess
{
public:
    explicit StationProcess(const QString &home, const QMap<QString, QString> &extraEnv = {},
                            int openFiles = 0);
    StationProcess(const QString &home, const QProcessEnvironment &base,
                   const QMap<QString, QString> &extraEnv = {}, int openFiles = 0);
    ~StationProcess();
    StationProcess(const StationProcess &) = delete;
    StationProcess &operator=(const StationProcess &) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }
    void crash();
    // Sends sig; the milliseconds until the program ended, -1 when it did not within timeoutMs.
    qint64 stopBy(int sig, int timeoutMs = 20000);
    QProcess &process() { return m_process; }
    // All the station said so far.
    QByteArray said();

private:
    QProcess m_process;
    QByteArray m_said;
};

// Polls condition every 50 ms until it holds or timeoutMs ran out; its last answer.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000);
