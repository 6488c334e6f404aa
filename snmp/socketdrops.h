#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QtGlobal>

// The datagrams the system dropped at a socket's full receive buffer. The
// socket is asked to tell its drop counter with every datagram (SO_RXQ_OVFL,
// read from the control data of a peek); a burst followed by silence is
// found from the socket's memory figures once it runs empty.
class SocketDrops
{
public:
    // Asks the system for the counter on fd; false when it cannot.
    bool watch(int fd);
    // Peeks at the next datagram of the watched socket into buffer without
    // waiting, noting the counter it carries; recvmsg's result.
    ssize_t peek(QByteArray &buffer);
    // Reads the socket's counter directly.
    void check();
    // Datagrams dropped since the last take.
    quint64 take();

private:
    void note(quint32 total);

    int m_fd = -1;
    // The socket's counter as last seen.
    quint32 m_seen = 0;
    quint64 m_new = 0;
};
