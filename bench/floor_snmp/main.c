/* The SNMP floor: the least a program on Net-SNMP's asynchronous API does
 * to send the station's SNMPv2c requests to N units on one socket per cycle
 * and wait for every reply. Per unit and cycle: the main group GET, then at
 * once on its reply the follow-up: with --followup get a GET of the per-line
 * objects and the alarm rows, in the ".0" or the bare row form, learnt per
 * unit; with --followup bulk one GETBULK, the per-line objects (each asked
 * by the name just before its row) as non-repeaters and the alarm
 * description column as repeater, continued only when it comes back short.
 *
 * Usage: floor_snmp --units N --base A.B.C.D --port P [--community C]
 *                   [--cycles C] [--warmup W] [--period S] [--timeout MS]
 *                   [--retries R] [--followup get|bulk]
 *
 * Prints one line per cycle (CPU s of the whole period, time from the cycle
 * start to the last reply) and a FLOOR-FIGURES line of key=value pairs. */

#define _GNU_SOURCE

#include <errno.h>
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#define MAX_UNITS 1000
#define MAX_CYCLES 100
#define MAX_ALARM_ROWS 64
/* An 8-MiB receive buffer requested for the one UDP socket every unit replies to. */
#define RECEIVE_BUFFER (8 * 1024 * 1024)

/* Which request a unit has in flight, so onReply knows how to read the reply. */
enum
{
    KIND_MAIN,
    KIND_FOLLOW
};
enum
{
    FOLLOW_GET,
    FOLLOW_BULK
};

/* Per-unit state kept across cycles. bare is learnt from follow-up replies and stays for later
   cycles; the line and alarm counts come from the latest main reply. */
struct unit
{
    struct sockaddr_in addr;
    int bare; /* serves bare rows */
    int kind; /* of the request in flight */
    /* The row form the follow-up in flight was built with. The reply is judged against it, not
       against bare, which may already have flipped. */
    int reqBare;
    /* Set when the follow-up in flight is already the resend in the other form, so an empty reply
       causes no further resend. */
    int formRetried;
    int inLines, outLines, bypassLines, alarms;
    int perLine, rowsWanted; /* GETBULK: non-repeaters, column rows still wanted */
    int replies; /* this cycle */
    int failed; /* this cycle */
};

static struct unit units[MAX_UNITS];
static int unitCount;
static void *session;
/* Incremented for each send the library accepts and decremented in onReply for every callback,
   reply or time-out. serve uses it to know when the cycle is idle. */
static int outstanding;
static int followShape = FOLLOW_GET;
static double lastReply;
static long requestsSent, repliesTaken, timeouts;

static const oid upsMib[] = { 1, 3, 6, 1, 2, 1, 33, 1 };

/* Main group: group.object under upsObjects, each with instance 0. */
static const int mainGroup[][2] = {
    { 1, 1 }, { 1, 2 }, { 1, 3 }, { 1, 4 }, { 1, 5 }, { 1, 6 }, { 2, 1 },  { 2, 2 },
    { 2, 3 }, { 2, 4 }, { 2, 5 }, { 2, 6 }, { 2, 7 }, { 3, 1 }, { 3, 2 },  { 4, 1 },
    { 4, 2 }, { 4, 3 }, { 5, 1 }, { 5, 2 }, { 6, 1 }, { 9, 1 }, { 9, 2 },  { 9, 3 },
    { 9, 4 }, { 9, 5 }, { 9, 6 }, { 9, 7 }, { 9, 8 }, { 9, 9 }, { 9, 10 },
};

/* Line tables: group, table, columns in the order asked. */
static const int inputColumns[] = { 3, 4, 2, 5 };
static const int outputColumns[] = { 2, 3, 4, 5 };
static const int bypassColumns[] = { 2, 3, 4 };

/* Built once in main; each cycle sends a clone per unit, since transmit gives every PDU to the
   library or frees it. */
static netsnmp_pdu *mainTemplate;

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

static int bound(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* upsObjects.group.object.0 */
static int isScalar(const netsnmp_variable_list *v, int group, int object)
{
    return v->name_length == 11 && memcmp(v->name, upsMib, sizeof upsMib) == 0 && v->name[8] == (oid)group
        && v->name[9] == (oid)object && v->name[10] == 0;
}

/* Requests carry names with NULL values. */
static void addName(netsnmp_pdu *pdu, const oid *name, size_t length)
{
    snmp_add_null_var(pdu, name, length);
}

/* upsObjects.group.table.1.column.line, with ".0" unless bare. */
static void addRow(netsnmp_pdu *pdu, int group, int table, int column, int line, int bare)
{
    oid name[14];
    memcpy(name, upsMib, sizeof upsMib);
    name[8] = (oid)group;
    name[9] = (oid)table;
    name[10] = 1;
    name[11] = (oid)column;
    name[12] = (oid)line;
    name[13] = 0;
    addName(pdu, name, bare ? 13 : 14);
}

static int onReply(int op, netsnmp_session *s, int reqid, netsnmp_pdu *pdu, void *magic);

/* All units share one session and socket; the destination travels with each PDU as its transport
   data. kind is set before the send so a quick reply is read correctly. An allocation failure
   returns 0 without marking the unit failed. */
static int transmit(struct unit *u, netsnmp_pdu *pdu, int kind)
{
    netsnmp_indexed_addr_pair *to = calloc(1, sizeof *to);
    if (!to) {
        snmp_free_pdu(pdu);
        return 0;
    }
    to->remote_addr.sin = u->addr;
    pdu->transport_data = to;
    pdu->transport_data_length = sizeof *to;
    u->kind = kind;
    if (!snmp_sess_async_send(session, pdu, onReply, u)) {
        snmp_free_pdu(pdu);
        u->failed = 1;
        return 0;
    }
    ++outstanding;
    ++requestsSent;
    return 1;
}

/* Number of names a GET follow-up would hold, with the same clamps as sendFollowUp. For 1 input, 1
   output, 1 bypass line and 2 alarms: 4 + 4 + 3 + (2 + 1) = 14. It is only tested against 0. */
static int followUpSize(const struct unit *u)
{
    return bound(u->inLines, 0, 3) * 4 + bound(u->outLines, 0, 3) * 4 + bound(u->bypassLines, 0, 3) * 3
        + (u->alarms > 0 ? bound(u->alarms, 0, MAX_ALARM_ROWS) + 1 : 0);
}

/* upsObjects.group.table.1.column.(line - 1).0: the name just before the
 * row of the line in both row forms, for a GETNEXT or a non-repeater. */
static void addBeforeRow(netsnmp_pdu *pdu, int group, int table, int column, int line)
{
    oid name[14];
    memcpy(name, upsMib, sizeof upsMib);
    name[8] = (oid)group;
    name[9] = (oid)table;
    name[10] = 1;
    name[11] = (oid)column;
    name[12] = (oid)(line - 1);
    name[13] = 0;
    addName(pdu, name, 14);
}

static const oid alarmDescrColumn[] = { 1, 3, 6, 1, 2, 1, 33, 1, 6, 2, 1, 2 };

/* Lines are capped at 3 per table and alarms at MAX_ALARM_ROWS. reqBare and formRetried record
   what this request is, for onReply. */
static void sendFollowUp(struct unit *u, int retried)
{
    const int in = bound(u->inLines, 0, 3), out = bound(u->outLines, 0, 3), by = bound(u->bypassLines, 0, 3);
    const int alarms = bound(u->alarms, 0, MAX_ALARM_ROWS);
    u->reqBare = u->bare;
    u->formRetried = retried;
    if (followShape == FOLLOW_BULK) {
        /* One GETBULK: the per-line objects as non-repeaters, the alarm
         * description column as the one repeater. */
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
        int perLine = 0;
        for (int i = 1; i <= in; ++i)
            for (int j = 0; j < 4; ++j, ++perLine)
                addBeforeRow(pdu, 3, 3, inputColumns[j], i);
        for (int i = 1; i <= out; ++i)
            for (int j = 0; j < 4; ++j, ++perLine)
                addBeforeRow(pdu, 4, 4, outputColumns[j], i);
        for (int i = 1; i <= by; ++i)
            for (int j = 0; j < 3; ++j, ++perLine)
                addBeforeRow(pdu, 5, 3, bypassColumns[j], i);
        if (alarms > 0)
            addName(pdu, alarmDescrColumn, sizeof alarmDescrColumn / sizeof alarmDescrColumn[0]);
        /* The response lists the non-repeaters first, one each, then up to max_repetitions
           successive rows of the alarm column. With 1 input, 1 output, no bypass lines and 2
           alarms, that means 8 non-repeaters and 2 repetitions. Without alarms there is no
           repeater and 0 repetitions. */
        pdu->non_repeaters = perLine;
        pdu->max_repetitions = alarms;
        u->perLine = perLine;
        u->rowsWanted = alarms;
        transmit(u, pdu, KIND_FOLLOW);
        return;
    }
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
    for (int i = 1; i <= in; ++i)
        for (int j = 0; j < 4; ++j)
            addRow(pdu, 3, 3, inputColumns[j], i, u->bare);
    for (int i = 1; i <= out; ++i)
        for (int j = 0; j < 4; ++j)
            addRow(pdu, 4, 4, outputColumns[j], i, u->bare);
    for (int i = 1; i <= by; ++i)
        for (int j = 0; j < 3; ++j)
            addRow(pdu, 5, 3, bypassColumns[j], i, u->bare);
    /* Column 2 for each alarm row, plus one column 3 value from row 1 whenever any alarm is
       present; this is the +1 in followUpSize. */
    for (int k = 1; k <= alarms; ++k)
        addRow(pdu, 6, 2, 2, k, u->bare);
    if (alarms > 0)
        addRow(pdu, 6, 2, 3, 1, u->bare);
    transmit(u, pdu, KIND_FOLLOW);
}

/* A short GETBULK: the column rows still wanted after the last one received. */
static void continueColumn(struct unit *u, const netsnmp_pdu *reply)
{
    const netsnmp_variable_list *v = reply->variables, *lastRow = NULL;
    const size_t columnLength = sizeof alarmDescrColumn / sizeof alarmDescrColumn[0];
    int index = 0, rows = 0;
    for (; v; v = v->next_variable, ++index) {
        if (index < u->perLine)
            continue;
        if (v->name_length <= columnLength || memcmp(v->name, alarmDescrColumn, sizeof alarmDescrColumn) != 0
            || v->type == SNMP_ENDOFMIBVIEW)
            break;
        lastRow = v;
        ++rows;
    }
    /* Nothing more is asked when no row came back, when enough rows arrived, or when the walk
       stopped early (the column ended). Only a reply that simply ran out is continued. */
    if (!lastRow || rows >= u->rowsWanted || v)
        return; /* complete, or the column ended */
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
    addName(pdu, lastRow->name, lastRow->name_length);
    pdu->non_repeaters = 0;
    pdu->max_repetitions = u->rowsWanted - rows;
    /* The continuation starts after the last row received and carries no non-repeaters. With 10
       rows wanted and 6 received, it asks for 4 more. */
    u->perLine = 0;
    u->rowsWanted -= rows;
    transmit(u, pdu, KIND_FOLLOW);
}

/* A follow-up answered without any of its table objects: the unit serves
 * the other row form. */
static int lacksTableObjects(const netsnmp_pdu *pdu)
{
    /* A noSuchName error counts as missing. Any other error, or an empty variable list, does not
       trigger a form switch. */
    if (pdu->errstat == SNMP_ERR_NOSUCHNAME)
        return 1;
    if (pdu->errstat != SNMP_ERR_NOERROR || !pdu->variables)
        return 0;
    /* True only when every variable is an exception value or NULL. */
    for (const netsnmp_variable_list *v = pdu->variables; v; v = v->next_variable)
        if (v->type != SNMP_NOSUCHOBJECT && v->type != SNMP_NOSUCHINSTANCE && v->type != SNMP_ENDOFMIBVIEW
            && v->type != ASN_NULL)
            return 0;
    return 1;
}

static int onReply(int op, netsnmp_session *s, int reqid, netsnmp_pdu *pdu, void *magic)
{
    (void)s;
    (void)reqid;
    struct unit *u = magic;
    /* Every callback ends one request, whether it carries a reply or not, so this comes before the
       op check. */
    --outstanding;
    /* Any op other than a received message is counted as a time-out and marks the unit failed for
       the cycle. */
    if (op != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) {
        ++timeouts;
        u->failed = 1;
        return 1;
    }
    ++repliesTaken;
    ++u->replies;
    lastReply = now();
    if (u->kind == KIND_FOLLOW && followShape == FOLLOW_BULK) {
        if (pdu->errstat == SNMP_ERR_NOERROR)
            continueColumn(u, pdu);
        return 1;
    }
    if (u->kind == KIND_FOLLOW) {
        /* The unit's form is flipped only if no other reply has flipped it already. The resend in
           the other form happens once per request chain; the learnt form then carries into later
           cycles. */
        if (lacksTableObjects(pdu) && u->bare == u->reqBare) {
            u->bare = !u->reqBare;
            if (!u->formRetried)
                sendFollowUp(u, 1);
        }
        return 1;
    }
    if (pdu->errstat != SNMP_ERR_NOERROR || !pdu->variables)
        return 1;
    /* The follow-up depends on the input line count being present. Without it no follow-up is
       sent, even if other counts came back. */
    int lines = 0;
    u->inLines = u->outLines = u->bypassLines = u->alarms = 0;
    for (const netsnmp_variable_list *v = pdu->variables; v; v = v->next_variable) {
        /* Only integer-like values are read through val.integer; other types are skipped. */
        if (v->type != ASN_INTEGER && v->type != ASN_GAUGE && v->type != ASN_COUNTER)
            continue;
        const int n = (int)*v->val.integer;
        if (isScalar(v, 3, 2)) {
            u->inLines = n;
            lines = 1;
        } else if (isScalar(v, 4, 3)) {
            u->outLines = n;
        } else if (isScalar(v, 5, 2)) {
            u->bypassLines = n;
        } else if (isScalar(v, 6, 1)) {
            u->alarms = bound(n, 0, MAX_ALARM_ROWS);
        }
    }
    if (lines && followUpSize(u) > 0)
        sendFollowUp(u, 0);
    return 1;
}

/* Serves the socket until nothing is in flight or until the deadline. */
static void serve(double deadline, int untilIdle)
{
    /* A single UDP socket carries every request, so polling it alone covers all units. */
    const int fd = snmp_sess_transport(session)->sock;
    for (;;) {
        if (untilIdle && outstanding == 0)
            return;
        const double t = now();
        if (t >= deadline)
            return;
        int fds = 0, block = 1;
        fd_set set;
        struct timeval tv = { 0, 0 };
        FD_ZERO(&set);
        /* When block is 0, tv holds the library's next retry or time-out. The wait is cut to it so
           retries go out on time. */
        snmp_sess_select_info(session, &fds, &set, &tv, &block);
        double wait = deadline - t;
        if (!block) {
            const double lib = (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
            if (lib < wait)
                wait = lib;
        }
        struct pollfd p = { fd, POLLIN, 0 };
        /* The millisecond timeout is rounded up, as in now-based waits, so a sub-millisecond
           remainder does not busy-loop. */
        const int r = poll(&p, 1, (int)(wait * 1000.0 + 0.999));
        if (r > 0 && (p.revents & POLLIN)) {
            /* Every datagram waiting, then back to the time-outs. */
            do {
                FD_ZERO(&set);
                FD_SET(fd, &set);
                snmp_sess_read(session, &set);
                p.revents = 0;
            } while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN));
        } else if (r < 0 && errno != EINTR) {
            return;
        }
        /* Runs after each wake-up to fire any retransmissions or time-out callbacks that are due. */
        snmp_sess_timeout(session);
    }
}

/* Removes each entry nftw visits. With FTW_DEPTH, files go before their directory, and a failed
   remove stops the walk. */
static int removeEntry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

static int compareDouble(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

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
            "usage: floor_snmp --units N --base A.B.C.D --port P [--community public] [--cycles 10]\n"
            "                  [--warmup 1] [--period 5] [--timeout 1000] [--retries 1]\n"
            "                  [--followup get|bulk]\n");
}

int main(int argc, char **argv)
{
    const char *base = NULL, *community = "public";
    int port = 0, cycles = 10, warmup = 1, retries = 1, timeoutMs = 1000;
    double period = 5;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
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
        else if (!strcmp(a, "--community"))
            community = v;
        else if (!strcmp(a, "--cycles"))
            cycles = atoi(v);
        else if (!strcmp(a, "--warmup"))
            warmup = atoi(v);
        else if (!strcmp(a, "--period"))
            period = atof(v);
        else if (!strcmp(a, "--timeout"))
            timeoutMs = atoi(v);
        else if (!strcmp(a, "--retries"))
            retries = atoi(v);
        else if (!strcmp(a, "--followup") && (!strcmp(v, "get") || !strcmp(v, "bulk")))
            followShape = !strcmp(v, "bulk") ? FOLLOW_BULK : FOLLOW_GET;
        else {
            usage();
            return 2;
        }
    }
    struct in_addr first;
    /* Timeout and retries are passed to the session unchecked. */
    if (!base || inet_pton(AF_INET, base, &first) != 1 || port <= 0 || unitCount < 1 || unitCount > MAX_UNITS
        || cycles < 1 || cycles > MAX_CYCLES || warmup < 0 || period <= 0) {
        usage();
        return 2;
    }
    /* The fleet's addresses: counted from base, x.x.x.0 and x.x.x.255 skipped. */
    uint32_t ip = ntohl(first.s_addr);
    for (int i = 0; i < unitCount; ++ip) {
        if ((ip & 255) == 0 || (ip & 255) == 255)
            continue;
        units[i].addr.sin_family = AF_INET;
        units[i].addr.sin_port = htons((uint16_t)port);
        units[i].addr.sin_addr.s_addr = htonl(ip);
        ++i;
    }

    /* No configuration files and no persistent state loaded or saved. The library still needs a
       persistent directory, hence the private one below. */
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    /* The library's state files go to a directory of our own, removed at the end. */
    const char *tmp = getenv("TMPDIR");
    char stateDir[512];
    /* mkdtemp fills in the six X characters and creates the directory. */
    snprintf(stateDir, sizeof stateDir, "%s/floor_snmp-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(stateDir)) {
        fprintf(stderr, "floor_snmp: mkdtemp: %s\n", strerror(errno));
        return 1;
    }
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, stateDir);
    /* MIBS is emptied before init_snmp; every name here is built as a numeric OID. */
    setenv("MIBS", "", 1);
    init_snmp("floor_snmp");

    /* A UDP socket on an ephemeral port on all addresses. Each PDU names its destination, so one
       socket reaches every unit. */
    netsnmp_transport *transport = netsnmp_transport_open_server("floor_snmp", "udp:0.0.0.0:0");
    if (!transport) {
        fprintf(stderr, "floor_snmp: no UDP socket\n");
        nftw(stateDir, removeEntry, 8, FTW_DEPTH | FTW_PHYS);
        return 1;
    }
    int size = RECEIVE_BUFFER;
    /* SO_RCVBUFFORCE can exceed the system maximum but needs privilege. The fallback SO_RCVBUF is
       capped by that maximum. */
    if (setsockopt(transport->sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(transport->sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_2c;
    s.community = (u_char *)community;
    s.community_len = strlen(community);
    s.retries = retries;
    /* The session timeout is in microseconds. */
    s.timeout = (long)timeoutMs * 1000L;
    s.callback = onReply;
    s.flags |= SNMP_FLAGS_DONT_PROBE;
    session = snmp_sess_add(&s, transport, NULL, NULL);
    if (!session) {
        fprintf(stderr, "floor_snmp: no session\n");
        nftw(stateDir, removeEntry, 8, FTW_DEPTH | FTW_PHYS);
        return 1;
    }

    /* The main group GET: each group.object pair with instance 0. */
    mainTemplate = snmp_pdu_create(SNMP_MSG_GET);
    for (size_t k = 0; k < sizeof mainGroup / sizeof mainGroup[0]; ++k) {
        oid name[11];
        memcpy(name, upsMib, sizeof upsMib);
        name[8] = (oid)mainGroup[k][0];
        name[9] = (oid)mainGroup[k][1];
        name[10] = 0;
        addName(mainTemplate, name, 11);
    }

    double cpu[MAX_CYCLES], last[MAX_CYCLES];
    int answeredMin = unitCount, failedCycles = 0;
    long requestsMeasured = 0;
    double start = now();
    double cpuAt = cpuNow();
    for (int c = 0; c < warmup + cycles; ++c) {
        const int measured = c >= warmup;
        for (int i = 0; i < unitCount; ++i)
            units[i].replies = units[i].failed = 0;
        const long sentBefore = requestsSent;
        /* With no reply, the cycle's span stays 0. */
        lastReply = start;
        /* All main GETs go out together at the cycle start. Follow-ups are sent from onReply as
           replies arrive. */
        for (int i = 0; i < unitCount; ++i)
            transmit(&units[i], snmp_clone_pdu(mainTemplate), KIND_MAIN);
        serve(start + period, 1);
        int answered = 0;
        /* A unit counts only if something came back and none of its requests failed this cycle, so
           a timed-out follow-up leaves it out. */
        for (int i = 0; i < unitCount; ++i)
            answered += units[i].replies > 0 && !units[i].failed;
        const double span = (lastReply - start) * 1000.0;
        /* Taken when serve returned. If the period ended first, requests are still in flight and
           the cycle is incomplete. */
        const int complete = outstanding == 0;
        /* Late replies and time-outs are served to the period's end. */
        serve(start + period, 0);
        const double cpuEnd = cpuNow();
        if (measured) {
            const int k = c - warmup;
            cpu[k] = cpuEnd - cpuAt;
            last[k] = span;
            /* Counts transmit calls: main GETs, follow-ups, continuations and form resends. The
               library's own retransmissions are not included. */
            requestsMeasured += requestsSent - sentBefore;
            if (answered < answeredMin)
                answeredMin = answered;
            failedCycles += answered < unitCount || !complete;
            printf(
                "floor_snmp cycle %d: CPU %.4f s, last reply %.1f ms after the cycle start, %d/%d answered, "
                "%ld requests\n",
                k + 1, cpu[k], span, answered, unitCount, requestsSent - sentBefore);
        } else {
            printf("floor_snmp warm-up cycle: last reply %.1f ms, %d/%d answered\n", span, answered,
                   unitCount);
        }
        fflush(stdout);
        cpuAt = cpuEnd;
        /* A fixed schedule: each cycle starts one period after the previous one, whatever serving
           took. */
        start += period;
    }

    double cpuSum = 0, lastMax = 0;
    for (int k = 0; k < cycles; ++k) {
        cpuSum += cpu[k];
        if (last[k] > lastMax)
            lastMax = last[k];
    }
    printf(
        "FLOOR-FIGURES cycles=%d cpu_per_cycle=%.5f cpu_median=%.5f last_reply_median_ms=%.2f "
        "last_reply_max_ms=%.2f answered_min=%d cycles_incomplete=%d timeouts=%ld requests_per_cycle=%.1f\n",
        cycles, cpuSum / cycles, median(cpu, cycles), median(last, cycles), lastMax, answeredMin,
        failedCycles, timeouts, (double)requestsMeasured / cycles);
    fflush(stdout);
    snmp_free_pdu(mainTemplate);
    snmp_sess_close(session);
    nftw(stateDir, removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    return 0;
}
