// The scheduled self-test (command 1 for every device) followed by one poll
// cycle, against N units of upsfleet plus D addresses where nothing answers.
// Prints when the last live device's poll reply arrived, how many SETs to
// the dead addresses were still waiting then, and how long stopping the
// SNMP thread took with those SETs outstanding.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include "api.h"
#include "benchfleet.h"
#include "inital.h"
#include "snmp_thread.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Defaults are 900 answering units, 100 silent addresses and a 5 s SNMP time-out; each can be
    // changed by its flag.
    int units = 900;
    int dead = 100;
    int timeout = 5;
    int port = 16200;
    QString base = QStringLiteral("127.21.0.1");
    QString fleet = QCoreApplication::applicationDirPath() + QStringLiteral("/../upsfleet");
    const QStringList args = app.arguments();
    // Flags are read in pairs, so a last flag with no value is ignored, and an unknown flag skips
    // its value too.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--units"))
            units = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--dead"))
            dead = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--timeout"))
            timeout = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--base"))
            base = args[i + 1];
        else if (args[i] == QLatin1String("--fleet"))
            fleet = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = args[i + 1].toInt();
    }

    QProcess agents;
    if (!startFleet(agents, fleet, units, base, port,
                    { QStringLiteral("--steady"), QStringLiteral("--quiet") }))
        return 1;

    QTemporaryDir dir;
    const QStringList live = fleetAddresses(base, 0, units);
    // The silent addresses follow on from the live ones, starting at offset units, where no unit
    // of the fleet listens.
    const QStringList silent = fleetAddresses(base, units, dead);
    // Live addresses come first, so the check below reads ups_list entries 0 to live.size()-1 as
    // the live devices.
    if (!initStation(dir.path(), live + silent))
        return 1;
    useSnmpV2c(port, timeout);
    snmp_thread poller;
    poller.start();
    QThread::msleep(300);

    QElapsedTimer timer;
    timer.start();
    // Command 1 with value 0xFFFF is queued for every address, dead ones included, and the
    // returned status is not checked.
    for (const QString &ip : live + silent)
        write_set_buf(ip, 1, 0xFFFF);
    {
        QWriteLocker locker(&snmp_queue_lock);
        // Only live devices get a poll, so the wait below never depends on the silent ones
        // answering.
        for (const QString &ip : live) {
            _SNMP_BUF buf;
            buf.ip = ip;
            buf.kind = 1;
            snmp_queue.enqueue(buf);
        }
    }
    qint64 polled = -1;
    int setsThen = 0;
    // Checks every millisecond for up to 120 s. If some live device never answers, polled stays -1
    // and the program exits with 1.
    while (timer.elapsed() < 120000) {
        int answered = 0;
        {
            QReadLocker locker(&data_lock);
            for (int i = 0; i < live.size(); ++i)
                answered += ups_list.at(i).comm_lost == 0 ? 1 : 0;
        }
        if (answered == live.size()) {
            polled = timer.elapsed();
            setsThen = poller.sets_in_flight();
            break;
        }
        QThread::msleep(1);
    }
    std::printf("devices %d live, %d dead; SET time-out window %d s\n", units, dead, 2 * timeout);
    std::printf("all live devices polled after %lld ms; SETs still waiting then: %d\n",
                static_cast<long long>(polled), setsThen);

    QElapsedTimer stopping;
    stopping.start();
    // The count is sampled before stop(), so the figure printed is the number outstanding when
    // stopping began; the timer covers both stop() and wait().
    const int waiting = poller.sets_in_flight();
    poller.stop();
    poller.wait();
    std::printf("stop with %d SETs waiting took %lld ms\n", waiting,
                static_cast<long long>(stopping.elapsed()));
    agents.terminate();
    agents.waitForFinished(5000);
    return polled < 0 ? 1 : 0;
}
