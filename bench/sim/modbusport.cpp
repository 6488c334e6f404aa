/*
 * Serves Modbus/TCP for one FleetUnit on that unit's own loopback address through the shared event
 * loop. A non-blocking listener accepts up to 16 clients, and each gets input and output byte
 * buffers. readable splits the input into MBAP frames and passes each PDU to answer, which reads
 * or changes the unit and returns the reply PDU or an exception. flush sends queued replies and
 * keeps EPOLLOUT interest only while a send would block. Function 4 reads the readings block or
 * the identity block, 2 reads the 48 status bits, 3 reads the holding registers, and 6 writes a
 * command.
 */
#include "modbusport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "eventloop.h"
#include "fleetunit.h"

namespace {

const int kReadingsStart = 0x0101;
// One register per readingRegister slot, 0..72.
const int kReadingsCount = 73;
const int kIdentityStart = 0x0201;
// 384 identity bytes at two per register.
const int kIdentityCount = 192;
const int kInputsStart = 0x0101;
const int kInputsCount = 48;
const int kHoldingStart = 1;
const int kHoldingCount = 8;
const size_t kMaxConnections = 16;

std::vector<uint8_t> exceptionReply(uint8_t function, uint8_t code)
{
    return { static_cast<uint8_t>(function | 0x80), code };
}

// The whole requested range must fit in one block. For example, 3 registers from 0x0148 end past
// 0x014A, so the request fails.
bool inside(int start, int count, int blockStart, int blockCount)
{
    return start >= blockStart && start + count <= blockStart + blockCount;
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

ModbusPort::ModbusPort(FleetUnit *unit, EventLoop *loop, bool logWrites)
    : m_unit(unit)
    , m_loop(loop)
    , m_logWrites(logWrites)
{
}

ModbusPort::~ModbusPort()
{
    close();
}

// Returns true without acting if already listening. Binding to the unit's address lets every unit
// use the same port number.
bool ModbusPort::open(int port, std::string &error)
{
    if (m_listener >= 0)
        return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, m_unit->ip().c_str(), &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        error = "cannot listen on " + m_unit->ip() + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    setNonBlocking(fd);
    m_listener = fd;
    m_loop->add(fd, EPOLLIN, [this](uint32_t) { accept(); });
    return true;
}

// Drops every client before closing the listener.
void ModbusPort::close()
{
    while (!m_connections.empty())
        drop(m_connections.begin()->first);
    if (m_listener >= 0) {
        m_loop->remove(m_listener);
        ::close(m_listener);
        m_listener = -1;
    }
}

// Runs until accept4 fails, normally EAGAIN, because one readiness event may cover several pending
// clients. Clients beyond the limit are closed at once.
void ModbusPort::accept()
{
    for (;;) {
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (m_connections.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_connections[fd] = Connection();
        m_loop->add(fd, EPOLLIN | EPOLLRDHUP, [this, fd](uint32_t events) {
            if (events & EPOLLOUT)
                writable(fd);
            if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                readable(fd);
        });
    }
}

// Also erases the Connection, so callers must not touch it afterwards; each caller returns right
// after dropping.
void ModbusPort::drop(int fd)
{
    m_loop->remove(fd);
    ::close(fd);
    m_connections.erase(fd);
}

void ModbusPort::readable(int fd)
{
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    Connection &c = it->second;
    uint8_t buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A return of 0 means the peer closed the connection. EAGAIN and EINTR leave it open with
    // nothing to do.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop(fd);
        return;
    }
    if (n < 0)
        return;
    // A silent unit keeps the connection open and never answers.
    if (m_unit->mode() != FleetUnit::Mode::Normal)
        return;
    c.in.insert(c.in.end(), buf, buf + n);
    size_t used = 0;
    // The MBAP header is 7 bytes: transaction id, protocol id (must be 0), length covering unit id
    // plus PDU, and unit id. A frame is 6 + length bytes, so a 5-byte read request has length 6
    // and fills 12 bytes.
    while (c.in.size() - used >= 7) {
        const uint8_t *h = c.in.data() + used;
        const int protocol = h[2] << 8 | h[3];
        const int length = h[4] << 8 | h[5];
        if (protocol != 0 || length < 2 || length > 254) {
            drop(fd);
            return;
        }
        // Incomplete frames wait for more data; consumed bytes are erased once after the loop.
        if (c.in.size() - used < static_cast<size_t>(6 + length))
            break;
        ++m_requests;
        std::vector<uint8_t> reply = answer(*m_unit, h + 7, static_cast<size_t>(length - 1), m_logWrites,
                                            FleetUnit::clock() / 100.0);
        if (!reply.empty()) {
            const size_t len = reply.size() + 1;
            // The reply echoes the transaction and unit ids, and its length counts the unit id
            // byte plus the reply PDU.
            const uint8_t header[7] = {
                h[0], h[1], 0, 0, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF), h[6]
            };
            c.out.insert(c.out.end(), header, header + 7);
            c.out.insert(c.out.end(), reply.begin(), reply.end());
        }
        used += static_cast<size_t>(6 + length);
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(used));
    flush(fd, c);
}

void ModbusPort::writable(int fd)
{
    auto it = m_connections.find(fd);
    if (it != m_connections.end())
        flush(fd, it->second);
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. When the kernel
// buffer fills, EPOLLOUT is requested and writable resumes the flush.
void ModbusPort::flush(int fd, Connection &c)
{
    while (!c.out.empty()) {
        ssize_t n = ::send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN) {
                m_loop->modify(fd, EPOLLIN | EPOLLRDHUP | EPOLLOUT);
                return;
            }
            drop(fd);
            return;
        }
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
    m_loop->modify(fd, EPOLLIN | EPOLLRDHUP);
}

// Exception 1 means an unsupported function, 2 a bad address range, and 3 a bad length or count.
// Only 5-byte PDUs are accepted. For function 6 the second field is the value written, not a
// count. The now argument is in seconds and is used only for the log line.
std::vector<uint8_t> ModbusPort::answer(FleetUnit &unit, const uint8_t *pdu, size_t len, bool logWrites,
                                        double now)
{
    if (len < 1)
        return {};
    const uint8_t function = pdu[0];
    if (function != 2 && function != 3 && function != 4 && function != 6)
        return exceptionReply(function, 1);
    if (len != 5)
        return exceptionReply(function, 3);
    const int address = pdu[1] << 8 | pdu[2];
    const int count = pdu[3] << 8 | pdu[4];
    std::vector<uint8_t> out;
    switch (function) {
    case 4: {
        if (count < 1 || count > 125)
            return exceptionReply(function, 3);
        std::vector<uint8_t> identity;
        if (inside(address, count, kIdentityStart, kIdentityCount))
            identity = unit.identityBytes();
        else if (!inside(address, count, kReadingsStart, kReadingsCount))
            return exceptionReply(function, 2);
        out = { function, static_cast<uint8_t>(count * 2) };
        // Identity register r maps to bytes 2*(r - 0x0201) and the next one.
        for (int r = address; r < address + count; ++r) {
            if (!identity.empty()) {
                const size_t k = static_cast<size_t>(r - kIdentityStart) * 2;
                out.push_back(identity[k]);
                out.push_back(identity[k + 1]);
            } else {
                const uint16_t v = unit.readingRegister(r - kReadingsStart);
                out.push_back(static_cast<uint8_t>(v >> 8));
                out.push_back(static_cast<uint8_t>(v & 0xFF));
            }
        }
        return out;
    }
    case 2: {
        if (count < 1 || count > 2000)
            return exceptionReply(function, 3);
        if (!inside(address, count, kInputsStart, kInputsCount))
            return exceptionReply(function, 2);
        // Bits are packed from the least significant bit: input j goes in byte j/8, bit j%8, so 48
        // inputs take 6 bytes.
        const int bytes = (count + 7) / 8;
        out = { function, static_cast<uint8_t>(bytes) };
        out.resize(2 + static_cast<size_t>(bytes), 0);
        for (int j = 0; j < count; ++j)
            if (unit.statusBit(address - kInputsStart + j))
                out[2 + static_cast<size_t>(j / 8)] |= static_cast<uint8_t>(1u << (j % 8));
        return out;
    }
    case 3: {
        if (count < 1 || count > 125)
            return exceptionReply(function, 3);
        if (!inside(address, count, kHoldingStart, kHoldingCount))
            return exceptionReply(function, 2);
        out = { function, static_cast<uint8_t>(count * 2) };
        for (int r = address; r < address + count; ++r) {
            const int v = unit.holdingRegister(r);
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v & 0xFF));
        }
        return out;
    }
    default: { // 6: write single register; the address is the command code
        if (!inside(address, 1, kHoldingStart, kHoldingCount))
            return exceptionReply(function, 2);
        // The command receives the clock in centiseconds. A successful write echoes the request
        // PDU.
        unit.command(address, count, FleetUnit::clock());
        if (logWrites)
            std::printf("%.2f unit %d modbus write %d = %d\n", now, unit.index(), address, count);
        return std::vector<uint8_t>(pdu, pdu + 5);
    }
    }
}
