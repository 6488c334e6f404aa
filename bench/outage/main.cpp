// A site-wide outage: N units polled over SNMPv2c (upsfleet) go on battery
// at once (trap and poll) while alarm mail goes to three recipients on a
// local relay; 20 s later one unit goes silent; then the station stops in
// the middle of the mail flood. snmp_thread, net_thread and event_thread run
// without the window. Prints the time from the outage until the last
// on-battery event is in its file, how far event times are from the outage,
// the silent unit's loss, mail delivered and its rate, the stop, the events
// and traps lost, and the peak memory. The relay is aiosmtpd taking
// --delay s a message, or one that accepts and never greets (--relay
// silent), or none (--relay off: mail switched off).

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QReadLocker>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QWriteLocker>

#include "benchfleet.h"
#include "event_thread.h"
#include "eventlog.h"
#include "inital.h"
#include "net_thread.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "sqlconnectionguard.h"
#include "trapqueue.h"

namespace {

constexpr int kOnBatteryAlarm = 2; // well-known alarm 2, status bit 2
constexpr int kOnBatteryCode = 2;
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0) ? probe.localPort() : 0;
}

using Row = EventRow;

double peakMb()
{
    struct rusage usage
    {
    };
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// The relay: aiosmtpd taking delay s a message, or a server that never greets.
bool startRelay(QProcess &relay, const QString &mode, double delay, const QString &dir, quint16 &port)
{
    relay.setProcessChannelMode(QProcess::SeparateChannels);
    if (mode == QLatin1String("silent")) {
        QFile f(dir + QStringLiteral("/silent.json"));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("[{\"pause\": 3600}]");
        f.close();
        relay.start(QStringLiteral("/usr/bin/python3"),
                    { QStringLiteral(QV_PEERS_DIR "/smtp_script.py"), QStringLiteral("--script"),
                      f.fileName(), QStringLiteral("--log"), dir + QStringLiteral("/silent.log"),
                      QStringLiteral("--connections"), QStringLiteral("100000") });
    } else {
        relay.start(QStringLiteral("/usr/bin/python3"),
                    { QStringLiteral(QV_PEERS_DIR "/smtp_aiosmtpd.py"), QStringLiteral("--outdir"), dir,
                      QStringLiteral("--no-auth"), QStringLiteral("--delay"), QString::number(delay) });
    }
    if (!relay.waitForStarted(10000))
        return false;
    QByteArray out;
    QElapsedTimer wait;
    wait.start();
    while (!out.contains('\n') && wait.elapsed() < 30000) {
        relay.waitForReadyRead(200);
        out += relay.readAllStandardOutput();
    }
    const QList<QByteArray> words = out.trimmed().split(' ');
    port = words.size() == 2 && words[0] == "READY" ? quint16(words[1].toUInt()) : 0;
    return port != 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int units = 1000;
    int port = 16700;
    double delay = 0.2;
    int silentAfter = 20;
    int stopAfter = 45;
    bool drain = false;
    QString relayMode = QStringLiteral("slow");
    QString base = QStringLiteral("127.60.0.1");
    QString fleet = QCoreApplication::applicationDirPath() + QStringLiteral("/../upsfleet");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == QLatin1String("--drain")) {
            drain = true;
            continue;
        }
        if (args[i] == QLatin1String("--units"))
            units = next.toInt();
        else if (args[i] == QLatin1String("--port"))
            port = next.toInt();
        else if (args[i] == QLatin1String("--delay"))
            delay = next.toDouble();
        else if (args[i] == QLatin1String("--silent-after"))
            silentAfter = next.toInt();
        else if (args[i] == QLatin1String("--stop-after"))
            stopAfter = next.toInt();
        else if (args[i] == QLatin1String("--relay"))
            relayMode = next;
        else if (args[i] == QLatin1String("--base"))
            base = next;
        else if (args[i] == QLatin1String("--fleet"))
            fleet = next;
        ++i;
    }
    const bool mailOn = relayMode != QLatin1String("off");

    QTemporaryDir dir;
    QTemporaryDir relayDir;
    const quint16 trapPort = freeUdpPort();
    QProcess agents;
    if (!startFleet(agents, fleet, units, base, port,
                    { QStringLiteral("--steady"), QStringLiteral("--alarm-every"), QStringLiteral("0"),
                      QStringLiteral("--quiet"), QStringLiteral("--control"), QStringLiteral("--trap-host"),
                      QStringLiteral("127.0.0.1"), QStringLiteral("--trap-port"), QString::number(trapPort),
                      QStringLiteral("--duration"), QStringLiteral("3600") }))
        return 1;
    QProcess relay;
    quint16 relayPort = 0;
    if (mailOn && !startRelay(relay, relayMode, delay, relayDir.path(), relayPort)) {
        std::fprintf(stderr, "cannot start the relay\n");
        return 1;
    }
    const QStringList ips = fleetAddresses(base, 0, units);
    if (!initStation(dir.path(), ips, true))
        return 1;
    useSnmpV2c(port, 1);
    {
        QWriteLocker locker(&global_lock);
        Globa.snmp_port_trace = trapPort;
        Globa.tcp_poll_sec = 5;
    }
    {
        // Every event queued for SMS (no modem thread runs): the moment each
        // reaches the recent list and SMS is seen there.
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
        sms.sms_log_choose = ~quint64(0);
        sms.sms_queue.clear();
    }

    snmp_thread poller;
    net_thread scheduler;
    event_thread engine;
    startSnmpStation(poller, scheduler, engine, units, 120000);
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_queue.clear();
    }
    if (mailOn) {
        // Alarm mail for every event from now on, to three recipients.
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 1;
        smtp.smtp_addr = QStringLiteral("station@example.org");
        smtp.smtp_account.clear();
        smtp.smtp_code.clear();
        smtp.smtp_server = QStringLiteral("127.0.0.1");
        smtp.smtp_port = relayPort;
        smtp.smtp_log_choose = ~quint64(0);
        smtp.smtp_list = { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org"),
                           QStringLiteral("chief@example.org") };
        smtp.smtp_changed = 1;
    }

    // The outage.
    const QDateTime outageWall = QDateTime::currentDateTime();
    QElapsedTimer t;
    t.start();
    agents.write(QByteArrayLiteral("unit all alarm add ") + QByteArray::number(kOnBatteryAlarm) + '\n');
    agents.waitForBytesWritten(5000);

    const int silentIndex = units / 2;
    const QString silentIp = ips.at(silentIndex);
    bool silentSent = false;
    qint64 silentAt = -1;
    qint64 silentLossSeen = -1; // in the recent list and SMS
    qint64 silentLossFiled = -1;
    QString silentLossTime;
    QHash<QString, qint64> onBatterySeen;
    // When each unit's record first showed on battery: the poll (or trap) that told it.
    QHash<QString, qint64> onBatteryPolled;
    qint64 lastOnBatterySeen = -1;
    qint64 firstOnBatterySeen = -1;
    qint64 allFiled = -1;
    int smsSeen = 0;
    qint64 mailDoneAt = -1;
    const qint64 mailExpected = mailOn ? qint64(units) * 3 : 0;
    const qint64 limitMs = qint64(drain ? 1800 : stopAfter) * 1000;
    while (t.elapsed() < limitMs) {
        if (!silentSent && t.elapsed() >= silentAfter * 1000LL) {
            agents.write(QByteArrayLiteral("unit ") + QByteArray::number(silentIndex + 1) + " silent\n");
            agents.waitForBytesWritten(5000);
            silentSent = true;
            silentAt = t.elapsed();
        }
        QList<_SMS_BUF> fresh;
        {
            QReadLocker locker(&sms.lock);
            fresh = sms.sms_queue.mid(smsSeen);
            smsSeen = int(sms.sms_queue.size());
        }
        if (onBatteryPolled.size() < units) {
            QReadLocker locker(&data_lock);
            for (const _UPS &u : std::as_const(ups_list)) {
                if (u.statusBit(kOnBatteryCode) && !onBatteryPolled.contains(u.ip))
                    onBatteryPolled.insert(u.ip, t.elapsed());
            }
        }
        for (const _SMS_BUF &e : std::as_const(fresh)) {
            if (e.event == kOnBatteryCode && !onBatterySeen.contains(e.ip)) {
                onBatterySeen.insert(e.ip, t.elapsed());
                lastOnBatterySeen = t.elapsed();
                if (firstOnBatterySeen < 0)
                    firstOnBatterySeen = t.elapsed();
            }
            if (e.event == EVENT_COMM_LOST && e.ip == silentIp && silentLossSeen < 0) {
                silentLossSeen = t.elapsed();
                silentLossTime = e.time;
            }
        }
        const bool nonePending = engine.pendingEvents() == 0;
        if (allFiled < 0 && onBatterySeen.size() == units && nonePending)
            allFiled = t.elapsed();
        if (silentLossFiled < 0 && silentLossSeen >= 0 && nonePending)
            silentLossFiled = t.elapsed();
        if (mailDoneAt < 0 && mailOn && engine.mailWorker().delivered() >= mailExpected)
            mailDoneAt = t.elapsed();
        if (drain && silentLossFiled >= 0
            && (mailDoneAt >= 0 || !mailOn || relayMode == QLatin1String("silent"))
            && t.elapsed() >= stopAfter * 1000LL)
            break;
        QThread::msleep(20);
    }

    // The stop, in the middle of the mail flood.
    const qint64 stopAt = t.elapsed();
    const int trapsAtStop = TrapQueue::size();
    const int pendingAtStop = engine.pendingEvents();
    const int mailQueuedAtStop = engine.mailWorker().queued();
    const qint64 deliveredAtStop = engine.mailWorker().delivered();
    QElapsedTimer stopping;
    stopping.start();
    engine.stop();
    engine.wait();
    const qint64 stopMs = stopping.elapsed();
    scheduler.quit();
    scheduler.wait();
    poller.stop();
    poller.wait();

    // What the files and the spool hold.
    int filed = 0;
    QList<double> stampLessPoll;
    QList<double> seenLessPoll;
    QList<qint64> offsets; // event time less the outage, s
    const qint64 outageSecs = outageWall.toSecsSinceEpoch();
    for (const QString &ip : ips) {
        const QList<Row> rows = eventRows(event_thread::eventFile(ip, outageWall));
        for (const Row &r : rows) {
            const QDateTime when = QDateTime::fromString(r.time, kTimeFormat);
            if (r.event != kOnBatteryCode || when.toSecsSinceEpoch() < outageSecs)
                continue;
            ++filed;
            offsets << when.toSecsSinceEpoch() - outageSecs;
            if (onBatteryPolled.contains(ip)) {
                // Stamp (whole seconds) less the wall time the record showed it.
                const QDateTime polled = outageWall.addMSecs(onBatteryPolled.value(ip));
                stampLessPoll << polled.msecsTo(when) / 1000.0;
                if (onBatterySeen.contains(ip))
                    seenLessPoll << (onBatterySeen.value(ip) - onBatteryPolled.value(ip)) / 1000.0;
            }
            break;
        }
    }
    std::sort(stampLessPoll.begin(), stampLessPoll.end());
    std::sort(seenLessPoll.begin(), seenLessPoll.end());
    int spooled = 0;
    {
        QFile f(event_thread::spoolFile());
        if (f.open(QIODevice::ReadOnly))
            spooled = int(f.readAll().count('\n')) - 1;
    }
    std::sort(offsets.begin(), offsets.end());
    const auto share = [&offsets](qint64 s) {
        return int(std::count_if(offsets.cbegin(), offsets.cend(), [s](qint64 o) { return o <= s; }));
    };
    const int relayCount = mailOn && relayMode != QLatin1String("silent")
        ? int(QDir(relayDir.path()).entryList({ QStringLiteral("*.eml") }, QDir::Files).size())
        : 0;

    std::printf(
        "relay: %s%s, %d units, outage at 0 s, unit %d silent at %.1f s, stop at %.1f s\n",
        qPrintable(relayMode),
        relayMode == QLatin1String("slow") ? qPrintable(QStringLiteral(" (%1 s a message)").arg(delay)) : "",
        units, silentIndex + 1, silentAt / 1000.0, stopAt / 1000.0);
    std::printf(
        "on battery: %d/%d seen by SMS and the recent list, the last after %.2f s; all in their files "
        "after %s\n",
        int(onBatterySeen.size()), units, lastOnBatterySeen / 1000.0,
        allFiled < 0 ? "NOT before the stop" : qPrintable(QStringLiteral("%1 s").arg(allFiled / 1000.0)));
    if (!offsets.isEmpty())
        std::printf(
            "event time less outage time (s, whole seconds): median %lld, max %lld; %d within 1 s, %d "
            "within 2 s of %d\n",
            static_cast<long long>(offsets.at(offsets.size() / 2)), static_cast<long long>(offsets.last()),
            share(1), share(2), int(offsets.size()));
    if (!seenLessPoll.isEmpty())
        std::printf(
            "record showed on battery: first %.2f s, last %.2f s after the outage; event seen less that: "
            "median %.2f s, max %.2f s; stamp less that: min %.2f s, max %.2f s (stamps in whole seconds)\n",
            *std::min_element(onBatteryPolled.cbegin(), onBatteryPolled.cend()) / 1000.0,
            *std::max_element(onBatteryPolled.cbegin(), onBatteryPolled.cend()) / 1000.0,
            seenLessPoll.at(seenLessPoll.size() / 2), seenLessPoll.last(), stampLessPoll.first(),
            stampLessPoll.last());
    std::printf(
        "silent unit: loss seen %s after it went silent (stamped %+lld s from then), in its file %s after\n",
        silentLossSeen < 0 ? "NOT"
                           : qPrintable(QStringLiteral("%1 s").arg((silentLossSeen - silentAt) / 1000.0)),
        static_cast<long long>(
            outageWall.addMSecs(silentAt).secsTo(QDateTime::fromString(silentLossTime, kTimeFormat))),
        silentLossFiled < 0 ? "NOT"
                            : qPrintable(QStringLiteral("%1 s").arg((silentLossFiled - silentAt) / 1000.0)));
    if (mailOn)
        std::printf(
            "mail: %lld delivered by the stop (relay counted %d) of %lld for the outage, %.2f a second; "
            "all delivered %s after the outage; %d queued at the stop, %lld failed, %lld dropped; %lld SMTP "
            "sessions\n",
            static_cast<long long>(deliveredAtStop), relayCount, static_cast<long long>(mailExpected),
            deliveredAtStop / qMax(0.001, (stopAt - firstOnBatterySeen) / 1000.0),
            mailDoneAt < 0 ? "NOT" : qPrintable(QStringLiteral("after %1 s").arg(mailDoneAt / 1000.0)),
            mailQueuedAtStop, static_cast<long long>(engine.mailWorker().failed()),
            static_cast<long long>(engine.mailWorker().dropped()),
            static_cast<long long>(engine.mailWorker().sessions()));
    std::printf("stop: %lld ms with %d traps queued and %d events pending; %d events in the spool\n",
                static_cast<long long>(stopMs), trapsAtStop, pendingAtStop, spooled);
    std::printf(
        "events: %d/%d on-battery events in their files, %d in the spool, %d lost; traps dropped %lld\n",
        filed, units, spooled, units - filed - qMax(0, spooled),
        static_cast<long long>(TrapQueue::dropped()));
    std::printf("peak RSS %.1f MB\n", peakMb());

    agents.terminate();
    agents.waitForFinished(5000);
    if (mailOn) {
        relay.terminate();
        relay.waitForFinished(5000);
    }
    return 0;
}
