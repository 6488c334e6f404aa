/*
 * Runs the whole station against the upsfleet simulator and records its figures through
 * setFigure(). It writes param.ini and device.db into a temporary directory, starts the simulator,
 * optionally runs a floor program alone, and then starts the event engine, poll driver and SNMP
 * poller. Once every unit is settled it times poll cycles, read from PollCycles for SNMP and from
 * per-connection send and receive hooks for Modbus/TCP, and it may run a once-a-second data
 * writer. It then makes every unit silent and answer again, timing the event storm and checking
 * the written events. It also times data passes with the station running and stopped, and finally
 * times the main window's tree refresh. A failing step stops run() with m_error set; pollOnly ends
 * it after the polling figures.
 */
#include "fleetbench.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <numeric>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>
#include <QReadLocker>
#include <QSettings>
#include <QSqlQuery>
#include <QThread>
#include <QTreeWidget>
#include <QVariant>
#include <QWriteLocker>

#include "clock.h"
#include "data_thread.h"
#include "rowjournal.h"
#include "event_thread.h"
#include "inital.h"
#include "mainwindow.h"
#include "net_thread.h"
#include "pollcycles.h"
#include "snmp_thread.h"
#include "sqlconnectionguard.h"

namespace {

// Written to param.ini as tcp_poll_sec and used to size deadlines and to turn elapsed time into
// poll periods.
constexpr int kPollSec = 5;
constexpr qint64 kMergeMs = 150; // idle this long ends a wave of replies
constexpr qint64 kCycleGapMs = 1500; // a wave starting this long after the last one starts a cycle
// How often the bench looks: the cycles' times come from the pollers' own
// counter (PollCycles) and the sockets' hooks, not from a sampler beside the
// station, so the station runs as its floor does.
constexpr int kSampleMs = 50;

// A port nobody holds now on 127.0.0.1.
int freePort(int type)
{
    // Binding to port 0 makes the system choose a free port, which is read back before the socket
    // is closed; 0 is returned when any step fails.
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// CPU seconds of the given clock; for example, 1 s and 500000000 ns give 1.5.
double cpuOf(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// ru_maxrss, which Linux reports in kilobytes; the callers divide by 1024 for megabytes.
long peakRssKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The first byte is the lowest, so bytes 01 00 00 80 give 0x80000001.
quint32 bitsOf(const unsigned char *bytes)
{
    return quint32(bytes[0]) | (quint32(bytes[1]) << 8) | (quint32(bytes[2]) << 16)
        | (quint32(bytes[3]) << 24);
}

// The simulator's addresses: counted from base, x.x.x.0 and x.x.x.255 skipped.
QStringList unitAddresses(const QString &base, int units)
{
    quint32 ip = 0;
    for (const QString &part : base.split(QLatin1Char('.')))
        ip = (ip << 8) | part.toUInt();
    QStringList ips;
    while (ips.size() < units) {
        if ((ip & 255) != 0 && (ip & 255) != 255)
            ips << QStringLiteral("%1.%2.%3.%4")
                       .arg(ip >> 24)
                       .arg((ip >> 16) & 255)
                       .arg((ip >> 8) & 255)
                       .arg(ip & 255);
        ++ip;
    }
    return ips;
}

// Event codes of one device's file after row mark, in row order.
QList<int> eventsAfter(const QString &file, int mark, int *maxRow = nullptr)
{
    // A missing file gives an empty list before any connection is tried. maxRow is only raised,
    // and stays as given when no row follows mark.
    QList<int> codes;
    if (!QFile::exists(file))
        return codes;
    SqlConnectionGuard guard(QStringLiteral("bench_fleet_events"), file);
    if (!guard.open())
        return codes;
    QSqlQuery q(guard.database());
    q.prepare(QStringLiteral("select rowid, event from log where rowid > ? order by rowid"));
    q.addBindValue(mark);
    if (!q.exec())
        return codes;
    while (q.next()) {
        codes << q.value(1).toInt();
        if (maxRow)
            *maxRow = std::max(*maxRow, q.value(0).toInt());
    }
    q.finish();
    return codes;
}

// CPU seconds of this process's threads, summed by thread name: from
// schedstat (nanoseconds), else from stat (clock ticks).
QMap<QString, double> threadCpu()
{
    QMap<QString, double> cpu;
    // Clock ticks per second, used only by the stat fallback.
    const double hz = double(sysconf(_SC_CLK_TCK));
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QString base = QStringLiteral("/proc/self/task/") + task;
        QFile comm(base + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        // The kernel keeps thread names to 15 bytes, and threads with the same name are summed
        // into one entry.
        const QString name = QString::fromLocal8Bit(comm.readAll().trimmed());
        QFile schedstat(base + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly)) {
            bool ok = false;
            // The first schedstat field is time on the CPU in nanoseconds.
            const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong(&ok);
            if (ok) {
                cpu[name] += double(ns) / 1e9;
                continue;
            }
        }
        QFile stat(base + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Fields are split after the ')' that ends the name, since a name can contain spaces. From
        // there, index 0 is stat field 3, so indexes 11 and 12 are utime and stime in ticks.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        cpu[name] += double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / hz;
    }
    return cpu;
}

double median(std::vector<double> v)
{
    // -1 is the value the figures use for "not measured".
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

FleetBench::FleetBench(const FleetOptions &options)
    : m_options(options)
    , m_snmp(options.protocol == QLatin1String("snmp"))
{
}

FleetBench::~FleetBench()
{
    // The observer is detached first so socket hooks stop calling into this object; the station is
    // stopped only if some part of it exists.
    TcpConnection::setObserver(nullptr);
    if (m_net || m_snmpPoller || m_events)
        stopStation();
    m_fleet.stop();
}

bool FleetBench::run()
{
    m_clock.start();
    rlimit lim {};
    getrlimit(RLIMIT_NOFILE, &lim);
    // The soft open-file limit is raised to the hard limit, since the station may hold one
    // connection per unit.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    setFigure(QStringLiteral("units"), m_options.units);
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    m_ips = unitAddresses(m_options.base, m_options.units);
    // Maps each address to its unit index, which the Modbus socket hooks use to store times per
    // unit.
    for (int i = 0; i < m_ips.size(); ++i)
        m_index.insert(m_ips.at(i), i);
    if (!prepareDirectory() || !startFleet())
        return false;
    std::printf("[%s] fleet pid %lld: %d units from %s, program directory %s\n",
                qPrintable(m_options.protocol), m_fleet.pid(), m_options.units, qPrintable(m_options.base),
                qPrintable(m_dir.path()));
    std::fflush(stdout);
    // The floor runs alone against the fleet, before the station exists.
    runFloor();

    const bool snmpMade = system_init(m_dir.path());
    {
        QReadLocker locker(&data_lock);
        // system_init() must load exactly the units written to device.db. A missing SNMP manager
        // fails only an SNMP run.
        if (ups_list.size() != m_options.units) {
            m_error
                = QStringLiteral("%1 devices loaded, %2 written").arg(ups_list.size()).arg(m_options.units);
            return false;
        }
    }
    if (m_snmp && !snmpMade) {
        m_error = QStringLiteral("no SNMP manager");
        return false;
    }
    startStation();
    if (!warmUp())
        return false;
    // The steps run in this order: the storm needs the running station and settled units, one data
    // pass runs with the station and one after it stops, and the tree refresh comes last once the
    // fleet is stopped.
    measureCycles();
    setFigure(QStringLiteral("rss_poll_kb"), peakRssKb());
    if (m_options.dataSeconds > 0)
        dataEverySecond();
    if (m_options.pollOnly) {
        stopStation();
        m_fleet.stop();
        setFigure(QStringLiteral("rss_kb"), peakRssKb());
        std::printf("[%s] peak RSS %.1f MB after polling\n", qPrintable(m_options.protocol),
                    m_figures.value(QStringLiteral("rss_poll_kb")) / 1024.0);
        return true;
    }
    eventStorm();
    dataPass(true);
    stopStation();
    dataPass(false);
    m_fleet.stop();
    treeRefresh();
    setFigure(QStringLiteral("rss_kb"), peakRssKb());
    std::printf("[%s] peak RSS %.1f MB after polling, %.1f MB at the end (window built)\n",
                qPrintable(m_options.protocol), m_figures.value(QStringLiteral("rss_poll_kb")) / 1024.0,
                m_figures.value(QStringLiteral("rss_kb")) / 1024.0);
    return true;
}

bool FleetBench::prepareDirectory()
{
    // The ports are picked once and written both to param.ini and to the simulator's arguments, so
    // the station and the fleet use the same ports.
    m_snmpPort = freePort(SOCK_DGRAM);
    m_trapPort = freePort(SOCK_DGRAM);
    m_modbusPort = freePort(SOCK_STREAM);
    {
        // Scoped so the settings are written before device.db and system_init(); protocol_type is
        // 0 for SNMP and 1 for Modbus/TCP.
        QSettings ini(m_dir.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("protocol_type"), m_snmp ? 0 : 1);
        ini.setValue(QStringLiteral("snmp_port_poll"), m_snmpPort);
        ini.setValue(QStringLiteral("snmp_port_trace"), m_trapPort);
        ini.setValue(QStringLiteral("msgVersion"), 2);
        ini.setValue(QStringLiteral("snmp_community"), QStringLiteral("public"));
        ini.setValue(QStringLiteral("retries"), 1);
        ini.setValue(QStringLiteral("timeout"), 1);
        ini.setValue(QStringLiteral("tcp_port"), m_modbusPort);
        ini.setValue(QStringLiteral("tcp_poll_sec"), kPollSec);
        ini.setValue(QStringLiteral("data_save_time"), 5);
        ini.setValue(QStringLiteral("sms_flag"), false);
        ini.setValue(QStringLiteral("sms_comName"), m_dir.path() + QStringLiteral("/no-modem"));
        ini.setValue(QStringLiteral("smtp_flag"), false);
        ini.sync();
    }
    SqlConnectionGuard guard(QStringLiteral("bench_fleet_devices"),
                             m_dir.path() + QStringLiteral("/device.db"));
    if (!guard.open()) {
        m_error = QStringLiteral("cannot write device.db");
        return false;
    }
    QSqlDatabase &db = guard.database();
    // All rows go in one transaction. A failed insert ends the loop, and the commit is then
    // skipped and the run fails.
    db.transaction();
    bool ok = true;
    {
        QSqlQuery q(db);
        ok = q.exec(QStringLiteral("create table if not exists device(ip varchar,name varchar,level INTEGER,"
                                   "protocol INTEGER,port INTEGER,pointx INTEGER,pointy INTEGER)"));
        for (int i = 0; i < m_ips.size() && ok; ++i) {
            // Level 0, protocol 1, port 0 and a position on a 20-column grid. Unit i = 25 is named
            // UPS-0026 and placed at x = 60 + 5·60 = 360, y = 60 + 1·40 = 100.
            q.prepare(QStringLiteral("insert into device values(?,?,0,1,0,?,?)"));
            q.addBindValue(m_ips.at(i));
            q.addBindValue(QStringLiteral("UPS-%1").arg(i + 1, 4, 10, QLatin1Char('0')));
            q.addBindValue(60 + (i % 20) * 60);
            q.addBindValue(60 + (i / 20) * 40);
            ok = q.exec();
        }
    }
    if (!ok || !db.commit()) {
        m_error = QStringLiteral("cannot write device.db");
        return false;
    }
    return true;
}

bool FleetBench::startFleet()
{
    // Long enough for the whole run; it stops by itself should this process die.
    const int duration = 240 + (2 * m_options.cycles + 1) * kPollSec + 300;
    QStringList args = { QStringLiteral("--units"),
                         QString::number(m_options.units),
                         QStringLiteral("--base"),
                         m_options.base,
                         QStringLiteral("--seed"),
                         QString::number(m_options.seed),
                         QStringLiteral("--three-phase-every"),
                         QStringLiteral("10"),
                         QStringLiteral("--alarm-every"),
                         QStringLiteral("25"),
                         QStringLiteral("--bare-every"),
                         QStringLiteral("7"),
                         QStringLiteral("--trap-port"),
                         QString::number(m_trapPort),
                         QStringLiteral("--steady"),
                         QStringLiteral("--quiet"),
                         QStringLiteral("--control"),
                         QStringLiteral("--duration"),
                         QString::number(duration) };
    // SNMP runs get the poll port and community; Modbus/TCP runs get the TCP port. The trap port
    // is passed either way.
    if (m_snmp)
        args << QStringLiteral("--snmp-port") << QString::number(m_snmpPort) << QStringLiteral("--community")
             << QStringLiteral("public");
    else
        args << QStringLiteral("--modbus-port") << QString::number(m_modbusPort);
    // The fleet's output goes to a log in the run's directory, with 60 s allowed for it to become
    // ready; its error text becomes the run's.
    if (!m_fleet.start(m_options.fleetProgram, args, m_dir.path() + QStringLiteral("/upsfleet.log"), 60000)) {
        m_error = m_fleet.error();
        return false;
    }
    return true;
}

void FleetBench::runFloor()
{
    // With no floor directory the floor is skipped and no floor figures are recorded.
    if (m_options.floorDir.isEmpty())
        return;
    const QString name = m_snmp ? QStringLiteral("floor_snmp") : QStringLiteral("floor_modbus");
    // The program is floorDir/name/name, with name chosen by protocol.
    const QString program = m_options.floorDir + QLatin1Char('/') + name + QLatin1Char('/') + name;
    QStringList args = { QStringLiteral("--units"),  QString::number(m_options.units),
                         QStringLiteral("--base"),   m_options.base,
                         QStringLiteral("--cycles"), QString::number(m_options.cycles),
                         QStringLiteral("--period"), QString::number(kPollSec) };
    if (m_snmp)
        args << QStringLiteral("--port") << QString::number(m_snmpPort) << QStringLiteral("--community")
             << QStringLiteral("public") << QStringLiteral("--timeout") << QStringLiteral("1000")
             << QStringLiteral("--retries") << QStringLiteral("1") << QStringLiteral("--followup")
             << m_options.followUp;
    else
        args << QStringLiteral("--port") << QString::number(m_modbusPort);
    QProcess floor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR points the floor's temporary files into the run's directory.
    env.insert(QStringLiteral("TMPDIR"), m_dir.path());
    floor.setProcessEnvironment(env);
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.start(program, args);
    if (!floor.waitForStarted(10000)) {
        std::printf("[%s] floor: cannot run %s\n", qPrintable(m_options.protocol), qPrintable(program));
        std::fflush(stdout);
        return;
    }
    // Bounded: a floor that runs away is stopped by its process id.
    const qint64 deadline = now() + qint64(m_options.cycles + 2) * kPollSec * 1000 + 60000;
    QByteArray pending;
    auto takeLines = [&] {
        pending += floor.readAllStandardOutput();
        int nl;
        // Only complete lines are handled, and a partial line waits in pending for its newline.
        // The final call after the loop takes lines that arrived with the exit.
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            // A FLOOR-FIGURES line carries key=value pairs that become figures prefixed floor_.
            // For example, cpu=0.12 becomes floor_cpu 0.12, while the leading word, which has no
            // '=', is skipped.
            if (line.startsWith("FLOOR-FIGURES")) {
                for (const QByteArray &pair : line.split(' ')) {
                    const int eq = pair.indexOf('=');
                    if (eq > 0)
                        setFigure(QStringLiteral("floor_") + QString::fromLatin1(pair.left(eq)),
                                  pair.mid(eq + 1).toDouble());
                }
            }
            std::printf("[%s] floor: %s\n", qPrintable(m_options.protocol), line.constData());
            std::fflush(stdout);
        }
    };
    while (floor.state() != QProcess::NotRunning && now() < deadline) {
        floor.waitForReadyRead(1000);
        takeLines();
    }
    if (floor.state() != QProcess::NotRunning) {
        std::printf("[%s] floor: ran too long, stopped\n", qPrintable(m_options.protocol));
        ::kill(pid_t(floor.processId()), SIGKILL);
        floor.waitForFinished(5000);
    }
    takeLines();
}

void FleetBench::startStation()
{
    m_events = std::make_unique<event_thread>();
    m_net = std::make_unique<net_thread>();
    m_snmpPoller = std::make_unique<snmp_thread>();
    // The main window's order: event engine, poll driver, SNMP poller.
    m_events->start();
    m_net->start();
    m_snmpPoller->start();
}

void FleetBench::stopStation()
{
    // Each thread is waited for before the next is stopped: the poll driver first, the engine
    // (started first) last. The objects are destroyed only after all have stopped.
    if (m_net) {
        m_net->quit();
        m_net->wait();
    }
    if (m_snmpPoller) {
        m_snmpPoller->stop();
        m_snmpPoller->wait();
    }
    if (m_events) {
        m_events->stop();
        m_events->wait();
    }
    m_net.reset();
    m_snmpPoller.reset();
    m_events.reset();
}

double FleetBench::stationCpu() const
{
    // The process less this (sampling) thread; the fleet is another process.
    return cpuOf(CLOCK_PROCESS_CPUTIME_ID) - cpuOf(CLOCK_THREAD_CPUTIME_ID);
}

FleetBench::Scan FleetBench::scan(std::vector<int> *flags)
{
    // Counts are taken in one pass under the read lock. When flags is given, each unit's entry has
    // bit 1 for lost, 2 for previously lost and 4 for settled, so a unit lost twice in a row has
    // 3.
    Scan s;
    QReadLocker locker(&data_lock);
    const int n = int(ups_list.size());
    if (flags)
        flags->assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const _UPS &u = ups_list.at(i);
        const quint32 cur = bitsOf(u.status_bits);
        const bool lost = u.comm_lost != 0;
        const bool prevLost = u.prev_lost != 0;
        // Settled means on line now and at the previous poll, status unchanged since then, and
        // both the first identity field and the output line count read in.
        bool settled = !lost && !prevLost && bitsOf(u.prev_status_bits) == cur && !u.ident[0].isEmpty()
            && u.values[SLOT_OUTPUT_NUM_LINES] != 0;
        // m_expectedBits is filled only during eventStorm(). Outside it, settled ignores the
        // status value; during it, the unit must show its status from before the storm again.
        if (!m_expectedBits.empty())
            settled = settled && size_t(i) < m_expectedBits.size() && cur == m_expectedBits[size_t(i)];
        s.lost += lost ? 1 : 0;
        s.prevLost += prevLost ? 1 : 0;
        s.settled += settled ? 1 : 0;
        if (flags)
            (*flags)[size_t(i)] = (lost ? 1 : 0) | (prevLost ? 2 : 0) | (settled ? 4 : 0);
    }
    return s;
}

bool FleetBench::warmUp()
{
    // Every unit on line, read in full and known to the event engine, and
    // every event of the start written, for a whole poll cycle and an engine
    // pass.
    const qint64 deadline = now() + 120000;
    qint64 settledSince = -1;
    Scan s;
    while (now() < deadline) {
        s = scan();
        // Every unit settled with no pending event must hold for 6 s, longer than one 5 s poll
        // period. Any miss restarts that 6 s.
        if (s.settled == m_options.units && m_events->pendingEvents() == 0) {
            if (settledSince < 0)
                settledSince = now();
            else if (now() - settledSince >= 6000)
                break;
        } else {
            settledSince = -1;
        }
        QThread::msleep(100);
    }
    std::printf("[%s] warm-up: %d of %d devices on line and recorded after %.1f s\n",
                qPrintable(m_options.protocol), s.settled, m_options.units, now() / 1000.0);
    std::fflush(stdout);
    if (s.settled != m_options.units) {
        m_error = QStringLiteral("warm-up: only %1 of %2 devices came on line")
                      .arg(s.settled)
                      .arg(m_options.units);
        return false;
    }
    return true;
}

bool FleetBench::busy()
{
    {
        // Work queued for SNMP or requests still in flight count as busy; measureCycles() uses
        // this to tell when a wave of requests is over.
        QReadLocker locker(&snmp_queue_lock);
        if (!snmp_queue.isEmpty())
            return true;
    }
    return m_snmpPoller->requests_in_flight() > 0;
}

void FleetBench::collectSilent(std::vector<unsigned char> *silent)
{
    // 1 marks a unit lost at this moment, 0 a unit on line.
    silent->assign(size_t(m_options.units), 0);
    QReadLocker locker(&data_lock);
    for (int i = 0; i < ups_list.size() && i < m_options.units; ++i)
        if (ups_list.at(i).comm_lost != 0)
            (*silent)[size_t(i)] = 1;
}

int FleetBench::countLossesSince(std::vector<unsigned char> *wasOnline)
{
    int losses = 0;
    QReadLocker locker(&data_lock);
    // New entries start as 1 (on line), so on a first call every lost unit counts as a loss;
    // measureCycles() drops that first count.
    wasOnline->resize(size_t(ups_list.size()), 1);
    for (int i = 0; i < ups_list.size(); ++i) {
        const bool online = ups_list.at(i).comm_lost == 0;
        // A loss counts only on the change from on line to lost, so a unit that stays lost over
        // several checks counts once.
        if ((*wasOnline)[size_t(i)] && !online)
            ++losses;
        (*wasOnline)[size_t(i)] = online ? 1 : 0;
    }
    return losses;
}

void FleetBench::hookSockets(bool on)
{
    // The observer is detached while the arrays and map are rebuilt and attached only once they
    // are ready; off leaves it detached.
    TcpConnection::setObserver(nullptr);
    if (!on)
        return;
    const size_t n = size_t(m_options.units);
    // -1 in either array means no request or reply was seen for that unit.
    m_writeUs = std::make_unique<std::atomic<qint64>[]>(n);
    m_readUs = std::make_unique<std::atomic<qint64>[]>(n);
    for (size_t i = 0; i < n; ++i) {
        m_writeUs[i] = -1;
        m_readUs[i] = -1;
    }
    m_hooked.clear();
    {
        QMutexLocker locker(&tcp_lock);
        // Only connections open now are mapped, so a connection opened later never reaches the
        // arrays.
        for (const _TCP_SOCKET &e : std::as_const(tcp_list)) {
            const int i = m_index.value(e.ip, -1);
            if (i >= 0 && e.socket)
                m_hooked.insert(e.socket, i);
        }
    }
    TcpConnection::setObserver(this);
}

// On the poll thread, right after a request left for the unit and after its
// reply came in.
void FleetBench::sent(const TcpConnection &connection)
{
    const int i = m_hooked.value(&connection, -1);
    // Microseconds of the bench's clock; atomic because the poll thread writes them while the
    // sampling loop reads them.
    if (i >= 0)
        m_writeUs[size_t(i)] = m_clock.nsecsElapsed() / 1000;
}

void FleetBench::received(const TcpConnection &connection)
{
    const int i = m_hooked.value(&connection, -1);
    if (i >= 0)
        m_readUs[size_t(i)] = m_clock.nsecsElapsed() / 1000;
}

void FleetBench::measureCycles()
{
    // At least one cycle is measured.
    const int cycles = std::max(1, m_options.cycles);
    const int n = m_options.units;
    if (!m_snmp)
        hookSockets(true);
    const qint64 entry = now();
    // There are 3 spare periods beyond the cycles wanted; for example, 3 cycles give 30 s.
    const qint64 deadline = entry + qint64(cycles + 3) * kPollSec * 1000;
    std::vector<unsigned char> wasOnline;
    countLossesSince(&wasOnline);

    struct Cycle
    {
        // start is in bench-clock ms; cpu holds the station's CPU at the start until the cycle is
        // closed, then the CPU it used.
        qint64 start = 0;
        double cpu = 0;
        std::vector<Wave> waves;
        int periods = 1; // poll periods from its start to the next cycle's
        std::vector<unsigned char> silent;
    };
    std::vector<Cycle> done;
    Cycle cur;
    bool inCycle = false;
    bool inWave = false;
    Wave wave;
    qint64 idleSince = -1;
    qint64 lastWaveStart = entry;
    int falseLosses = 0;
    qint64 lastLossCheck = entry;
    QMap<QString, double> threadsAtStart;
    int periods = 0;

    // A wave of requests began at t: the first one after a pause starts a cycle.
    auto waveStarted = [&](qint64 t) {
        // A wave opens a new cycle only when more than 1.5 s passed since the last wave and since
        // entry; closer waves join the current cycle. A cycle is closed only by the next one's
        // start, so N cycles need N + 1 starts before the deadline.
        if (t - lastWaveStart > kCycleGapMs && t - entry > kCycleGapMs) {
            const double cpu = stationCpu();
            if (inCycle) {
                // A cycle whose requests went by between two samples is
                // counted in with the one before.
                cur.cpu = cpu - cur.cpu;
                // The length is rounded to whole periods: a cycle closed 10.2 s after its start
                // counts 2, and its CPU is later divided by 2.
                cur.periods = std::max(1, int(std::lround(double(t - cur.start) / (kPollSec * 1000.0))));
                periods += cur.periods;
                done.push_back(cur);
            }
            cur = Cycle();
            cur.start = t;
            cur.cpu = cpu;
            // Once enough cycles are done, inCycle stays false and the loop ends.
            inCycle = int(done.size()) < cycles;
            if (done.empty())
                threadsAtStart = threadCpu();
        }
        lastWaveStart = t;
        inWave = true;
        wave = Wave();
        wave.start = t;
        idleSince = -1;
    };
    auto waveEnded = [&](const std::vector<unsigned char> &silent) {
        if (inCycle) {
            // Silence is ORed over the cycle's waves, so a unit silent in any wave counts as
            // unanswered for the cycle.
            cur.silent.resize(silent.size(), 0);
            for (size_t i = 0; i < silent.size(); ++i)
                cur.silent[i] |= silent[i];
            cur.waves.push_back(wave);
        }
        inWave = false;
        idleSince = -1;
    };

    std::vector<unsigned char> silent;
    // Milliseconds of the bench's clock of a steady-clock time of the counter.
    const qint64 clockOffsetNs = PollCycles::nowNs() - m_clock.nsecsElapsed();
    // For example, with an offset of 1e12 ns, a counter time of 1.005e12 ns is 5 ms on the bench's
    // clock.
    const auto msOf = [clockOffsetNs](qint64 ns) { return (ns - clockOffsetNs) / 1000000; };
    // Cycles the counter finished before measuring began are not treated as new.
    quint64 cyclesSeen = PollCycles::snapshot().cycles;
    while (now() < deadline && int(done.size()) < cycles) {
        QThread::msleep(kSampleMs);
        const qint64 t = now();
        if (m_snmp) {
            // A cycle begins when its requests are queued; its wave ends with
            // the last reply once nothing is queued or in flight.
            const PollCycles::Snapshot c = PollCycles::snapshot();
            const bool b = busy();
            // An open wave ends when the counter moved on, or when nothing is pending and the last
            // reply is at least 150 ms old. Its end is that last reply, never before its start.
            if (inWave && (c.cycles != cyclesSeen || (!b && t - msOf(c.lastReplyNs) >= kMergeMs))) {
                wave.end = c.lastReplyNs >= 0 ? std::max(wave.start, msOf(c.lastReplyNs)) : wave.start;
                collectSilent(&silent);
                wave.complete = std::count(silent.begin(), silent.end(), 1) == 0;
                waveEnded(silent);
            }
            // The new wave starts at the counter's own start time, after the previous wave was
            // closed above.
            if (c.cycles != cyclesSeen) {
                cyclesSeen = c.cycles;
                waveStarted(msOf(c.startNs));
            }
        } else {
            // Modbus/TCP: from the times each request left and each reply came.
            qint64 newest = -1;
            for (int i = 0; i < n; ++i)
                newest = std::max(newest, m_writeUs[size_t(i)].load());
            // A write more than 500 ms past the last wave start opens a wave. Its cycle is judged
            // at the sample time, and the wave's start is then moved back to the newest write.
            if (!inWave && newest >= 0 && newest / 1000 > lastWaveStart + 500) {
                waveStarted(t);
                wave.start = newest / 1000;
                lastWaveStart = t;
            } else if (inWave && t - lastWaveStart >= 900) {
                // Judged before the next tick's requests go out.
                const qint64 from = (lastWaveStart - 300) * 1000;
                qint64 first = -1, last = -1;
                silent.assign(size_t(n), 1);
                for (int i = 0; i < n; ++i) {
                    const qint64 w = m_writeUs[size_t(i)].load();
                    const qint64 r = m_readUs[size_t(i)].load();
                    if (w < from)
                        continue;
                    first = first < 0 ? w : std::min(first, w);
                    if (r >= w) {
                        silent[size_t(i)] = 0;
                        last = std::max(last, r);
                    }
                }
                wave.start = first / 1000;
                // -1 marks a wave in which no unit answered.
                wave.end = last < 0 ? -1 : last / 1000;
                wave.startUs = first;
                wave.endUs = last;
                wave.complete = std::count(silent.begin(), silent.end(), 1) == 0;
                waveEnded(silent);
            }
        }
        // Every 20 ms or so, whatever the sampling rate.
        if (t - lastLossCheck >= 20 && inCycle) {
            lastLossCheck = t;
            falseLosses += countLossesSince(&wasOnline);
        }
    }
    // A last check after the loop catches losses since the final sample.
    falseLosses += countLossesSince(&wasOnline);
    const QMap<QString, double> threadsAtEnd = threadCpu();
    if (!m_snmp)
        hookSockets(false);
    QString byThread;
    // The main thread carries the program's name, cut to the kernel's 15 bytes, and is left out as
    // the sampling thread.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15);
    for (auto it = threadsAtEnd.cbegin(); it != threadsAtEnd.cend() && !done.empty(); ++it) {
        // Per-period CPU: the growth since the first cycle start divided by all periods counted. A
        // thread missing at the start counts from 0.
        const double used = (it.value() - threadsAtStart.value(it.key())) / double(periods);
        // SnmpIoThread has no meta-object of its own: the system knows it as "QThread".
        const QString name = it.key() == QLatin1String("QThread") ? QStringLiteral("SNMP-I/O") : it.key();
        // Threads using under 0.05 ms per period are not listed.
        if (it.key() != self && used >= 0.00005)
            byThread += QStringLiteral(" %1 %2").arg(name).arg(used, 0, 'f', 4);
    }
    std::printf("[%s] station CPU per cycle by thread (s):%s\n", qPrintable(m_options.protocol),
                qPrintable(byThread));

    std::vector<double> spans, waveMax, cpu;
    int answeredMin = n;
    int incomplete = 0;
    for (size_t c = 0; c < done.size(); ++c) {
        const Cycle &cy = done[c];
        double span = -1;
        double worstWave = -1;
        for (const Wave &w : cy.waves) {
            // Microsecond times are used when both are set, as Modbus waves set them; otherwise
            // whole milliseconds.
            const double length
                = w.startUs >= 0 && w.endUs >= 0 ? (w.endUs - w.startUs) / 1000.0 : double(w.end - w.start);
            // The span runs from the cycle start to the latest wave end.
            span = std::max(span, double(w.end - cy.start));
            worstWave = std::max(worstWave, length);
            incomplete += w.complete ? 0 : 1;
        }
        const int silentCount = int(std::count(cy.silent.begin(), cy.silent.end(), 1));
        // A cycle without recorded waves counts 0 answered.
        const int answered = cy.waves.empty() ? 0 : n - silentCount;
        answeredMin = std::min(answeredMin, answered);
        spans.push_back(span);
        waveMax.push_back(worstWave);
        cpu.push_back(cy.cpu / cy.periods);
        std::printf(
            "[%s] cycle %zu: %zu request wave(s), last reply %.0f ms after the cycle start, longest wave "
            "%.1f ms, %d answered, station CPU %.3f s%s\n",
            qPrintable(m_options.protocol), c + 1, cy.waves.size(), span, worstWave, answered, cy.cpu,
            cy.periods > 1 ? qPrintable(QStringLiteral(" over %1 periods").arg(cy.periods)) : "");
    }
    std::fflush(stdout);
    double cpuSum = 0;
    for (const Cycle &cy : done)
        cpuSum += cy.cpu;
    // The mean divides by periods, not cycles, so a cycle spanning 2 periods weighs as 2.
    const double cpuMean = periods > 0 ? cpuSum / periods : -1;
    setFigure(QStringLiteral("cycles"), double(periods));
    setFigure(QStringLiteral("cycle_span_max_ms"),
              spans.empty() ? -1 : *std::max_element(spans.begin(), spans.end()));
    setFigure(QStringLiteral("cycle_span_median_ms"), median(spans));
    setFigure(QStringLiteral("wave_max_ms"),
              waveMax.empty() ? -1 : *std::max_element(waveMax.begin(), waveMax.end()));
    setFigure(QStringLiteral("wave_median_ms"), median(waveMax));
    setFigure(QStringLiteral("waves_unanswered"), incomplete);
    // No cycle seen is not a cycle in which none answered.
    setFigure(QStringLiteral("answered_min"), done.empty() ? -1 : answeredMin);
    if (done.empty())
        std::printf("[%s] no poll cycle was seen\n", qPrintable(m_options.protocol));
    if (m_snmpPoller)
        std::printf("[%s] answers dropped as overtaken: %lld\n", qPrintable(m_options.protocol),
                    static_cast<long long>(m_snmpPoller->dropped_answers()));
    setFigure(QStringLiteral("false_losses"), falseLosses);
    setFigure(QStringLiteral("cpu_per_cycle"), cpuMean);
    setFigure(QStringLiteral("cpu_per_cycle_max"),
              cpu.empty() ? -1 : *std::max_element(cpu.begin(), cpu.end()));
}

bool FleetBench::waitForRows(int device, int rows, qint64 deadline)
{
    // An invalid device, such as -1 when no unit changed, fails at once.
    if (device < 0 || device >= m_ips.size())
        return false;
    const QString file = event_thread::eventFile(m_ips.at(device), Clock::now());
    while (now() < deadline) {
        // Rows are counted past the unit's mark, polled every 5 ms until the deadline.
        if (eventsAfter(file, m_rowMark[size_t(device)]).size() >= rows)
            return true;
        QThread::msleep(5);
    }
    return false;
}

void FleetBench::eventStorm()
{
    const int n = m_options.units;
    // Each unit's status before the storm: it must show it again to be settled after the return,
    // and verifyEvents() expects one event for each set bit.
    m_expectedBits.assign(size_t(n), 0);
    {
        QReadLocker locker(&data_lock);
        for (int i = 0; i < n && i < ups_list.size(); ++i)
            m_expectedBits[size_t(i)] = bitsOf(ups_list.at(i).status_bits);
    }
    // Each mark is the highest rowid already in the unit's event file, so only the storm's rows
    // are counted.
    m_rowMark.assign(size_t(n), 0);
    const QDateTime when = Clock::now();
    for (int i = 0; i < n; ++i) {
        int mark = 0;
        eventsAfter(event_thread::eventFile(m_ips.at(i), when), 0, &mark);
        m_rowMark[size_t(i)] = mark;
    }

    // Loss: every unit silent at once.
    std::vector<int> flags, before;
    scan(&before);
    const qint64 t0 = now();
    m_fleet.command(QStringLiteral("unit all silent"));
    qint64 detected = -1, firstSeen = -1, allSeen = -1, recorded = -1;
    int lastDevice = -1;
    const qint64 lossDeadline = t0 + 60000;
    while (now() < lossDeadline) {
        QThread::msleep(5);
        const Scan s = scan(&flags);
        const qint64 t = now() - t0;
        if (detected < 0 && s.lost == n)
            detected = t;
        if (firstSeen < 0 && s.prevLost > 0)
            firstSeen = t;
        // lastDevice ends as the last unit whose flag 2 turned on, and its file is the one waited
        // on for the loss row.
        for (int i = 0; i < n; ++i)
            if ((flags[size_t(i)] & 2) && !(before[size_t(i)] & 2))
                lastDevice = i;
        before = flags;
        // Every unit previously lost means the engine has handled every loss.
        if (s.prevLost == n) {
            allSeen = t;
            break;
        }
    }
    // The loss counts as recorded once one row follows that unit's mark.
    if (allSeen >= 0 && waitForRows(lastDevice, 1, lossDeadline))
        recorded = now() - t0;
    std::printf(
        "[%s] storm, loss: all %d lost in the records after %.2f s, engine saw the first %.2f s and the last "
        "%.2f s, every event in its file after %.2f s\n",
        qPrintable(m_options.protocol), n, detected / 1000.0, firstSeen / 1000.0, allSeen / 1000.0,
        recorded / 1000.0);
    std::fflush(stdout);
    setFigure(QStringLiteral("storm_loss_detect_s"), detected / 1000.0);
    setFigure(QStringLiteral("storm_loss_engine_s"),
              allSeen >= 0 && firstSeen >= 0 ? (allSeen - firstSeen) / 1000.0 : -1);
    setFigure(QStringLiteral("storm_loss_s"), recorded / 1000.0);
    setFigure(QStringLiteral("storm_loss_after_detect_s"),
              recorded >= 0 && detected >= 0 ? (recorded - detected) / 1000.0 : -1);

    // Return: every unit answers again.
    scan(&before);
    const qint64 t1 = now();
    m_fleet.command(QStringLiteral("unit all back"));
    qint64 back = -1, firstBack = -1, settled = -1, returned = -1;
    lastDevice = -1;
    // Modbus/TCP re-opens at most ten lost connections a tick.
    const qint64 backDeadline = t1 + (m_snmp ? 60000 : 180000);
    while (now() < backDeadline) {
        QThread::msleep(5);
        const Scan s = scan(&flags);
        const qint64 t = now() - t1;
        if (back < 0 && s.lost == 0)
            back = t;
        if (firstBack < 0 && s.prevLost < n)
            firstBack = t;
        for (int i = 0; i < n; ++i)
            if ((flags[size_t(i)] & 4) && !(before[size_t(i)] & 4))
                lastDevice = i;
        before = flags;
        if (s.settled == n) {
            settled = t;
            break;
        }
    }
    if (settled >= 0 && lastDevice >= 0
        && waitForRows(lastDevice, 2 + qPopulationCount(m_expectedBits[size_t(lastDevice)]), backDeadline))
        returned = now() - t1;
    std::printf(
        "[%s] storm, return: all %d answering after %.2f s, engine saw the first %.2f s and the last %.2f s, "
        "every event in its file after %.2f s\n",
        qPrintable(m_options.protocol), n, back / 1000.0, firstBack / 1000.0, settled / 1000.0,
        returned / 1000.0);
    std::fflush(stdout);
    setFigure(QStringLiteral("storm_return_detect_s"), back / 1000.0);
    setFigure(QStringLiteral("storm_return_s"), returned / 1000.0);
    setFigure(QStringLiteral("storm_return_after_detect_s"),
              returned >= 0 && back >= 0 ? (returned - back) / 1000.0 : -1);
    verifyEvents();
    // Cleared so that scan() ignores status values again.
    m_expectedBits.clear();
}

void FleetBench::verifyEvents()
{
    // Per device after the mark: one loss, then one return, then one "on"
    // event for every status bit the unit had before the storm.
    const QDateTime when = Clock::now();
    int expected = 0, found = 0, lost = 0, doubled = 0, other = 0, order = 0;
    for (int i = 0; i < m_options.units; ++i) {
        const QList<int> codes
            = eventsAfter(event_thread::eventFile(m_ips.at(i), when), m_rowMark[size_t(i)]);
        QMap<int, int> want;
        want[EVENT_COMM_LOST] = 1;
        want[EVENT_COMM_RESTORED] = 1;
        // Event code b is counted as status bit b's event, expected once for each bit set before
        // the storm.
        for (int b = 0; b < 32; ++b)
            if ((m_expectedBits[size_t(i)] >> b) & 1u)
                want[b] = 1;
        QMap<int, int> got;
        for (int c : codes)
            ++got[c];
        for (auto it = want.cbegin(); it != want.cend(); ++it) {
            expected += it.value();
            // Missing and extra copies are counted per expected code; codes never expected go to
            // other.
            lost += std::max(0, it.value() - got.value(it.key()));
            doubled += std::max(0, got.value(it.key()) - it.value());
        }
        for (auto it = got.cbegin(); it != got.cend(); ++it)
            if (!want.contains(it.key()))
                other += it.value();
        found += int(codes.size());
        const int lossAt = int(codes.indexOf(EVENT_COMM_LOST));
        const int backAt = int(codes.indexOf(EVENT_COMM_RESTORED));
        // A device is out of order when it has no loss or its return precedes the loss; otherwise
        // each bit event written before the return adds one.
        if (lossAt < 0 || backAt < lossAt)
            ++order;
        else
            for (int k = 0; k < codes.size(); ++k)
                if (codes.at(k) < 32 && k < backAt)
                    ++order;
    }
    std::printf(
        "[%s] storm events: %d expected, %d in the files, %d lost, %d doubled, %d other, %d devices out of "
        "order\n",
        qPrintable(m_options.protocol), expected, found, lost, doubled, other, order);
    std::fflush(stdout);
    setFigure(QStringLiteral("events_expected"), expected);
    setFigure(QStringLiteral("events_found"), found);
    setFigure(QStringLiteral("events_lost"), lost);
    setFigure(QStringLiteral("events_doubled"), doubled);
    setFigure(QStringLiteral("events_other"), other);
    setFigure(QStringLiteral("events_order"), order);
}

void FleetBench::dataPass(bool stationRunning)
{
    // A full poll cycle after the return, so every reading is in again.
    if (stationRunning)
        QThread::msleep(kPollSec * 1000);
    int online = 0;
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &u : std::as_const(ups_list))
            online += u.comm_lost == 0 ? 1 : 0;
    }
    data_thread writer;
    QElapsedTimer timer;
    timer.start();
    // A single call to ups_save_data() is timed, with the station running or stopped.
    writer.ups_save_data();
    const double ms = timer.nsecsElapsed() / 1e6;
    const QString day = Clock::now().toString(QStringLiteral("yyyyMMdd"));
    // Today's daily files are counted by name pattern in the data directory.
    const int files
        = int(QDir(path.data_dir).entryList({ QStringLiteral("data*%1.db").arg(day) }, QDir::Files).size());
    std::printf("[%s] data pass: %d devices on line, %d daily files, %.0f ms (%s)\n",
                qPrintable(m_options.protocol), online, files, ms,
                stationRunning ? "pollers and engine running" : "pollers and engine stopped");
    std::fflush(stdout);
    setFigure(stationRunning ? QStringLiteral("data_pass_ms") : QStringLiteral("data_pass_idle_ms"), ms);
    if (stationRunning)
        setFigure(QStringLiteral("data_files"), files);
}

void FleetBench::dataEverySecond()
{
    {
        QWriteLocker locker(&global_lock);
        // Set to 0 for the writer's run and restored to 5, the value param.ini was given, after it
        // stops.
        Globa.data_save_time = 0;
    }
    const QDateTime from = Clock::now();
    const QMap<QString, double> threadsBefore = threadCpu();
    const double processBefore = stationCpu();
    const qint64 t0 = now();
    data_thread writer;
    // Defaults come from the data thread and the journal when the options give none; only given
    // values are set on the writer.
    const int writers = m_options.dataWriters > 0 ? m_options.dataWriters : data_thread::kJournalWriters;
    // The journal's own period (by the number of files) unless one is given.
    const int commit
        = m_options.dataCommit > 0 ? m_options.dataCommit : RowJournal::commitSecondsFor(m_options.units);
    if (m_options.dataWriters > 0)
        writer.setWriters(writers);
    if (m_options.dataCommit > 0) {
        writer.setCommitSeconds(commit);
        // Segments span twice the commit period.
        writer.setSegmentSeconds(2 * commit);
    }
    writer.start();
    QThread::msleep(quint64(m_options.dataSeconds) * 1000);
    // Before the stop, while the writers (named after the thread that made
    // them) still run.
    const double used = threadCpu().value(QStringLiteral("data_thread"))
        - threadsBefore.value(QStringLiteral("data_thread"));
    const double process = stationCpu() - processBefore;
    const double seconds = (now() - t0) / 1000.0;
    const QDateTime to = Clock::now();
    // How far each day file is behind the clock.
    double delaySum = 0;
    qint64 delayMax = 0;
    int delayed = 0;
    for (const QString &ip : std::as_const(m_ips)) {
        const QString file = data_thread::dataFile(ip, to.toString(QStringLiteral("yyyyMMdd")));
        if (!QFile::exists(file))
            continue;
        SqlConnectionGuard guard(QStringLiteral("bench_fleet_delay"), file);
        if (!guard.open())
            continue;
        QSqlQuery q(guard.database());
        if (q.exec(QStringLiteral("select time from data order by rowid desc limit 1")) && q.next()) {
            // For example, a newest row at 12:00:03 with to at 12:00:05 is 2 s behind.
            const qint64 behind
                = QDateTime::fromString(q.value(0).toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                      .secsTo(to);
            delaySum += double(behind);
            delayMax = std::max(delayMax, behind);
            ++delayed;
        }
        q.finish();
    }
    QElapsedTimer stopTimer;
    stopTimer.start();
    writer.stop();
    writer.wait();
    const qint64 stopMs = stopTimer.elapsed();
    const long rss = peakRssKb();
    // What the stop left in the journal, written as the next start does.
    const int waiting = writer.waitingRows();
    {
        data_thread next;
        next.writeWaitingRows();
    }
    {
        QWriteLocker locker(&global_lock);
        Globa.data_save_time = 5;
    }
    // Rows of every device in the run's window, by second.
    const QString first = from.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString last = to.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // A second day's files are read when the run crossed midnight.
    QStringList days { from.toString(QStringLiteral("yyyyMMdd")) };
    if (to.date() != from.date())
        days << to.toString(QStringLiteral("yyyyMMdd"));
    long rows = 0, duplicates = 0, skipped = 0;
    int devicesWithRows = 0;
    for (const QString &ip : std::as_const(m_ips)) {
        QStringList times;
        for (const QString &day : std::as_const(days)) {
            const QString file = data_thread::dataFile(ip, day);
            if (!QFile::exists(file))
                continue;
            SqlConnectionGuard guard(QStringLiteral("bench_fleet_data"), file);
            if (!guard.open())
                continue;
            QSqlQuery q(guard.database());
            q.prepare(QStringLiteral("select time from data where time >= ? and time <= ? order by rowid"));
            q.addBindValue(first);
            q.addBindValue(last);
            if (q.exec())
                while (q.next())
                    times << q.value(0).toString();
            q.finish();
        }
        if (times.isEmpty())
            continue;
        ++devicesWithRows;
        rows += times.size();
        // A duplicate is any repeat of a time already seen for the device.
        QSet<QString> seen;
        for (const QString &t : std::as_const(times))
            if (seen.contains(t))
                ++duplicates;
            else
                seen.insert(t);
        // Seconds between the device's first and last row without a row.
        const QDateTime a = QDateTime::fromString(times.first(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        const QDateTime b = QDateTime::fromString(times.last(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // For example, a first row at 12:00:00, a last at 12:00:09 and 8 distinct times give 10 -
        // 8 = 2 skipped seconds.
        skipped += std::max<qint64>(0, a.secsTo(b) + 1 - qint64(seen.size()));
    }
    // Per-period figures divide by the run's length in 5 s periods.
    const double cycles = seconds / kPollSec;
    const int n = m_options.units;
    std::printf(
        "[%s] data every second for %.1f s, %d writers, commit every %d s: data_thread %.3f CPU s per %d-s "
        "cycle (station "
        "%.3f), "
        "%ld rows of %d devices, %.1f rows per device per minute, %ld duplicate and %ld skipped seconds "
        "(%lld said)\n",
        qPrintable(m_options.protocol), seconds, writers, commit, used / cycles, kPollSec, process / cycles,
        rows, devicesWithRows, n > 0 ? rows / double(n) / (seconds / 60.0) : -1, duplicates, skipped,
        static_cast<long long>(writer.skippedPasses()));
    std::fflush(stdout);
    setFigure(QStringLiteral("data1s_seconds"), seconds);
    setFigure(QStringLiteral("data1s_writers"), writers);
    setFigure(QStringLiteral("data1s_cpu_per_cycle"), used / cycles);
    setFigure(QStringLiteral("data1s_station_cpu_per_cycle"), process / cycles);
    setFigure(QStringLiteral("data1s_rows_per_device_minute"),
              n > 0 ? rows / double(n) / (seconds / 60.0) : -1);
    setFigure(QStringLiteral("data1s_duplicate_seconds"), duplicates);
    setFigure(QStringLiteral("data1s_skipped_seconds"), skipped);
    // The passes the station itself counted as not made (a stall of a second or more).
    setFigure(QStringLiteral("data1s_said_skipped"), double(writer.skippedPasses()));
    setFigure(QStringLiteral("data1s_devices"), devicesWithRows);
    setFigure(QStringLiteral("data1s_commit_seconds"), commit);
    setFigure(QStringLiteral("data1s_delay_mean_s"), delayed > 0 ? delaySum / delayed : -1);
    setFigure(QStringLiteral("data1s_delay_max_s"), double(delayMax));
    setFigure(QStringLiteral("data1s_waiting_at_stop"), waiting);
    setFigure(QStringLiteral("data1s_stop_ms"), double(stopMs));
    setFigure(QStringLiteral("data1s_rss_kb"), rss);
    std::printf("[%s] day files behind the clock before the stop: mean %.1f s, max %lld s; %d rows left "
                "waiting by the stop (%lld ms); peak RSS %.1f MB\n",
                qPrintable(m_options.protocol), delayed > 0 ? delaySum / delayed : -1.0,
                static_cast<long long>(delayMax), waiting, static_cast<long long>(stopMs), rss / 1024.0);
    std::fflush(stdout);
}

void FleetBench::treeRefresh()
{
    QList<_UPS> polled;
    {
        QReadLocker locker(&data_lock);
        // Copied before reset_shared_state(), so the refresh can put the polled records back.
        polled = ups_list;
    }
    // The window's own pollers get addresses nobody answers and a long
    // time-out, so that the records stay as they are set below.
    {
        QSettings ini(m_dir.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("protocol_type"), 0);
        ini.setValue(QStringLiteral("snmp_port_poll"), freePort(SOCK_DGRAM));
        ini.setValue(QStringLiteral("snmp_port_trace"), freePort(SOCK_DGRAM));
        ini.setValue(QStringLiteral("retries"), 0);
        ini.setValue(QStringLiteral("timeout"), 600);
        ini.sync();
    }
    // The shared state and real-time log are cleared before the window builds its own from the
    // directory.
    reset_shared_state();
    {
        QWriteLocker locker(&real_log_lock);
        real_log.clear();
        real_flag = 0;
    }
    auto window = std::make_unique<MainWindow>(nullptr, m_dir.path());
    {
        QWriteLocker locker(&global_lock);
        Globa.auto_name = QStringLiteral("bench");
        // A logged-in user is set before initAllInfo().
        Globa.auto_level = 2;
    }
    window->initAllInfo();
    window->show();
    QApplication::processEvents();
    auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("deviceTree"));
    // Items are the children of the tree's first top-level item, or 0 when there is no tree.
    const int items = tree && tree->topLevelItemCount() > 0 ? tree->topLevelItem(0)->childCount() : 0;

    auto setRecords = [&](bool allLost) {
        QWriteLocker locker(&data_lock);
        // Records are restored only where the address at the same position matches; allLost then
        // marks every one lost so every item changes state.
        for (int i = 0; i < ups_list.size() && i < polled.size(); ++i) {
            if (ups_list.at(i).ip != polled.at(i).ip)
                continue;
            ups_list[i] = polled.at(i);
            if (allLost)
                ups_list[i].comm_lost = 1;
        }
    };
    // One refresh: the routine alone, and the routine with the paint it causes.
    auto refresh = [&](double *routineMs) {
        QElapsedTimer timer;
        timer.start();
        window->RefreshTreeTimer();
        *routineMs = timer.nsecsElapsed() / 1e6;
        QApplication::processEvents();
        // The total includes the paint processEvents() runs after the routine.
        return timer.nsecsElapsed() / 1e6;
    };
    std::vector<double> changed, changedRoutine, steady, steadyRoutine;
    double r = 0;
    // Three rounds, each of one changed refresh, 5 steady ones and another changed one, give 6
    // changed and 15 steady timings.
    for (int round = 0; round < 3; ++round) {
        setRecords(false);
        changed.push_back(refresh(&r));
        changedRoutine.push_back(r);
        for (int k = 0; k < 5; ++k) {
            steady.push_back(refresh(&r));
            steadyRoutine.push_back(r);
        }
        setRecords(true);
        changed.push_back(refresh(&r));
        changedRoutine.push_back(r);
    }
    // The worst changed refresh is the tree_ms figure.
    const double worst = *std::max_element(changed.begin(), changed.end());
    std::printf(
        "[%s] tree refresh of %d items: every state changed %.1f ms (routine %.1f ms, worst %.1f ms), "
        "nothing changed %.1f ms (routine %.1f ms)\n",
        qPrintable(m_options.protocol), items, median(changed), median(changedRoutine), worst, median(steady),
        median(steadyRoutine));
    std::fflush(stdout);
    setFigure(QStringLiteral("tree_ms"), worst);
    setFigure(QStringLiteral("tree_changed_median_ms"), median(changed));
    setFigure(QStringLiteral("tree_steady_ms"), median(steady));
    setFigure(QStringLiteral("tree_items"), items);
    // The window is destroyed before the run returns.
    window.reset();
}
