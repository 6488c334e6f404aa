// Polls N Modbus/TCP units (default 1000) on 127.1.x.y for a number of
// cycles and prints how long after its tick each reply was stored, false
// losses, CPU of the poll thread per cycle, peak RSS and open files.
//
// Usage: bench_modbus_poll [units] [cycles] [poll seconds]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include "inital.h"
#include "net_thread.h"

namespace {

// Caps how many requests of each kind are recorded per unit, which sizes both the server's receipt
// table and the sampler's stored table; the cycles argument is clamped to at most 62 below it.
constexpr int kMaxCycles = 64;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point origin, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - origin).count();
}

std::string unitAddress(int i)
{
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// In-process units: every reply carries the count of requests of its kind
// received so far, so the sampler can tell which request a stored value answers.
class FleetServer
{
public:
    // Every receipt slot starts at -1 so that received() reports a negative time for a request
    // that never arrived.
    FleetServer(int units, Clock::time_point origin)
        : m_units(units)
        , m_origin(origin)
        , m_recv(size_t(units) * 4 * kMaxCycles)
    {
        for (auto &r : m_recv)
            r.store(-1);
    }

    // Every unit must bind the same port on its own address, so an attempt fails as a whole if any
    // bind or listen fails; its sockets are closed and the next port is tried, with 0 returned
    // after 20 failures.
    int listen()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Spreads the port over 20000 to 59999 from the pid and the attempt: pid 1 on attempt
            // 0 gives 20000 + 7919 = 27919.
            int port = 20000 + int((getpid() * 7919 + attempt * 104729) % 40000);
            std::vector<int> fds;
            bool ok = true;
            for (int i = 0; i < m_units && ok; ++i) {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                int one = 1;
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                sockaddr_in a {};
                a.sin_family = AF_INET;
                a.sin_port = htons(uint16_t(port));
                inet_pton(AF_INET, unitAddress(i).c_str(), &a.sin_addr);
                ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0;
                fds.push_back(fd);
            }
            if (ok) {
                m_listen = fds;
                return port;
            }
            for (int fd : fds)
                close(fd);
        }
        return 0;
    }

    void start()
    {
        m_thread = std::thread([this] { loop(); });
    }
    void stop()
    {
        // The loop sees the flag only between epoll_wait calls, which time out after 100 ms, so
        // join waits at most about that long plus one batch.
        m_stop = true;
        m_thread.join();
    }

    // Receipt time (ms) of request `count` (1-based) of kind k at unit u; -1 none.
    double received(int u, int k, int count) const
    {
        if (count < 1 || count > kMaxCycles)
            return -1;
        // Slots hold microseconds since the origin, and the division turns them into milliseconds;
        // an empty slot reads as -0.001, still below zero.
        return m_recv[(size_t(u) * 4 + k) * kMaxCycles + count - 1].load() / 1000.0;
    }

private:
    struct Conn
    {
        int unit = 0;
        std::vector<uint8_t> in;
        // Requests are counted per connection and per kind, so a unit that reconnects starts again
        // at 1 and overwrites its earlier slots.
        int count[4] = {};
    };

    void loop()
    {
        int ep = epoll_create1(0);
        for (size_t i = 0; i < m_listen.size(); ++i) {
            epoll_event ev {};
            ev.events = EPOLLIN;
            // Listening sockets carry bit 32 set plus their index, while accepted sockets carry
            // only their fd, so the high half of the tag tells the two apart.
            ev.data.u64 = (uint64_t(1) << 32) | i;
            epoll_ctl(ep, EPOLL_CTL_ADD, m_listen[i], &ev);
        }
        std::map<int, Conn> conns;
        std::vector<epoll_event> events(256);
        while (!m_stop) {
            const int n = epoll_wait(ep, events.data(), int(events.size()), 100);
            for (int e = 0; e < n; ++e) {
                const uint64_t tag = events[e].data.u64;
                if (tag >> 32) {
                    const int unit = int(tag & 0xFFFFFFFF);
                    // The listening sockets are non-blocking, so accepting repeats until accept4
                    // fails, taking every pending connection in one wake-up.
                    for (;;) {
                        int fd = accept4(m_listen[unit], nullptr, nullptr, SOCK_NONBLOCK);
                        if (fd < 0)
                            break;
                        int one = 1;
                        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        conns[fd].unit = unit;
                        epoll_event ev {};
                        ev.events = EPOLLIN;
                        ev.data.u64 = uint64_t(fd);
                        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                    }
                    continue;
                }
                const int fd = int(tag);
                uint8_t buf[4096];
                const ssize_t got = read(fd, buf, sizeof buf);
                // End of stream or a read error drops the connection and its partial input and
                // counts.
                if (got <= 0) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    conns.erase(fd);
                    continue;
                }
                Conn &c = conns[fd];
                c.in.insert(c.in.end(), buf, buf + got);
                // Each request is taken as exactly 12 bytes; a shorter tail stays in the buffer
                // until the next read completes it.
                while (c.in.size() >= 12) {
                    answer(fd, c, c.in.data());
                    c.in.erase(c.in.begin(), c.in.begin() + 12);
                }
            }
        }
        for (auto &c : conns)
            close(c.first);
        for (int fd : m_listen)
            close(fd);
        close(ep);
    }

    void answer(int fd, Conn &c, const uint8_t *req)
    {
        // Byte 7 is the function code and bytes 8 and 9 the big-endian start address, after the
        // 7-byte Modbus/TCP header.
        const int fn = req[7];
        const int addr = (req[8] << 8) | req[9];
        int kind = -1;
        if (fn == 4 && addr == 0x0201)
            kind = 0;
        else if (fn == 4 && addr == 0x0271)
            kind = 1;
        else if (fn == 4 && addr == 0x0101)
            kind = 2;
        else if (fn == 2)
            kind = 3;
        if (kind < 0)
            return;
        // Counts past kMaxCycles are still answered but have no slot to record their receipt time.
        const int count = ++c.count[kind];
        if (count <= kMaxCycles) {
            const auto us
                = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_origin).count();
            m_recv[(size_t(c.unit) * 4 + kind) * kMaxCycles + count - 1].store(us);
        }
        static const int bytes[4] = { 224, 160, 146, 6 };
        // The reply is the 9-byte header, function and byte count, followed by the zeroed data.
        // Length bytes 4 and 5 cover unit id, function, byte count and data, which is 3 + data
        // bytes.
        std::vector<uint8_t> out(9 + bytes[kind], 0);
        out[5] = uint8_t(3 + bytes[kind]);
        out[4] = uint8_t((3 + bytes[kind]) >> 8);
        out[6] = 1;
        out[7] = uint8_t(fn);
        out[8] = uint8_t(bytes[kind]);
        const std::string mark = std::to_string(count);
        // The count is placed where the sampler reads it back: as decimal text at the start of the
        // data for kinds 0 and 1, as a big-endian word at register 72 for kind 2, and as data byte
        // 5 for kind 3.
        if (kind == 0 || kind == 1)
            std::memcpy(&out[9], mark.data(), mark.size());
        else if (kind == 2) {
            out[9 + 2 * 72] = uint8_t(count >> 8);
            out[10 + 2 * 72] = uint8_t(count & 0xFF);
            out[9] = 0;
            out[10] = 2; // battery normal
        } else {
            out[14] = uint8_t(count & 0xFF);
        }
        if (write(fd, out.data(), out.size()) < 0)
            std::perror("write");
    }

    int m_units;
    Clock::time_point m_origin;
    // Written on the server thread and read through received() on the main thread.
    std::vector<std::atomic<qint64>> m_recv;
    std::vector<int> m_listen;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// CPU seconds used so far by the thread named `name`.
double threadCpu(const char *name)
{
    // Each task whose comm equals the name is read from /proc. Fields 14 and 15 of stat, utime and
    // stime in clock ticks, are counted after the closing parenthesis so that spaces in the name
    // cannot shift them. The result is -1 if no task matches.
    const long hz = sysconf(_SC_CLK_TCK);
    DIR *dir = opendir("/proc/self/task");
    double total = -1;
    while (dirent *d = dir ? readdir(dir) : nullptr) {
        if (d->d_name[0] == '.')
            continue;
        const QString base = QStringLiteral("/proc/self/task/") + QString::fromLatin1(d->d_name);
        QFile comm(base + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(base + QStringLiteral("/stat"));
        stat.open(QIODevice::ReadOnly);
        const QByteArray s = stat.readAll();
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        total = double(f.value(11).toLongLong() + f.value(12).toLongLong()) / double(hz);
    }
    if (dir)
        closedir(dir);
    return total;
}

int openFiles()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *d = dir ? readdir(dir) : nullptr)
        n += d->d_name[0] != '.';
    if (dir)
        closedir(dir);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Units fall in 1..MAX_DEVICES, cycles in 2..62, and the poll period is at least 4 s.
    const int units = argc > 1 ? std::clamp(atoi(argv[1]), 1, MAX_DEVICES) : MAX_DEVICES;
    const int cycles = argc > 2 ? std::clamp(atoi(argv[2]), 2, kMaxCycles - 2) : 6;
    const int pollSec = argc > 3 ? std::max(4, atoi(argv[3])) : 5;

    rlimit lim {};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Raises the soft descriptor limit to the hard one. Each unit holds a listening socket and an
    // accepted connection here, besides whatever the poller opens.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    const Clock::time_point origin = Clock::now();
    FleetServer server(units, origin);
    const int port = server.listen();
    if (!port) {
        std::fprintf(stderr, "cannot listen on the unit addresses\n");
        return 1;
    }
    // The server and the shared settings and unit list are set up before the poller starts, so its
    // first cycle already finds the units listening.
    server.start();

    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 1;
        Globa.tcp_port = port;
        Globa.tcp_poll_sec = pollSec;
    }
    {
        QWriteLocker locker(&data_lock);
        for (int i = 0; i < units; ++i) {
            _UPS ups;
            ups.ip = QString::fromStdString(unitAddress(i));
            ups_list.append(ups);
        }
    }

    // stored[u][k][m]: when the record first showed the answer to request m of kind k.
    std::vector<double> stored(size_t(units) * 4 * kMaxCycles, -1);
    std::vector<int> seenCount(size_t(units) * 4, 0);
    std::vector<unsigned char> wasUp(units, 0);
    int falseLosses = 0;
    int maxFiles = 0;
    double allReadAt = -1;

    net_thread poller;
    const Clock::time_point started = Clock::now();
    poller.start();
    QThread::msleep(300);
    // The CPU baseline is taken 300 ms after start; if the thread is not yet found, -1 becomes 0.
    const double cpuStart = std::max(0.0, threadCpu("net_thread"));

    // The run lasts one second more than the polls: 6 cycles of 5 s give 31000 ms.
    const double runMs = (cycles * pollSec + 1) * 1000.0;
    while (msSince(started, Clock::now()) < runMs) {
        QThread::msleep(10);
        const double now = msSince(origin, Clock::now());
        QReadLocker locker(&data_lock);
        bool all = true;
        for (int u = 0; u < units; ++u) {
            const _UPS &ups = ups_list.at(u);
            const int marks[4]
                = { ups.ident[0].toInt(), ups.ident[4].toInt(), ups.values[72], ups.status_bits[5] };
            for (int k = 0; k < 4; ++k) {
                int &seen = seenCount[size_t(u) * 4 + k];
                // Status bits carry the count modulo 256; runs stay far below.
                if (marks[k] > seen && marks[k] <= kMaxCycles) {
                    for (int m = seen + 1; m <= marks[k]; ++m)
                        stored[(size_t(u) * 4 + k) * kMaxCycles + m - 1] = now;
                    seen = marks[k];
                }
                // A unit counts as read once it has shown at least one reply of every kind;
                // allReadAt keeps the first time this holds for all units.
                all = all && seen >= 1;
            }
            // A loss counts only after the unit was seen up, and is counted again only after the
            // unit comes back up.
            if (ups.comm_lost == 0)
                wasUp[u] = 1;
            else if (wasUp[u]) {
                ++falseLosses;
                wasUp[u] = 0;
            }
        }
        if (all && allReadAt < 0)
            allReadAt = msSince(started, Clock::now());
        maxFiles = std::max(maxFiles, openFiles());
    }
    const double sampledUntil = msSince(origin, Clock::now());
    const double cpuEnd = threadCpu("net_thread");
    poller.quit();
    poller.wait();
    server.stop();

    // Latency of each stored reply from its tick (first receipt of that request anywhere).
    std::vector<double> lat;
    int missing = 0;
    int fullCycles = 0;
    for (int m = 1; m <= kMaxCycles; ++m) {
        for (int k = 0; k < 4; ++k) {
            // The tick for request m of kind k is the earliest receipt of it at any unit, in ms
            // since the origin, the same clock as the stored times.
            double tickAt = -1;
            int receivedBy = 0;
            for (int u = 0; u < units; ++u) {
                const double r = server.received(u, k, m);
                if (r >= 0) {
                    tickAt = tickAt < 0 ? r : std::min(tickAt, r);
                    ++receivedBy;
                }
            }
            // A cycle cut by the end of the run, or too close to it to judge.
            if (receivedBy < units || tickAt > sampledUntil - 1000.0)
                continue;
            // Only kind 3 is counted, so each complete request round adds one full cycle.
            if (k == 3)
                ++fullCycles;
            for (int u = 0; u < units; ++u) {
                const double s = stored[(size_t(u) * 4 + k) * kMaxCycles + m - 1];
                if (s < 0)
                    ++missing;
                else
                    lat.push_back(s - tickAt);
            }
        }
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) {
        // Picks index p × size, capped at the last element: with 200 latencies p99 is element 198.
        return lat.empty() ? -1.0 : lat[std::min(lat.size() - 1, size_t(p * lat.size()))];
    };
    const long over = long(std::count_if(lat.begin(), lat.end(), [](double v) { return v > 1000.0; }));

    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("units %d, poll %d s, complete cycles %d\n", units, pollSec, fullCycles);
    std::printf("all units connected and read %.0f ms after start\n", allReadAt);
    std::printf("reply stored after its tick: median %.1f ms, p99 %.1f ms, max %.1f ms; over 1 s: %ld; not "
                "seen: %d\n",
                pct(0.5), pct(0.99), lat.empty() ? -1.0 : lat.back(), over, missing);
    std::printf("false losses %d\n", falseLosses);
    std::printf("poll thread CPU %.3f s per cycle\n",
                cpuEnd >= 0 ? (cpuEnd - cpuStart) / std::max(1.0, double(cycles)) : -1.0);
    std::printf("peak RSS %ld KiB; open files peak %d of limit %llu\n", ru.ru_maxrss, maxFiles,
                (unsigned long long)lim.rlim_cur);
    // The run passes with 0 only if no reply took over 1 s, none went unseen, no false loss
    // occurred and every unit was read at least once; otherwise it returns 2, and 1 if no port
    // could be bound.
    return (over == 0 && missing == 0 && falseLosses == 0 && allReadAt >= 0) ? 0 : 2;
}
