#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include "enginetimebook.h"
#include "localisedusers.h"
#include "snmpdefs.h"
#include "traplistener.h"

class Pdu;
class SnmpTarget;
struct snmp_session;
struct snmp_pdu;

// The thread that owns every call into Net-SNMP. Other threads hand it work
// through post(); it sends the requests on one UDP socket, waits with poll()
// for replies, notifications and time-outs, and runs the callbacks one at a
// time. Here: the loop, the request records, SNMPv3 engine discovery, the
// sends, tries and resends of every request and the reply callback; the
// trap listener, the localised users, the engine times and the request
// templates have classes of their own.
class SnmpIoThread : public QThread
{
public:
    enum RequestType
    {
        Get,
        Set,
        GetNext,
        GetBulk
    };

    SnmpIoThread(Snmp *owner, const QByteArray &stateDir, quint16 localPort);
    ~SnmpIoThread() override;

    // Starts the thread and waits until the manager socket is open.
    bool startEngine();
    // Stops the thread; outstanding requests are dropped without callbacks.
    void shutdown();
    bool running() const;
    bool onIoThread() const;
    quint16 localPort() const { return m_boundPort; }

    // Runs job on the I/O thread.
    bool post(std::function<void()> job);
    // Sends a request from the I/O thread, in order with the jobs: its
    // record (a copy of pdu and target) is taken from the thread's pool.
    // The reply goes to callback (a copy) or view (read in place).
    bool postRequest(RequestType type, const Pdu &pdu, const SnmpTarget &target, SnmpCallback callback,
                     SnmpReplyCallback view, void *cbData);

    // I/O thread only.
    void setListenPort(int port);
    void registerNotify(SnmpCallback callback, void *cbData);
    void unregisterNotify();
    // Whether the trap listener socket is open (for tests and status).
    bool listenerOpen() const;
    // Moves the station's notion of the time of every engine it polls on by
    // seconds, as if the agents had been up that much longer (tests).
    void advanceEngineTimes(int seconds);

protected:
    void run() override;

private:
    struct Pending;
    // A job, or a request to send.
    struct Job
    {
        std::function<void()> run;
        Pending *request = nullptr;
    };
    static int clientCallback(int op, snmp_session *session, int reqid, snmp_pdu *pdu, void *magic);

    bool openClient();
    // Milliseconds until the library has work due (-1: none); selectSet is
    // the library's descriptor set, reused.
    int waitMs(void *selectSet);
    // Whether a request of the library may have timed out by now.
    bool timeoutsDue() const;
    // A request went out that times out in ms unless answered.
    void noteSent(qint64 ms);
    void closeAll();
    bool jobsQueued() const;
    void runJobs();
    // Reads the replies waiting on the manager socket.
    void drainClient();
    // Reads the notifications waiting on the trap socket: rounds of a few
    // while nothing else waits, then the replies that came meanwhile.
    void drainTraps();
    static bool readable(int fd);
    void handleClient(int op, snmp_pdu *pdu, Pending *p);
    void startRequest(Pending *p);
    void sendCommunity(Pending *p);
    void sendV3(Pending *p, const QByteArray &engineId);
    void startDiscovery(Pending *p);
    Pending *newProbe(const Pending *p);
    void sendProbe(Pending *probe);
    // Asks the agent of an attempt for its engine, beside the attempt.
    void checkEngine(const Pending *p);
    // Sends what callbacks queued.
    void sendQueued();
    void finishDiscovery(quint64 key, const QByteArray &engineId, int failReason);
    // Sends the request of an attempt the agent reported on once more, to its
    // engine found again (or, keepEngine, at the boots and time it reported),
    // within the request's time; false when it may not.
    bool sendAgain(Pending *p, bool keepEngine = false);
    // The next try of an SNMPv3 attempt that went unanswered, under a new
    // message id; false when it has none left.
    bool tryAgain(Pending *p);
    // Before a datagram of the manager socket is read: the boots and time a
    // report to an attempt of ours carries, taken provisionally (kept only
    // when the library accepts the report).
    void peekReport(int fd);
    void endPeekedReport();
    // The library copies the first engine it hears of into the manager
    // session and puts it on every PDU without one: cleared before each send.
    void clearSessionEngine();
    void linkOut(Pending *p);
    void unlinkOut(Pending *p);
    void retire(Pending *p);
    void flushRetired();
    bool transmit(Pending *p, snmp_pdu *pdu);
    void deliver(Pending *p, int reason, snmp_pdu *reply);
    // Applies a changed user table.
    void refreshUsers();

    Snmp *m_owner;
    QByteArray m_stateDir;
    quint16 m_requestedPort;
    quint16 m_boundPort = 0;

    mutable QMutex m_jobLock;
    QWaitCondition m_started;
    std::vector<Job> m_jobs;
    // Request records to use again (m_jobLock).
    std::vector<Pending *> m_free;
    bool m_acceptJobs = false;
    bool m_startDone = false;
    bool m_startOk = false;
    std::atomic<bool> m_stop { false };
    int m_wakeFd = -1;

    // Below: I/O thread only.
    void *m_client = nullptr;
    int m_clientFd = -1;
    bool m_closing = false;
    EngineTimeBook m_book;
    LocalisedUsers m_users;
    TrapListener m_listener;
    // The jobs being run (kept for its capacity).
    std::vector<Job> m_running;
    // Attempts the library holds, newest first (linked through the records).
    Pending *m_outHead = nullptr;
    // Attempts the library let go of, freed after the library call.
    QList<Pending *> m_retired;
    // Requests and probes to send from the loop.
    QList<Pending *> m_sendQueue;
    // A datagram of the manager socket is being read.
    bool m_reading = false;
    // SNMPv3 attempts out (the manager socket's datagrams are looked at first).
    int m_v3Out = 0;
    // The report being read: its engine's boots and time (a time-window
    // report's are held in the engine-time book while it is read).
    struct PeekedReport
    {
        bool valid = false;
        bool timeWindow = false;
        bool accepted = false;
        QByteArray engineId;
        quint32 boots = 0;
        quint32 time = 0;
    } m_peeked;
    // The earliest time (m_clock ms) a request of the library can time out,
    // never later than the library's own (-1: none out); asked of the
    // library again only once it is reached or unknown.
    QElapsedTimer m_clock;
    qint64 m_due = -1;
    bool m_dueKnown = false;
    // Discoveries under way by address and port (addressKey), with the
    // requests that wait for them.
    QHash<quint64, QList<Pending *>> m_discovering;
    QByteArray m_peekBuffer;
};
