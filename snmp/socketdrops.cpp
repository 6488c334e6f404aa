/*
 * Counts datagrams the kernel dropped at a socket, from SO_RXQ_OVFL control data on each peek and
 * from the SO_MEMINFO drop figure. Both give a running 32-bit total, which note turns into new
 * drops that take hands over once.
 */
#include "socketdrops.h"

#include <cstring>

#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/uio.h>

bool SocketDrops::watch(int fd)
{
    m_fd = fd;
    m_seen = 0;
    m_new = 0;
    const int on = 1;
    // The counts restart and fd is kept even when setsockopt fails, so check still reads the
    // socket's figures.
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on)) == 0;
}

ssize_t SocketDrops::peek(QByteArray &buffer)
{
    // 65536 bytes holds any UDP datagram; MSG_PEEK leaves it queued for the library's own read.
    if (buffer.size() < 65536)
        buffer.resize(65536);
    struct iovec data = { buffer.data(), size_t(buffer.size()) };
    union {
        char bytes[CMSG_SPACE(sizeof(quint32))];
        struct cmsghdr align;
    } control;
    struct msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    const ssize_t n = ::recvmsg(m_fd, &message, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0)
        return n;
    // Only present once the socket dropped anything.
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL
            && c->cmsg_len >= CMSG_LEN(sizeof(quint32))) {
            quint32 total = 0;
            std::memcpy(&total, CMSG_DATA(c), sizeof(total));
            note(total);
        }
    }
    return n;
}

void SocketDrops::check()
{
    if (m_fd < 0)
        return;
    quint32 memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(memory);
    if (::getsockopt(m_fd, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0
        && length >= socklen_t((SK_MEMINFO_DROPS + 1) * sizeof(quint32)))
        note(memory[SK_MEMINFO_DROPS]);
}

quint64 SocketDrops::take()
{
    const quint64 n = m_new;
    m_new = 0;
    return n;
}

void SocketDrops::note(quint32 total)
{
    // The counter only grows (and wraps): a datagram queued before the
    // last look carries an older value.
    const quint32 grown = total - m_seen;
    // With 10 seen, a total of 13 adds 3; a total of 8 gives a difference at or above 2^31, taken
    // as older and ignored.
    if (grown == 0 || grown >= 0x80000000u)
        return;
    m_seen = total;
    m_new += grown;
}
