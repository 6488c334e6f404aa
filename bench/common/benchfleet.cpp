/*
 * Helpers shared by the benches: they build simulator device addresses, launch the upsfleet
 * simulator and wait for its ready line, and load the station's device list and SNMP settings.
 * They also start the poller, engine and scheduler threads in order and wait until devices are
 * known. The device list is written under data_lock and the settings under global_lock.
 */
#include "benchfleet.h"

#include <cstdio>

#include <QElapsedTimer>
#include <QProcess>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include "event_thread.h"
#include "inital.h"
#include "net_thread.h"
#include "snmp.h"
#include "snmp_thread.h"

QString ipText(quint32 ip)
{
    // Most significant byte first; for example, 0x0A000102 gives 10.0.1.2.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 255)
        .arg((ip >> 8) & 255)
        .arg(ip & 255);
}

QStringList fleetAddresses(const QString &base, int skip, int count)
{
    quint32 ip = 0;
    for (const QString &part : base.split(QLatin1Char('.')))
        ip = (ip << 8) | part.toUInt();
    QStringList list;
    int seen = 0;
    while (list.size() < count) {
        if ((ip & 255) != 0 && (ip & 255) != 255) {
            if (seen >= skip)
                list << ipText(ip);
            ++seen;
        }
        ++ip;
    }
    return list;
}

bool startFleet(QProcess &agents, const QString &program, int units, const QString &base, int port,
                const QStringList &extra)
{
    // Merged channels let the ready text be found whether the simulator prints it on standard
    // output or standard error.
    agents.setProcessChannelMode(QProcess::MergedChannels);
    agents.start(program,
                 QStringList { QStringLiteral("--units"), QString::number(units), QStringLiteral("--base"),
                               base, QStringLiteral("--snmp-port"), QString::number(port),
                               QStringLiteral("--modbus-port"), QString::number(port + 1),
                               QStringLiteral("--community"), QStringLiteral("public") }
                     + extra);
    if (!agents.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return false;
    }
    QByteArray out;
    QElapsedTimer wait;
    wait.start();
    // Output is gathered in reads of up to 200 ms for at most a minute. The ready text can arrive
    // split across reads, so it is searched in all output so far.
    while (!out.contains("upsfleet ready") && wait.elapsed() < 60000) {
        agents.waitForReadyRead(200);
        out += agents.readAll();
    }
    if (!out.contains("upsfleet ready")) {
        std::fprintf(stderr, "fleet not ready: %s\n", out.constData());
        return false;
    }
    return true;
}

bool initStation(const QString &dir, const QStringList &ips, bool numbered)
{
    if (!system_init(dir)) {
        std::fprintf(stderr, "no SNMP manager\n");
        return false;
    }
    // The list is rebuilt under a write lock held until return; unnumbered devices keep the
    // default name.
    QWriteLocker locker(&data_lock);
    ups_list.clear();
    for (int i = 0; i < ips.size(); ++i) {
        _UPS ups;
        ups.ip = ips[i];
        if (numbered)
            ups.name = QStringLiteral("unit %1").arg(i + 1);
        ups_list.append(ups);
    }
    return true;
}

void useSnmpV2c(int port, int timeout)
{
    QWriteLocker locker(&global_lock);
    Globa.protocol_type = 0;
    Globa.msgVersion = 2;
    Globa.snmp_community = QStringLiteral("public");
    Globa.snmp_port_poll = port;
    // Trap port 0 goes with the header's "no traps"; retries and timeout apply to every poll.
    Globa.snmp_port_trace = 0;
    Globa.retries = 1;
    Globa.timeout = timeout;
    Globa.snmp_param_changed = 1;
}

int devicesKnown(const event_thread &engine)
{
    int known = 0;
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &u : std::as_const(ups_list))
            known += (u.comm_lost == 0 && u.prev_lost == 0) ? 1 : 0;
    }
    // A device counts only when both its current and previous lost flags are clear. Any pending
    // event makes the result 0, so warm-up also waits for the engine to drain.
    return engine.pendingEvents() == 0 ? known : 0;
}

void startSnmpStation(snmp_thread &poller, net_thread &scheduler, event_thread &engine, int units,
                      qint64 warmUpMs)
{
    poller.start();
    QElapsedTimer clock;
    clock.start();
    // The 30 s wait for the listener and warmUpMs share one clock started with the poller. The
    // engine and scheduler start even if the listener never opens.
    while (!snmp->listener_open() && clock.elapsed() < 30000)
        QThread::msleep(10);
    engine.start();
    scheduler.start();
    while (devicesKnown(engine) < units && clock.elapsed() < warmUpMs)
        QThread::msleep(100);
    // devicesKnown() is called again here, so the printed count may differ from the one that ended
    // the wait.
    std::printf("warm-up: %d/%d devices on line and known to the engine after %.1f s\n", devicesKnown(engine),
                units, clock.elapsed() / 1000.0);
}
