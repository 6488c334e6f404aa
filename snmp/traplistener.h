#pragma once

#include <atomic>

#include <QByteArray>
#include <QElapsedTimer>

#include "snmpdefs.h"
#include "socketdrops.h"

class EngineTimeBook;
class LocalisedUsers;
struct snmp_session;
struct snmp_pdu;

// The trap listener: a session of its own on the listen port, which takes
// traps and informs from every sender, answers informs and hands every
// notification to the registered callback. A port that cannot be bound is
// said and tried again now and then. A flood from engines never seen
// before costs a key localisation apiece only up to a bound a second; the
// rest is taken off the socket unread. Datagrams the system dropped at the
// socket's full receive buffer are counted and said. I/O thread only, except
// isOpen().
class TrapListener
{
public:
    TrapListener(Snmp *owner, LocalisedUsers *users, EngineTimeBook *book);

    void setPort(int port);
    void registerNotify(SnmpCallback callback, void *cbData);
    void unregisterNotify();
    void close();
    bool isOpen() const { return m_open; }
    // The socket to wait on, or -1.
    int fd() const { return m_trap ? m_fd : -1; }
    // No callback runs from now on (the I/O thread is closing).
    void setClosing() { m_closing = true; }

    // Reads at most limit notifications waiting on the socket; true when it
    // stopped at the limit (more may wait).
    bool drain(int limit, const std::atomic<bool> &stop);
    // Milliseconds until retry() or reportDropped() has work (-1: none).
    int dueMs() const;
    // Tries a port that could not be bound again, when due.
    void retry();
    // Says the notifications dropped since the last report, at most once a
    // minute (now: at once).
    void reportDropped(bool now = false);

private:
    static int trapCallback(int op, snmp_session *session, int reqid, snmp_pdu *pdu, void *magic);
    void open();
    void handleTrap(snmp_pdu *pdu);
    // Localises the user of the notification peeked at (length bytes in
    // m_peekBuffer) for its engine; returns the engine ID when it was made
    // known for this message only. discarded: the notification was taken off
    // the socket unread (one of too many engines never seen before).
    QByteArray prepareNotifyUser(ssize_t length, bool *discarded);
    // Takes the count of datagrams the system dropped.
    void noteSystemDrops();

    Snmp *m_owner;
    LocalisedUsers *m_users;
    EngineTimeBook *m_book;
    void *m_trap = nullptr;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_open { false };
    bool m_closing = false;
    SnmpCallback m_callback = nullptr;
    void *m_callbackData = nullptr;
    // The listen port could not be bound; tried again from m_retry on.
    bool m_refused = false;
    QElapsedTimer m_retry;
    // The refusal of that port was said (once, until it is bound).
    bool m_refusalSaid = false;
    int m_refusedPort = 0;
    // Keys localised for notifications of new engines in this second.
    QElapsedTimer m_localiseWindow;
    int m_localisedInWindow = 0;
    quint64 m_dropped = 0;
    QElapsedTimer m_droppedReported;
    SocketDrops m_systemDrops;
    quint64 m_systemDropped = 0;
    QElapsedTimer m_systemDroppedReported;
    QByteArray m_peekBuffer;
};
