/* The Modbus/TCP floor: plain epoll keeping N connections and sending the
 * station's four read frames per unit and cycle, one frame a tick (ticks 0
 * to 3 of a 5-s cycle, one second apart), replies taken by MBAP length.
 *
 * Usage: floor_modbus --units N --base A.B.C.D --port P [--cycles C]
 *                     [--warmup W] [--period S] [--tick S]
 *
 * Prints one line per cycle (CPU s of the whole period, the worst tick from
 * its first request out to its last reply in, the last reply after the
 * cycle start) and a FLOOR-FIGURES line of key=value pairs. */

#define _GNU_SOURCE

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#define MAX_UNITS 1000
#define MAX_CYCLES 100
#define TICKS 4
#define MBAP_HEADER 6
#define MAX_FRAME 260

/* One connection per unit. Bytes read are appended to buf and complete frames are taken off its
   front, so a partial reply waits here for the next read. */
struct conn
{
    int fd;
    int connected;
    /* Starts at -1. It is compared with currentTick so a unit counts once per tick, however many
       frames it sends in that tick. */
    int tick; /* last tick answered */
    /* Bytes in buf not yet taken as frames; it is never more than sizeof buf. */
    size_t have;
    unsigned char buf[2 * MAX_FRAME];
};

static struct conn conns[MAX_UNITS];
static int unitCount;
static int epfd;
/* Raised just before each tick's requests go out, so the first tick is 0. Frames arriving before
   that match the -1 every conn starts with and mark nobody as answered. */
static int currentTick = -1;
static int answeredThisTick;
/* Reset to the send time of each tick, then moved to the moment each unit's first frame of the
   tick arrives. It ends as the time the slowest unit first answered. */
static double lastReply;
static long framesTaken, badFrames;

/* Function, first address, quantity of each tick's read. */
static const unsigned frames[TICKS][3] = {
    { 4, 0x0201, 0x0070 },
    { 4, 0x0271, 0x0050 },
    { 4, 0x0101, 0x0049 },
    { 2, 0x0101, 0x0030 },
};
/* The 12-byte requests built in main from frames: a zero transaction and protocol id, length 6,
   unit id 1, then the function, address and quantity big-endian. */
static unsigned char frameBytes[TICKS][12];

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double cpuNow(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Walks buf by the MBAP length in bytes 4 and 5, which counts the bytes after the 6-byte header.
   With have 20 and two 11-byte frames queued, the first is taken (pos 11), the second needs 11 but
   only 9 remain, so those 9 bytes are moved to the front. */
static void takeFrames(struct conn *c)
{
    size_t pos = 0;
    while (c->have - pos >= MBAP_HEADER) {
        const size_t length = ((size_t)c->buf[pos + 4] << 8) | c->buf[pos + 5];
        /* A length over 254 cannot be a frame, and no later boundary can be found, so the whole
           buffer is dropped rather than resynced. */
        if (length > MAX_FRAME - MBAP_HEADER) {
            ++badFrames;
            c->have = 0;
            return;
        }
        if (c->have - pos < MBAP_HEADER + length)
            break;
        /* Counted whatever the frame holds; neither the function code nor an exception reply is
           looked at. */
        ++framesTaken;
        if (c->tick != currentTick) {
            c->tick = currentTick;
            ++answeredThisTick;
            lastReply = now();
        }
        pos += MBAP_HEADER + length;
    }
    memmove(c->buf, c->buf + pos, c->have - pos);
    c->have -= pos;
}

static void onEvent(struct conn *c, uint32_t events)
{
    /* Until connected, EPOLLOUT or an error means the non-blocking connect has finished and
       SO_ERROR holds its result. Only a zero result switches the socket to EPOLLIN; otherwise the
       unit stays unconnected, and the connect phase in main ends short. */
    if (!c->connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) {
            c->connected = 1;
            struct epoll_event ev = { .events = EPOLLIN, .data.ptr = c };
            epoll_ctl(epfd, EPOLL_CTL_MOD, c->fd, &ev);
        }
        return;
    }
    if (!(events & (EPOLLIN | EPOLLERR | EPOLLHUP)))
        return;
    /* Reads until the socket reports EAGAIN, parsing after each read so buf always has room. Zero
       bytes or any other error is treated as a close. */
    for (;;) {
        const ssize_t n = read(c->fd, c->buf + c->have, sizeof c->buf - c->have);
        if (n > 0) {
            c->have += (size_t)n;
            takeFrames(c);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        /* Closed by the unit: it stays silent for the rest of the run. */
        epoll_ctl(epfd, EPOLL_CTL_DEL, c->fd, NULL);
        close(c->fd);
        /* An fd of -1 makes the tick loop in main skip this unit's writes. */
        c->fd = -1;
        c->connected = 0;
        return;
    }
}

/* Serves every connection until the deadline or, with want > 0, until want
 * units answered this tick. */
static void serve(double deadline, int want)
{
    struct epoll_event events[256];
    for (;;) {
        if (want > 0 && answeredThisTick >= want)
            return;
        const double t = now();
        if (t >= deadline)
            return;
        /* The timeout is rounded up to whole milliseconds, so a wait is never cut to 0 ms early.
           For example, 0.4 ms left gives 0.4 + 0.999, which truncates to 1 ms. An EINTR gives n <
           0 and just loops. */
        const int n = epoll_wait(epfd, events, 256, (int)((deadline - t) * 1000.0 + 0.999));
        if (n < 0 && errno != EINTR)
            return;
        for (int i = 0; i < n; ++i)
            onEvent(events[i].data.ptr, events[i].events);
    }
}

static int compareDouble(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* Sorts a copy so the caller's per-cycle order stays intact. For even n it takes the upper middle:
   with 10 values, s[5]. n must not exceed MAX_CYCLES. */
static double median(const double *v, int n)
{
    double s[MAX_CYCLES];
    memcpy(s, v, sizeof(double) * (size_t)n);
    qsort(s, (size_t)n, sizeof(double), compareDouble);
    return n ? s[n / 2] : -1;
}

static void usage(void)
{
    fprintf(stderr,
            "usage: floor_modbus --units N --base A.B.C.D --port P [--cycles 10] [--warmup 1]\n"
            "                    [--period 5] [--tick 1]\n");
}

int main(int argc, char **argv)
{
    const char *base = NULL;
    int port = 0, cycles = 10, warmup = 1;
    double period = 5, tick = 1;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        /* Every option takes a value, so an option left without one ends in usage. */
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char *v = argv[++i];
        if (!strcmp(a, "--units"))
            unitCount = atoi(v);
        else if (!strcmp(a, "--base"))
            base = v;
        else if (!strcmp(a, "--port"))
            port = atoi(v);
        else if (!strcmp(a, "--cycles"))
            cycles = atoi(v);
        else if (!strcmp(a, "--warmup"))
            warmup = atoi(v);
        else if (!strcmp(a, "--period"))
            period = atof(v);
        else if (!strcmp(a, "--tick"))
            tick = atof(v);
        else {
            usage();
            return 2;
        }
    }
    struct in_addr first;
    /* The period must hold the four ticks; with --tick 1, any period below 4 is refused. */
    if (!base || inet_pton(AF_INET, base, &first) != 1 || port <= 0 || unitCount < 1 || unitCount > MAX_UNITS
        || cycles < 1 || cycles > MAX_CYCLES || warmup < 0 || tick <= 0 || period < TICKS * tick) {
        usage();
        return 2;
    }
    struct rlimit lim;
    /* One socket per unit, up to MAX_UNITS, so the soft descriptor limit is raised to the hard
       one. A failure is ignored, and socket() then reports it. */
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    for (int k = 0; k < TICKS; ++k) {
        unsigned char *f = frameBytes[k];
        memset(f, 0, 12);
        f[5] = 6;
        f[6] = 1;
        f[7] = (unsigned char)frames[k][0];
        f[8] = (unsigned char)(frames[k][1] >> 8);
        f[9] = (unsigned char)(frames[k][1] & 0xFF);
        f[10] = (unsigned char)(frames[k][2] >> 8);
        f[11] = (unsigned char)(frames[k][2] & 0xFF);
    }

    epfd = epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0) {
        perror("floor_modbus: epoll_create1");
        return 1;
    }
    /* The fleet's addresses: counted from base, x.x.x.0 and x.x.x.255 skipped. */
    uint32_t ip = ntohl(first.s_addr);
    /* i moves only when an address is used. From base A.B.C.254 the units get .254, then skip .255
       and the next .0, then take .1. */
    for (int i = 0; i < unitCount; ++ip) {
        if ((ip & 255) == 0 || (ip & 255) == 255)
            continue;
        struct conn *c = &conns[i++];
        c->tick = -1;
        c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c->fd < 0) {
            perror("floor_modbus: socket");
            return 1;
        }
        struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons((uint16_t)port) };
        a.sin_addr.s_addr = htonl(ip);
        if (connect(c->fd, (struct sockaddr *)&a, sizeof a) != 0 && errno != EINPROGRESS) {
            perror("floor_modbus: connect");
            return 1;
        }
        struct epoll_event ev = { .events = EPOLLOUT, .data.ptr = c };
        epoll_ctl(epfd, EPOLL_CTL_ADD, c->fd, &ev);
    }
    /* Up to 20 s for every connect to finish, served in 50-ms slices with a recount after each.
       Any unit still unconnected ends the run. */
    const double connectDeadline = now() + 20;
    int connected = 0;
    while (now() < connectDeadline) {
        serve(now() + 0.05, 0);
        connected = 0;
        for (int i = 0; i < unitCount; ++i)
            connected += conns[i].connected;
        if (connected == unitCount)
            break;
    }
    if (connected != unitCount) {
        fprintf(stderr, "floor_modbus: %d of %d connections open\n", connected, unitCount);
        return 1;
    }

    double cpu[MAX_CYCLES], wave[MAX_CYCLES], span[MAX_CYCLES];
    int answeredMin = unitCount, incomplete = 0;
    /* The cycle start advances by exactly the period each cycle, so the schedule does not drift
       with the time spent serving. */
    double start = now();
    double cpuAt = cpuNow();
    for (int c = 0; c < warmup + cycles; ++c) {
        double worst = 0, cycleLast = start;
        /* The fewest units that answered in any of the cycle's ticks. */
        int answered = unitCount;
        for (int k = 0; k < TICKS; ++k) {
            const double tickStart = start + k * tick;
            /* Waits for tick k at start + k * tick, still reading any replies that arrive
               meanwhile. */
            serve(tickStart, 0);
            ++currentTick;
            answeredThisTick = 0;
            const double out = now();
            /* If no unit answers, lastReply - out stays 0 for this tick. */
            lastReply = out;
            for (int i = 0; i < unitCount; ++i)
                if (conns[i].fd >= 0 && write(conns[i].fd, frameBytes[k], 12) != 12)
                    ++badFrames;
            /* Returns as soon as every unit has answered, or at the tick's end. */
            serve(tickStart + tick, unitCount);
            if (answeredThisTick < answered)
                answered = answeredThisTick;
            /* Sent at 2.000 s with the slowest first reply at 2.012 s gives 12 ms. */
            if ((lastReply - out) * 1000.0 > worst)
                worst = (lastReply - out) * 1000.0;
            /* After the loop this holds the last tick's value, so span measures out to the final
               tick. */
            cycleLast = lastReply;
        }
        /* Idles to the period's end so the CPU figure covers the whole period. */
        serve(start + period, 0);
        const double cpuEnd = cpuNow();
        if (c >= warmup) {
            const int k = c - warmup;
            cpu[k] = cpuEnd - cpuAt;
            wave[k] = worst;
            span[k] = (cycleLast - start) * 1000.0;
            if (answered < answeredMin)
                answeredMin = answered;
            incomplete += answered < unitCount;
            printf(
                "floor_modbus cycle %d: CPU %.4f s, worst tick %.1f ms, last reply %.1f ms after the cycle "
                "start, %d/%d answered every tick\n",
                k + 1, cpu[k], wave[k], span[k], answered, unitCount);
        } else {
            printf("floor_modbus warm-up cycle: worst tick %.1f ms, %d/%d answered\n", worst, answered,
                   unitCount);
        }
        fflush(stdout);
        /* Each cycle's CPU time starts where the previous one ended, warm-up included. */
        cpuAt = cpuEnd;
        start += period;
    }

    double cpuSum = 0, waveMax = 0;
    for (int k = 0; k < cycles; ++k) {
        cpuSum += cpu[k];
        if (wave[k] > waveMax)
            waveMax = wave[k];
    }
    /* framesTaken also counts warm-up cycles, hence the division by warmup + cycles. */
    printf("FLOOR-FIGURES cycles=%d cpu_per_cycle=%.5f cpu_median=%.5f wave_median_ms=%.2f wave_max_ms=%.2f "
           "last_reply_median_ms=%.2f answered_min=%d cycles_incomplete=%d bad_frames=%ld "
           "frames_per_cycle=%.1f\n",
           cycles, cpuSum / cycles, median(cpu, cycles), median(wave, cycles), waveMax, median(span, cycles),
           answeredMin, incomplete, badFrames, (double)framesTaken / (warmup + cycles));
    fflush(stdout);
    for (int i = 0; i < unitCount; ++i)
        if (conns[i].fd >= 0)
            close(conns[i].fd);
    close(epfd);
    return 0;
}
