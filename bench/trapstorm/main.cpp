// 20,000 SNMPv2c alarm traps in 10 s from 500 polled devices (upsfleet),
// sent from each device's own address to the station's trap port, while
// snmp_thread, net_thread and event_thread run without the window. Prints
// the time until every trap is in its event file after the last one was
// sent, the longest delay of a detection pass during the storm, the queue
// peak, the traps dropped by the queue and by the system (a full receive
// buffer of the trap port), the events lost or doubled, and how long a stop
// takes in the middle of a second storm.

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QReadLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QWriteLocker>

#include "benchfleet.h"
#include "event_thread.h"
#include "eventlog.h"
#include "inital.h"
#include "net_thread.h"
#include "peerprocess.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "traplistenerstate.h"
#include "trapqueue.h"
#include "trapsender.h"

namespace {

// The engine's period between detection passes, as it runs now: the median
// gap between the passes it starts in about four seconds of quiet.
qint64 measurePassPeriod(const event_thread &engine)
{
    QList<qint64> starts;
    QElapsedTimer t;
    t.start();
    int passes = engine.passesStarted();
    while (t.elapsed() < 4500 && starts.size() < 5) {
        const int p = engine.passesStarted();
        if (p != passes) {
            starts << t.elapsed();
            passes = p;
        }
        QThread::msleep(5);
    }
    QList<qint64> gaps;
    for (int i = 1; i < starts.size(); ++i)
        gaps << starts[i] - starts[i - 1];
    if (gaps.isEmpty())
        return 1000;
    std::sort(gaps.begin(), gaps.end());
    return gaps.at(gaps.size() / 2);
}

// The machine's load average over the last minute.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0) : QByteArray("?");
}

// Trap t of device d: pairs of added/removed for well-known alarms 1..19
// (status bits 1..19), each device starting at its own alarm.
QList<TrapSender::Trap> stormTraps(int units, int perDevice, int firstRound)
{
    QList<TrapSender::Trap> traps;
    for (int t = firstRound; t < firstRound + perDevice; ++t) {
        for (int d = 0; d < units; ++d) {
            TrapSender::Trap trap;
            trap.device = d;
            trap.wellKnown = 1 + (t / 2 + d) % 19;
            trap.added = t % 2 == 0;
            traps.append(trap);
        }
    }
    return traps;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int units = 500;
    int traps = 20000;
    int seconds = 10;
    int port = 16600;
    QString base = QStringLiteral("127.50.0.1");
    QString fleet = QCoreApplication::applicationDirPath() + QStringLiteral("/../upsfleet");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--units"))
            units = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--traps"))
            traps = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--base"))
            base = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--fleet"))
            fleet = args[i + 1];
    }
    const int perDevice = qMax(2, traps / qMax(1, units)) / 2 * 2;
    traps = perDevice * units;

    QProcess agents;
    if (!startFleet(agents, fleet, units, base, port,
                    { QStringLiteral("--steady"), QStringLiteral("--alarm-every"), QStringLiteral("0"),
                      QStringLiteral("--quiet"), QStringLiteral("--duration"), QStringLiteral("900") }))
        return 1;
    QTemporaryDir dir;
    const QStringList ips = fleetAddresses(base, 0, units);
    if (!initStation(dir.path(), ips, true))
        return 1;
    // The senders first: the trap port is then one none of them holds.
    TrapSender sender;
    if (!sender.open(ips)) {
        std::fprintf(stderr, "cannot bind the senders\n");
        return 1;
    }
    const quint16 trapPort = PeerProcess::freeUdpPort();
    if (trapPort == 0) {
        std::fprintf(stderr, "no free UDP port below the ephemeral range for the trap port\n");
        return 1;
    }
    useSnmpV2c(port, 1);
    {
        QWriteLocker locker(&global_lock);
        Globa.snmp_port_trace = trapPort;
        Globa.tcp_poll_sec = 5;
    }

    snmp_thread poller;
    net_thread scheduler;
    event_thread engine;
    startSnmpStation(poller, scheduler, engine, units, 90000);
    const TrapListenerState::Snapshot listener = TrapListenerState::current();
    if (!snmp->listener_open() || listener.failed) {
        // No trap could arrive: every figure would be a loss of the bench's own making.
        std::fprintf(stderr, "the station's trap port %d was refused (%s): no figures\n", int(trapPort),
                     listener.failed ? qPrintable(listener.error) : "not open");
        engine.stop();
        engine.wait();
        scheduler.quit();
        scheduler.wait();
        poller.stop();
        poller.wait();
        agents.terminate();
        agents.waitForFinished(5000);
        return 1;
    }
    const qint64 passPeriodMs = measurePassPeriod(engine);

    const QByteArray loadBefore = loadAverage();
    // Storm 1: sent in full, recorded in full.
    const QList<TrapSender::Trap> storm = stormTraps(units, perDevice, 0);
    std::atomic<bool> sent { false };
    std::atomic<qint64> lastSent { 0 };
    QElapsedTimer t;
    t.start();
    QThread *sending = QThread::create([&] {
        sender.send(storm, trapPort, seconds * 1000LL);
        lastSent = t.elapsed();
        sent = true;
    });
    sending->start();
    QList<qint64> passStarts;
    int passes = engine.passesStarted();
    int queuePeak = 0;
    int pendingPeak = 0;
    qint64 recordedAt = -1;
    int quiet = 0;
    while (t.elapsed() < 180000) {
        const int p = engine.passesStarted();
        if (p != passes) {
            passStarts << t.elapsed();
            passes = p;
        }
        const int q = TrapQueue::size();
        const int pend = engine.pendingEvents();
        queuePeak = qMax(queuePeak, q);
        pendingPeak = qMax(pendingPeak, pend);
        if (sent && q == 0 && pend == 0) {
            if (++quiet == 1)
                recordedAt = t.elapsed();
            if (quiet >= 100) // a second of nothing left: the engine is through
                break;
        } else {
            quiet = 0;
            recordedAt = -1;
        }
        QThread::msleep(10);
    }
    sending->wait();
    delete sending;
    const qint64 queueDropped = TrapQueue::dropped();
    const qint64 systemDropped = qint64(TrapListenerState::systemDrops());
    // A pass that should have started during the storm but came late.
    qint64 worstPassDelay = 0;
    for (int i = 1; i < passStarts.size(); ++i)
        worstPassDelay = qMax(worstPassDelay, passStarts[i] - passStarts[i - 1] - passPeriodMs);
    if (!passStarts.isEmpty())
        worstPassDelay = qMax(worstPassDelay, passStarts.first() - passPeriodMs);

    // Every device's file after its return: the traps' events, once each.
    int lost = 0;
    int doubled = 0;
    int outOfOrder = 0;
    // Real transitions beyond the traps': a unit that lost its link (a poll
    // timed out) and came back, and the alarms its return reports again.
    int linkEvents = 0;
    int returnRepeats = 0;
    for (int d = 0; d < units; ++d) {
        QList<int> all = eventCodes(
            QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ips[d]).arg(QDate::currentDate().year()));
        if (!all.isEmpty() && all.first() == EVENT_COMM_RESTORED)
            all.removeFirst();
        QList<int> codes;
        bool returning = false;
        for (int c : std::as_const(all)) {
            if (c == EVENT_COMM_LOST || c == EVENT_COMM_RESTORED) {
                ++linkEvents;
                returning = c == EVENT_COMM_RESTORED;
                continue;
            }
            // The rises right after a return repeat what was up at the loss.
            if (returning && c < EVENT_COMM_LOST) {
                ++returnRepeats;
                continue;
            }
            returning = false;
            codes << c;
        }
        QMap<int, int> want;
        QMap<int, QList<int>> perBit;
        for (int r = 0; r < perDevice; ++r) {
            const int bit = 1 + (r / 2 + d) % 19;
            want[r % 2 == 0 ? bit : bit + 50] += 1;
        }
        QMap<int, int> got;
        for (int c : std::as_const(codes)) {
            got[c] += 1;
            perBit[c % 50].append(c);
        }
        for (auto it = want.begin(); it != want.end(); ++it) {
            lost += qMax(0, it.value() - got.value(it.key()));
            doubled += qMax(0, got.value(it.key()) - it.value());
        }
        for (auto it = got.begin(); it != got.end(); ++it) {
            if (!want.contains(it.key()))
                doubled += it.value();
        }
        for (auto it = perBit.begin(); it != perBit.end(); ++it) {
            for (int k = 0; k < it.value().size(); ++k)
                outOfOrder += it.value()[k] == (k % 2 == 0 ? it.key() : it.key() + 50) ? 0 : 1;
        }
    }
    int online = 0;
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &u : std::as_const(ups_list))
            online += u.comm_lost == 0 ? 1 : 0;
    }

    // Storm 2: stopped half way.
    const QList<TrapSender::Trap> second = stormTraps(units, perDevice, perDevice);
    t.restart();
    QThread *again = QThread::create([&] { sender.send(second, trapPort, seconds * 1000LL); });
    again->start();
    QThread::msleep(static_cast<unsigned long>(seconds * 500));
    const int queueAtStop = TrapQueue::size();
    const int pendingAtStop = engine.pendingEvents();
    QElapsedTimer stopping;
    stopping.start();
    engine.stop();
    engine.wait();
    const qint64 stopMs = stopping.elapsed();
    again->wait();
    delete again;

    std::printf("storm: %d traps from %d devices in %d s (last sent after %.2f s), queue peak %d, "
                "pending peak %d, dropped %lld (%lld by the queue, %lld by the system)\n",
                traps, units, seconds, lastSent / 1000.0, queuePeak, pendingPeak,
                static_cast<long long>(queueDropped + systemDropped), static_cast<long long>(queueDropped),
                static_cast<long long>(systemDropped));
    if (recordedAt < 0)
        std::printf("recorded: NOT within 180 s\n");
    else
        std::printf("recorded: every trap in its event file %.2f s after the last was sent\n",
                    (recordedAt - lastSent) / 1000.0);
    std::printf("detection passes during the storm: %d, one every %lld ms before it, longest delay %lld ms\n",
                int(passStarts.size()), static_cast<long long>(passPeriodMs),
                static_cast<long long>(worstPassDelay));
    std::printf("events: %d expected, %d lost (traps dropped: %lld), %d doubled, %d out of order; %d/%d "
                "devices on line\n",
                traps, lost, static_cast<long long>(queueDropped + systemDropped), doubled, outOfOrder,
                online, units);
    std::printf("real transitions beside the traps': %d link losses and returns, %d alarms reported again "
                "on a return\n",
                linkEvents, returnRepeats);
    std::printf("stop in the middle of a second storm (%d queued, %d pending): %lld ms\n", queueAtStop,
                pendingAtStop, static_cast<long long>(stopMs));

    std::printf("load average (1 min): %s before the storms, %s after\n", loadBefore.constData(),
                loadAverage().constData());

    scheduler.quit();
    scheduler.wait();
    poller.stop();
    poller.wait();
    agents.terminate();
    agents.waitForFinished(5000);
    return 0;
}
