#pragma once

#include <atomic>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// One non-blocking IPv4 TCP connection to a Modbus/TCP unit, registered in
// its owner's epoll set with itself as the event's data.ptr. Everything but
// setObserver() is called on the owner's thread.
class TcpConnection
{
public:
    enum class State
    {
        Unconnected,
        Connecting,
        Connected
    };

    // Sees the traffic of every connection (benchmarks); called on the
    // owner's thread after bytes went out or came in.
    class Observer
    {
    public:
        virtual ~Observer() = default;
        virtual void sent(const TcpConnection &connection) = 0;
        virtual void received(const TcpConnection &connection) = 0;
    };
    static void setObserver(Observer *observer);

    // Room for a whole frame besides a partial one.
    static constexpr int kReceiveBufferSize = 1024;
    // Descriptors no unit's connection may take: kept for files, threads
    // and the rest of the station when the open-file limit is low.
    static constexpr int kReservedDescriptors = 128;
    // Connections the open-file limit leaves room for, at most.
    static int socketCapacity();
    // Unit sockets open now.
    static int openSockets() { return s_sockets.load(); }

    // ip is the unit's address as its device entry holds it, deviceHint its
    // probable position in ups_list.
    TcpConnection(int epollFd, const QString &ip, int deviceHint);
    ~TcpConnection();
    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    const QString &ip() const { return m_ip; }
    int deviceHint() const { return m_deviceHint; }
    void setDeviceHint(int index) { m_deviceHint = index; }
    // Tick when the oldest unanswered request went out; 0 none.
    qint64 unansweredSince() const { return m_unansweredSince; }
    void setUnansweredSince(qint64 tick) { m_unansweredSince = tick; }

    // A request sent on the connection and not answered yet.
    struct Request
    {
        quint16 transaction = 0;
        quint8 unit = 1;
        quint8 function = 0;
        // Read requests: which of the four; writes: the command's outcome id and code.
        int kind = -1;
        quint64 command = 0;
        int code = 0;
        qint64 tick = 0;
    };
    // Oldest first; kept across abort() until the owner takes them.
    QList<Request> &requests() { return m_requests; }

    State state() const { return m_state; }
    // Starts connecting to host (canonical dotted IPv4); a failure, or no
    // descriptor left beside the reserve, leaves the connection unconnected.
    // Received and unsent bytes are dropped.
    void connectTo(const QString &host, quint16 port);
    // Sends what the socket takes now and keeps the rest until it drains.
    // False when not connected or the connection failed (it is closed then).
    bool write(const QByteArray &data);
    // Bytes accepted by write() that the socket has not taken yet.
    qsizetype pendingWrite() const { return m_unsent.size(); }
    // Handles the epoll events of the connection's socket. True when new
    // bytes were received; a closed or reset connection becomes unconnected.
    bool handleEvents(quint32 events);
    // Bytes received and not yet consumed.
    QByteArrayView received() const { return QByteArrayView(m_rx, m_rxSize); }
    void consume(qsizetype bytes);
    // Closes the socket at once; received and unsent bytes are dropped.
    void abort();

private:
    void finishConnect();
    bool flush();
    bool receive();
    void watch(bool writable);

    static std::atomic<Observer *> s_observer;
    static std::atomic<int> s_sockets;

    int m_epollFd;
    int m_fd = -1;
    State m_state = State::Unconnected;
    bool m_watchingWrite = false;
    QString m_ip;
    int m_deviceHint;
    qint64 m_unansweredSince = 0;
    QByteArray m_unsent;
    QList<Request> m_requests;
    qsizetype m_rxSize = 0;
    char m_rx[kReceiveBufferSize];
};
