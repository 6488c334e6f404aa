/*
 * Starts Net-SNMP once with configuration files, MIBs and persistent state turned off, and sends
 * every library log line to a counter that reportLog prints at most once per LOG_INTERVAL_MS. It
 * opens UDP sessions with a parse hook, and converts between UdpAddress and the library's per-PDU
 * transport data. The hook finds a session's library handle in a two-slot table: openUdpSession
 * fills a slot and forgetSession clears it. When the library refuses a message, the hook parses it
 * once more after its zero-length INTEGERs are blanked.
 */
#include "snmplibrary.h"

#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/lcd_time.h>
#include <net-snmp/library/snmpv3.h>

#include <QElapsedTimer>

#include "berscan.h"
#include "udpaddress.h"

namespace SnmpLibrary {

namespace {

    // Receive buffer of the manager socket: a burst of 1000 replies.
    constexpr int RECEIVE_BUFFER = 8 * 1024 * 1024;
    // Local engine ID (10 bytes) for informs sent to the station.
    const char LOCAL_ENGINE_ID[] = "not_needed";

    // The library's parser by session, for the parse hook (one engine at a time).
    struct ParsedSession
    {
        netsnmp_session *session = nullptr;
        void *handle = nullptr;
    };
    // Two slots; openUdpSession fails once both hold a handle, until forgetSession frees one.
    ParsedSession s_parsed[2];

    // A session missing from the table gets SNMPERR_GENERR, so its datagram is refused without any
    // parse.
    int parseMessage(netsnmp_session *session, netsnmp_pdu *pdu, u_char *data, size_t length)
    {
        void *handle = nullptr;
        for (const ParsedSession &entry : s_parsed)
            if (entry.session == session)
                handle = entry.handle;
        if (!handle)
            return SNMPERR_GENERR;
        auto *list = static_cast<struct session_list *>(handle);
        const int parsed = snmp_parse(list, session, pdu, data, length);
        // Refused: parsed again once its zero-length INTEGERs read as missing,
        // into the PDU as the library handed it over.
        if (parsed == SNMPERR_SUCCESS || BerScan::blankEmptyIntegersOfMessage(data, length) == 0)
            return parsed;
        // The copy takes over what the first parse allocated, so snmp_free_pdu releases it. The
        // transport fields go back to pdu and are nulled in the copy, so they are freed once and
        // the second parse still knows the sender.
        auto *failed = static_cast<netsnmp_pdu *>(malloc(sizeof(netsnmp_pdu)));
        if (!failed)
            return parsed;
        *failed = *pdu;
        // Zeroed so the second parse starts from an empty PDU; its result is returned as it is,
        // success or not.
        memset(pdu, 0, sizeof(*pdu));
        pdu->transport_data = failed->transport_data;
        pdu->transport_data_length = failed->transport_data_length;
        pdu->tDomain = failed->tDomain;
        pdu->tDomainLen = failed->tDomainLen;
        failed->transport_data = nullptr;
        failed->transport_data_length = 0;
        snmp_free_pdu(failed);
        return snmp_parse(list, session, pdu, data, length);
    }

    bool s_libraryReady = false;

    // What the library logs (a line per refused datagram): counted, and said at
    // most once a minute.
    struct LibraryLog
    {
        QElapsedTimer sinceReport;
        quint64 count = 0;
        QByteArray last;
    } s_log;

    // Each nonempty trimmed message adds one to the count and keeps its first 200 bytes as the
    // last. reportLog may then print at once; returning 0 lets the library go on.
    int logCallback(int, int, void *serverArgument, void *)
    {
        const auto *message = static_cast<const snmp_log_message *>(serverArgument);
        if (!message || !message->msg)
            return 0;
        const QByteArray text = QByteArray(message->msg).trimmed();
        if (text.isEmpty())
            return 0;
        ++s_log.count;
        s_log.last = text.left(200);
        reportLog();
        return 0;
    }

} // namespace

QByteArray localEngineId()
{
    // The terminating NUL is left out, so the ID is exactly the characters of the array.
    return QByteArray(LOCAL_ENGINE_ID, int(sizeof(LOCAL_ENGINE_ID) - 1));
}

void forgetSession(void *handle)
{
    // A cleared slot makes parseMessage refuse that session's messages and is free for the next
    // openUdpSession.
    for (ParsedSession &entry : s_parsed)
        if (entry.handle == handle)
            entry = ParsedSession();
}

void *openUdpSession(const char *application, int port, Callback callback, void *magic, u_char authoritative,
                     int &fd)
{
    const QByteArray endpoint = "udp:0.0.0.0:" + QByteArray::number(port);
    netsnmp_transport *transport = netsnmp_transport_open_server(application, endpoint.constData());
    if (!transport)
        return nullptr;
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_DEFAULT_VERSION;
    // DONT_PROBE keeps the library from running its own engine discovery on this session.
    session.flags |= SNMP_FLAGS_DONT_PROBE;
    session.callback = callback;
    session.callback_magic = magic;
    session.isAuthoritative = authoritative;
    // The first free slot is taken. Without one, the transport opened above is closed and freed
    // and nullptr returned.
    ParsedSession *slot = nullptr;
    for (ParsedSession &entry : s_parsed)
        if (!entry.handle && !slot)
            slot = &entry;
    if (!slot) {
        transport->f_close(transport);
        netsnmp_transport_free(transport);
        return nullptr;
    }
    void *handle = snmp_sess_add_ex(&session, transport, nullptr, parseMessage, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
    if (!handle)
        return nullptr;
    slot->handle = handle;
    // The library's own copy of the session is recorded, because that pointer, not the local
    // struct, reaches parseMessage.
    slot->session = snmp_sess_session(handle);
    snmp_sess_session(handle)->version = SNMP_DEFAULT_VERSION;
    fd = transport->sock;
    int size = RECEIVE_BUFFER;
    // SO_RCVBUFFORCE can pass the system's maximum but needs privilege; when it fails, SO_RCVBUF
    // asks for the same size within that maximum.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return handle;
}

void reportLog()
{
    if (s_log.count == 0)
        return;
    // The first report, while the timer is still unstarted, goes out at once; later ones wait out
    // the interval and keep counting meanwhile.
    if (s_log.sinceReport.isValid() && s_log.sinceReport.elapsed() < LOG_INTERVAL_MS)
        return;
    if (s_log.count == 1)
        qWarning("SNMP: %s", s_log.last.constData());
    else
        qWarning("SNMP: %llu messages refused or reported by the library since the last report; the last: %s",
                 static_cast<unsigned long long>(s_log.count), s_log.last.constData());
    // For example, 5 lines within a minute print as one summary with the last line, then the count
    // starts again from 0.
    s_log.count = 0;
    s_log.sinceReport.start();
}

int logDueMs()
{
    // Otherwise the rest of the interval, clamped to 0..LOG_INTERVAL_MS: 45000 ms elapsed gives
    // 15000.
    if (s_log.count == 0)
        return -1;
    return int(qBound<qint64>(0, LOG_INTERVAL_MS - s_log.sinceReport.elapsed(), LOG_INTERVAL_MS));
}

void start(const QByteArray &stateDir)
{
    // Later calls change nothing, including a different stateDir.
    if (s_libraryReady)
        return;
    // No system configuration, no MIBs, no persistent files.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT, NETSNMP_OID_OUTPUT_NUMERIC);
    if (!stateDir.isEmpty())
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, stateDir.constData());
    // An empty MIB directory, so init_snmp loads no MIB files.
    netsnmp_set_mib_directory("");
    // The library's log lines go through the counter, never straight to stderr.
    snmp_disable_stderrlog();
    // Log lines down to debug priority reach the callback handler, which hands them to
    // logCallback.
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, logCallback, nullptr);
    init_snmp("quorvalent");
    set_exact_engineID(reinterpret_cast<const u_char *>(LOCAL_ENGINE_ID), sizeof(LOCAL_ENGINE_ID) - 1);
    // The engine's own entry in the timing cache, or informs sent to it are
    // refused as from an unknown engine.
    set_enginetime(reinterpret_cast<const u_char *>(LOCAL_ENGINE_ID), sizeof(LOCAL_ENGINE_ID) - 1,
                   snmpv3_local_snmpEngineBoots(), snmpv3_local_snmpEngineTime(), TRUE);
    // Set only once all of the above is done, so a second start returns early.
    s_libraryReady = true;
}

void setDestination(netsnmp_pdu *pdu, const UdpAddress &address)
{
    // The PDU owns a single address block: the old one is freed below before the new one is
    // attached. Port and address go in network byte order.
    auto *pair = static_cast<netsnmp_indexed_addr_pair *>(calloc(1, sizeof(netsnmp_indexed_addr_pair)));
    pair->remote_addr.sin.sin_family = AF_INET;
    pair->remote_addr.sin.sin_port = htons(address.get_port());
    pair->remote_addr.sin.sin_addr.s_addr = htonl(address.ipv4());
    SNMP_FREE(pdu->transport_data);
    pdu->transport_data = pair;
    pdu->transport_data_length = sizeof(netsnmp_indexed_addr_pair);
}

UdpAddress sourceAddress(const netsnmp_pdu *pdu)
{
    // Transport data that is missing, shorter than a sockaddr_in or not IPv4 yields an empty
    // UdpAddress.
    if (!pdu->transport_data || pdu->transport_data_length < int(sizeof(struct sockaddr_in)))
        return UdpAddress();
    const auto *sin = static_cast<const struct sockaddr_in *>(pdu->transport_data);
    if (sin->sin_family != AF_INET)
        return UdpAddress();
    return UdpAddress(ntohl(sin->sin_addr.s_addr), ntohs(sin->sin_port));
}

} // namespace SnmpLibrary
