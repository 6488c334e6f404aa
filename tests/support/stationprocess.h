#pragma once

#include <functional>

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>

// The real program started on a program directory and tied to the test; it is killed when the
// object goes out of scope. With openFiles above 0 it runs under that open-file limit (soft and
// hard).
class StationProcess
{
public:
    explicit StationProcess(const QString &home, const QMap<QString, QString> &extraEnv = {},
                            int openFiles = 0);
    ~StationProcess();
    StationProcess(const StationProcess &) = delete;
    StationProcess &operator=(const StationProcess &) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }
    void crash();
    QProcess &process() { return m_process; }
    // All the station said so far.
    QByteArray said();

private:
    QProcess m_process;
    QByteArray m_said;
};

// Polls condition every 50 ms until it holds or timeoutMs ran out; its last answer.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 20000);
