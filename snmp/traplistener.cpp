/*
 * Runs a separate net-snmp UDP session on the configured trap port, reads waiting datagrams in
 * bounded batches, and turns each trap or inform into a Pdu and a target for the registered
 * callback. drain() peeks at each datagram first. For an authenticated SNMPv3 message of a table
 * user, it has the user's key localised for the sender's engine and gives an unseen engine a time
 * entry that is dropped once the message is read. Past a per-second bound of new engines, the
 * datagram is discarded unread. open() and close() keep TrapListenerState in step, and dueMs()
 * tells the I/O loop when a refused port is retried and when drop counts are reported.
 */
#include "traplistener.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/socket.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/lcd_time.h>
#include <net-snmp/library/snmpusm.h>

#include "ctarget.h"
#include "enginetimebook.h"
#include "localisedusers.h"
#include "octetstr.h"
#include "pdu.h"
#include "pduview.h"
#include "snmplibrary.h"
#include "traplistenerstate.h"
#include "udpaddress.h"
#include "usm.h"
#include "usmheader.h"
#include "utarget.h"
#include "v3mp.h"

namespace {

// A trap port that could not be bound is tried again this often.
constexpr qint64 LISTENER_RETRY_MS = 5000;
// Keys localised a second for the notifications of engines never seen
// before; beyond, such notifications are dropped (counted, said at most
// once a minute), so that a flood of forged ones leaves the polling its time.
constexpr int NEW_NOTIFY_ENGINES_PER_SECOND = 100;
// In SNMPv2c and v3 notifications, the varbind with this name carries the notification's ID.
// handleTrap takes that ID as the notify ID and leaves the varbind out of the result.
const oid SNMP_TRAP_OID[] = { 1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0 };
// handleTrap leaves a varbind with this name out of the result.
const oid SYS_UPTIME_OID[] = { 1, 3, 6, 1, 2, 1, 1, 3, 0 };
// Prefix for generic SNMPv1 traps: handleTrap appends trap_type + 1, so trap_type 2 becomes this
// prefix followed by 3.
const oid SNMP_TRAPS_OID[] = { 1, 3, 6, 1, 6, 3, 1, 1, 5 };

} // namespace

// Nothing is opened here. registerNotify() opens the port on first registration.
TrapListener::TrapListener(Snmp *owner, LocalisedUsers *users, EngineTimeBook *book)
    : m_owner(owner)
    , m_users(users)
    , m_book(book)
{
}

// An unchanged port returns early so a repeated setting keeps the socket. A new port is only
// remembered when nothing is open or awaiting a retry, and the next open() uses it.
void TrapListener::setPort(int port)
{
    if (port == m_port)
        return;
    m_port = port;
    // Reopens both a working session and a refused port waiting for retry(), so the retry moves to
    // the new port.
    if (m_trap || m_refused) {
        close();
        open();
    }
}

// A later registration replaces the callback and keeps an already open session.
void TrapListener::registerNotify(SnmpCallback callback, void *cbData)
{
    m_callback = callback;
    m_callbackData = cbData;
    if (!m_trap)
        open();
}

// close() also clears m_refused, so after unregistering a refused port is no longer retried.
void TrapListener::unregisterNotify()
{
    m_callback = nullptr;
    m_callbackData = nullptr;
    close();
}

void TrapListener::open()
{
    // Cleared first so an invalid port or a successful open leaves no retry pending.
    m_refused = false;
    // A port outside 1..65535 counts as closed, not failed: no message and no retry.
    if (m_port <= 0 || m_port > 65535) {
        TrapListenerState::setClosed();
        return;
    }
    // Reset so a failure that sets no errno is told as "refused" rather than with a stale error.
    errno = 0;
    m_trap
        = SnmpLibrary::openUdpSession("snmptrap", m_port, trapCallback, this, SNMP_SESS_AUTHORITATIVE, m_fd);
    // Copied at once, because later calls can overwrite errno.
    const int error = errno;
    if (!m_trap) {
        // Held by another program, or below 1024 without the right to it:
        // said once, polling goes on, and the port is tried again now and then.
        const QString why = error ? QString::fromLocal8Bit(strerror(error)) : QStringLiteral("refused");
        // The refusal is printed once per port: further failed retries of the same port stay
        // silent, while a refusal of a different port is printed again.
        if (!m_refusalSaid || m_refusedPort != m_port) {
            std::fprintf(stderr,
                         "SNMP: trap port %d cannot be opened (%s): no traps are received; polling goes on, "
                         "the port is tried again every %d s\n",
                         m_port, qPrintable(why), int(LISTENER_RETRY_MS / 1000));
            std::fflush(stderr);
            m_refusalSaid = true;
            m_refusedPort = m_port;
        }
        m_refused = true;
        // retry() and dueMs() measure LISTENER_RETRY_MS from this restart.
        m_retry.start();
        TrapListenerState::setFailed(m_port, why);
        return;
    }
    // The later success is announced only when a refusal of this same port was printed.
    if (m_refusalSaid && m_refusedPort == m_port) {
        std::fprintf(stderr, "SNMP: trap port %d opened after all: traps are received\n", m_port);
        std::fflush(stderr);
    }
    m_refusalSaid = false;
    // If the system's drops cannot be watched, the listener still opens. Only the counting is
    // lost.
    if (!m_systemDrops.watch(m_fd)) {
        std::fprintf(stderr, "SNMP: trap port %d: traps the system drops cannot be counted (%s)\n", m_port,
                     strerror(errno));
        std::fflush(stderr);
    }
    m_open = true;
    TrapListenerState::setOpen(m_port);
    m_users->invalidate(); // localise the users for informs
}

void TrapListener::close()
{
    // Pending system drops are collected and both counts are reported at once before the socket
    // goes, so they are not lost with it.
    if (m_trap) {
        m_systemDrops.check();
        noteSystemDrops();
        reportDropped(true);
        SnmpLibrary::forgetSession(m_trap);
        snmp_sess_close(m_trap);
        m_trap = nullptr;
        // With the session and fd cleared, fd() returns -1 and drain() returns false at once.
        m_fd = -1;
    }
    m_open = false;
    m_refused = false;
    TrapListenerState::setClosed();
}

// Returns the smallest of the retry delay and each pending report delay. A zero count adds
// nothing, and a count never reported is due at once. Example: refused 2 s ago gives 3000;
// m_dropped = 5 with m_droppedReported never started gives 0, so 0 is returned.
int TrapListener::dueMs() const
{
    int wait = -1;
    if (m_refused)
        wait = int(qBound<qint64>(0, LISTENER_RETRY_MS - m_retry.elapsed(), LISTENER_RETRY_MS));
    const qint64 interval = SnmpLibrary::LOG_INTERVAL_MS;
    const auto due = [&](quint64 count, const QElapsedTimer &reported) {
        if (count == 0)
            return;
        const int ms
            = reported.isValid() ? int(qBound<qint64>(0, interval - reported.elapsed(), interval)) : 0;
        if (wait < 0 || ms < wait)
            wait = ms;
    };
    due(m_dropped, m_droppedReported);
    due(m_systemDropped, m_systemDroppedReported);
    return wait;
}

void TrapListener::retry()
{
    if (m_refused && !m_trap && m_retry.elapsed() >= LISTENER_RETRY_MS)
        open();
}

// Each pass peeks one datagram, prepares its user and engine, then lets the library read and
// dispatch it. The result is false when the socket runs empty, a callback closes the session, or
// stop is set; it is true only when limit passes were used.
bool TrapListener::drain(int limit, const std::atomic<bool> &stop)
{
    if (!m_trap)
        return false;
    const int fd = m_fd;
    bool more = true;
    netsnmp_large_fd_set set;
    // The set is sized to hold this fd, which is the only one ever placed in it.
    netsnmp_large_fd_set_init(&set, fd + 1);
    for (int i = 0; i < limit && !stop; ++i) {
        // The peek tells the system's drop counter, and whether any datagram waits.
        const ssize_t n = m_systemDrops.peek(m_peekBuffer);
        // An interrupted peek is tried again, but the pass still counts toward limit.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Empty: the drops of a burst that ended are found here.
            m_systemDrops.check();
            // Any other peek error also ends the batch, with false returned.
            more = false;
            break;
        }
        bool discarded = false;
        // Done before the library reads the message, so it finds the localised key and the engine
        // time entry it needs to accept the message.
        const QByteArray provisional = prepareNotifyUser(n, &discarded);
        if (!discarded) {
            // The set names only the trap socket, so snmp_sess_read2 reads just this datagram's
            // session.
            NETSNMP_LARGE_FD_ZERO(&set);
            NETSNMP_LARGE_FD_SET(fd, &set);
            snmp_sess_read2(m_trap, &set);
            // The engine time entry made for this one message is removed right after it is read,
            // so a claimed engine does not stay known.
            if (!provisional.isEmpty())
                m_book->drop(provisional);
            // The callback may have closed the listener; m_trap must not be used after that.
            if (!m_trap) {
                more = false;
                break; // closed by a callback
            }
        }
    }
    netsnmp_large_fd_set_cleanup(&set);
    noteSystemDrops();
    // A stop request turns even a full batch into false, so the caller does not schedule more.
    return more && !stop;
}

// Moves the system's drop count out of SocketDrops into both the count reported here and the
// process-wide total.
void TrapListener::noteSystemDrops()
{
    const quint64 n = m_systemDrops.take();
    if (n == 0)
        return;
    m_systemDropped += n;
    TrapListenerState::addSystemDrops(n);
}

// Anything that is not an authenticated SNMPv3 message of a user in the station's table returns
// empty and goes to the library unchanged. For a user not yet localised for the claimed engine,
// the key is localised, within the per-second bound. An engine missing from the time list gets a
// temporary entry at the boots and time the message claims.
QByteArray TrapListener::prepareNotifyUser(ssize_t n, bool *discarded)
{
    if (n <= 0)
        return QByteArray();
    UsmHeader header;
    if (!UsmHeader::read(reinterpret_cast<const u_char *>(m_peekBuffer.constData()), size_t(n), &header))
        return QByteArray();
    // Only authenticated messages of a user of the station's table.
    if (!header.authenticated || header.engineId.isEmpty()
        || header.engineId.size() > UsmHeader::MAX_ENGINE_ID || header.userName.isEmpty()
        || header.userName.contains('\0'))
        return QByteArray();
    USM *usm = v3MP::I ? v3MP::I->get_usm() : nullptr;
    if (!usm || !usm->find_user(OctetStr(header.userName), nullptr))
        return QByteArray();
    const auto *engine = reinterpret_cast<const u_char *>(header.engineId.constData());
    // Checks whether the library already holds this user localised for this engine; if so, no key
    // is made and no bound applies.
    if (!usm_get_user(engine, size_t(header.engineId.size()), header.userName.constData())) {
        // Fixed one-second windows starting at the first new engine. Example: 100 new engines
        // within 300 ms fill the window, so the 101st is dropped until 1000 ms have passed and the
        // count restarts at 0.
        if (!m_localiseWindow.isValid() || m_localiseWindow.elapsed() >= 1000) {
            m_localiseWindow.start();
            m_localisedInWindow = 0;
        }
        // recv into a one-byte buffer consumes the whole UDP datagram, with the rest truncated, so
        // the next peek sees the following datagram.
        if (m_localisedInWindow >= NEW_NOTIFY_ENGINES_PER_SECOND) {
            // The library would refuse it, at the cost of parsing it: taken
            // off the socket here, unread.
            ++m_dropped;
            (void)!::recv(m_fd, m_peekBuffer.data(), 1, MSG_DONTWAIT);
            *discarded = true;
            return QByteArray();
        }
        // Counted before ensure(), so failed localisations also use up the bound.
        ++m_localisedInWindow;
        // If the key cannot be localised, the message is still read, without a temporary time
        // entry.
        if (!m_users->ensure(header.engineId, header.userName))
            return QByteArray();
        m_users->noteNotifyEngine(header.engineId, header.userName);
    }
    // An engine the station never polled is known for this one message, at
    // the time it claims; the entry goes once the message is read.
    if (search_enginetime_list(engine, u_int(header.engineId.size())))
        return QByteArray();
    // The entry takes the claimed boots and time, and FALSE marks it as not authenticated.
    set_enginetime(engine, u_int(header.engineId.size()), header.boots, header.time, FALSE);
    // The returned engine ID tells drain() to drop the entry after reading. An engine already
    // listed returns empty above, so its entry stays.
    return header.engineId;
}

// The two counts are checked and said separately, each reset to zero and its timer restarted once
// said. With now set, any nonzero count is said at once regardless of the interval.
void TrapListener::reportDropped(bool now)
{
    const auto due = [now](quint64 count, const QElapsedTimer &reported) {
        return count > 0
            && (now || !reported.isValid() || reported.elapsed() >= SnmpLibrary::LOG_INTERVAL_MS);
    };
    if (due(m_systemDropped, m_systemDroppedReported)) {
        qWarning("SNMP: %llu traps dropped by the system since the last report: the receive buffer of trap "
                 "port %d was full",
                 static_cast<unsigned long long>(m_systemDropped), m_port);
        m_systemDropped = 0;
        m_systemDroppedReported.start();
    }
    if (!due(m_dropped, m_droppedReported))
        return;
    qWarning(
        "SNMP: %llu notifications from engines never seen before dropped since the last report: more than "
        "%d new engines a second",
        static_cast<unsigned long long>(m_dropped), NEW_NOTIFY_ENGINES_PER_SECOND);
    m_dropped = 0;
    m_droppedReported.start();
}

// The listener pointer comes back as magic. Once setClosing() was called, messages are still read
// but no longer handled. The return value is 1 in every case.
int TrapListener::trapCallback(int op, snmp_session *, int, snmp_pdu *pdu, void *magic)
{
    auto *self = static_cast<TrapListener *>(magic);
    if (self && !self->m_closing && op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu)
        self->handleTrap(pdu);
    return 1;
}

// Only v1 traps, v2 traps and informs are handled; other PDUs are ignored.
void TrapListener::handleTrap(snmp_pdu *pdu)
{
    if (pdu->command != SNMP_MSG_TRAP && pdu->command != SNMP_MSG_TRAP2 && pdu->command != SNMP_MSG_INFORM)
        return;
    // Informs are answered before the callback check, so they are acknowledged even when nothing
    // is registered.
    if (pdu->command == SNMP_MSG_INFORM) {
        // The clone keeps the request ID and varbinds of the inform; only the command and error
        // fields change to make the response.
        netsnmp_pdu *reply = snmp_clone_pdu(pdu);
        if (reply) {
            reply->command = SNMP_MSG_RESPONSE;
            reply->errstat = 0;
            reply->errindex = 0;
            // A successful send passes the PDU to the library; on failure it is freed here.
            if (!snmp_sess_send(m_trap, reply))
                snmp_free_pdu(reply);
        }
    }
    if (!m_callback)
        return;
    Pdu result;
    result.set_inform(pdu->command == SNMP_MSG_INFORM);
    result.set_error_status(int(pdu->errstat));
    // A level of 0 from the library, as in v1 and v2c messages, becomes 1.
    result.set_security_level(pdu->securityLevel > 0 ? pdu->securityLevel : 1);
    if (pdu->command == SNMP_MSG_TRAP) {
        Oid id;
        // Enterprise-specific: the ID is enterprise, then 0, then the specific type. For
        // enterprise E with specific type 5 that is E.0.5.
        if (pdu->trap_type == SNMP_TRAP_ENTERPRISESPECIFIC) {
            id = Oid(pdu->enterprise, pdu->enterprise_length);
            id.append(0);
            id.append(quint32(pdu->specific_type));
        } else {
            id = Oid(SNMP_TRAPS_OID, OID_LENGTH(SNMP_TRAPS_OID));
            id.append(quint32(pdu->trap_type + 1));
        }
        result.set_notify_id(id);
        // For v1 traps every varbind is kept.
        for (const VbView &vb : PduView(pdu, 0))
            result += vb.to_vb();
    } else {
        const Oid trapOid = Oid(SNMP_TRAP_OID, OID_LENGTH(SNMP_TRAP_OID));
        const Oid upTime = Oid(SYS_UPTIME_OID, OID_LENGTH(SYS_UPTIME_OID));
        for (const VbView &vb : PduView(pdu, 0)) {
            // A trap OID value that fails to read or is invalid leaves the notify ID unset.
            if (vb.oid_is(trapOid)) {
                Oid id;
                if (vb.get_value(id) == SNMP_CLASS_SUCCESS && id.valid())
                    result.set_notify_id(id);
                continue;
            }
            if (vb.oid_is(upTime))
                continue;
            result += vb.to_vb();
        }
    }
    const UdpAddress from = SnmpLibrary::sourceAddress(pdu);
    std::unique_ptr<SnmpTarget> target;
    // v3 notifications get a target carrying the security name. v1 and v2c notifications get a
    // community target, both communities set to the received one, with the PDU's version.
    if (pdu->version == SNMP_VERSION_3) {
        auto *u = new UTarget(from);
        if (pdu->securityName)
            u->set_security_name(OctetStr(reinterpret_cast<const unsigned char *>(pdu->securityName),
                                          long(pdu->securityNameLen)));
        target.reset(u);
    } else {
        const OctetStr community(pdu->community, long(pdu->community_len));
        auto *c = new CTarget(from, community, community);
        c->set_version(pdu->version == SNMP_VERSION_1 ? version1 : version2c);
        target.reset(c);
    }
    // The call is synchronous. target is freed when handleTrap returns, so the callback must not
    // keep a reference to it.
    m_callback(SNMP_CLASS_NOTIFICATION, m_owner, result, *target, m_callbackData);
}
