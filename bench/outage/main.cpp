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
//
// Mail across a relay that comes back and across a stop: --relay silent
// --relay-back-after S stops the silent relay S s into the outage and lets
// aiosmtpd take over its port (the station's settings unchanged); --restart
// starts a new engine in the same process after the stop, which resumes the
// spools, and waits until the mail the stop kept is out. What the relay
// took is counted from its files: messages, distinct ones (recipient and
// body), and distinct outage messages against units x 3, so that a message
// lost or sent twice shows.
//
// The drain of a long mail queue: --queued 100,3000,10000 (no fleet) posts
// that many alarm mails while the relay cannot be reached, then points the
// station at aiosmtpd (--delay s a message) and times the first --measure
// mails out (all by default): mails a second (from the first out) and CPU a
// mail at that queue length, beside the relay's own pace (the same client
// sending --measure mails in one session with no queue).

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QProcess>
#include <QReadLocker>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <QWriteLocker>

#include "benchfleet.h"
#include "event_thread.h"
#include "mailworker.h"
#include "smtp.h"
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

// The relay: aiosmtpd taking delay s a message (on port when it is not 0),
// or a server that never greets.
bool startRelay(QProcess &relay, const QString &mode, double delay, const QString &dir, quint16 &port)
{
    const quint16 fixed = port;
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
        QStringList args { QStringLiteral(QV_PEERS_DIR "/smtp_aiosmtpd.py"), QStringLiteral("--outdir"), dir,
                           QStringLiteral("--no-auth"), QStringLiteral("--delay"), QString::number(delay) };
        if (fixed != 0)
            args << QStringLiteral("--port") << QString::number(fixed);
        relay.start(QStringLiteral("/usr/bin/python3"), args);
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

// What the relay took, from its files: every message is keyed by its
// recipient and body (the body names the unit, the event and its time).
struct RelayCount
{
    int messages = 0;
    int distinct = 0;
    int outage = 0; // distinct messages of on-battery events
};

RelayCount countRelay(const QString &dir)
{
    RelayCount c;
    QSet<QByteArray> seen;
    const QString onBattery = event_log.value(kOnBatteryCode).toHtmlEscaped();
    for (const QString &name : QDir(dir).entryList({ QStringLiteral("*.eml") }, QDir::Files)) {
        QFile f(dir + QLatin1Char('/') + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = f.readAll();
        ++c.messages;
        qsizetype split = text.indexOf("\r\n\r\n");
        if (split < 0)
            split = text.indexOf("\n\n");
        QByteArray to;
        for (const QByteArray &line : text.left(split).split('\n')) {
            if (line.startsWith("To:"))
                to = line.trimmed();
        }
        const QByteArray body = text.mid(split).trimmed();
        if (seen.contains(to + '\n' + body))
            continue;
        seen.insert(to + '\n' + body);
        ++c.distinct;
        if (QString::fromUtf8(body).contains(onBattery))
            ++c.outage;
    }
    return c;
}

double cpuSeconds()
{
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
}

void pointMailAt(quint16 port)
{
    QWriteLocker locker(&smtp.lock);
    smtp.smtp_flag = 1;
    smtp.smtp_addr = QStringLiteral("station@example.org");
    smtp.smtp_account.clear();
    smtp.smtp_code.clear();
    smtp.smtp_server = QStringLiteral("127.0.0.1");
    smtp.smtp_port = port;
    smtp.smtp_list = { QStringLiteral("ops@example.org") };
    smtp.smtp_changed = 1;
}

QString mailBody(int k)
{
    return QStringLiteral("<p>Date/Time:2026-12-17 10:00:00</p><p>Unit 10.0.%1.%2 is on battery</p>")
        .arg(k / 250)
        .arg(k % 250 + 1);
}

// The relay's own pace: one session, no queue.
double relayPace(quint16 port, int mails)
{
    Smtp client(QStringLiteral("127.0.0.1"), QString(), QString(), port);
    QElapsedTimer t;
    t.start();
    int sent = 0;
    const QDateTime made = QDateTime::currentDateTime();
    for (int k = 0; k < mails; ++k) {
        client.sendInSession(QStringLiteral("station@example.org"), QStringLiteral("pace@example.org"),
                             QStringLiteral("pace"), mailBody(k), made);
        if (client.lastVerdict() == Smtp::Verdict::Accepted)
            ++sent;
    }
    client.endSession();
    return sent / qMax(0.001, t.elapsed() / 1000.0);
}

int queuedDrain(const QList<int> &sizes, double delay, int measure)
{
    const quint16 closed = [] {
        QTcpServer probe;
        return probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0) ? probe.serverPort() : quint16(0);
    }();
    for (const int n : sizes) {
        QTemporaryDir dir;
        QTemporaryDir relayDir;
        fill_path(dir.path());
        QProcess relay;
        quint16 relayPort = 0;
        if (!startRelay(relay, QStringLiteral("slow"), delay, relayDir.path(), relayPort)) {
            std::fprintf(stderr, "cannot start the relay\n");
            return 1;
        }
        const int take = measure > 0 ? qMin(measure, n) : n;
        // The mail server is away while the queue fills.
        pointMailAt(closed);
        MailWorker::setRetryPauses(600000, 600000);
        MailWorker worker;
        worker.resume();
        QList<MailWorker::Mail> mails;
        const QDateTime made = QDateTime::currentDateTime();
        for (int k = 0; k < n; ++k)
            mails.append({ QStringLiteral("ops@example.org"), QStringLiteral("UPS on battery"), mailBody(k),
                           made, 1 });
        worker.post(mails);
        QElapsedTimer wait;
        wait.start();
        while (worker.queued() < n - 1 && wait.elapsed() < 60000)
            QThread::msleep(20);
        QThread::msleep(500);
        // The server is back.
        const double cpuBefore = cpuSeconds();
        QElapsedTimer t;
        t.start();
        pointMailAt(relayPort);
        qint64 firstAt = -1;
        while (worker.delivered() < take && t.elapsed() < 3600000) {
            if (firstAt < 0 && worker.delivered() > 0)
                firstAt = t.elapsed();
            QThread::msleep(5);
        }
        const qint64 ms = t.elapsed();
        const double cpu = cpuSeconds() - cpuBefore;
        const qint64 delivered = worker.delivered();
        worker.stop();
        worker.wait();
        const double pace = relayPace(relayPort, take);
        // The rate from the first mail out (the worker looks at the settings once a second).
        std::printf("queued %5d: %d of them out %.2f s after the relay came back, the first after %.2f s: "
                    "%.1f mails a second, %.2f CPU ms a mail; the relay alone (delay %.3f s): %.1f mails a "
                    "second\n",
                    n, int(delivered), ms / 1000.0, firstAt / 1000.0,
                    (delivered - 1) / qMax(0.001, (ms - firstAt) / 1000.0),
                    cpu * 1000.0 / qMax<qint64>(1, delivered), delay, pace);
        std::fflush(stdout);
        relay.terminate();
        relay.waitForFinished(5000);
    }
    MailWorker::setRetryPauses(0, 0);
    return 0;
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
    int relayBackAfter = -1;
    bool drain = false;
    bool restart = false;
    QString relayMode = QStringLiteral("slow");
    QString base = QStringLiteral("127.60.0.1");
    QString fleet = QCoreApplication::applicationDirPath() + QStringLiteral("/../upsfleet");
    QList<int> queued;
    int measure = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == QLatin1String("--drain")) {
            drain = true;
            continue;
        }
        if (args[i] == QLatin1String("--restart")) {
            restart = true;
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
        else if (args[i] == QLatin1String("--relay-back-after"))
            relayBackAfter = next.toInt();
        else if (args[i] == QLatin1String("--relay"))
            relayMode = next;
        else if (args[i] == QLatin1String("--base"))
            base = next;
        else if (args[i] == QLatin1String("--fleet"))
            fleet = next;
        else if (args[i] == QLatin1String("--queued"))
            for (const QString &size : next.split(QLatin1Char(',')))
                queued << size.toInt();
        else if (args[i] == QLatin1String("--measure"))
            measure = next.toInt();
        ++i;
    }
    if (!queued.isEmpty())
        return queuedDrain(queued, delay, measure);
    const bool mailOn = relayMode != QLatin1String("off");
    const bool silentRelay = relayMode == QLatin1String("silent");
    // The relay comes back only after a silent one.
    if (!silentRelay)
        relayBackAfter = -1;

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
        pointMailAt(relayPort);
        QWriteLocker locker(&smtp.lock);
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

    // --silent-after -1: no unit goes silent.
    const int silentIndex = silentAfter < 0 ? -1 : units / 2;
    const QString silentIp = silentIndex < 0 ? QString() : ips.at(silentIndex);
    QProcess backRelay;
    qint64 relayBackAt = -1;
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
        if (relayBackAfter >= 0 && relayBackAt < 0 && t.elapsed() >= relayBackAfter * 1000LL) {
            // The relay comes back: aiosmtpd takes over the silent one's port.
            relay.kill();
            relay.waitForFinished(5000);
            quint16 back = relayPort;
            if (!startRelay(backRelay, QStringLiteral("slow"), delay, relayDir.path(), back)) {
                std::fprintf(stderr, "cannot start the relay on port %d again\n", int(relayPort));
                return 1;
            }
            relayBackAt = t.elapsed();
        }
        if (silentIndex >= 0 && !silentSent && t.elapsed() >= silentAfter * 1000LL) {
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
        const bool mailCanEnd = !silentRelay || relayBackAfter >= 0;
        if (drain && (silentIndex < 0 || silentLossFiled >= 0) && (mailDoneAt >= 0 || !mailOn || !mailCanEnd)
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
    const qint64 mailSpooled = engine.mailWorker().spooled();
    const qint64 journalSyncs = engine.mailWorker().journalSyncs();
    const int relayAtStop = mailOn ? countRelay(relayDir.path()).messages : 0;
    // The events spool: its kind, its id, a line per event and its end line.
    const int eventsSpooled = [] {
        QFile f(event_thread::spoolFile());
        return f.open(QIODevice::ReadOnly) ? qMax(0, int(f.readAll().count('\n')) - 3) : 0;
    }();
    scheduler.quit();
    scheduler.wait();
    poller.stop();
    poller.wait();

    // A restart in this process: a new engine resumes the spools (events
    // first, then its mail worker sends the mail the stop kept).
    qint64 restartDoneMs = -1;
    qint64 restartDelivered = 0;
    qint64 restartStopMs = -1;
    qint64 restartSessions = 0;
    if (restart) {
        QElapsedTimer r;
        r.start();
        event_thread again;
        again.start();
        while (r.elapsed() < 1800000) {
            if (again.mailWorker().delivered() + again.mailWorker().failed() >= mailSpooled) {
                restartDoneMs = r.elapsed();
                break;
            }
            QThread::msleep(20);
        }
        restartDelivered = again.mailWorker().delivered();
        restartSessions = again.mailWorker().sessions();
        QElapsedTimer s;
        s.start();
        again.stop();
        again.wait();
        restartStopMs = s.elapsed();
    }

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
    const int spooled = eventsSpooled;
    std::sort(offsets.begin(), offsets.end());
    const auto share = [&offsets](qint64 s) {
        return int(std::count_if(offsets.cbegin(), offsets.cend(), [s](qint64 o) { return o <= s; }));
    };
    const RelayCount relayCount = mailOn ? countRelay(relayDir.path()) : RelayCount();

    std::printf(
        "relay: %s%s%s, %d units, outage at 0 s, %s, stop at %.1f s\n", qPrintable(relayMode),
        relayMode == QLatin1String("slow") ? qPrintable(QStringLiteral(" (%1 s a message)").arg(delay)) : "",
        relayBackAt >= 0
            ? qPrintable(QStringLiteral(", back (aiosmtpd, %1 s a message) at %2 s").arg(delay).arg(relayBackAt / 1000.0))
            : "",
        units,
        silentIndex < 0 ? "no unit silent"
                        : qPrintable(QStringLiteral("unit %1 silent at %2 s").arg(silentIndex + 1).arg(silentAt / 1000.0)),
        stopAt / 1000.0);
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
    if (silentIndex >= 0)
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
            static_cast<long long>(deliveredAtStop), relayAtStop, static_cast<long long>(mailExpected),
            deliveredAtStop / qMax(0.001, (stopAt - firstOnBatterySeen) / 1000.0),
            mailDoneAt < 0 ? "NOT" : qPrintable(QStringLiteral("%1 s").arg(mailDoneAt / 1000.0)),
            mailQueuedAtStop, static_cast<long long>(engine.mailWorker().failed()),
            static_cast<long long>(engine.mailWorker().dropped()),
            static_cast<long long>(engine.mailWorker().sessions()));
    std::printf("stop: %lld ms with %d traps queued and %d events pending; %d events in the spool, %lld alarm "
                "mails in the mail spool\n",
                static_cast<long long>(stopMs), trapsAtStop, pendingAtStop, spooled,
                static_cast<long long>(mailSpooled));
    if (mailOn && relayBackAt >= 0)
        std::printf("relay back at %.1f s: all %lld outage messages delivered %s\n", relayBackAt / 1000.0,
                    static_cast<long long>(mailExpected),
                    mailDoneAt < 0 ? "NOT"
                                   : qPrintable(QStringLiteral("%1 s after the outage, %2 s after the relay came back")
                                                    .arg(mailDoneAt / 1000.0)
                                                    .arg((mailDoneAt - relayBackAt) / 1000.0)));
    if (restart)
        std::printf("restart: %lld of the %lld spooled mails delivered %s after the restart (%lld SMTP sessions); "
                    "%lld before the stop; the new engine's stop %lld ms\n",
                    static_cast<long long>(restartDelivered), static_cast<long long>(mailSpooled),
                    restartDoneMs < 0 ? "NOT within 1800 s"
                                      : qPrintable(QStringLiteral("in %1 s").arg(restartDoneMs / 1000.0)),
                    static_cast<long long>(restartSessions), static_cast<long long>(deliveredAtStop),
                    static_cast<long long>(restartStopMs));
    if (mailOn && (!silentRelay || relayBackAt >= 0))
        std::printf("relay took %d messages, %d distinct; outage messages: %d of %lld distinct, %lld lost, %d twice\n",
                    relayCount.messages, relayCount.distinct, relayCount.outage, static_cast<long long>(mailExpected),
                    static_cast<long long>(mailExpected - relayCount.outage), relayCount.messages - relayCount.distinct);
    std::printf(
        "events: %d/%d on-battery events in their files, %d in the spool, %d lost; traps dropped %lld\n",
        filed, units, spooled, units - filed - (restart ? 0 : spooled),
        static_cast<long long>(TrapQueue::dropped()));
    if (mailOn)
        std::printf("mail queue journal: %lld syncs by the stop, %.2f a second of the run\n",
                    static_cast<long long>(journalSyncs), journalSyncs / qMax(0.001, stopAt / 1000.0));
    {
        rusage usage = {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("CPU %.2f s user, %.2f s system\n", usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                    usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
    }
    std::printf("peak RSS %.1f MB\n", peakMb());

    agents.terminate();
    agents.waitForFinished(5000);
    if (mailOn) {
        relay.terminate();
        relay.waitForFinished(5000);
        backRelay.terminate();
        backRelay.waitForFinished(5000);
    }
    return 0;
}
