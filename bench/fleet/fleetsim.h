#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The simulated fleet (upsfleet) as a separate process: started with its
// options, driven through its control input, stopped by its process id.
class FleetSim
{
public:
    FleetSim() = default;
    ~FleetSim();
    FleetSim(const FleetSim &) = delete;
    FleetSim &operator=(const FleetSim &) = delete;

    // Starts the program and waits up to waitMs for its "ready" line.
    bool start(const QString &program, const QStringList &args, const QString &logFile, int waitMs);
    // One control line ("unit all silent"), applied at once by the fleet.
    bool command(const QString &line);
    // SIGTERM to the process id, SIGKILL when it has not ended after waitMs.
    void stop(int waitMs = 5000);

    qint64 pid() const { return m_pid; }
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QString m_logFile;
    qint64 m_pid = 0;
    QString m_error;
};
