/*
 * Drives polling from a one-second timer on the thread's own event loop. In SNMP mode it queues
 * one request per device each poll period for the SNMP thread. In Modbus/TCP mode it keeps one
 * TcpConnection per device in tcp_list, registered with an epoll set whose notifier calls
 * serviceConnections. Each tick runs queued set commands, then the create/drop sweep, the
 * reconnect sweep and the read sweep. Replies are cut by MBAP length, matched to outstanding
 * requests by transaction id, unit and function, and stored into ups_list under data_lock; command
 * outcomes are reported only after that lock is released.
 */
#include "net_thread.h"

#include <cerrno>

#include <sys/epoll.h>
#include <unistd.h>

#include <QAnyStringView>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QReadLocker>
#include <QSocketNotifier>
#include <QTimer>
#include <QWriteLocker>

#include "api.h"
#include "commandoutcome.h"
#include "inital.h"
#include "pollcycles.h"
#include "snmp_thread.h"
#include "tcpconnection.h"

// Connection entries, one per device and filled in ups_list order at start; every access here
// holds tcp_lock.
QList<_TCP_SOCKET> tcp_list;
QMutex tcp_lock;
// Filled by snmpTick under a write lock of snmp_queue_lock.
QQueue<_SNMP_BUF> snmp_queue;
QReadWriteLock snmp_queue_lock;

namespace {

constexpr int kMbapHeader = 6; // bytes before the unit id; bytes 4-5 hold the length
// Most events taken from the epoll set by one epoll_wait call.
constexpr int kEventBatch = 256;
// Caps one notifier activation at 8 × 256 = 2048 events.
constexpr int kMaxEventRounds = 8;

// Builds a 12-byte request: transaction id 0 (sendRequest fills bytes 0-1), protocol id 0, length
// 6, unit id 1, then the function and two big-endian words; makeFrame(4, 0x0201, 0x0070) ends in
// 04 02 01 00 70.
QByteArray makeFrame(quint8 function, quint16 address, quint16 quantity)
{
    QByteArray f(12, '\0');
    f[5] = 6;
    f[6] = 1;
    f[7] = char(function);
    f[8] = char(address >> 8);
    f[9] = char(address & 0xFF);
    f[10] = char(quantity >> 8);
    f[11] = char(quantity & 0xFF);
    return f;
}

// Exact string match, first hit wins, -1 when absent; the caller holds tcp_lock.
int entryIndex(const QString &ip)
{
    for (int i = 0; i < tcp_list.size(); ++i) {
        if (tcp_list.at(i).ip == ip)
            return i;
    }
    return -1;
}

// Commands still waiting for the unit's reply are said unanswered.
void failRequests(TcpConnection *socket, const char *why)
{
    if (!socket)
        return;
    // Only commands (kind < 0) are reported; read requests are simply forgotten by the clear
    // below.
    for (const TcpConnection::Request &r : std::as_const(socket->requests()))
        if (r.kind < 0)
            CommandOutcome::report(r.command, socket->ip(), r.code, CommandOutcome::NoAnswer,
                                   QString::fromLatin1(why));
    socket->requests().clear();
}

// Also works on an entry without a socket: failRequests returns at once and deleting a null
// pointer does nothing.
void releaseSocket(_TCP_SOCKET &entry)
{
    failRequests(entry.socket, "the connection was closed");
    delete entry.socket;
    entry.socket = nullptr;
}

// Replies that answer no request: counted, said at most once a minute.
QMutex s_unmatchedLock;
// Total since start, returned by unmatchedReplies.
quint64 s_unmatchedTotal = 0;
// Count since the last warning, reset when one is printed.
quint64 s_unmatchedUnsaid = 0;
// Invalid until the first warning, so the first unmatched reply is reported at once.
QElapsedTimer s_unmatchedSaid;

void noteUnmatched(const QString &ip)
{
    QMutexLocker locker(&s_unmatchedLock);
    ++s_unmatchedTotal;
    ++s_unmatchedUnsaid;
    // Inside the 60-second window the reply is only counted.
    if (s_unmatchedSaid.isValid() && s_unmatchedSaid.elapsed() < 60000)
        return;
    qWarning("Modbus/TCP: %llu replies that answer no request (transaction id, unit id, protocol id) dropped "
             "since the last report; the last from %s",
             static_cast<unsigned long long>(s_unmatchedUnsaid), qPrintable(ip));
    s_unmatchedUnsaid = 0;
    s_unmatchedSaid.start();
}

// The byte count a reply to read request kind carries.
int expectedCount(int kind)
{
    // Kind 0 asks 0x70 = 112 registers, hence 224 bytes; kinds 1-3 give 160, 146 and 6 the same
    // way. A command (kind -1) gets -1, which no unsigned count byte equals.
    static const int counts[4] = { 224, 160, 146, 6 };
    return kind >= 0 && kind < 4 ? counts[kind] : -1;
}

// Connects to the canonical form of the entry's address; an address that is
// not a valid IPv4 address is never connected.
void connectEntry(_TCP_SOCKET &entry, int port)
{
    // Aborting first restarts the connection from any state.
    entry.socket->abort();
    const QString host = canonicalIp(entry.ip);
    // An address canonicalIp rejects leaves the connection aborted and unconnected.
    if (host.isEmpty())
        return;
    entry.socket->connectTo(host, quint16(port));
}

// Bytes [start, start + length) of the reply up to the first NUL, as far as present.
QByteArrayView identBytes(QByteArrayView reply, qsizetype start, qsizetype length)
{
    if (start >= reply.size())
        return QByteArrayView();
    // The length is clamped to what is left: a 100-byte reply read at 41 for 64 gives 59 bytes
    // before the NUL search.
    QByteArrayView bytes = reply.sliced(start, qMin(length, reply.size() - start));
    const qsizetype nul = bytes.indexOf('\0');
    return nul >= 0 ? bytes.first(nul) : bytes;
}

// Identity texts are rewritten only when the unit's bytes changed.
void setLatin1(QString &text, QByteArrayView bytes)
{
    if (text != QLatin1StringView(bytes))
        text = QString::fromLatin1(bytes);
}

void setUtf8(QString &text, QByteArrayView bytes)
{
    // The comparison reads the bytes as UTF-8, while the stored text is utfToChina of the bytes
    // widened as Latin-1.
    if (!QAnyStringView::equal(QUtf8StringView(bytes), text))
        text = utfToChina(QString::fromLatin1(bytes));
}

quint16 word(QByteArrayView data, qsizetype at)
{
    // Big-endian word at at and at + 1; the caller keeps at + 1 inside data.
    return quint16((quint8(data.at(at)) << 8) | quint8(data.at(at + 1)));
}

// A reply to one of the four read requests: its function, no exception,
// and exactly the data its byte count announces.
bool isReply(QByteArrayView frame)
{
    // Nine bytes are the six-byte header, the unit id, the function and the byte count.
    if (frame.size() < 9)
        return false;
    const quint8 function = quint8(frame.at(7));
    const quint8 count = quint8(frame.at(8));
    const bool known
        = function == 4 ? (count == 224 || count == 160 || count == 146) : function == 2 && count == 6;
    // A count of 146 needs a frame of exactly 155 bytes.
    return known && frame.size() == 9 + count;
}

bool isReadings(QByteArrayView frame)
{
    // Only the 146-byte input register reply, answering read_frame2, counts as readings.
    return isReply(frame) && quint8(frame.at(7)) == 4 && quint8(frame.at(8)) == 146;
}

// Size of the whole frame at pos: 0 while incomplete, -1 when its header
// announces more than the largest frame.
qsizetype frameSize(QByteArrayView data, qsizetype pos)
{
    // Fewer than six bytes left means the header is not complete yet.
    if (data.size() - pos < kMbapHeader)
        return 0;
    const int length = word(data, pos + 4);
    // The length is checked before waiting for the body, so an oversized announcement is never
    // buffered.
    if (length > net_thread::kMaxFrameLength)
        return -1;
    const qsizetype total = kMbapHeader + length;
    // A length word of 6 gives a 12-byte frame, returned only once all 12 bytes are there.
    return data.size() - pos < total ? 0 : total;
}

} // namespace

// The write template uses function 6. Kind 0 reads 112 registers from 0x0201, kind 1 reads 80 from
// 0x0271, and kind 2 reads 73 from 0x0101, all with function 4. Kind 3 reads 48 discrete inputs
// from 0x0101 with function 2.
net_thread::net_thread(QObject *parent)
    : QThread(parent)
    , write_frame(makeFrame(6, 0x0101, 0x0030))
    , read_frame0(makeFrame(4, 0x0201, 0x0070))
    , read_frame1(makeFrame(4, 0x0271, 0x0050))
    , read_frame2(makeFrame(4, 0x0101, 0x0049))
    , read_frame3(makeFrame(2, 0x0101, 0x0030))
{
}

net_thread::~net_thread() = default;

QByteArray net_thread::frame(int kind) const
{
    switch (kind) {
    case 0:
        return read_frame0;
    case 1:
        return read_frame1;
    case 2:
        return read_frame2;
    case 3:
        return read_frame3;
    case 4:
        return write_frame;
    default:
        // Any other kind gives an empty array.
        return QByteArray();
    }
}

bool net_thread::splitFrames(QByteArray &buffer, QList<QByteArray> *frames)
{
    qsizetype pos = 0;
    qsizetype total = 0;
    // The loop stops on 0 (incomplete tail) or -1 (oversized header).
    while ((total = frameSize(buffer, pos)) > 0) {
        frames->append(buffer.mid(pos, total));
        pos += total;
    }
    // Frames already appended stay in frames; everything after them is discarded.
    if (total < 0) {
        buffer.clear();
        return false;
    }
    // Only the incomplete tail stays: 20 bytes holding one 12-byte frame keep 8.
    buffer.remove(0, pos);
    return true;
}

void net_thread::run()
{
    // Created inside run, the timer belongs to this thread, and with the timer as context the
    // lambda runs here too.
    timer = new QTimer;
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, timer, [this] { threadTimer(); });
    timer->start();

    // The mode is read once; only mode 1 with a working epoll set creates sockets now.
    int mode = 0;
    int port = 502;
    {
        QReadLocker locker(&global_lock);
        mode = Globa.protocol_type;
        port = Globa.tcp_port;
    }
    if (mode == 1 && openEpoll()) {
        init_tcp_buf();
        // Entries queued in state 2 get their socket from the create sweep.
        QMutexLocker locker(&tcp_lock);
        for (int i = 0; i < tcp_list.size(); ++i) {
            if (tcp_list.at(i).state == TCP_STATE_IN_USE && !tcp_list.at(i).socket)
                new_tcp_socket(i, port);
        }
    }

    exec();

    delete timer;
    timer = nullptr;
    {
        // Re-reading protocol_type lets a switch to Modbus/TCP during the run still release its
        // sockets.
        QReadLocker locker(&global_lock);
        if (Globa.protocol_type == 1)
            mode = 1;
    }
    if (mode == 1) {
        QMutexLocker locker(&tcp_lock);
        for (_TCP_SOCKET &entry : tcp_list)
            releaseSocket(entry);
        tcp_list.clear();
    }
    // Called after the connections are deleted, also when epoll was never opened.
    closeEpoll();
}

bool net_thread::openEpoll()
{
    // modbusTick calls this every tick, so a failed epoll_create1 is retried each second.
    if (epoll_fd >= 0)
        return true;
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) {
        qWarning("net_thread: no epoll set: %s", strerror(errno));
        return false;
    }
    // The notifier fires when the epoll descriptor becomes readable, that is when a registered
    // connection has events.
    epoll_notifier = new QSocketNotifier(epoll_fd, QSocketNotifier::Read);
    connect(epoll_notifier, &QSocketNotifier::activated, epoll_notifier, [this] { serviceConnections(); });
    return true;
}

void net_thread::closeEpoll()
{
    delete epoll_notifier;
    epoll_notifier = nullptr;
    if (epoll_fd >= 0)
        ::close(epoll_fd);
    epoll_fd = -1;
}

void net_thread::serviceConnections()
{
    epoll_event events[kEventBatch];
    for (int round = 0; round < kMaxEventRounds; ++round) {
        // A zero timeout never blocks the event loop.
        const int n = ::epoll_wait(epoll_fd, events, kEventBatch, 0);
        for (int i = 0; i < n; ++i) {
            // Each event carries its TcpConnection in data.ptr; readMessage runs only when
            // handleEvents returns true.
            auto *connection = static_cast<TcpConnection *>(events[i].data.ptr);
            if (connection->handleEvents(events[i].events))
                readMessage(connection);
        }
        // A batch that is not full means the set is drained for now.
        if (n < kEventBatch)
            return;
    }
}

void net_thread::init_tcp_buf()
{
    // The count is read first and the lock dropped between entries, so the bound is checked again
    // inside.
    int count = 0;
    {
        QReadLocker locker(&data_lock);
        count = ups_list.size();
    }
    for (int i = 0; i < count; ++i) {
        _TCP_SOCKET entry;
        entry.state = TCP_STATE_IN_USE;
        {
            QReadLocker locker(&data_lock);
            if (i >= ups_list.size())
                break;
            entry.ip = ups_list.at(i).ip;
            entry.protocol = ups_list.at(i).protocol;
        }
        // tcp_lock is taken per append and never while data_lock is held.
        QMutexLocker locker(&tcp_lock);
        tcp_list.append(entry);
    }
}

void net_thread::new_tcp_socket(int index, int port)
{
    // The caller holds tcp_lock and passes a valid index.
    _TCP_SOCKET &entry = tcp_list[index];
    // An existing socket is replaced, and its pending commands are reported first.
    releaseSocket(entry);
    // Devices and entries are listed in the same order.
    entry.socket = new TcpConnection(epoll_fd, entry.ip, index);
    connectEntry(entry, port);
}

void net_thread::threadTimer()
{
    // tick_count only grows, while tick wraps each poll period.
    ++tick_count;
    int mode = 0;
    int port = 502;
    int pollSec = 5;
    {
        QReadLocker locker(&global_lock);
        mode = Globa.protocol_type;
        port = Globa.tcp_port;
        pollSec = Globa.tcp_poll_sec;
    }
    // Other protocol values do nothing, but the tick still advances.
    if (mode == 0)
        snmpTick();
    else if (mode == 1)
        modbusTick(port, pollSec);
    advanceTick();
}

void net_thread::snmpTick()
{
    // One round of SNMP requests per poll period, at phase 0.
    if (tick != 0)
        return;
    // Requests are built under data_lock and queued afterwards, so the two locks never nest.
    QList<_SNMP_BUF> requests;
    {
        QReadLocker locker(&data_lock);
        requests.reserve(ups_list.size());
        for (int i = 0; i < ups_list.size(); ++i) {
            const _UPS &ups = ups_list.at(i);
            _SNMP_BUF request;
            request.ip = ups.ip;
            request.kind = ups.comm_lost == 1 ? 0 : 1;
            request.index = i;
            requests.append(request);
        }
    }
    // With no devices no poll cycle is started.
    if (requests.isEmpty())
        return;
    {
        QWriteLocker locker(&snmp_queue_lock);
        for (const _SNMP_BUF &request : requests)
            snmp_queue.enqueue(request);
    }
    PollCycles::started();
    snmp_thread::wake_poller();
}

void net_thread::modbusTick(int port, int pollSec)
{
    if (!openEpoll())
        return;
    // Commands go first, then sockets are created or dropped, then broken ones reconnected, then
    // reads sent.
    check_set_command();
    createDropSweep(port);
    reconnectSweep(port);
    readSweep(pollSec);
}

void net_thread::advanceTick()
{
    int pollSec = 5;
    {
        QReadLocker locker(&global_lock);
        pollSec = Globa.tcp_poll_sec;
    }
    // With pollSec 5, tick runs 0, 1, 2, 3, 4, 0. With pollSec 0 or less it stays at 0.
    ++tick;
    if (tick >= pollSec)
        tick = 0;
}

void net_thread::check_set_command()
{
    // At most 201 commands per tick; the rest wait in set_buf.
    for (int n = 0; n < kMaxCommandsPerTick; ++n) {
        _SET_BUFF command;
        {
            QWriteLocker locker(&set_lock);
            if (set_buf.isEmpty())
                return;
            command = set_buf.dequeue();
        }
        // Held through sendRequest, so the connection cannot be replaced meanwhile.
        QMutexLocker locker(&tcp_lock);
        const int i = entryIndex(command.ip);
        TcpConnection *socket = i < 0 ? nullptr : tcp_list.at(i).socket;
        // A command for an unknown or unconnected address is reported Dropped and not queued
        // again.
        if (!socket || socket->state() != TcpConnection::State::Connected) {
            CommandOutcome::report(command.id, command.ip, command.cmd, CommandOutcome::Dropped,
                                   QStringLiteral("the connection broke before it was sent"));
            continue;
        }
        // Bytes 8-11 of the template take the register address and value; the transaction id is
        // written into sendRequest's copy.
        write_frame[8] = char(command.cmd >> 8);
        write_frame[9] = char(command.cmd & 0xFF);
        write_frame[10] = char(command.value >> 8);
        write_frame[11] = char(command.value & 0xFF);
        // Kind -1 marks a command. A failed send has already been removed from the list, so it is
        // reported only here.
        if (!sendRequest(socket, write_frame, -1, command.id, command.cmd))
            CommandOutcome::report(command.id, command.ip, command.cmd, CommandOutcome::Dropped,
                                   QStringLiteral("the connection broke before it was sent"));
    }
}

void net_thread::createDropSweep(int port)
{
    // One hold of tcp_lock for the whole (bounded) sweep: no other lock is taken.
    QMutexLocker locker(&tcp_lock);
    // Counts creates and drops together.
    int actions = 0;
    // The sweep resumes where the previous tick stopped.
    int i = create_resume;
    while (i < tcp_list.size()) {
        _TCP_SOCKET &entry = tcp_list[i];
        bool removed = false;
        if (entry.state == TCP_STATE_CREATE) {
            new_tcp_socket(i, port);
            entry.state = TCP_STATE_IN_USE;
            ++actions;
        } else if (entry.state == TCP_STATE_DROP) {
            releaseSocket(entry);
            tcp_list.removeAt(i);
            // removeAt shifts later entries down, so i stays on the next one.
            removed = true;
            ++actions;
        }
        // With 25 entries to create, ten are created per tick over three ticks.
        if (actions >= kMaxActionsPerSweep) {
            // The entry now at i is examined first at the next tick.
            create_resume = i;
            return;
        }
        if (!removed)
            ++i;
    }
    create_resume = 0;
}

void net_thread::reconnectSweep(int port)
{
    // Unlike the create sweep, tcp_lock is released around markLost so it never nests with
    // data_lock.
    int actions = 0;
    int i = reconnect_resume;
    for (;;) {
        QString ip;
        int hint = -1;
        {
            QMutexLocker locker(&tcp_lock);
            if (i >= tcp_list.size()) {
                reconnect_resume = 0;
                return;
            }
            _TCP_SOCKET &entry = tcp_list[i];
            if (!entry.socket || entry.socket->state() != TcpConnection::State::Unconnected) {
                ++i;
                continue;
            }
            ip = entry.ip;
            hint = entry.socket->deviceHint();
            // Pending commands of the broken connection are reported before it reconnects.
            failRequests(entry.socket, "the connection broke");
            connectEntry(entry, port);
        }
        markLost(ip, hint);
        if (++actions >= kMaxActionsPerSweep) {
            // The next tick resumes at this same entry.
            reconnect_resume = i;
            return;
        }
        ++i;
    }
}

void net_thread::readSweep(int pollSec)
{
    // With kSilentCycles 2 and pollSec 5, a unit is dropped after 10 silent ticks.
    const qint64 silentTicks = qint64(kSilentCycles) * qMax(pollSec, 1);
    for (int i = 0;; ++i) {
        QString silentIp;
        int hint = -1;
        {
            QMutexLocker locker(&tcp_lock);
            if (i >= tcp_list.size())
                return;
            _TCP_SOCKET &entry = tcp_list[i];
            TcpConnection *socket = entry.socket;
            // The continue leaves the block, releasing tcp_lock, and then advances i.
            if (!socket || socket->state() != TcpConnection::State::Connected)
                continue;
            const qint64 since = socket->unansweredSince();
            // A since value of 0 means no read is waiting for a reply.
            if (since != 0 && tick_count - since >= silentTicks) {
                // Connected but silent: drop it, the reconnect sweep opens it again.
                socket->abort();
                silentIp = entry.ip;
                hint = socket->deviceHint();
            } else if (entry.protocol <= 1) {
                // A reply later than a poll cycle answers nothing any more.
                expireRequests(socket, qMax(pollSec, 1));
                // The tick phase picks the read kind.
                UPS_sendMessage(i, tick);
            }
        }
        if (!silentIp.isEmpty())
            markLost(silentIp, hint);
    }
}

quint64 net_thread::unmatchedReplies()
{
    QMutexLocker locker(&s_unmatchedLock);
    return s_unmatchedTotal;
}

bool net_thread::sendRequest(TcpConnection *socket, QByteArray frame, int kind, quint64 command, int code)
{
    QList<TcpConnection::Request> &out = socket->requests();
    // A full queue drops its oldest requests, and a dropped command is reported NoAnswer.
    while (out.size() >= kMaxOutstanding) {
        const TcpConnection::Request oldest = out.takeFirst();
        if (oldest.kind < 0)
            CommandOutcome::report(oldest.command, socket->ip(), oldest.code, CommandOutcome::NoAnswer);
    }
    // A transaction id no other request out on the connection has, and no
    // peer can tell in advance.
    quint16 id = 0;
    // Draws again until the id is unused; at most 31 ids are taken here, so few draws are needed.
    for (bool used = true; used;) {
        id = quint16(QRandomGenerator::system()->bounded(0x10000u));
        used = false;
        for (const TcpConnection::Request &r : std::as_const(out))
            used = used || r.transaction == id;
    }
    // frame is a by-value copy, so the template is left untouched.
    frame[0] = char(id >> 8);
    frame[1] = char(id & 0xFF);
    TcpConnection::Request r;
    r.transaction = id;
    // Unit and function are kept so readMessage can match the reply.
    r.unit = quint8(frame.at(6));
    r.function = quint8(frame.at(7));
    r.kind = kind;
    r.command = command;
    r.code = code;
    // The send tick lets expireRequests age the request.
    r.tick = tick_count;
    out.append(r);
    if (socket->write(frame))
        return true;
    // A failed write leaves no request behind; the caller decides what to report.
    out.removeLast();
    return false;
}

void net_thread::expireRequests(TcpConnection *socket, qint64 maxTicks)
{
    QList<TcpConnection::Request> &out = socket->requests();
    // Requests sit in send order, so the first young one ends the loop; with maxTicks 5, one sent
    // at tick 10 expires at tick 15.
    while (!out.isEmpty() && tick_count - out.first().tick >= maxTicks) {
        const TcpConnection::Request r = out.takeFirst();
        if (r.kind < 0)
            CommandOutcome::report(r.command, socket->ip(), r.code, CommandOutcome::NoAnswer);
    }
}

void net_thread::UPS_sendMessage(int index, int kind)
{
    // With pollSec 5, ticks 0-3 send kinds 0-3 and tick 4 sends nothing.
    if (kind < 0 || kind > 3)
        return;
    // The caller holds tcp_lock and has checked that the socket is connected.
    TcpConnection *socket = tcp_list.at(index).socket;
    sendRequest(socket, frame(kind), kind);
    // The silence clock starts at the first unanswered read, even if the send failed, and
    // readMessage resets it.
    if (socket->unansweredSince() == 0)
        socket->setUnansweredSince(tick_count);
}

void net_thread::markLost(const QString &ip, int hint)
{
    // Write lock, because UPS_clear changes the record.
    QWriteLocker locker(&data_lock);
    const int d = deviceIndexOf(ip, hint);
    // Only a device still marked communicating (comm_lost 0) is cleared.
    if (d >= 0 && ups_list.at(d).comm_lost == 0)
        UPS_clear(d);
}

// Stores every complete frame the connection holds; no lookup of the
// connection's entry: it carries its address and a device hint.
void net_thread::readMessage(TcpConnection *connection)
{
    const QByteArrayView data = connection->received();
    qsizetype end = 0;
    qsizetype size = 0;
    // end ends up as the byte length of the complete frames; size ends on 0 or -1.
    while ((size = frameSize(data, end)) > 0)
        end += size;
    const bool oversize = size < 0;
    // Nothing complete and no oversized header: wait for more data.
    if (end == 0 && !oversize)
        return;
    struct Outcome
    {
        quint64 command;
        int code;
        CommandOutcome::Result result;
        QString detail;
    };
    // Collected here and reported after data_lock is released.
    QList<Outcome> outcomes;
    {
        QWriteLocker locker(&data_lock);
        const int d = deviceIndexOf(connection->ip(), connection->deviceHint());
        // A device not found or with protocol above 1 has its frames consumed unparsed.
        if (d >= 0 && ups_list.at(d).protocol <= 1) {
            connection->setDeviceHint(d);
            QList<TcpConnection::Request> &out = connection->requests();
            // The second pass recomputes each frame size, stopping at end.
            for (qsizetype pos = 0; pos < end; pos += frameSize(data, pos)) {
                const QByteArrayView frame = data.sliced(pos, frameSize(data, pos));
                // Only the reply to a request out: its transaction id and
                // unit id, protocol id 0, its function (or its exception).
                int match = -1;
                if (frame.size() >= 8 && word(frame, 2) == 0) {
                    const quint16 id = word(frame, 0);
                    const quint8 unit = quint8(frame.at(6));
                    // Masking bit 0x80 lets an exception reply match its request: 0x86 matches 6.
                    const quint8 function = quint8(frame.at(7)) & 0x7F;
                    for (int j = 0; j < out.size() && match < 0; ++j)
                        if (out.at(j).transaction == id && out.at(j).unit == unit
                            && out.at(j).function == function)
                            match = j;
                }
                if (match < 0) {
                    noteUnmatched(connection->ip());
                    continue;
                }
                // A matched request is removed, so a duplicate reply finds no match.
                const TcpConnection::Request request = out.takeAt(match);
                if (request.kind < 0) {
                    // In an exception reply, byte 8 holds the exception code, or 0 when the frame
                    // ends before it.
                    if (quint8(frame.at(7)) & 0x80)
                        outcomes.append(
                            { request.command, request.code, CommandOutcome::Refused,
                              CommandOutcome::exceptionName(frame.size() > 8 ? quint8(frame.at(8)) : 0) });
                    else
                        outcomes.append({ request.command, request.code, CommandOutcome::Done, QString() });
                    continue;
                }
                // Exception replies and empty frames are no answer: the unit
                // is on line once real readings arrive.
                if (!isReply(frame) || quint8(frame.at(8)) != expectedCount(request.kind))
                    continue;
                connection->setUnansweredSince(0);
                if (isReadings(frame))
                    ups_list[d].comm_lost = 0;
                else if (quint8(frame.at(7)) == 2 && ups_list.at(d).comm_lost != 0)
                    continue; // no status bits for a unit not on line
                // fromRawData wraps without copying, so this must run before consume releases the
                // data.
                UPS_readMessage(d, QByteArray::fromRawData(frame.data(), frame.size()));
            }
            // After an oversized header the frames before it are still stored, the device is
            // cleared, and the connection is aborted below.
            if (oversize && ups_list.at(d).comm_lost == 0)
                UPS_clear(d);
        }
    }
    for (const Outcome &o : std::as_const(outcomes))
        CommandOutcome::report(o.command, connection->ip(), o.code, o.result, o.detail);
    if (oversize)
        connection->abort();
    else
        connection->consume(end);
}

void net_thread::UPS_readMessage(int index, const QByteArray &reply)
{
    if (reply.size() < 9)
        return;
    _UPS &ups = ups_list[index];
    // Chooses the slots by the byte count.
    switch (quint8(reply.at(8))) {
    case 224:
        // Offsets follow the field lengths: 9 + 32 = 41, 41 + 64 = 105, 105 + 64 = 169.
        setLatin1(ups.ident[0], identBytes(reply, 9, 32));
        setLatin1(ups.ident[1], identBytes(reply, 41, 64));
        setLatin1(ups.ident[2], identBytes(reply, 105, 64));
        setLatin1(ups.ident[3], identBytes(reply, 169, 64));
        break;
    case 160:
        setLatin1(ups.ident[4], identBytes(reply, 9, 64));
        setUtf8(ups.ident[5], identBytes(reply, 73, 64));
        setUtf8(ups.ident[6], identBytes(reply, 137, 32));
        break;
    case 146:
        // A short reply fills the slots it holds completely.
        for (int k = 0; k < UPS_VALUE_COUNT && 10 + 2 * k < reply.size(); ++k) {
            const quint16 raw = word(reply, 9 + 2 * k);
            // These two slots are read as signed words.
            if (k == SLOT_BATTERY_CURRENT || k == SLOT_BATTERY_TEMPERATURE)
                ups.values[k] = qint16(raw);
            else
                ups.values[k] = raw;
        }
        ups.has_readings = 1;
        break;
    case 6:
        // Up to UPS_STATUS_BYTES bytes are copied, as far as the reply holds them.
        for (int b = 0; b < UPS_STATUS_BYTES && 9 + b < reply.size(); ++b)
            ups.status_bits[b] = quint8(reply.at(9 + b));
        break;
    default:
        break;
    }
}

void net_thread::UPS_clear(int index)
{
    ups_list[index].clearReadings();
}
