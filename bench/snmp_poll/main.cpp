// One SNMP poll cycle (main group + follow-up) per device against N
// simulated units of upsfleet on 127.x.y.z; prints the time from the first
// request to the last reply, CPU seconds per cycle, peak RSS and the
// devices left communication-lost.
//
// Usage: bench_snmp_poll [--units N (1000)] [--cycles C (3)] [--base A.B.C.D]
//                        [--port P] [--timeout S (1)] [--pause MS (1000)]
//                        [--shape poll|fleet (poll)] [--sample MS (1)] [--fleet PATH]
// --shape fleet polls the fleet bench_fleet polls (and floor_snmp); --sample
// is how often the cycle's end is looked for (the last reply's time is
// known to that much);
// bench/snmp_poll/callgrind.sh runs it under callgrind with long time-outs.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include "benchfleet.h"
#include "inital.h"
#include "snmp_thread.h"

namespace {

double cpuSeconds()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRssKb()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int units = 1000;
    int cycles = 3;
    int port = 16100;
    int timeout = 1;
    int pauseMs = 1000;
    int sampleMs = 1;
    // The fleet of bench_fleet (--shape fleet) or this bench's own.
    QString shape = QStringLiteral("poll");
    QString base = QStringLiteral("127.20.0.1");
    QString fleet = QCoreApplication::applicationDirPath() + QStringLiteral("/../upsfleet");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--units"))
            units = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--cycles"))
            cycles = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--base"))
            base = args[i + 1];
        else if (args[i] == QLatin1String("--fleet"))
            fleet = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--timeout"))
            timeout = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--pause"))
            pauseMs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--sample"))
            sampleMs = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--shape"))
            shape = args[i + 1];
    }
    const QStringList fleetShape = shape == QLatin1String("fleet")
        ? QStringList { QStringLiteral("--seed"), QStringLiteral("1"), QStringLiteral("--three-phase-every"),
                        QStringLiteral("10"), QStringLiteral("--alarm-every"), QStringLiteral("25"),
                        QStringLiteral("--bare-every"), QStringLiteral("7"), QStringLiteral("--steady") }
        : QStringList { QStringLiteral("--three-phase-every"), QStringLiteral("5"),
                        QStringLiteral("--bare-every"), QStringLiteral("10"), QStringLiteral("--alarm-every"),
                        QStringLiteral("7"), QStringLiteral("--steady") };

    QProcess agents;
    if (!startFleet(agents, fleet, units, base, port, fleetShape))
        return 1;

    QTemporaryDir dir;
    const QStringList ips = fleetAddresses(base, 0, units);
    if (!initStation(dir.path(), ips))
        return 1;
    useSnmpV2c(port, timeout);
    snmp_thread poller;
    poller.start();
    QThread::msleep(300);

    std::printf("devices %d\n", units);
    for (int c = 0; c < cycles; ++c) {
        {
            QWriteLocker locker(&data_lock);
            for (_UPS &u : ups_list) {
                u.comm_lost = 1;
                u.values[SLOT_INPUT_VOLTAGE] = 0;
            }
        }
        const double cpu0 = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        {
            QWriteLocker locker(&snmp_queue_lock);
            for (int i = 0; i < ips.size(); ++i) {
                // As the scheduler queues them: with the device's index.
                _SNMP_BUF buf;
                buf.ip = ips.at(i);
                buf.index = i;
                buf.kind = 1;
                snmp_queue.enqueue(buf);
            }
        }
        snmp_thread::wake_poller();
        qint64 last = 0;
        for (;;) {
            bool queueEmpty;
            {
                QReadLocker locker(&snmp_queue_lock);
                queueEmpty = snmp_queue.isEmpty();
            }
            if (queueEmpty && poller.requests_in_flight() == 0)
                break;
            last = timer.elapsed();
            QThread::msleep(sampleMs);
        }
        const double cpu = cpuSeconds() - cpu0;
        int lost = 0, noLines = 0;
        {
            QReadLocker locker(&data_lock);
            for (const _UPS &u : std::as_const(ups_list)) {
                lost += u.comm_lost ? 1 : 0;
                noLines += u.values[SLOT_INPUT_VOLTAGE] == 0 ? 1 : 0;
            }
        }
        std::printf("cycle %d: last reply after %lld ms, cpu %.3f s, lost %d, without line values %d\n",
                    c + 1, static_cast<long long>(last), cpu, lost, noLines);
        QThread::msleep(pauseMs);
    }
    std::printf("peak RSS %ld kB\n", peakRssKb());
    poller.stop();
    poller.wait();
    agents.terminate();
    agents.waitForFinished(5000);
    return 0;
}
