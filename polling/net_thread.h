#pragma once

#include <QByteArray>
#include <QList>
#include <QThread>

class QSocketNotifier;
class QTimer;
class TcpConnection;

// Poll driver: the SNMP poll scheduler (protocol_type 0) or the whole
// Modbus/TCP client (protocol_type 1). Runs its own event loop; ended by
// exit()/quit() and wait().
class net_thread : public QThread
{
    Q_OBJECT
public:
    explicit net_thread(QObject *parent = nullptr);
    ~net_thread() override;

    // Largest MBAP length (unit id + PDU) accepted; a longer one drops the connection.
    static constexpr int kMaxFrameLength = 260;
    // A unit silent for this many poll cycles with requests outstanding is dropped.
    static constexpr int kSilentCycles = 2;
    static constexpr int kMaxCommandsPerTick = 201;
    static constexpr int kMaxActionsPerSweep = 10;

    // Read request 0-3, or 4 for the write template.
    QByteArray frame(int kind) const;

    // Moves every complete frame (by MBAP length) from the front of buffer to
    // frames. Returns false when a header announces more than kMaxFrameLength.
    static bool splitFrames(QByteArray &buffer, QList<QByteArray> *frames);

    // Store a reply / clear a record; the caller holds data_lock (write).
    static void UPS_readMessage(int index, const QByteArray &reply);
    static void UPS_clear(int index);

    // Requests a connection keeps unanswered at most; the oldest goes unanswered first.
    static constexpr int kMaxOutstanding = 32;
    // Replies dropped since the start because they answer no request of theirs
    // (transaction id, unit id, protocol id 0, function).
    static quint64 unmatchedReplies();

protected:
    void run() override;

private slots:
    void threadTimer();

private:
    // Creates the epoll set of the connections and its notifier, once.
    bool openEpoll();
    void closeEpoll();
    // Handles what the epoll set reports, a bounded number of rounds.
    void serviceConnections();
    void readMessage(TcpConnection *connection);
    void init_tcp_buf();
    void new_tcp_socket(int index, int port);
    void UPS_sendMessage(int index, int kind);
    void check_set_command();
    // Sends frame under a transaction id of its own, remembered with what it asks.
    bool sendRequest(TcpConnection *socket, QByteArray frame, int kind, quint64 command = 0, int code = 0);
    // Requests older than maxTicks go unanswered.
    void expireRequests(TcpConnection *socket, qint64 maxTicks);

    void snmpTick();
    void modbusTick(int port, int pollSec);
    void createDropSweep(int port);
    void reconnectSweep(int port);
    void readSweep(int pollSec);
    void advanceTick();
    // Marks the device of ip lost (UPS_clear) when it was communicating;
    // hint is its probable position in ups_list.
    static void markLost(const QString &ip, int hint);

    int tick = 0;
    QByteArray write_frame;
    QByteArray read_frame0;
    QByteArray read_frame1;
    QByteArray read_frame2;
    QByteArray read_frame3;
    QTimer *timer = nullptr;
    int epoll_fd = -1;
    QSocketNotifier *epoll_notifier = nullptr;
    int create_resume = 0;
    int reconnect_resume = 0;
    // Ticks since start, for the silent-unit check.
    qint64 tick_count = 0;
};
