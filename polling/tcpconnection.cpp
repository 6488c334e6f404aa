/*
 * Runs each unit's connection on a non-blocking socket driven by the owner's epoll loop.
 * connectTo() opens and registers the socket, handleEvents() finishes the connect, drains queued
 * output and reads into the fixed m_rx buffer, and abort() resets everything except m_requests.
 * s_sockets counts the open unit sockets of all connections and is checked against the open-file
 * limit before a new socket is kept. Write interest is on while connecting and while m_unsent
 * holds bytes; m_watchingWrite mirrors what epoll was last told. An observer, if set, hears of
 * each send and receive that moved bytes.
 */
#include "tcpconnection.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>

std::atomic<TcpConnection::Observer *> TcpConnection::s_observer { nullptr };
std::atomic<int> TcpConnection::s_sockets { 0 };

namespace {

bool wouldBlock(int error)
{
    // EINTR is treated like a full buffer: the caller stops and tries again on a later event.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The open-file limit in force (the soft one).
int openFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1 << 20;
    return int(qMin<rlim_t>(limit.rlim_cur, rlim_t(1) << 20));
}

// Connections not opened for want of descriptors: counted, said at most
// once a minute.
QMutex s_refusedLock;
quint64 s_refused = 0;
QElapsedTimer s_refusedReported;

void noteRefused(int limit)
{
    QMutexLocker locker(&s_refusedLock);
    ++s_refused;
    // The first refusal is reported at once; after that the count builds up for at least a minute
    // between reports.
    if (s_refusedReported.isValid() && s_refusedReported.elapsed() < 60000)
        return;
    qWarning("Modbus/TCP: %llu unit connections not opened since the last report: the open-file limit (%d) "
             "keeps %d descriptors for files and threads",
             static_cast<unsigned long long>(s_refused), limit, TcpConnection::kReservedDescriptors);
    s_refused = 0;
    s_refusedReported.start();
}

} // namespace

int TcpConnection::socketCapacity()
{
    // With a soft limit of 1024 this gives 896; any limit below 128 gives 0.
    return qMax(0, openFileLimit() - kReservedDescriptors);
}

void TcpConnection::setObserver(Observer *observer)
{
    s_observer.store(observer, std::memory_order_release);
}

TcpConnection::TcpConnection(int epollFd, const QString &ip, int deviceHint)
    : m_epollFd(epollFd)
    , m_ip(ip)
    , m_deviceHint(deviceHint)
{
}

TcpConnection::~TcpConnection()
{
    abort();
}

void TcpConnection::connectTo(const QString &host, quint16 port)
{
    abort();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only a dotted IPv4 address is accepted; otherwise the connection stays unconnected with no
    // socket.
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1)
        return;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    // Unit sockets are counted against the room the limit leaves beside the
    // reserve (the station's own descriptors and its files, a day file at a
    // time per writer): every unit told to fit gets its socket. A descriptor
    // in the reserve still means every one below it is taken.
    const int limit = openFileLimit();
    // With a limit of 1024, a socket is refused once 896 are open, or when its descriptor number
    // is 992 or above.
    if (s_sockets.load() >= limit - kReservedDescriptors || m_fd >= limit - kReservedDescriptors / 4) {
        ::close(m_fd);
        m_fd = -1;
        noteRefused(limit);
        return;
    }
    // Counted before epoll_ctl so that abort() on failure balances the count.
    ++s_sockets;
    epoll_event event {};
    // Only EPOLLOUT at first: a finished connect shows as writable, and watch(false) then switches
    // to EPOLLIN.
    event.events = EPOLLOUT;
    event.data.ptr = this;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_fd, &event) != 0) {
        abort();
        return;
    }
    m_watchingWrite = true;
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        m_state = State::Connected;
        watch(false);
    } else if (errno == EINPROGRESS) {
        m_state = State::Connecting;
    } else {
        abort();
    }
}

bool TcpConnection::write(const QByteArray &data)
{
    if (m_state != State::Connected)
        return false;
    // Once bytes are waiting, new data goes behind them so that the order on the wire is kept.
    if (!m_unsent.isEmpty()) {
        m_unsent += data;
        return true;
    }
    const ssize_t n = ::send(m_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
    if (n < 0 && !wouldBlock(errno)) {
        abort();
        return false;
    }
    if (n > 0) {
        if (Observer *observer = s_observer.load(std::memory_order_acquire))
            observer->sent(*this);
    }
    // Of 12 bytes with 5 sent, the last 7 are kept and write interest is turned on.
    const qsizetype done = n > 0 ? qsizetype(n) : 0;
    if (done < data.size()) {
        m_unsent = data.mid(done);
        watch(true);
    }
    return true;
}

bool TcpConnection::handleEvents(quint32 events)
{
    if (m_state == State::Connecting) {
        // EPOLLERR and EPOLLHUP also go to finishConnect(), where SO_ERROR decides.
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
            finishConnect();
        return false;
    }
    if (m_state != State::Connected)
        return false;
    // A failed flush has aborted the connection, so nothing is read after it.
    if ((events & EPOLLOUT) && !flush())
        return false;
    // One recv per event; because epoll is level-triggered here, bytes still waiting raise another
    // event.
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP))
        return receive();
    return false;
}

void TcpConnection::consume(qsizetype bytes)
{
    // Consuming all bytes or more empties the buffer; otherwise the rest moves to the front.
    if (bytes >= m_rxSize) {
        m_rxSize = 0;
        return;
    }
    std::memmove(m_rx, m_rx + bytes, size_t(m_rxSize - bytes));
    m_rxSize -= bytes;
}

void TcpConnection::abort()
{
    // Closing the socket also takes it out of the epoll set.
    if (m_fd >= 0) {
        ::close(m_fd);
        // The count drops only when a socket was open, so repeated abort() calls keep it right.
        --s_sockets;
    }
    m_fd = -1;
    m_state = State::Unconnected;
    m_watchingWrite = false;
    m_unsent.clear();
    m_rxSize = 0;
    m_unansweredSince = 0;
}

void TcpConnection::finishConnect()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        abort();
        return;
    }
    m_state = State::Connected;
    watch(false);
}

bool TcpConnection::flush()
{
    while (!m_unsent.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_unsent.constData(), size_t(m_unsent.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (wouldBlock(errno))
                return true;
            abort();
            return false;
        }
        // Only the part the socket took is removed; the loop goes on until the socket would block.
        m_unsent.remove(0, qsizetype(n));
        if (Observer *observer = s_observer.load(std::memory_order_acquire))
            observer->sent(*this);
    }
    watch(false);
    return true;
}

bool TcpConnection::receive()
{
    const qsizetype room = kReceiveBufferSize - m_rxSize;
    // With the buffer full nothing is read until the owner calls consume().
    if (room <= 0)
        return false;
    const ssize_t n = ::recv(m_fd, m_rx + m_rxSize, size_t(room), 0);
    if (n > 0) {
        m_rxSize += qsizetype(n);
        if (Observer *observer = s_observer.load(std::memory_order_acquire))
            observer->received(*this);
        return true;
    }
    // A recv of 0 means the peer closed the connection.
    if (n < 0 && wouldBlock(errno))
        return false;
    // Closed by the peer, or reset.
    abort();
    return false;
}

void TcpConnection::watch(bool writable)
{
    // m_watchingWrite changes only when epoll_ctl succeeds.
    if (m_watchingWrite == writable)
        return;
    epoll_event event {};
    event.events = writable ? EPOLLIN | EPOLLOUT : EPOLLIN;
    event.data.ptr = this;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_fd, &event) == 0)
        m_watchingWrite = writable;
}
