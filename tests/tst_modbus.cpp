/*
 * Exercises the Modbus/TCP polling of net_thread against Python peer processes bound to loopback
 * addresses private to this process, and checks its frame building, frame splitting and the
 * TcpConnection sockets it uses. Peers are either a pymodbus server fed a JSON image of its units
 * or the scripted modbus_raw.py, whose printed READY, RECV, WRITE, CONNECT and CLOSED lines the
 * tests wait for. The poller and the tests share global tables (ups_list, set_buf, tcp_list,
 * snmp_queue, Globa) guarded by their locks, which init and cleanup reset around each test. A
 * typical test picks addresses, finds one port free on all of them, starts the peer, calls
 * configure and setDevices, then starts a Poller and waits on the records with QTRY macros.
 */
#include <cerrno>
#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QReadLocker>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "commandoutcome.h"
#include "inital.h"
#include "net_thread.h"
#include "peerprocess.h"
#include "tcpconnection.h"

namespace {

// Interpreter for every peer process; the script path is always its first argument.
const QString kPython = QStringLiteral("/usr/bin/python3");
// Upper bound in milliseconds for the QTRY and peer-output waits, enough for several 4 or 5 second
// poll cycles.
constexpr int kWait = 40000;

QString peerScript(const QString &name)
{
    // QV_TEST_SOURCE_DIR is a compile-time string, so the peer scripts are found in the source
    // tree whatever the working directory.
    return QStringLiteral(QV_TEST_SOURCE_DIR) + QStringLiteral("/peers/") + name;
}

// Addresses private to this process: 127.<pid based>.<group>.<n>.
QString address(int group, int n)
{
    // The second octet is 20 + pid % 200, in the range 20..219, so test processes with different
    // pids mostly get disjoint 127/8 addresses. Example: pid 1234 gives 1234 % 200 = 34, so
    // address(5, 2) is 127.54.5.2. Each test uses its own group and each unit its own n.
    return QStringLiteral("127.%1.%2.%3").arg(20 + ::getpid() % 200).arg(group).arg(n);
}

// A port free on every given address.
quint16 freePortOn(const QStringList &ips)
{
    // Up to 50 attempts: the kernel picks a port on the first address, then that same port must
    // also bind on every other address. All servers close when they go out of scope, so the port
    // is only known to be free at return; 0 means every attempt failed, which callers catch with
    // QVERIFY.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress(ips.first()), 0))
            continue;
        const quint16 port = first.serverPort();
        bool ok = true;
        std::vector<std::unique_ptr<QTcpServer>> others;
        // The loop stops at the first address that refuses the port and the attempt starts over
        // with a new port.
        for (int i = 1; i < ips.size() && ok; ++i) {
            others.push_back(std::make_unique<QTcpServer>());
            ok = others.back()->listen(QHostAddress(ips.at(i)), port);
        }
        if (ok)
            return port;
    }
    return 0;
}

_UPS device(const QString &ip)
{
    // Only ip and name are set; every other field keeps the default of _UPS.
    _UPS ups;
    ups.ip = ip;
    ups.name = ip;
    return ups;
}

void setDevices(const QStringList &ips)
{
    // Replaces the whole list in the order given, so ups_list[i] is ips[i]; the tests rely on this
    // when they edit ups_list by index.
    QWriteLocker locker(&data_lock);
    ups_list.clear();
    for (const QString &ip : ips)
        ups_list.append(device(ip));
}

_UPS record(const QString &ip)
{
    // Returns a copy taken under the read lock, or a default _UPS when no entry has exactly this
    // ip string; a padded address is looked up by the padded text.
    QReadLocker locker(&data_lock);
    for (const _UPS &ups : ups_list) {
        if (ups.ip == ip)
            return ups;
    }
    return _UPS();
}

int lost(const QString &ip)
{
    // For an ip not in the list this is the comm_lost of a default _UPS.
    return record(ip).comm_lost;
}

void configure(int protocol, quint16 port, int pollSec)
{
    // Protocol 1 is used by the Modbus tests and 0 by snmpScheduler; pollSec is the cycle length
    // the waits below are sized for.
    QWriteLocker locker(&global_lock);
    Globa.protocol_type = protocol;
    Globa.tcp_port = port;
    Globa.tcp_poll_sec = pollSec;
}

int queueSize()
{
    // Commands accepted by write_set_buf sit here until the poller takes them, so 0 after queuing
    // means they were all taken.
    QReadLocker locker(&set_lock);
    return set_buf.size();
}

// Runs a net_thread for the scope of the object.
class Poller
{
public:
    // The thread runs from construction; the tests create the Poller only after configure and
    // setDevices.
    Poller() { thread.start(); }
    // Quitting and waiting here stops the thread before the test returns, before cleanup resets
    // the shared state.
    ~Poller()
    {
        thread.quit();
        thread.wait();
    }
    net_thread thread;
};

// A Modbus/TCP peer process announcing "READY <port>".
std::unique_ptr<PeerProcess> startPeer(const QStringList &args)
{
    // Fails when the interpreter does not start or the peer prints no "READY " within 30 seconds;
    // callers check for nullptr with QVERIFY.
    auto peer = std::make_unique<PeerProcess>();
    if (!peer->start(kPython, args) || !peer->waitForOutput("READY ", 30000))
        return nullptr;
    return peer;
}

// The scripted unit of modbus_raw.py at ip, behaving as mode says.
std::unique_ptr<PeerProcess> startRawUnit(const QString &ip, quint16 port, const QString &mode)
{
    // The script takes its arguments as port, mode, ip, in that order.
    return startPeer({ peerScript(QStringLiteral("modbus_raw.py")), QString::number(port), mode, ip });
}

// pymodbus units: identity, readings and bits per address.
struct UnitImage
{
    // Address the pymodbus server answers on for this unit.
    QString ip;
    // Seven identity strings, compared with ups.ident by filledLike.
    QStringList ident;
    // UPS_VALUE_COUNT raw 16-bit register values.
    QList<int> values;
    // 48 status bits, each 0 or 1.
    QList<int> bits;
};

UnitImage image(const QString &ip, int seed)
{
    // Every field depends on seed, so two units of one peer can be told apart.
    UnitImage u;
    u.ip = ip;
    // The model fills its 64 bytes without a NUL.
    u.ident = {
        QStringLiteral("Maker %1").arg(seed), QStringLiteral("Model-%1-").arg(seed).leftJustified(64, 'M'),
        QStringLiteral("FW %1.0").arg(seed),  QStringLiteral("attached \u00e9 %1").arg(seed),
        QStringLiteral("agent %1").arg(seed), QStringLiteral("机房%1").arg(seed),
        QStringLiteral("Étage %1").arg(seed)
    };
    // Values are seed * 100 + k kept to 16 bits; seed 3 gives values[2] = 302.
    for (int k = 0; k < UPS_VALUE_COUNT; ++k)
        u.values.append((seed * 100 + k) & 0xFFFF);
    // 0xFFFF checks that ordinary readings stay unsigned (65535), while entries 5 and 6 check sign
    // extension.
    u.values[0] = 0xFFFF;
    u.values[5] = 0xFF9C; // -100
    // Odd seeds give -5 and even seeds 25, so the sign of entry 6 varies between units.
    u.values[6] = seed % 2 ? 0xFFFB : 25; // -5 or 25
    // Bit n is set when n is a multiple of seed + 2; seed 1 sets bits 0, 3, 6 and so on.
    for (int n = 0; n < 48; ++n)
        u.bits.append((n % (seed + 2)) == 0 ? 1 : 0);
    return u;
}

QString writeConfig(const QTemporaryDir &dir, quint16 port, const QList<UnitImage> &units)
{
    // Writes {"port": port, "units": [{ip, ident, values, bits}]}; unitWithoutReadings reads this
    // layout back and edits it.
    QJsonArray list;
    for (const UnitImage &u : units) {
        QJsonObject o;
        o[QStringLiteral("ip")] = u.ip;
        o[QStringLiteral("ident")] = QJsonArray::fromStringList(u.ident);
        QJsonArray values, bits;
        for (int v : u.values)
            values.append(v);
        for (int b : u.bits)
            bits.append(b);
        o[QStringLiteral("values")] = values;
        o[QStringLiteral("bits")] = bits;
        list.append(o);
    }
    QJsonObject config { { QStringLiteral("port"), int(port) }, { QStringLiteral("units"), list } };
    // The file lives in the caller's QTemporaryDir, so it is removed when that directory goes out
    // of scope.
    const QString file = dir.filePath(QStringLiteral("units.json"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(config).toJson());
    return file;
}

bool filledLike(const _UPS &ups, const UnitImage &u)
{
    // Identity 0-4 are one byte per character, 5 and 6 are UTF-8.
    for (int i = 0; i < UPS_IDENT_COUNT; ++i) {
        // For entries 0-4 the UTF-8 bytes of the string are read back one byte per character; "é"
        // is two UTF-8 bytes and so becomes two characters. Entries 5 and 6 must come back as the
        // original text.
        const QString expected = i < 5 ? QString::fromLatin1(u.ident.at(i).toUtf8()) : u.ident.at(i);
        if (ups.ident[i] != expected)
            return false;
    }
    for (int k = 0; k < UPS_VALUE_COUNT; ++k) {
        // Entries 5 and 6 are sign-extended through qint16 (0xFF9C gives -100); the rest compare
        // as unsigned, so 0xFFFF must read 65535.
        const int expected = (k == 5 || k == 6) ? int(qint16(quint16(u.values.at(k)))) : u.values.at(k);
        if (ups.values[k] != expected)
            return false;
    }
    for (int n = 0; n < 48; ++n) {
        if (ups.statusBit(n) != bool(u.bits.at(n)))
            return false;
    }
    // A filled record must also be marked as connected.
    return ups.comm_lost == 0;
}

// True only for a record that is lost and whose identity, readings and status bits were all wiped.
bool cleared(const _UPS &ups)
{
    for (const QString &s : ups.ident) {
        if (!s.isEmpty())
            return false;
    }
    for (qint32 v : ups.values) {
        if (v != 0)
            return false;
    }
    for (unsigned char b : ups.status_bits) {
        if (b)
            return false;
    }
    // A cleared record also has comm_lost exactly 1, not just non-zero.
    return ups.comm_lost == 1;
}

QByteArray hex(const char *text)
{
    // Row data is written as hex text so the expected bytes read as on the wire.
    return QByteArray::fromHex(text);
}

// The raw peer's fixed image.
const char *const kRawIdent[7] = { "RawMaker-ABCDEFGHIJKLMNOPQRSTUV",
                                   "RawModel 3000",
                                   "UPS-FW 2.07",
                                   "4 servers",
                                   "Agent 5.1",
                                   "機房-A",
                                   "Hall 7" };

bool rawFilled(const _UPS &ups)
{
    for (int i = 0; i < 7; ++i) {
        // Compared as UTF-8; only entry 5 holds non-ASCII text.
        if (ups.ident[i] != QString::fromUtf8(kRawIdent[i]))
            return false;
    }
    for (int k = 0; k < UPS_VALUE_COUNT; ++k) {
        // The raw peer's readings are 1000 + k except entries 5 and 6, which must arrive signed as
        // -10 and -5.
        const int expected = k == 5 ? -10 : k == 6 ? -5 : 1000 + k;
        if (ups.values[k] != expected)
            return false;
    }
    const unsigned char bits[6] = { 0x81, 0x00, 0x10, 0x00, 0x00, 0x01 };
    // Only the first six status bytes are compared, byte for byte, along with the connected flag.
    return memcmp(ups.status_bits, bits, 6) == 0 && ups.comm_lost == 0;
}

int socketCount()
{
    // Counts entries that already own a socket; entries still waiting to be created are left out.
    QMutexLocker locker(&tcp_lock);
    int n = 0;
    for (const _TCP_SOCKET &e : tcp_list)
        n += e.socket ? 1 : 0;
    return n;
}

int entryCount()
{
    QMutexLocker locker(&tcp_lock);
    // Counts every entry, with or without a socket, so comparing it with socketCount shows what is
    // still pending.
    return tcp_list.size();
}

// A plain listening socket of the test itself, for one connection.
class Listener
{
public:
    // Descriptors set to -1 are skipped, which is why tests that close one themselves reset the
    // field.
    ~Listener()
    {
        if (peer >= 0)
            ::close(peer);
        if (fd >= 0)
            ::close(fd);
    }
    // A small receive buffer makes the connection's send side fill soon.
    bool listen(const QString &ip, int receiveBuffer = 0)
    {
        // The sockaddr below keeps port 0, so the kernel picks a free port and getsockname reads
        // it back into port.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Set before listen so the accepted socket has the small buffer from the start.
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip.toLatin1().constData(), &a.sin_addr);
        socklen_t length = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    bool accept()
    {
        // Non-blocking, so read stops with EAGAIN when nothing more has arrived instead of
        // blocking the test.
        peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return peer >= 0;
    }
    // Reads what has arrived onto in; false when the connection is closed.
    bool read(QByteArray *in)
    {
        char chunk[65536];
        for (;;) {
            // Drains everything available: returns true only on EAGAIN, with the connection still
            // open; 0 (peer closed) or any other error gives false.
            const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
            if (n > 0)
                in->append(chunk, n);
            else
                return n < 0 && errno == EAGAIN;
        }
    }
    // Listening socket, -1 when not open.
    int fd = -1;
    // The accepted connection, -1 until accept succeeds.
    int peer = -1;
    // Port the kernel chose in listen.
    quint16 port = 0;
};

// An epoll set of the test driving TcpConnections as net_thread does.
class EventLoop
{
public:
    // A TcpConnection built with this fd registers itself here, with a pointer to itself as the
    // event data that pump casts back.
    EventLoop()
        : fd(::epoll_create1(EPOLL_CLOEXEC))
    {
    }
    ~EventLoop() { ::close(fd); }
    // Handles the events of up to waitMs; the number of events seen.
    int pump(int waitMs)
    {
        epoll_event events[16];
        // Waits at most waitMs for up to 16 events; on timeout or error n is 0 or -1, and the loop
        // does nothing.
        const int n = ::epoll_wait(fd, events, 16, waitMs);
        for (int i = 0; i < n; ++i) {
            auto *c = static_cast<TcpConnection *>(events[i].data.ptr);
            // Bytes are collected only when handleEvents returns true, but they are consumed in
            // every case so the connection's buffer never grows.
            if (c->handleEvents(events[i].events))
                received.append(c->received().toByteArray());
            c->consume(c->received().size());
        }
        // Negative counts become 0, so callers can test for "no events" with a plain comparison.
        return qMax(n, 0);
    }
    bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        // Pumps in 10 ms steps so the predicate is checked often; the predicate is checked once
        // more at the end so a late success still counts.
        while (!done() && clock.elapsed() < timeoutMs)
            pump(10);
        return done();
    }
    // Epoll descriptor handed to TcpConnection constructors.
    int fd;
    // Every byte handed over by connections whose handleEvents returned true, in arrival order.
    QByteArray received;
};

} // namespace

class tst_modbus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestFrames_data();
    void requestFrames();
    void splitFrames_data();
    void splitFrames();

    void recordFillsAndRefusedStaysLost();
    void commandsReachTheUnit();
    void serverKilledAndRestarted();
    void wireFramesAndCanonicalAddress();
    void reassembly_data();
    void reassembly();
    void oversizeFrameDropsConnection();
    void silentUnitBecomesLost();
    void peerResetMarksLostAndReopens();
    void connectionEnds_data();
    void connectionEnds();
    void fullSendBufferKeepsOrder();
    void createDropSweep();
    void snmpScheduler();
    void unitWithoutReadings_data();
    void unitWithoutReadings();
    void readingsStopComing();
    void repliesMatchedToTheirRequest_data();
    void repliesMatchedToTheirRequest();
    void commandOutcome_data();
    void commandOutcome();
};

void tst_modbus::init()
{
    // Each test starts with the shared tables reset, whatever the previous test left.
    reset_shared_state();
}

void tst_modbus::cleanup()
{
    // Resetting after the test as well keeps its devices and queues from reaching the next one.
    reset_shared_state();
}

void tst_modbus::requestFrames_data()
{
    // kind 0-4 must give these exact bytes; 5 is not a known request and must give an empty frame.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("identity 1") << 0 << hex("000000000006010402010070");
    QTest::newRow("identity 2") << 1 << hex("000000000006010402710050");
    QTest::newRow("readings") << 2 << hex("000000000006010401010049");
    QTest::newRow("status bits") << 3 << hex("000000000006010201010030");
    QTest::newRow("write template") << 4 << hex("000000000006010601010030");
    QTest::newRow("no such request") << 5 << QByteArray();
}

void tst_modbus::requestFrames()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    // The thread is never started, so frame() is checked on its own without any sockets.
    net_thread thread;
    // Compared as hex so a failure prints readable bytes.
    QCOMPARE(thread.frame(kind).toHex(), bytes.toHex());
}

void tst_modbus::splitFrames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("left");
    // The header's last two bytes give the length of what follows: 0x0009 plus 6 header bytes is
    // 15 bytes, as the 260 and 261 rows also show.
    const QByteArray one = hex("000000000009010206050000000000"); // 15 bytes
    const QByteArray write = hex("00000000000601060007000c"); // 12 bytes
    QTest::newRow("empty") << QByteArray() << true << 0 << 0;
    QTest::newRow("header part") << one.left(5) << true << 0 << 5;
    QTest::newRow("one frame") << one << true << 1 << 0;
    // After the 15-byte frame, 8 bytes of the 12-byte write remain; they are not a whole frame, so
    // they stay in the buffer.
    QTest::newRow("frame and a half") << one + write.left(8) << true << 1 << 8;
    QTest::newRow("two frames") << one + write << true << 2 << 0;
    QTest::newRow("length 260") << hex("000000000104") + QByteArray(260, 'x') << true << 1 << 0;
    // One past the largest length accepted: the split fails, yields nothing and the buffer is
    // emptied.
    QTest::newRow("length 261") << hex("000000000105") + QByteArray(261, 'x') << false << 0 << 0;
    // A whole frame before a bad header is still handed out before the failure, and the rest is
    // discarded.
    QTest::newRow("oversize after a frame") << one + hex("0000000001f4") << false << 1 << 0;
}

void tst_modbus::splitFrames()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, ok);
    QFETCH(int, frames);
    QFETCH(int, left);
    QList<QByteArray> out;
    QByteArray buffer = input;
    // splitFrames removes whole frames from buffer in place and appends them to out; left is what
    // stays behind.
    QCOMPARE(net_thread::splitFrames(buffer, &out), ok);
    QCOMPARE(out.size(), frames);
    QCOMPARE(buffer.size(), left);
}

void tst_modbus::recordFillsAndRefusedStaysLost()
{
    // Only the first and third addresses are served, so the poller's connection to the second one
    // is refused.
    const QStringList ips = { address(1, 1), address(1, 2), address(1, 3) };
    const quint16 port = freePortOn(ips);
    QVERIFY(port);
    QTemporaryDir dir;
    const QList<UnitImage> units = { image(ips[0], 1), image(ips[2], 2) };
    auto peer
        = startPeer({ peerScript(QStringLiteral("modbus_pymodbus.py")), writeConfig(dir, port, units) });
    QVERIFY(peer);

    configure(1, port, 5);
    setDevices(ips);
    {
        QWriteLocker locker(&data_lock);
        // An alarm mask set before polling checks that marking the unit lost leaves this field
        // alone.
        ups_list[1].alarm_mask = 0x3;
    }
    Poller poller;
    // Waits on each served unit separately, since their replies arrive independently.
    QTRY_VERIFY_WITH_TIMEOUT(filledLike(record(ips[0]), units[0]), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(filledLike(record(ips[2]), units[1]), kWait);
    // The refused unit stays lost for whole cycles while the others answer.
    const _UPS refused = record(ips[1]);
    QCOMPARE(int(refused.comm_lost), 1);
    QVERIFY(cleared(refused));
    QCOMPARE(refused.alarm_mask, 0x3u);
    // Seed 1 is odd, so entry 6 is -5 for the first unit and 25 for the second unit (seed 2).
    QCOMPARE(record(ips[0]).values[0], 65535);
    QCOMPARE(record(ips[0]).values[5], -100);
    QCOMPARE(record(ips[0]).values[6], -5);
    QCOMPARE(record(ips[2]).values[6], 25);
    QCOMPARE(record(ips[0]).ident[5], QStringLiteral("机房1"));
}

void tst_modbus::commandsReachTheUnit()
{
    const QStringList ips = { address(2, 1), address(2, 2) };
    const quint16 port = freePortOn(ips);
    QVERIFY(port);
    QTemporaryDir dir;
    auto peer = startPeer(
        { peerScript(QStringLiteral("modbus_pymodbus.py")), writeConfig(dir, port, { image(ips[0], 3) }) });
    QVERIFY(peer);
    configure(1, port, 5);
    setDevices(ips);
    Poller poller;
    // comm_lost 0 shows the poller is connected to the unit, so the commands below can be
    // accepted.
    QTRY_COMPARE_WITH_TIMEOUT(lost(ips[0]), 0, kWait);

    // One command: its code and value, and the "register value" text the peer prints for its
    // write.
    struct Command
    {
        int code, value;
        const char *expected;
    };
    // CMD_SELF_TEST with -1 must be printed as 65535, its 16-bit two's-complement form on the
    // wire.
    const Command commands[] = { { CMD_SHUTDOWN, 12, "7 12" },
                                 { CMD_SELF_TEST, -1, "1 65535" },
                                 { CMD_STANDBY_RESTART, 1, "8 1" },
                                 { CMD_DISCHARGE_TEST, 30, "6 30" } };
    // The disconnected device's command is refused, not queued.
    QCOMPARE(write_set_buf(ips[1], CMD_SHUTDOWN, 99), int(SET_NOT_CONNECTED));
    for (const Command &c : commands)
        QCOMPARE(write_set_buf(ips[0], c.code, c.value), int(SET_QUEUED));
    // An empty queue means every command was taken, but not yet that it reached the peer, hence
    // the output waits.
    QTRY_COMPARE_WITH_TIMEOUT(queueSize(), 0, kWait);
    for (const Command &c : commands) {
        const QByteArray line = "WRITE " + ips[0].toLatin1() + ' ' + c.expected;
        QVERIFY2(peer->waitForOutput(line, kWait), line.constData());
    }
    // Checks the refused command for the second address did not slip through to the wire anyway.
    QVERIFY(!peer->output().contains(" 7 99"));
    QVERIFY(!peer->output().contains("WRITE " + ips[1].toLatin1()));
    // The order on the wire is the queue order.
    const QByteArray out = peer->output();
    // Wire order is checked pairwise, each pair in queue order.
    QVERIFY(out.indexOf(" 7 12") < out.indexOf(" 1 65535"));
    QVERIFY(out.indexOf(" 8 1") < out.indexOf(" 6 30"));
}

void tst_modbus::serverKilledAndRestarted()
{
    const QStringList ips = { address(3, 1), address(3, 2) };
    const quint16 port = freePortOn(ips);
    QVERIFY(port);
    QTemporaryDir dir;
    const QList<UnitImage> units = { image(ips[0], 4), image(ips[1], 5) };
    const QStringList args
        = { peerScript(QStringLiteral("modbus_pymodbus.py")), writeConfig(dir, port, units) };
    auto peer = startPeer(args);
    QVERIFY(peer);
    configure(1, port, 5);
    setDevices(ips);
    Poller poller;
    QTRY_VERIFY_WITH_TIMEOUT(filledLike(record(ips[0]), units[0]) && filledLike(record(ips[1]), units[1]),
                             kWait);
    {
        QWriteLocker locker(&data_lock);
        // Set after the records are filled; it must survive both the clearing and the refill
        // below.
        ups_list[0].alarm_mask = 0x104;
    }

    // Stopping the peer makes every connection fail, so both units must end up cleared.
    peer.reset();
    QTRY_VERIFY_WITH_TIMEOUT(cleared(record(ips[0])) && cleared(record(ips[1])), kWait);
    QCOMPARE(record(ips[0]).alarm_mask, 0x104u);

    // Same script, config and port as before, so the poller must reconnect without being told.
    peer = startPeer(args);
    QVERIFY(peer);
    QTRY_VERIFY_WITH_TIMEOUT(filledLike(record(ips[0]), units[0]) && filledLike(record(ips[1]), units[1]),
                             kWait);
    QCOMPARE(record(ips[0]).alarm_mask, 0x104u);
}

void tst_modbus::wireFramesAndCanonicalAddress()
{
    const QString ip = address(4, 1);
    const QStringList parts = ip.split(QLatin1Char('.'));
    // Leading zeros are decimal, not octal: 127.x.004.001 is 127.x.4.1.
    const QString padded = QStringLiteral("%1.%2.004.001").arg(parts[0], parts[1]);
    const quint16 port = freePortOn({ ip });
    QVERIFY(port);
    auto peer = startRawUnit(ip, port, QStringLiteral("normal"));
    QVERIFY(peer);
    configure(1, port, 5);
    // Devices are configured by the padded text; the peer only listens on the canonical address.
    setDevices({ padded });
    Poller poller;
    const QByteArray recv = "RECV " + ip.toLatin1() + ' ';
    // The expected lines are frame(3) without the first two bytes that frame() gives; the same
    // holds for the write below.
    QVERIFY(peer->waitForOutput(recv + "00000006010201010030", kWait));
    write_set_buf(padded, CMD_SHUTDOWN, 12);
    // CMD_SHUTDOWN with 12 goes out as register 7 value 12, the same pair commandsReachTheUnit
    // sees as "7 12".
    QVERIFY(peer->waitForOutput(recv + "0000000601060007000c", kWait));

    // A cycle: the four read requests in order.
    QList<QByteArray> frames;
    for (const QByteArray &line : peer->output().split('\n')) {
        if (line.startsWith(recv))
            frames.append(line.mid(recv.size()).trimmed());
    }
    const QList<QByteArray> reads
        = { "00000006010402010070", "00000006010402710050", "00000006010401010049", "00000006010201010030" };
    // The four reads are looked for from their first appearance, since the output may start in the
    // middle of the peer's log.
    const int first = frames.indexOf(reads.first());
    QVERIFY2(first >= 0, peer->output().constData());
    QCOMPARE(frames.mid(first, 4), reads);
    // The record is looked up by the padded string given to setDevices.
    QTRY_COMPARE_WITH_TIMEOUT(lost(padded), 0, kWait);
}

void tst_modbus::reassembly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("host"); // last byte of the row's address
    QTest::newRow("split over reads") << QStringLiteral("split") << 1;
    QTest::newRow("two replies in one read") << QStringLiteral("merge") << 2;
    // Each row uses its own host byte, so rows never share an address.
    QTest::newRow("writes straddling replies") << QStringLiteral("straddle") << 3;
}

void tst_modbus::reassembly()
{
    QFETCH(QString, mode);
    QFETCH(int, host);
    const QString ip = address(5, host);
    const quint16 port = freePortOn({ ip });
    QVERIFY(port);
    auto peer = startRawUnit(ip, port, mode);
    QVERIFY(peer);
    configure(1, port, 5);
    setDevices({ ip });
    Poller poller;
    // Filled records show the poller rebuilt each reply from however the peer split or merged it.
    QTRY_VERIFY_WITH_TIMEOUT(rawFilled(record(ip)), kWait);
    // Stays whole over a further cycle.
    QVERIFY(peer->waitForOutput("RECV " + ip.toLatin1() + " 00000006010201010030", kWait));
    // A second status request means a later cycle was also handled; the record must still be whole
    // and the connection never closed.
    QTRY_VERIFY_WITH_TIMEOUT(peer->output().count("RECV " + ip.toLatin1() + " 00000006010201010030") >= 2,
                             kWait);
    QVERIFY(rawFilled(record(ip)));
    QVERIFY(!peer->output().contains("CLOSED"));
}

void tst_modbus::oversizeFrameDropsConnection()
{
    const QString ip = address(6, 1);
    const quint16 port = freePortOn({ ip });
    QVERIFY(port);
    auto peer = startRawUnit(ip, port, QStringLiteral("oversize"));
    QVERIFY(peer);
    configure(1, port, 5);
    setDevices({ ip });
    Poller poller;
    QTRY_VERIFY_WITH_TIMEOUT(rawFilled(record(ip)), kWait);
    // The peer's connection counter shows the first connection was dropped and a second opened.
    QVERIFY(peer->waitForOutput("CLOSED " + ip.toLatin1() + " 1", kWait));
    QTRY_VERIFY_WITH_TIMEOUT(peer->output().contains("CONNECT " + ip.toLatin1() + " 2"), kWait);
    // Reconnected: the second connection answers normally.
    QTRY_VERIFY_WITH_TIMEOUT(rawFilled(record(ip)), kWait);
}

void tst_modbus::silentUnitBecomesLost()
{
    const QString silent = address(7, 1);
    const QString normal = address(7, 2);
    // Both raw peers use the same port on their own addresses.
    const quint16 port = freePortOn({ silent, normal });
    QVERIFY(port);
    auto quiet = startRawUnit(silent, port, QStringLiteral("silent"));
    QVERIFY(quiet);
    auto talker = startRawUnit(normal, port, QStringLiteral("normal"));
    QVERIFY(talker);
    configure(1, port, 5);
    setDevices({ silent, normal });
    Poller poller;
    QTRY_VERIFY_WITH_TIMEOUT(rawFilled(record(silent)) && rawFilled(record(normal)), kWait);
    // Longer than kWait, so there is room for the silent unit's timeout to pass.
    QVERIFY(quiet->waitForOutput("CLOSED " + silent.toLatin1() + " 1", 60000));
    QTRY_VERIFY_WITH_TIMEOUT(cleared(record(silent)), kWait);
    // Silent after its reconnection too: it stays lost.
    QVERIFY(quiet->waitForOutput("CONNECT " + silent.toLatin1() + " 2", kWait));
    QVERIFY(cleared(record(silent)));
    // The unit that answers keeps its first connection.
    QVERIFY(rawFilled(record(normal)));
    QVERIFY(!talker->output().contains("CLOSED"));
    QVERIFY(!talker->output().contains("CONNECT " + normal.toLatin1() + " 2"));
}

void tst_modbus::peerResetMarksLostAndReopens()
{
    const QString ip = address(10, 1);
    const quint16 port = freePortOn({ ip });
    QVERIFY(port);
    auto peer = startRawUnit(ip, port, QStringLiteral("reset"));
    QVERIFY(peer);
    configure(1, port, 5);
    setDevices({ ip });
    Poller poller;
    QTRY_VERIFY_WITH_TIMEOUT(rawFilled(record(ip)), kWait);
    // The first command resets the connection while the rest are being written.
    for (int n = 0; n < 50; ++n)
        write_set_buf(ip, CMD_SHUTDOWN, n);
    QVERIFY(peer->waitForOutput("CLOSED " + ip.toLatin1() + " 1", kWait));
    QTRY_VERIFY_WITH_TIMEOUT(cleared(record(ip)), kWait);
    QVERIFY(peer->waitForOutput("CONNECT " + ip.toLatin1() + " 2", kWait));
    QTRY_VERIFY_WITH_TIMEOUT(rawFilled(record(ip)), kWait);
}

void tst_modbus::connectionEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("host"); // last byte of the row's address
    QTest::newRow("refused") << QStringLiteral("refused") << 1;
    QTest::newRow("closed after a reply") << QStringLiteral("close") << 2;
    QTest::newRow("reset by the peer") << QStringLiteral("reset") << 3;
    QTest::newRow("written after the peer closed") << QStringLiteral("write") << 4;
}

void tst_modbus::connectionEnds()
{
    QFETCH(QString, end);
    QFETCH(int, host);
    // Each row gets its own address, so a listener from one row cannot answer another.
    const QString ip = address(11, host);
    Listener listener;
    QVERIFY(listener.listen(ip));
    EventLoop loop;
    // The connection registers with the test's own epoll set, so only pump drives it and no
    // net_thread is involved.
    TcpConnection c(loop.fd, ip, 0);
    if (end == QLatin1String("refused")) {
        // Closing the listener before connecting leaves nothing at this address and port, so the
        // connect is refused.
        const quint16 port = listener.port;
        ::close(listener.fd);
        listener.fd = -1;
        c.connectTo(ip, port);
        QVERIFY(loop.pumpUntil([&] { return c.state() != TcpConnection::State::Connecting; }));
        QCOMPARE(c.state(), TcpConnection::State::Unconnected);
        // Writing on a connection that never connected must fail.
        QVERIFY(!c.write(QByteArray(12, 'x')));
        return;
    }
    c.connectTo(ip, listener.port);
    QVERIFY(loop.pumpUntil([&] { return c.state() == TcpConnection::State::Connected; }));
    QVERIFY(listener.accept());
    QVERIFY(c.write("request"));
    QByteArray atPeer;
    // QTRY_VERIFY repeats the read; atPeer gathers bytes across tries until the whole request has
    // arrived.
    QTRY_VERIFY(listener.read(&atPeer) && atPeer == "request");
    if (end == QLatin1String("close")) {
        // The reply is sent before the close, so the loop must deliver it before the connection
        // reports Unconnected.
        QCOMPARE(::send(listener.peer, "reply", 5, 0), ssize_t(5));
        ::close(listener.peer);
        listener.peer = -1;
        QVERIFY(loop.pumpUntil([&] { return c.state() == TcpConnection::State::Unconnected; }));
        QCOMPARE(loop.received, QByteArray("reply"));
    } else if (end == QLatin1String("write")) {
        ::close(listener.peer);
        listener.peer = -1;
        // Written before the close is seen: the peer answers with a reset,
        // the next write fails without a signal.
        QTest::qWait(50);
        QVERIFY(c.write("late"));
        QTest::qWait(50);
        QVERIFY(!c.write("later"));
        QCOMPARE(c.state(), TcpConnection::State::Unconnected);
    } else {
        // Lingering with a timeout of 0 makes close send a reset instead of an orderly shutdown.
        const linger hard { 1, 0 };
        ::setsockopt(listener.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(listener.peer);
        listener.peer = -1;
        QVERIFY(loop.pumpUntil([&] { return c.state() == TcpConnection::State::Unconnected; }));
    }
    // Nothing is left registered: the set stays quiet.
    QCOMPARE(loop.pump(50), 0);
}

void tst_modbus::fullSendBufferKeepsOrder()
{
    const QString ip = address(11, 10);
    Listener listener;
    // A 4096-byte receive buffer makes the connection's send side fill after little data.
    QVERIFY(listener.listen(ip, 4096));
    EventLoop loop;
    TcpConnection c(loop.fd, ip, 0);
    c.connectTo(ip, listener.port);
    QVERIFY(loop.pumpUntil([&] { return c.state() == TcpConnection::State::Connected; }));
    QVERIFY(listener.accept());

    // The peer reads nothing: writes return at once and keep what the
    // socket does not take, in order, until it drains.
    QByteArray sent;
    // Byte p of the stream is p * 7 / 13 truncated to a char, so a lost, doubled or reordered
    // chunk changes the bytes at the peer.
    auto chunk = [&sent] {
        QByteArray b(4096, '\0');
        for (int i = 0; i < b.size(); ++i)
            b[i] = char((sent.size() + i) * 7 / 13);
        sent += b;
        return b;
    };
    // Writes until the socket refuses part of one; the 64 MiB cap keeps the loop from running
    // forever.
    while (c.pendingWrite() == 0 && sent.size() < 64 * 1024 * 1024)
        QVERIFY(c.write(chunk()));
    QVERIFY(c.pendingWrite() > 0);
    for (int n = 0; n < 3; ++n)
        QVERIFY(c.write(chunk()));
    // The three further chunks must be kept whole behind the pending bytes, so more than 3 * 4096
    // bytes wait.
    QVERIFY(c.pendingWrite() > 3 * 4096);

    QByteArray atPeer;
    // The peer reads while the loop pumps, so the socket keeps taking the pending bytes until none
    // are left.
    QVERIFY(loop.pumpUntil([&] {
        listener.read(&atPeer);
        return c.pendingWrite() == 0 && atPeer.size() == sent.size();
    }));
    QVERIFY(atPeer == sent);
    // Drained: no longer waiting for the socket to be writable.
    QCOMPARE(loop.pump(50), 0);
    QCOMPARE(c.state(), TcpConnection::State::Connected);
}

void tst_modbus::createDropSweep()
{
    // Only this address is served, and its entry is dropped before it could connect.
    const QString never = address(8, 200);
    const quint16 port = freePortOn({ never });
    QVERIFY(port);
    auto peer = startRawUnit(never, port, QStringLiteral("normal"));
    QVERIFY(peer);
    configure(1, port, 5);
    for (int n = 1; n <= 25; ++n)
        write_tcp_buf(TCP_STATE_CREATE, address(8, n), 1);
    // Added and dropped before any tick: removed without a socket.
    write_tcp_buf(TCP_STATE_CREATE, never, 1);
    write_tcp_buf(TCP_STATE_DROP, never, 1);
    // 26 entries: the CREATE and DROP of the last address are both only recorded until the poller
    // handles them.
    QCOMPARE(entryCount(), 26);

    Poller poller;
    QList<int> seen;
    QElapsedTimer clock;
    clock.start();
    // Records each distinct socket count until all 25 exist, sampling every 5 ms.
    while (clock.elapsed() < kWait && (seen.isEmpty() || seen.last() != 25)) {
        const int n = socketCount();
        if (seen.isEmpty() || seen.last() != n)
            seen.append(n);
        QTest::qWait(5);
    }
    // The counts must rise in steps of at most ten, with none seen in between.
    QCOMPARE(seen, QList<int>({ 0, 10, 20, 25 }));
    QCOMPARE(entryCount(), 25);

    // Two consecutive entries dropped in one sweep.
    write_tcp_buf(TCP_STATE_DROP, address(8, 6), 1);
    write_tcp_buf(TCP_STATE_DROP, address(8, 7), 1);
    seen.clear();
    clock.restart();
    while (clock.elapsed() < kWait && (seen.isEmpty() || seen.last() != 23)) {
        const int n = entryCount();
        if (seen.isEmpty() || seen.last() != n)
            seen.append(n);
        QTest::qWait(5);
    }
    // Both go in one step; a count of 24 would show up in seen.
    QCOMPARE(seen, QList<int>({ 25, 23 }));
    QCOMPARE(socketCount(), 23);
    // No CONNECT line shows the dropped entry never opened a connection.
    QVERIFY(!peer->output().contains("CONNECT"));
}

void tst_modbus::snmpScheduler()
{
    const QStringList ips = { address(9, 1), address(9, 2), address(9, 3), address(9, 4) };
    // Protocol 0 with a 2 second poll: the SNMP path is scheduled and the Modbus connection table
    // is not used.
    configure(0, 1, 2);
    setDevices(ips);
    {
        QWriteLocker locker(&data_lock);
        // Units 1 and 3 are marked connected; 0 and 2 keep the comm_lost of a fresh device.
        ups_list[1].comm_lost = 0;
        ups_list[3].comm_lost = 0;
    }
    // A pending CREATE entry that must still be untouched at the end.
    write_tcp_buf(TCP_STATE_CREATE, ips[0], 1);

    // Empties the queue under the write lock, so the next non-empty queue holds only a new cycle.
    auto takeCycle = [] {
        QList<_SNMP_BUF> taken;
        QWriteLocker locker(&snmp_queue_lock);
        while (!snmp_queue.isEmpty())
            taken.append(snmp_queue.dequeue());
        return taken;
    };
    auto queued = [] {
        QReadLocker locker(&snmp_queue_lock);
        return snmp_queue.size();
    };
    Poller poller;
    QTRY_VERIFY_WITH_TIMEOUT(queued() > 0, kWait);
    QList<_SNMP_BUF> cycle = takeCycle();
    QCOMPARE(cycle.size(), 4);
    // Kind 1 is expected exactly for units with comm_lost 0 and kind 0 for the others, one entry
    // per device in list order.
    const QList<int> firstKinds = { 0, 1, 0, 1 };
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(cycle[i].ip, ips[i]);
        QCOMPARE(cycle[i].kind, firstKinds[i]);
        // The four counts must sum to 0, so every one of them is 0 in each queued entry.
        QCOMPARE(cycle[i].n_input + cycle[i].n_output + cycle[i].n_bypass + cycle[i].n_alarms, 0);
    }

    {
        QWriteLocker locker(&data_lock);
        ups_list[0].comm_lost = 0;
        // Unit 0 now counts as connected and unit 3 as lost, so the second cycle's kinds change to
        // match.
        ups_list[3].comm_lost = 1;
    }
    QTRY_VERIFY_WITH_TIMEOUT(queued() > 0, kWait);
    cycle = takeCycle();
    QCOMPARE(cycle.size(), 4);
    const QList<int> secondKinds = { 1, 1, 0, 0 };
    for (int i = 0; i < 4; ++i)
        QCOMPARE(cycle[i].kind, secondKinds[i]);

    // The scheduler leaves the connection table alone.
    QMutexLocker locker(&tcp_lock);
    QCOMPARE(tcp_list.size(), 1);
    QCOMPARE(tcp_list[0].state, int(TCP_STATE_CREATE));
    // Still the CREATE state and no socket: the SNMP path did not process the entry.
    QVERIFY(!tcp_list[0].socket);
}

void tst_modbus::unitWithoutReadings_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("host"); // last byte of the row's address
    QTest::newRow("exception replies") << QStringLiteral("exception") << 1;
    // Row labels describe what the raw peer sends in each mode; the test only checks the resulting
    // record.
    QTest::newRow("exception 6, nine bytes like a short status reply") << QStringLiteral("exception6") << 2;
    QTest::newRow("empty frames") << QStringLiteral("empty") << 3;
    QTest::newRow("byte count 0") << QStringLiteral("zerocount") << 4;
    QTest::newRow("readings refused, the rest answered") << QStringLiteral("noreadings") << 5;
    QTest::newRow("pymodbus without registers") << QStringLiteral("pymodbus") << 6;
}

// A unit that answers but has no readings stays Unconnected, without rows
// of zeros; commands for it are refused.
void tst_modbus::unitWithoutReadings()
{
    QFETCH(QString, mode);
    QFETCH(int, host);
    const QString ip = address(12, host);
    const quint16 port = freePortOn({ ip });
    QVERIFY(port);
    QTemporaryDir dir;
    std::unique_ptr<PeerProcess> peer;
    // For pymodbus the generated config is read back and the unit gets "registers": false before
    // the peer starts.
    if (mode == QLatin1String("pymodbus")) {
        const QString config = writeConfig(dir, port, { image(ip, 6) });
        QFile f(config);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        QJsonArray units = o.value(QStringLiteral("units")).toArray();
        QJsonObject unit = units.at(0).toObject();
        unit[QStringLiteral("registers")] = false;
        units[0] = unit;
        o[QStringLiteral("units")] = units;
        // The file is emptied before rewriting, so no bytes of the longer original remain after
        // the new JSON.
        f.resize(0);
        f.write(QJsonDocument(o).toJson());
        f.close();
        peer = startPeer({ peerScript(QStringLiteral("modbus_pymodbus.py")), config });
    } else {
        peer = startRawUnit(ip, port, mode);
    }
    QVERIFY(peer);
    // A 4 second poll sets the length of the waits below.
    configure(1, port, 4);
    setDevices({ ip });
    Poller poller;
    // Two whole cycles answered.
    const QByteArray status = "00000006010201010030";
    if (mode == QLatin1String("pymodbus")) {
        // The pymodbus peer prints no RECV lines, so a fixed 9 seconds stands in for two 4-second
        // cycles.
        QTest::qWait(9000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(peer->output().count("RECV " + ip.toLatin1() + ' ' + status) >= 2, kWait);
        // Gives the poller time to handle the replies to the second status request before the
        // record is read.
        QTest::qWait(200);
    }
    const _UPS u = record(ip);
    QCOMPARE(int(u.comm_lost), 1);
    for (int k = 0; k < UPS_VALUE_COUNT; ++k)
        QCOMPARE(u.values[k], 0);
    for (unsigned char b : u.status_bits)
        QCOMPARE(int(b), 0);
    // A unit without readings counts as not connected, so the command is refused and nothing is
    // queued.
    QCOMPARE(write_set_buf(ip, CMD_SHUTDOWN, 12), int(SET_NOT_CONNECTED));
    QCOMPARE(queueSize(), 0);
}

// A unit that stops sending readings (exceptions only) goes lost.
void tst_modbus::readingsStopComing()
{
    const QString ip = address(12, 20);
    const quint16 port = freePortOn({ ip });
    QVERIFY(port);
    auto peer = startRawUnit(ip, port, QStringLiteral("stops"));
    QVERIFY(peer);
    configure(1, port, 4);
    setDevices({ ip });
    Poller poller;
    QTRY_VERIFY_WITH_TIMEOUT(rawFilled(record(ip)), kWait);
    // Once only exceptions come back, the previously filled record must be wiped and marked lost.
    QTRY_VERIFY_WITH_TIMEOUT(cleared(record(ip)), kWait);
    // Reconnected, still no readings: it stays lost.
    QVERIFY(peer->waitForOutput("CONNECT " + ip.toLatin1() + " 2", kWait));
    // Longer than one 4-second cycle on the new connection.
    QTest::qWait(4500);
    QVERIFY(cleared(record(ip)));
}

void tst_modbus::repliesMatchedToTheirRequest_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("host"); // last byte of the row's address
    QTest::newRow("other requests' transaction ids") << QStringLiteral("wrongtid") << 1;
    QTest::newRow("another unit id") << QStringLiteral("otherunit") << 2;
    QTest::newRow("protocol id 1") << QStringLiteral("badproto") << 3;
    QTest::newRow("every reply a poll cycle late") << QStringLiteral("late") << 4;
}

// A reply counts only for the request out with its transaction id and unit
// id (protocol id 0): a unit answering with other frames, or too late,
// never shows readings; the frames are dropped and counted.
void tst_modbus::repliesMatchedToTheirRequest()
{
    QFETCH(QString, mode);
    QFETCH(int, host);
    const QString ip = address(13, host);
    const quint16 port = freePortOn({ ip });
    QVERIFY(port);
    auto peer = startRawUnit(ip, port, mode);
    QVERIFY(peer);
    configure(1, port, 4);
    setDevices({ ip });
    // The counter is compared as a difference, so counts left over from earlier tests do not
    // matter.
    const quint64 before = net_thread::unmatchedReplies();
    Poller poller;
    // Two whole cycles asked: every reply of the first has come.
    const QByteArray status = "RECV " + ip.toLatin1() + " 00000006010201010030";
    // The second status request means the first cycle's replies have all had time to arrive.
    QTRY_VERIFY_WITH_TIMEOUT(peer->output().count(status) >= 2, kWait);
    // At least four unmatched frames must have been counted.
    QTRY_VERIFY_WITH_TIMEOUT(net_thread::unmatchedReplies() - before >= 4, kWait);
    const _UPS u = record(ip);
    QCOMPARE(int(u.comm_lost), 1);
    // The record must never have been marked as having readings, not just have lost them again.
    QCOMPARE(int(u.has_readings), 0);
    for (int k = 0; k < UPS_VALUE_COUNT; ++k)
        QCOMPARE(u.values[k], 0);
    for (unsigned char b : u.status_bits)
        QCOMPARE(int(b), 0);
}

void tst_modbus::commandOutcome_data()
{
    QTest::addColumn<QString>("mode");
    // Last byte of the row's address, so rows never share one.
    QTest::addColumn<int>("host");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("detail");
    QTest::newRow("write echoed: done")
        << QStringLiteral("normal") << 1 << int(CommandOutcome::Done) << QString();
    QTest::newRow("exception reply: refused")
        << QStringLiteral("writeexception") << 2 << int(CommandOutcome::Refused)
        << QStringLiteral("server device failure");
    QTest::newRow("write never answered: no answer")
        << QStringLiteral("nowrite") << 3 << int(CommandOutcome::NoAnswer) << QString();
    QTest::newRow("connection reset on the write: no answer")
        << QStringLiteral("reset") << 4 << int(CommandOutcome::NoAnswer)
        << QStringLiteral("the connection broke");
}

// What the unit did with a write is reported under the command's id.
void tst_modbus::commandOutcome()
{
    QFETCH(QString, mode);
    QFETCH(int, host);
    QFETCH(int, result);
    QFETCH(QString, detail);
    const QString ip = address(14, host);
    const quint16 port = freePortOn({ ip });
    QVERIFY(port);
    auto peer = startRawUnit(ip, port, mode);
    QVERIFY(peer);
    configure(1, port, 4);
    setDevices({ ip });
    // The spy exists before the Poller starts, so no report can be emitted before it listens.
    QSignalSpy said(CommandOutcome::instance(), &CommandOutcome::reported);
    Poller poller;
    // The unit must be connected, or write_set_buf would refuse the command.
    QTRY_COMPARE_WITH_TIMEOUT(lost(ip), 0, kWait);
    quint64 id = 0;
    // The optional fourth argument receives the id the report will carry; it must not be 0.
    QCOMPARE(write_set_buf(ip, CMD_SHUTDOWN, 12, &id), int(SET_QUEUED));
    QVERIFY(id != 0);
    QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), kWait);
    // Exactly one report per command, even when the connection resets.
    QCOMPARE(said.size(), 1);
    // Report arguments are id, ip, command code, outcome and detail, in that order.
    QCOMPARE(said.at(0).at(0).toULongLong(), id);
    QCOMPARE(said.at(0).at(1).toString(), ip);
    QCOMPARE(said.at(0).at(2).toInt(), int(CMD_SHUTDOWN));
    QCOMPARE(said.at(0).at(3).toInt(), result);
    QCOMPARE(said.at(0).at(4).toString(), detail);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_modbus)
#include "tst_modbus.moc"
