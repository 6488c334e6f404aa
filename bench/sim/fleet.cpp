/*
 * Runs simulated units, each on its own loopback address with an optional SNMP agent and Modbus
 * port, all served by one EventLoop. start must succeed before run: it checks options, makes a
 * temporary state directory, builds the units and opens their ports. run then repeats three steps:
 * it applies due script actions, ticks every unit once a second and waits on the loop. readControl
 * feeds stdin lines into the same script or applies them at once. handleNotices turns unit notices
 * into SNMP traps, and the destructor closes ports, shuts the SNMP library down and deletes the
 * state directory.
 */
#include "fleet.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <ftw.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "fleetunit.h"
#include "modbusport.h"

namespace {

// Set by the signal handlers and requestStop and read by the run loop on each pass; sig_atomic_t
// keeps the write from a signal handler well defined.
volatile std::sig_atomic_t g_stop = 0;

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

void onSignal(int)
{
    g_stop = 1;
}

// Initial alarms of the units that start with one (UPS-MIB well-known numbers).
const int kStartAlarms[] = { 1, 8, 16, 6, 5, 2 };

} // namespace

// agentFd holds the agent's descriptor while it is registered in the loop and is -1 otherwise,
// which setMode uses to decide whether to register it again.
struct Fleet::Member
{
    std::unique_ptr<FleetUnit> unit;
    std::unique_ptr<SnmpAgent> agent;
    std::unique_ptr<ModbusPort> modbus;
    int agentFd = -1;
};

Fleet::Fleet(const Options &options)
    : m_options(options)
{
}

Fleet::~Fleet()
{
    // Agent descriptors leave the loop before the agents are destroyed so no callback reaches a
    // freed agent, and all members go before the SNMP library is shut down.
    for (auto &m : m_members) {
        if (m->agentFd >= 0)
            m_loop.remove(m->agentFd);
        m->agent.reset();
        m->modbus.reset();
    }
    m_members.clear();
    if (m_libraryUp)
        SnmpAgent::shutdownLibrary();
    if (m_scratchInit)
        netsnmp_large_fd_set_cleanup(&m_scratch);
    if (!m_stateDir.empty())
        nftw(m_stateDir.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    if (!m_options.pidfile.empty())
        ::unlink(m_options.pidfile.c_str());
}

void Fleet::requestStop()
{
    g_stop = 1;
}

double Fleet::now() const
{
    // clock() is divided by 100 to give seconds, so a reading of 250 is 2.5 s since the last
    // resetClock.
    return FleetUnit::clock() / 100.0;
}

bool Fleet::start(std::string &error)
{
    // Signals only set the stop flag, which run sees within one wait of at most 100 ms; ignoring
    // SIGPIPE turns writes to a closed socket into errors instead of process death.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    rlimit limit {};
    // Raises the soft descriptor limit to the hard one because every unit opens its own sockets; a
    // failure keeps the current limit.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const Options &o = m_options;
    if (o.units < 1 || o.units > 1000) {
        error = "--units must be 1 to 1000";
        return false;
    }
    if (o.snmpPort <= 0 && o.modbusPort <= 0) {
        error = "give --snmp-port and/or --modbus-port";
        return false;
    }
    in_addr base {};
    if (inet_pton(AF_INET, o.base.c_str(), &base) != 1) {
        error = "bad --base address " + o.base;
        return false;
    }
    uint32_t address = ntohl(base.s_addr);

    if (!o.script.empty() && !m_script.load(o.script, error))
        return false;

    // mkdtemp fills in the X characters in place, so the array must be writable; the directory
    // holds SNMP library state.
    char dir[] = "/tmp/upsfleet-XXXXXX";
    if (!mkdtemp(dir)) {
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    m_stateDir = dir;
    if (o.snmpPort > 0) {
        if (!SnmpAgent::initLibrary(o.snmp, m_stateDir, error))
            return false;
        m_libraryUp = true;
    }
    // The clock is reset here and again after setup, so script times count from when the fleet
    // reports ready.
    FleetUnit::resetClock();
    // Uses the soft limit capped at 1<<20, or 65536 if it reads 0, and never below 4096; an
    // unlimited soft limit becomes 1048576.
    int fdLimit = static_cast<int>(limit.rlim_cur > 0 ? std::min<rlim_t>(limit.rlim_cur, 1 << 20) : 65536);
    netsnmp_large_fd_set_init(&m_scratch, std::max(fdLimit, 4096));
    NETSNMP_LARGE_FD_ZERO(&m_scratch);
    m_scratchInit = true;

    for (int i = 1; i <= o.units; ++i) {
        while ((address & 0xFF) == 0 || (address & 0xFF) == 255)
            ++address;
        if ((address >> 24) != 127) {
            error = "addresses leave 127.0.0.0/8; choose a lower --base";
            return false;
        }
        in_addr a {};
        a.s_addr = htonl(address++);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);

        auto m = std::make_unique<Member>();
        // With threePhaseEvery 4, units 4, 8, 12 and so on are three-phase; bareEvery works the
        // same way, and 0 turns either off.
        const bool three = o.threePhaseEvery > 0 && i % o.threePhaseEvery == 0;
        const bool bare = o.bareEvery > 0 && i % o.bareEvery == 0;
        m->unit = std::make_unique<FleetUnit>(i, text, three, bare, o.seed);
        if (o.alarmEvery > 0 && i % o.alarmEvery == 0) {
            const int n = static_cast<int>(sizeof kStartAlarms / sizeof kStartAlarms[0]);
            // Cycles through kStartAlarms by the unit's rank among alarmed units: with alarmEvery
            // 3, unit 3 takes index 0, unit 6 index 1, and unit 21 wraps back to index 0.
            m->unit->addAlarm(kStartAlarms[(i / o.alarmEvery - 1) % n], 0);
        }
        // Discards notices raised while the unit was built, so the starting alarm sends no trap.
        m->unit->takeNotices();
        if (o.snmpPort > 0) {
            m->agent = std::make_unique<SnmpAgent>(m->unit.get(), &m_options.snmp);
            if (!m->agent->open(o.snmpPort, error))
                return false;
        }
        if (o.modbusPort > 0) {
            m->modbus = std::make_unique<ModbusPort>(m->unit.get(), &m_loop, !o.quiet);
            if (!m->modbus->open(o.modbusPort, error))
                return false;
        }
        m_members.push_back(std::move(m));
    }
    // Normal mode registers each agent's descriptor with the loop and opens any Modbus port that
    // is not open.
    for (auto &m : m_members)
        setMode(*m, static_cast<int>(FleetUnit::Mode::Normal));

    if (o.control) {
        // readControl removes stdin from the loop when input ends.
        m_loop.add(STDIN_FILENO, EPOLLIN, [this](uint32_t) { readControl(); });
    }
    if (!o.pidfile.empty()) {
        FILE *f = std::fopen(o.pidfile.c_str(), "w");
        if (f) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }
    FleetUnit::resetClock();
    std::printf("upsfleet ready: %d units %s..%s snmp port %d modbus port %d\n", o.units,
                m_members.front()->unit->ip().c_str(), m_members.back()->unit->ip().c_str(), o.snmpPort,
                o.modbusPort);
    return true;
}

void Fleet::setMode(Member &m, int mode)
{
    // Refuse closes both ports and takes the agent out of the loop; any other mode reopens
    // whatever is closed, so going back from Refuse restores both.
    const auto newMode = static_cast<FleetUnit::Mode>(mode);
    m.unit->setMode(newMode);
    std::string error;
    if (newMode == FleetUnit::Mode::Refuse) {
        if (m.agentFd >= 0) {
            m_loop.remove(m.agentFd);
            m.agentFd = -1;
        }
        if (m.agent)
            m.agent->close();
        if (m.modbus)
            m.modbus->close();
        return;
    }
    if (m.agent && m.agentFd < 0) {
        if (!m.agent->open(m_options.snmpPort, error)) {
            std::fprintf(stderr, "unit %d: %s\n", m.unit->index(), error.c_str());
        } else {
            m.agentFd = m.agent->fd();
            Member *p = &m;
            // The captured Member pointer stays valid because each Member has its own heap
            // allocation and its descriptor leaves the loop before the Member is dropped.
            m_loop.add(m.agentFd, EPOLLIN, [this, p](uint32_t) { p->agent->readable(&m_scratch); });
        }
    }
    // Open failures are only reported: the unit keeps the new mode with that port closed.
    if (m.modbus && !m.modbus->isOpen() && !m.modbus->open(m_options.modbusPort, error))
        std::fprintf(stderr, "unit %d: %s\n", m.unit->index(), error.c_str());
}

int Fleet::run()
{
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    auto nextSecond = started + std::chrono::seconds(1);
    // A stop action ends the loop before the next tick.
    while (!g_stop && !m_stop) {
        for (const auto &a : m_script.takeDue(now()))
            apply(a);
        if (m_stop)
            break;
        auto t = clock::now();
        if (t >= nextSecond) {
            second();
            nextSecond += std::chrono::seconds(1);
            // If the tick is behind by more than a second, the schedule restarts from now instead
            // of firing missed ticks back to back.
            if (nextSecond < t)
                nextSecond = t + std::chrono::seconds(1);
        }
        if (m_options.duration > 0
            && std::chrono::duration<double>(t - started).count() >= m_options.duration)
            break;
        int wait
            = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextSecond - t).count());
        // Capping the wait at 100 ms bounds how late a script action can fire, since actions are
        // checked only between waits; a past-due tick gives 0, a non-blocking poll.
        m_loop.runOnce(std::clamp(wait, 0, 100));
    }
    uint64_t snmp = 0, modbus = 0;
    for (auto &m : m_members) {
        snmp += m->agent ? m->agent->requests() : 0;
        modbus += m->modbus ? m->modbus->requests() : 0;
    }
    std::printf("upsfleet stopped after %.1f s: %llu snmp requests, %llu modbus requests\n", now(),
                static_cast<unsigned long long>(snmp), static_cast<unsigned long long>(modbus));
    return 0;
}

void Fleet::second()
{
    const uint32_t t = FleetUnit::clock();
    for (auto &m : m_members) {
        // All units tick with one clock reading, and each unit's notices are handled right after
        // its own tick.
        m->unit->tick(t, !m_options.steady);
        handleNotices(*m);
    }
}

void Fleet::handleNotices(Member &m)
{
    // takeNotices drains the queue, so each notice is handled once; without an agent notices are
    // still drained but send no trap.
    for (const FleetUnit::Notice &n : m.unit->takeNotices()) {
        const char *what = "";
        switch (n.kind) {
        case FleetUnit::Notice::AlarmAdded:
            what = "alarm-added";
            if (m.agent)
                m.agent->sendAlarmTrap(true, n.alarm.id, n.alarm.wellKnown);
            break;
        case FleetUnit::Notice::AlarmRemoved:
            what = "alarm-removed";
            if (m.agent)
                m.agent->sendAlarmTrap(false, n.alarm.id, n.alarm.wellKnown);
            break;
        case FleetUnit::Notice::OnBattery:
            what = "on-battery";
            if (m.agent)
                m.agent->sendOnBatteryTrap();
            break;
        case FleetUnit::Notice::TestCompleted:
            what = "test-completed";
            if (m.agent)
                m.agent->sendTestCompletedTrap();
            break;
        }
        // Logged only for a Normal-mode unit with an agent and a trap port, and not when quiet.
        if (m.agent && m_options.snmp.trapPort > 0 && m.unit->mode() == FleetUnit::Mode::Normal
            && !m_options.quiet)
            std::printf("%.2f unit %d trap %s %d\n", now(), m.unit->index(), what, n.alarm.wellKnown);
    }
}

void Fleet::apply(const FleetScript::Action &action)
{
    if (!action.words.empty() && action.words[0] == "stop") {
        std::printf("%.2f stop\n", now());
        m_stop = true;
        return;
    }
    // targets is the explicit list, which may repeat units, plus 1 through the member count when
    // allUnits is set.
    std::vector<int> targets = action.units;
    if (action.allUnits)
        for (size_t i = 1; i <= m_members.size(); ++i)
            targets.push_back(static_cast<int>(i));
    std::string text;
    for (const auto &w : action.words)
        text += " " + w;
    for (int u : targets) {
        // Selections accept up to 1000000, so units beyond the fleet are reported and skipped.
        if (u < 1 || u > static_cast<int>(m_members.size())) {
            std::fprintf(stderr, "no unit %d\n", u);
            continue;
        }
        Member &m = *m_members[static_cast<size_t>(u - 1)];
        // The first unit that rejects the action ends it; earlier units keep the change.
        if (!applyTo(m, action.words)) {
            std::fprintf(stderr, "line %d: cannot apply:%s\n", action.line, text.c_str());
            return;
        }
        // quiet still prints actions aimed at a single unit.
        if (!m_options.quiet || targets.size() <= 1)
            std::printf("%.2f unit %d%s\n", now(), u, text.c_str());
        // Notices raised by the action go out now instead of at the next tick.
        handleNotices(m);
    }
}

bool Fleet::applyTo(Member &m, const std::vector<std::string> &w)
{
    FleetUnit &u = *m.unit;
    const uint32_t t = FleetUnit::clock();
    // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal; trailing characters reject the
    // word.
    auto number = [](const std::string &s, int &n) {
        char *end = nullptr;
        long v = std::strtol(s.c_str(), &end, 0);
        if (end == s.c_str() || *end)
            return false;
        n = static_cast<int>(v);
        return true;
    };
    int n = 0;
    if (w.size() == 1) {
        if (w[0] == "silent")
            setMode(m, static_cast<int>(FleetUnit::Mode::Silent));
        else if (w[0] == "refuse")
            setMode(m, static_cast<int>(FleetUnit::Mode::Refuse));
        else if (w[0] == "back")
            setMode(m, static_cast<int>(FleetUnit::Mode::Normal));
        else
            return false;
        return true;
    }
    if (w[0] == "alarm" && w.size() == 3) {
        if (w[1] == "clear" && w[2] == "all") {
            u.clearAllAlarms();
            return true;
        }
        if (!number(w[2], n) || n < 1 || n > 24)
            return false;
        if (w[1] == "add")
            u.addAlarm(n, t);
        else if (w[1] == "clear")
            u.clearAlarm(n);
        else
            return false;
        return true;
    }
    // A bit number outside 0..47 falls through to the final false.
    if (w[0] == "bit" && w.size() == 3 && number(w[2], n) && n >= 0 && n <= 47) {
        if (w[1] != "set" && w[1] != "clear")
            return false;
        u.setStatusBit(n, w[1] == "set", t);
        return true;
    }
    // The remaining words are joined with single spaces, so 'set name Rack 3' passes 'Rack 3'.
    if (w[0] == "set" && w.size() >= 3) {
        std::string value = w[2];
        for (size_t i = 3; i < w.size(); ++i)
            value += " " + w[i];
        return u.setField(w[1], value);
    }
    if (w[0] == "command" && (w.size() == 2 || w.size() == 3) && number(w[1], n)) {
        int value = 0xFFFF;
        if (w.size() == 3 && !number(w[2], value))
            return false;
        u.command(n, value, t);
        return true;
    }
    if (w[0] == "test" && w.size() == 2) {
        if (w[1] == "quick")
            u.startTest(4, t);
        else if (w[1] == "deep")
            u.startTest(5, t);
        else if (w[1] == "abort")
            u.startTest(2, t);
        else
            return false;
        return true;
    }
    // Without an agent, trap actions fall through to false.
    if (w[0] == "trap" && w.size() == 2 && m.agent) {
        if (w[1] == "onbattery")
            m.agent->sendOnBatteryTrap();
        else if (w[1] == "test")
            m.agent->sendTestCompletedTrap();
        else
            return false;
        return true;
    }
    return false;
}

void Fleet::readControl()
{
    char buf[4096];
    // End of input or a read error removes stdin from the loop; runOnce keeps this running handler
    // alive through its copy.
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        m_loop.remove(STDIN_FILENO);
        return;
    }
    // Partial lines wait in the buffer; only newline-ended lines are parsed.
    m_controlBuffer.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = m_controlBuffer.find('\n')) != std::string::npos) {
        std::string line = m_controlBuffer.substr(0, pos);
        m_controlBuffer.erase(0, pos + 1);
        FleetScript::Action a;
        bool empty = false;
        std::string error;
        if (!FleetScript::parseLine(line, now(), a, empty, error)) {
            std::fprintf(stderr, "control: %s: %s\n", line.c_str(), error.c_str());
            continue;
        }
        if (empty)
            continue;
        // 'at 5' parsed against now() lands in the future and is queued, as are periodic actions;
        // the rest apply at once.
        if (a.every > 0 || a.at > now())
            m_script.add(a);
        else
            apply(a);
    }
}
