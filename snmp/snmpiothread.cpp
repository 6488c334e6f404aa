#include "snmpiothread.h"

#include <memory>
#include <utility>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/lcd_time.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmpusm.h>
#include <net-snmp/library/snmpv3.h>
#include <net-snmp/library/transform_oids.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QVarLengthArray>

#include "ctarget.h"
#include "pdu.h"
#include "pduview.h"
#include "usm.h"
#include "utarget.h"
#include "v3mp.h"

namespace {

// Receive buffer of the manager socket: a burst of 1000 replies.
constexpr int RECEIVE_BUFFER = 8 * 1024 * 1024;
// Local engine ID (10 bytes) for informs sent to the station.
const char LOCAL_ENGINE_ID[] = "not_needed";
const oid SNMP_TRAP_OID[] = { 1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0 };
const oid SYS_UPTIME_OID[] = { 1, 3, 6, 1, 2, 1, 1, 3, 0 };
const oid SNMP_TRAPS_OID[] = { 1, 3, 6, 1, 6, 3, 1, 1, 5 };

// One BER element at p, before end: its tag and contents; p moves past it.
bool readElement(const u_char *&p, const u_char *end, u_char &tag, const u_char *&body, size_t &length)
{
    if (end - p < 2)
        return false;
    tag = *p++;
    size_t n = *p++;
    if (n & 0x80) {
        const int count = int(n & 0x7F);
        if (count == 0 || count > 4 || end - p < count)
            return false;
        n = 0;
        for (int i = 0; i < count; ++i)
            n = (n << 8) | *p++;
    }
    if (size_t(end - p) < n)
        return false;
    body = p;
    length = n;
    p += n;
    return true;
}

// Skips count elements of a sequence.
bool skipElements(const u_char *&p, const u_char *end, int count)
{
    u_char tag = 0;
    const u_char *body = nullptr;
    size_t length = 0;
    for (int i = 0; i < count; ++i)
        if (!readElement(p, end, tag, body, length))
            return false;
    return true;
}

// Turns every zero-length INTEGER value of the varbind list of a PDU into a
// NULL of the same size: the library refuses the whole message for one such
// value, while the object reads as missing and the rest of the message counts.
int blankEmptyIntegers(u_char *pdu, size_t size)
{
    const u_char *p = pdu;
    const u_char *end = pdu + size;
    u_char tag = 0;
    const u_char *body = nullptr;
    size_t length = 0;
    if (!readElement(p, end, tag, body, length) || (tag & 0xE0) != 0xA0)
        return 0;
    const u_char *q = body;
    const u_char *pduEnd = body + length;
    // A v1 trap: enterprise, agent address, generic and specific trap, time
    // stamp; any other PDU: request id, error status and index.
    if (!skipElements(q, pduEnd, tag == SNMP_MSG_TRAP ? 5 : 3) || !readElement(q, pduEnd, tag, body, length)
        || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return 0;
    int blanked = 0;
    const u_char *v = body;
    const u_char *listEnd = body + length;
    while (v < listEnd) {
        if (!readElement(v, listEnd, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
            break;
        const u_char *w = body;
        const u_char *bindEnd = body + length;
        if (!skipElements(w, bindEnd, 1) || bindEnd - w < 2)
            break;
        if (w[0] == ASN_INTEGER && w[1] == 0) {
            pdu[w - pdu] = ASN_NULL;
            ++blanked;
        }
    }
    return blanked;
}

// The same for a whole message: SNMPv1/v2c, or SNMPv3 without authentication
// or privacy (any other is covered by its digest and left alone).
int blankEmptyIntegersOfMessage(u_char *data, size_t size)
{
    const u_char *p = data;
    const u_char *end = data + size;
    u_char tag = 0;
    const u_char *body = nullptr;
    size_t length = 0;
    if (!readElement(p, end, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return 0;
    p = body;
    end = body + length;
    if (!readElement(p, end, tag, body, length) || tag != ASN_INTEGER || length != 1)
        return 0;
    const int version = body[0];
    if (version == SNMP_VERSION_1 || version == SNMP_VERSION_2c) {
        if (!skipElements(p, end, 1))
            return 0;
        return blankEmptyIntegers(data + (p - data), size_t(end - p));
    }
    if (version != SNMP_VERSION_3)
        return 0;
    const u_char *global = nullptr;
    size_t globalLength = 0;
    if (!readElement(p, end, tag, global, globalLength) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return 0;
    const u_char *g = global;
    const u_char *globalEnd = global + globalLength;
    if (!skipElements(g, globalEnd, 2) || !readElement(g, globalEnd, tag, body, length)
        || tag != ASN_OCTET_STR || length != 1
        || (body[0] & (SNMP_MSG_FLAG_AUTH_BIT | SNMP_MSG_FLAG_PRIV_BIT)))
        return 0;
    // Security parameters, then the scoped PDU: context engine and name.
    if (!skipElements(p, end, 1) || !readElement(p, end, tag, body, length)
        || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return 0;
    const u_char *scoped = body;
    const u_char *scopedEnd = body + length;
    if (!skipElements(scoped, scopedEnd, 2))
        return 0;
    return blankEmptyIntegers(data + (scoped - data), size_t(scopedEnd - scoped));
}

// The library's parser by session, for the parse hook (one engine at a time).
struct ParsedSession
{
    netsnmp_session *session = nullptr;
    void *handle = nullptr;
};
ParsedSession s_parsed[2];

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
    if (parsed == SNMPERR_SUCCESS || blankEmptyIntegersOfMessage(data, length) == 0)
        return parsed;
    auto *failed = static_cast<netsnmp_pdu *>(malloc(sizeof(netsnmp_pdu)));
    if (!failed)
        return parsed;
    *failed = *pdu;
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

void forgetParsedSession(void *handle)
{
    for (ParsedSession &entry : s_parsed)
        if (entry.handle == handle)
            entry = ParsedSession();
}

// Opens a session on a UDP socket bound to port on every interface, with a
// receive buffer for bursts; fd gets the socket.
void *openUdpSession(const char *application, int port, netsnmp_callback callback, void *magic,
                     u_char authoritative, int &fd)
{
    const QByteArray endpoint = "udp:0.0.0.0:" + QByteArray::number(port);
    netsnmp_transport *transport = netsnmp_transport_open_server(application, endpoint.constData());
    if (!transport)
        return nullptr;
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_DEFAULT_VERSION;
    session.flags |= SNMP_FLAGS_DONT_PROBE;
    session.callback = callback;
    session.callback_magic = magic;
    session.isAuthoritative = authoritative;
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
    slot->session = snmp_sess_session(handle);
    snmp_sess_session(handle)->version = SNMP_DEFAULT_VERSION;
    fd = transport->sock;
    int size = RECEIVE_BUFFER;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return handle;
}

bool s_libraryReady = false;

// What the library logs (a line per refused datagram): counted, and said at
// most once a minute. I/O thread only.
constexpr qint64 LOG_INTERVAL_MS = 60000;
struct LibraryLog
{
    QElapsedTimer sinceReport;
    quint64 count = 0;
    QByteArray last;
} s_log;

void reportLibraryLog()
{
    if (s_log.count == 0)
        return;
    if (s_log.sinceReport.isValid() && s_log.sinceReport.elapsed() < LOG_INTERVAL_MS)
        return;
    if (s_log.count == 1)
        qWarning("SNMP: %s", s_log.last.constData());
    else
        qWarning("SNMP: %llu messages refused or reported by the library since the last report; the last: %s",
                 static_cast<unsigned long long>(s_log.count), s_log.last.constData());
    s_log.count = 0;
    s_log.sinceReport.start();
}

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
    reportLibraryLog();
    return 0;
}

// Milliseconds until the counted log lines are due, or -1.
int libraryLogDueMs()
{
    if (s_log.count == 0)
        return -1;
    return int(qBound<qint64>(0, LOG_INTERVAL_MS - s_log.sinceReport.elapsed(), LOG_INTERVAL_MS));
}

void initLibrary(const QByteArray &stateDir)
{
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
    netsnmp_set_mib_directory("");
    // The library's log lines go through the counter, never straight to stderr.
    snmp_disable_stderrlog();
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, logCallback, nullptr);
    init_snmp("quorvalent");
    set_exact_engineID(reinterpret_cast<const u_char *>(LOCAL_ENGINE_ID), sizeof(LOCAL_ENGINE_ID) - 1);
    // The engine's own entry in the timing cache, or informs sent to it are
    // refused as from an unknown engine.
    set_enginetime(reinterpret_cast<const u_char *>(LOCAL_ENGINE_ID), sizeof(LOCAL_ENGINE_ID) - 1,
                   snmpv3_local_snmpEngineBoots(), snmpv3_local_snmpEngineTime(), TRUE);
    s_libraryReady = true;
}

quint64 addressKey(const UdpAddress &a)
{
    return (quint64(a.ipv4()) << 16) | a.get_port();
}

void setDestination(netsnmp_pdu *pdu, const UdpAddress &address)
{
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
    if (!pdu->transport_data || pdu->transport_data_length < int(sizeof(struct sockaddr_in)))
        return UdpAddress();
    const auto *sin = static_cast<const struct sockaddr_in *>(pdu->transport_data);
    if (sin->sin_family != AF_INET)
        return UdpAddress();
    return UdpAddress(ntohl(sin->sin_addr.s_addr), ntohs(sin->sin_port));
}

// An OID in the library's form, on the stack for any usual length.
struct LibraryOid
{
    explicit LibraryOid(const Oid &o)
    {
        buffer.resize(o.len());
        const quint32 *ids = o.data();
        for (int i = 0; i < o.len(); ++i)
            buffer[i] = ids[i];
        name = buffer.constData();
        length = size_t(buffer.size());
    }
    bool isEmpty() const { return length == 0; }
    QVarLengthArray<oid, MAX_OID_LEN> buffer;
    const oid *name = nullptr;
    size_t length = 0;
};

void addVarbind(netsnmp_pdu *pdu, const Vb &vb, bool withValue)
{
    const LibraryOid name(vb.get_oid());
    if (name.isEmpty())
        return;
    if (!withValue || vb.get_syntax() == sNMP_SYNTAX_NULL) {
        snmp_add_null_var(pdu, name.name, name.length);
        return;
    }
    switch (vb.get_syntax()) {
    case sNMP_SYNTAX_INT: {
        const long value = long(qint32(vb.number()));
        snmp_pdu_add_variable(pdu, name.name, name.length, ASN_INTEGER, &value, sizeof(value));
        break;
    }
    case sNMP_SYNTAX_CNTR32:
    case sNMP_SYNTAX_GAUGE32:
    case sNMP_SYNTAX_TIMETICKS: {
        const u_long value = u_long(quint32(vb.number()));
        snmp_pdu_add_variable(pdu, name.name, name.length, vb.get_syntax(), &value, sizeof(value));
        break;
    }
    case sNMP_SYNTAX_OID: {
        const LibraryOid value(vb.oid_value());
        snmp_pdu_add_variable(pdu, name.name, name.length, ASN_OBJECT_ID, value.name,
                              value.length * sizeof(oid));
        break;
    }
    default:
        snmp_pdu_add_variable(pdu, name.name, name.length, vb.get_syntax(), vb.bytes().constData(),
                              size_t(vb.bytes().size()));
        break;
    }
}

const oid *authOid(long id, size_t *length)
{
    *length = USM_AUTH_PROTO_MD5_LEN;
    switch (id) {
    case SNMP_AUTHPROTOCOL_HMACMD5:
        return usmHMACMD5AuthProtocol;
    case SNMP_AUTHPROTOCOL_HMACSHA:
        return usmHMACSHA1AuthProtocol;
    default:
        *length = OID_LENGTH(usmNoAuthProtocol);
        return usmNoAuthProtocol;
    }
}

// Protocol OID, the key length it needs and the key extension type.
const oid *privOid(long id, size_t *length, u_int *keyLength, int *privType)
{
    *keyLength = 16;
    *privType = 0;
    switch (id) {
    case SNMP_PRIVPROTOCOL_DES:
        *length = OID_LENGTH(usmDESPrivProtocol);
        *privType = USM_CREATE_USER_PRIV_DES;
        return usmDESPrivProtocol;
    case SNMP_PRIVPROTOCOL_AES128:
        *length = OID_LENGTH(usmAESPrivProtocol);
        *privType = USM_CREATE_USER_PRIV_AES;
        return usmAESPrivProtocol;
    case SNMP_PRIVPROTOCOL_AES192:
        *length = OID_LENGTH(usmAES192PrivProtocol);
        *keyLength = 24;
        *privType = USM_CREATE_USER_PRIV_AES192;
        return usmAES192PrivProtocol;
    case SNMP_PRIVPROTOCOL_AES256:
        *length = OID_LENGTH(usmAES256PrivProtocol);
        *keyLength = 32;
        *privType = USM_CREATE_USER_PRIV_AES256;
        return usmAES256PrivProtocol;
    default:
        *length = OID_LENGTH(usmNoPrivProtocol);
        return usmNoPrivProtocol;
    }
}

// A request PDU of the given kind; GETBULK carries its two counts.
netsnmp_pdu *createRequestOfType(SnmpIoThread::RequestType type, const Pdu &request)
{
    switch (type) {
    case SnmpIoThread::Set:
        return snmp_pdu_create(SNMP_MSG_SET);
    case SnmpIoThread::GetNext:
        return snmp_pdu_create(SNMP_MSG_GETNEXT);
    case SnmpIoThread::GetBulk: {
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
        pdu->non_repeaters = request.get_non_repeaters();
        pdu->max_repetitions = request.get_max_repetitions();
        return pdu;
    }
    default:
        return snmp_pdu_create(SNMP_MSG_GET);
    }
}

// A request or message id nobody can guess.
unsigned long randomId()
{
    return QRandomGenerator::system()->bounded(1u, 0x80000000u);
}

// A GET, GETNEXT or GETBULK of a varbind list sent again and again (the
// main group, the probe, the follow-ups of one shape): its library PDU is
// built once, and each request gets a copy of its header and a varbind
// list of that shape. A community request's list comes back when the
// library is done with it and goes to the next request of that shape, so
// the library's per-varbind copies are made once. A list counts as such
// when it comes a second time, as the same shared data (kept here, it
// cannot be freed and its address used again). I/O thread only.
struct RequestTemplate
{
    QVector<Vb> vbs;
    int type = -1;
    netsnmp_pdu *pdu = nullptr;
    // pdu without its varbinds, cloned for each request.
    netsnmp_pdu *header = nullptr;
    quint64 generation = 0;
    // Lists of this shape back from finished requests.
    std::vector<netsnmp_variable_list *> spare;

    bool matches(int t, const QVector<Vb> &list) const
    {
        return type == t && vbs.constData() == list.constData() && vbs.size() == list.size();
    }
};
struct RequestTemplates
{
    static constexpr int KEPT = 16;
    static constexpr int CANDIDATES = 16;
    // Varbinds kept in spare lists, of all shapes (1000 main groups in
    // flight hold about 31,000).
    static constexpr int MAX_SPARE_VBS = 40000;
    RequestTemplate kept[KEPT];
    unsigned next = 0;
    // Lists seen once (no PDU), the oldest replaced first.
    RequestTemplate candidates[CANDIDATES];
    unsigned nextCandidate = 0;
    quint64 generations = 0;
    int spareVbs = 0;
} s_templates;

void dropTemplate(RequestTemplate &t)
{
    if (t.pdu)
        snmp_free_pdu(t.pdu);
    if (t.header)
        snmp_free_pdu(t.header);
    for (netsnmp_variable_list *list : t.spare)
        snmp_free_varbind(list);
    s_templates.spareVbs -= int(t.spare.size() * size_t(t.vbs.size()));
    t = RequestTemplate();
}

void clearTemplates()
{
    for (RequestTemplate &t : s_templates.kept)
        dropTemplate(t);
    for (RequestTemplate &t : s_templates.candidates)
        t = RequestTemplate();
    s_templates.spareVbs = 0;
}

// A request's varbind list taken from a template's spares or copied from it.
struct LentList
{
    int slot = -1;
    quint64 generation = 0;
};

// A request PDU of template t: its header cloned, its list a spare one.
netsnmp_pdu *fromTemplate(RequestTemplate &t, int slot, LentList *lent)
{
    netsnmp_pdu *pdu = snmp_clone_pdu(t.header);
    if (!pdu)
        return nullptr;
    if (!t.spare.empty()) {
        pdu->variables = t.spare.back();
        t.spare.pop_back();
        s_templates.spareVbs -= int(t.vbs.size());
    } else {
        pdu->variables = snmp_clone_varbind(t.pdu->variables);
        if (!pdu->variables) {
            snmp_free_pdu(pdu);
            return nullptr;
        }
    }
    if (lent)
        *lent = { slot, t.generation };
    return pdu;
}

// The list of a finished request, back to its template (or freed when the
// template went or enough are kept); the library then frees the PDU alone.
void giveBack(netsnmp_pdu *pdu, const LentList &lent)
{
    netsnmp_variable_list *list = pdu->variables;
    pdu->variables = nullptr;
    if (!list)
        return;
    RequestTemplate &t = s_templates.kept[lent.slot];
    if (t.pdu && t.generation == lent.generation
        && s_templates.spareVbs + t.vbs.size() <= RequestTemplates::MAX_SPARE_VBS) {
        t.spare.push_back(list);
        s_templates.spareVbs += int(t.vbs.size());
    } else {
        snmp_free_varbind(list);
    }
}

// The request PDU of its kind with its varbinds, and the caller's id or id
// when given (the library numbers its own in sequence, which a peer can
// guess). With lent, a list from a template is marked to be given back.
netsnmp_pdu *requestPdu(SnmpIoThread::RequestType type, const Pdu &request, unsigned long id = 0,
                        LentList *lent = nullptr)
{
    const bool reusable = type != SnmpIoThread::Set;
    const QVector<Vb> &vbs = request.vbs();
    netsnmp_pdu *pdu = nullptr;
    if (reusable && !vbs.isEmpty()) {
        for (int slot = 0; slot < RequestTemplates::KEPT; ++slot) {
            RequestTemplate &t = s_templates.kept[slot];
            if (t.pdu && t.matches(type, vbs)) {
                pdu = fromTemplate(t, slot, lent);
                break;
            }
        }
    }
    if (!pdu) {
        pdu = createRequestOfType(type, request);
        if (!pdu)
            return nullptr;
        for (const Vb &vb : vbs)
            addVarbind(pdu, vb, type == SnmpIoThread::Set);
        if (reusable && !vbs.isEmpty()) {
            RequestTemplate *seen = nullptr;
            for (RequestTemplate &c : s_templates.candidates)
                if (c.matches(type, vbs))
                    seen = &c;
            if (seen) {
                *seen = RequestTemplate();
                RequestTemplate &t = s_templates.kept[s_templates.next++ % RequestTemplates::KEPT];
                dropTemplate(t);
                t.pdu = snmp_clone_pdu(pdu);
                t.header = snmp_clone_pdu(pdu);
                if (t.header) {
                    snmp_free_varbind(t.header->variables);
                    t.header->variables = nullptr;
                }
                if (!t.pdu || !t.header) {
                    dropTemplate(t);
                } else {
                    t.vbs = vbs;
                    t.type = type;
                    t.generation = ++s_templates.generations;
                }
            } else {
                RequestTemplate &c
                    = s_templates.candidates[s_templates.nextCandidate++ % RequestTemplates::CANDIDATES];
                c.vbs = vbs;
                c.type = type;
            }
        }
    }
    if (type == SnmpIoThread::GetBulk) {
        pdu->non_repeaters = request.get_non_repeaters();
        pdu->max_repetitions = request.get_max_repetitions();
    }
    if (id == 0)
        id = request.get_request_id();
    if (id > 0 && id <= 0x7FFFFFFFul) {
        pdu->reqid = long(id);
        pdu->msgid = long(id);
    }
    return pdu;
}

// Engines that only sent notifications keep localised keys up to this many.
constexpr int MAX_TRAP_ENGINES = 1024;
// Keys localised a second for the notifications of engines never seen
// before; beyond, such notifications are dropped (counted, said at most
// once a minute), so that a flood of forged ones leaves the polling its time.
constexpr int NEW_NOTIFY_ENGINES_PER_SECOND = 100;
// Least time left to a request for finding its agent's engine again and
// sending it once more.
constexpr qint64 MIN_TIME_TO_SEND_AGAIN_MS = 20;
// Longest engine ID of RFC 3411.
constexpr int MAX_ENGINE_ID = 32;

// The user-based security header of an SNMPv3 message, read before the
// message is authenticated.
struct UsmHeader
{
    enum Report
    {
        NoReport,
        NotInTimeWindow,
        UnknownEngine,
        OtherReport
    };
    QByteArray engineId;
    quint32 boots = 0;
    quint32 time = 0;
    QByteArray userName;
    bool authenticated = false;
    quint32 msgId = 0;
    // What a report in clear says (an encrypted PDU reads as none).
    Report report = NoReport;
};

// usmStatsNotInTimeWindows.0 and usmStatsUnknownEngineIDs.0, encoded.
const char NOT_IN_TIME_WINDOW_OID[] = "\x2b\x06\x01\x06\x03\x0f\x01\x01\x02\x00";
const char UNKNOWN_ENGINE_OID[] = "\x2b\x06\x01\x06\x03\x0f\x01\x01\x04\x00";

// The kind of report a scoped PDU in clear carries.
UsmHeader::Report readReport(const u_char *p, const u_char *end)
{
    u_char tag = 0;
    const u_char *body = nullptr;
    size_t length = 0;
    if (!readElement(p, end, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return UsmHeader::NoReport;
    p = body;
    end = body + length;
    if (!skipElements(p, end, 2) || !readElement(p, end, tag, body, length) || tag != SNMP_MSG_REPORT)
        return UsmHeader::NoReport;
    p = body;
    end = body + length;
    if (!skipElements(p, end, 3) || !readElement(p, end, tag, body, length)
        || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return UsmHeader::OtherReport;
    p = body;
    end = body + length;
    if (!readElement(p, end, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return UsmHeader::OtherReport;
    p = body;
    end = body + length;
    if (!readElement(p, end, tag, body, length) || tag != ASN_OBJECT_ID)
        return UsmHeader::OtherReport;
    const QByteArray name(reinterpret_cast<const char *>(body), int(length));
    if (name == QByteArray(NOT_IN_TIME_WINDOW_OID, sizeof(NOT_IN_TIME_WINDOW_OID) - 1))
        return UsmHeader::NotInTimeWindow;
    if (name == QByteArray(UNKNOWN_ENGINE_OID, sizeof(UNKNOWN_ENGINE_OID) - 1))
        return UsmHeader::UnknownEngine;
    return UsmHeader::OtherReport;
}

bool readUnsigned(const u_char *body, size_t length, quint32 *value)
{
    if (length == 0 || length > 5 || (body[0] & 0x80) || (length == 5 && body[0] != 0))
        return false;
    quint64 v = 0;
    for (size_t i = 0; i < length; ++i)
        v = (v << 8) | body[i];
    *value = quint32(v);
    return true;
}

bool readUsmHeader(const u_char *data, size_t size, UsmHeader *out)
{
    const u_char *p = data;
    const u_char *end = data + size;
    const u_char *body = nullptr;
    size_t length = 0;
    u_char tag = 0;
    if (!readElement(p, end, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return false;
    p = body;
    end = body + length;
    if (!readElement(p, end, tag, body, length) || tag != ASN_INTEGER || length != 1 || body[0] != 3)
        return false;
    // msgGlobalData: id, maximum size, flags, security model.
    const u_char *global = nullptr;
    size_t globalLength = 0;
    if (!readElement(p, end, tag, global, globalLength) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return false;
    const u_char *g = global;
    const u_char *globalEnd = global + globalLength;
    if (!readElement(g, globalEnd, tag, body, length) || tag != ASN_INTEGER
        || !readUnsigned(body, length, &out->msgId) || !readElement(g, globalEnd, tag, body, length)
        || tag != ASN_INTEGER || !readElement(g, globalEnd, tag, body, length) || tag != ASN_OCTET_STR
        || length != 1)
        return false;
    const u_char flags = body[0];
    if (!readElement(g, globalEnd, tag, body, length) || tag != ASN_INTEGER || length != 1
        || body[0] != SNMP_SEC_MODEL_USM)
        return false;
    // msgSecurityParameters: engine ID, boots, time, user name, ...
    if (!readElement(p, end, tag, body, length) || tag != ASN_OCTET_STR)
        return false;
    if (!(flags & SNMP_MSG_FLAG_PRIV_BIT))
        out->report = readReport(p, end);
    const u_char *s = body;
    const u_char *paramsEnd = body + length;
    if (!readElement(s, paramsEnd, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return false;
    s = body;
    paramsEnd = body + length;
    if (!readElement(s, paramsEnd, tag, body, length) || tag != ASN_OCTET_STR)
        return false;
    out->engineId = QByteArray(reinterpret_cast<const char *>(body), int(length));
    if (!readElement(s, paramsEnd, tag, body, length) || tag != ASN_INTEGER
        || !readUnsigned(body, length, &out->boots) || !readElement(s, paramsEnd, tag, body, length)
        || tag != ASN_INTEGER || !readUnsigned(body, length, &out->time)
        || !readElement(s, paramsEnd, tag, body, length) || tag != ASN_OCTET_STR)
        return false;
    out->userName = QByteArray(reinterpret_cast<const char *>(body), int(length));
    out->authenticated = (flags & SNMP_MSG_FLAG_AUTH_BIT) != 0;
    return true;
}

// The unlocalised key of a pass phrase, computed once per user table.
bool passKey(QHash<QByteArray, QByteArray> &cache, const QByteArray &cacheKey, const oid *auth,
             size_t authLength, const QByteArray &pass, QByteArray *ku)
{
    const auto it = cache.constFind(cacheKey);
    if (it != cache.constEnd()) {
        *ku = it.value();
        return true;
    }
    if (pass.size() < USM_MIN_PASS_PHRASE)
        return false;
    u_char key[USM_LENGTH_KU_HASHBLOCK];
    size_t keyLength = sizeof(key);
    if (generate_Ku(auth, u_int(authLength), reinterpret_cast<const u_char *>(pass.constData()),
                    size_t(pass.size()), key, &keyLength)
        != SNMPERR_SUCCESS)
        return false;
    *ku = QByteArray(reinterpret_cast<const char *>(key), int(keyLength));
    cache.insert(cacheKey, *ku);
    return true;
}

// A copy of the caller's target, kept in the request record itself.
class TargetCopy
{
public:
    void assign(const SnmpTarget &target)
    {
        m_user = target.kind() == SnmpTarget::User;
        if (m_user)
            m_u = static_cast<const UTarget &>(target);
        else
            m_c = static_cast<const CTarget &>(target);
    }
    SnmpTarget &get() { return m_user ? static_cast<SnmpTarget &>(m_u) : m_c; }
    const SnmpTarget &get() const { return m_user ? static_cast<const SnmpTarget &>(m_u) : m_c; }
    const SnmpTarget *operator->() const { return &get(); }
    SnmpTarget &operator*() { return get(); }
    const CTarget &community() const { return m_c; }
    const UTarget &user() const { return m_u; }

private:
    CTarget m_c;
    UTarget m_u;
    bool m_user = false;
};

// Request records kept for use again, at most.
constexpr size_t MAX_FREE_RECORDS = 4096;

} // namespace

struct SnmpIoThread::Pending
{
    SnmpIoThread *io = nullptr;
    RequestType type = Get;
    Pdu pdu;
    TargetCopy target;
    SnmpCallback callback = nullptr;
    SnmpReplyCallback viewCallback = nullptr;
    void *cbData = nullptr;
    bool discovery = false;
    quint64 key = 0;
    bool inSend = false;
    bool delivered = false;
    // The whole time the request may take, from its first send; an attempt
    // made again keeps within it.
    QDeadlineTimer deadline;
    bool keepDeadline = false;
    // The engine the attempt was sent to.
    QByteArray engineId;
    // The agent answered this attempt with a report (an engine it does not
    // know, a time outside its window...).
    bool reported = false;
    // The request was sent again after its agent's engine was found anew
    // (once per request).
    bool sentAgain = false;
    // The request went on in a new attempt; this one only waits for the
    // library to let go of it.
    bool superseded = false;
    // The library no longer refers to it: freed after the current library call.
    bool retired = false;
    // The agent's engine was asked for again after a try went unanswered.
    bool checked = false;
    // SNMPv3: tries still to make after this one, each sent by the layer
    // under an id of its own (-1 until the first is sent); the id on the wire.
    int triesLeft = -1;
    unsigned long wireId = 0;
    // A probe's next try: the discovery it belongs to is under way.
    bool nextTry = false;
    // Counted among the SNMPv3 attempts out.
    bool countedV3 = false;
    // In the list of attempts the library holds.
    bool out = false;
    // A community request's PDU as the library holds it, and where its
    // varbind list goes back when the library is done with it.
    snmp_pdu *sent = nullptr;
    LentList lent;
    Pending *outPrev = nullptr;
    Pending *outNext = nullptr;
};

SnmpIoThread::SnmpIoThread(Snmp *owner, const QByteArray &stateDir, quint16 localPort)
    : m_owner(owner)
    , m_stateDir(stateDir)
    , m_requestedPort(localPort)
{
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SnmpIoThread::~SnmpIoThread()
{
    shutdown();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool SnmpIoThread::startEngine()
{
    if (m_wakeFd < 0)
        return false;
    start();
    QMutexLocker locker(&m_jobLock);
    while (!m_startDone)
        m_started.wait(&m_jobLock);
    return m_startOk;
}

void SnmpIoThread::shutdown()
{
    {
        QMutexLocker locker(&m_jobLock);
        m_acceptJobs = false;
    }
    m_stop = true;
    if (m_wakeFd >= 0) {
        const quint64 one = 1;
        (void)!::write(m_wakeFd, &one, sizeof(one));
    }
    if (isRunning() && !onIoThread())
        wait();
}

bool SnmpIoThread::running() const
{
    QMutexLocker locker(&m_jobLock);
    return m_acceptJobs;
}

bool SnmpIoThread::onIoThread() const
{
    return QThread::currentThread() == this;
}

bool SnmpIoThread::post(std::function<void()> job)
{
    bool first = false;
    {
        QMutexLocker locker(&m_jobLock);
        if (!m_acceptJobs)
            return false;
        first = m_jobs.empty();
        m_jobs.push_back(Job { std::move(job), nullptr });
    }
    // A queue that already held jobs has its wake-up pending: the thread
    // takes the whole queue at once. A job posted from the thread itself (a
    // follow-up from a reply callback) runs before the thread sleeps again.
    if (first && !onIoThread()) {
        const quint64 one = 1;
        (void)!::write(m_wakeFd, &one, sizeof(one));
    }
    return true;
}

bool SnmpIoThread::postRequest(RequestType type, const Pdu &pdu, const SnmpTarget &target,
                               SnmpCallback callback, SnmpReplyCallback view, void *cbData)
{
    bool first = false;
    {
        QMutexLocker locker(&m_jobLock);
        if (!m_acceptJobs)
            return false;
        Pending *p = nullptr;
        if (m_free.empty()) {
            p = new Pending;
        } else {
            p = m_free.back();
            m_free.pop_back();
        }
        p->io = this;
        p->type = type;
        p->pdu = pdu;
        p->target.assign(target);
        p->callback = callback;
        p->viewCallback = view;
        p->cbData = cbData;
        first = m_jobs.empty();
        m_jobs.push_back(Job { std::function<void()>(), p });
    }
    if (first && !onIoThread()) {
        const quint64 one = 1;
        (void)!::write(m_wakeFd, &one, sizeof(one));
    }
    return true;
}

void SnmpIoThread::run()
{
    initLibrary(m_stateDir);
    const bool ok = openClient();
    {
        QMutexLocker locker(&m_jobLock);
        m_startOk = ok;
        m_startDone = true;
        m_acceptJobs = ok;
        m_started.wakeAll();
    }
    if (!ok)
        return;

    // Sleeps until a job is posted, a datagram arrives or the library has a
    // request to send again or to end: no periodic wake-up.
    netsnmp_large_fd_set selectSet;
    netsnmp_large_fd_set_init(&selectSet, m_clientFd + 1);
    m_clock.start();
    struct pollfd fds[3];
    while (!m_stop) {
        refreshUsers();
        runJobs();
        sendQueued();
        flushRetired();
        if (m_stop)
            break;
        int n = 0;
        fds[n++] = { m_wakeFd, POLLIN, 0 };
        const int clientIndex = n;
        fds[n++] = { m_clientFd, POLLIN, 0 };
        int trapIndex = -1;
        if (m_trap) {
            trapIndex = n;
            fds[n++] = { m_trapFd, POLLIN, 0 };
        }
        // Jobs the thread posted itself while running jobs have no wake-up.
        const int r = ::poll(fds, nfds_t(n), jobsQueued() || !m_sendQueue.isEmpty() ? 0 : waitMs(&selectSet));
        if (r > 0) {
            if (fds[0].revents & POLLIN) {
                quint64 value = 0;
                (void)!::read(m_wakeFd, &value, sizeof(value));
            }
            refreshUsers(); // a notification is checked with the current table
            if (fds[clientIndex].revents & POLLIN) {
                drain(m_client, m_clientFd);
                // The library sends SNMPv3 attempts again on a report.
                if (m_v3Out > 0)
                    m_dueKnown = false;
            }
            if (trapIndex >= 0 && m_trap && (fds[trapIndex].revents & POLLIN))
                drain(m_trap, m_trapFd);
        }
        // Requests sent again are built anew: with no engine but their own.
        clearSessionEngine();
        if (timeoutsDue()) {
            snmp_sess_timeout(m_client);
            m_dueKnown = false;
        }
        flushRetired();
        reportLibraryLog();
        reportDroppedNotifications();
    }
    netsnmp_large_fd_set_cleanup(&selectSet);
    closeAll();
}

int SnmpIoThread::waitMs(void *selectSet)
{
    // Only the manager session has requests of its own that time out. The
    // library walks every request to find the earliest: asked again only
    // once that time has come or a read may have moved it.
    if (!m_dueKnown) {
        auto *set = static_cast<netsnmp_large_fd_set *>(selectSet);
        NETSNMP_LARGE_FD_ZERO(set);
        int fds = 0;
        int block = 1;
        struct timeval timeout = { 0, 0 };
        snmp_sess_select_info2_flags(m_client, &fds, set, &timeout, &block, NETSNMP_SELECT_NOALARMS);
        m_due = block ? -1
                      : m_clock.elapsed()
                + qBound<qint64>(0, qint64(timeout.tv_sec) * 1000 + (timeout.tv_usec + 999) / 1000,
                                 qint64(3600000));
        m_dueKnown = true;
    }
    int wait = m_due < 0 ? -1 : int(qMax<qint64>(0, m_due - m_clock.elapsed()));
    const int logDue = libraryLogDueMs();
    if (logDue >= 0 && (wait < 0 || logDue < wait))
        wait = logDue;
    if (m_droppedNotifications > 0) {
        const int droppedDue = m_droppedReported.isValid()
            ? int(qBound<qint64>(0, LOG_INTERVAL_MS - m_droppedReported.elapsed(), LOG_INTERVAL_MS))
            : 0;
        if (wait < 0 || droppedDue < wait)
            wait = droppedDue;
    }
    return wait;
}

bool SnmpIoThread::timeoutsDue() const
{
    return !m_dueKnown || (m_due >= 0 && m_clock.elapsed() >= m_due);
}

void SnmpIoThread::noteSent(qint64 ms)
{
    if (!m_dueKnown)
        return;
    const qint64 due = m_clock.elapsed() + qMax<qint64>(0, ms);
    if (m_due < 0 || due < m_due)
        m_due = due;
}

bool SnmpIoThread::openClient()
{
    // Replies are taken by the callback of their request; a late copy of an
    // answered one finds no request and is dropped.
    m_client
        = openUdpSession("snmp", m_requestedPort, nullptr, nullptr, SNMP_SESS_NONAUTHORITATIVE, m_clientFd);
    if (!m_client)
        return false;
    struct sockaddr_in local = {};
    socklen_t length = sizeof(local);
    if (::getsockname(m_clientFd, reinterpret_cast<struct sockaddr *>(&local), &length) == 0)
        m_boundPort = ntohs(local.sin_port);
    return true;
}

void SnmpIoThread::closeAll()
{
    m_closing = true;
    {
        QMutexLocker locker(&m_jobLock);
        m_acceptJobs = false;
        for (const Job &job : m_jobs)
            delete job.request;
        m_jobs.clear();
    }
    closeListener();
    clearTemplates();
    if (m_client) {
        forgetParsedSession(m_client);
        snmp_sess_close(m_client);
        m_client = nullptr;
    }
    while (m_outHead)
        retire(m_outHead);
    flushRetired();
    {
        QMutexLocker locker(&m_jobLock);
        qDeleteAll(m_free);
        m_free.clear();
    }
    qDeleteAll(m_sendQueue);
    m_sendQueue.clear();
    for (auto it = m_discovering.begin(); it != m_discovering.end(); ++it)
        qDeleteAll(it.value());
    m_discovering.clear();
    for (const CreatedUser &u : std::as_const(m_created)) {
        struct usmUser *user = usm_get_user(reinterpret_cast<const u_char *>(u.engineId.constData()),
                                            size_t(u.engineId.size()), u.name.constData());
        if (user) {
            usm_remove_user(user);
            usm_free_user(user);
        }
    }
    m_created.clear();
}

bool SnmpIoThread::jobsQueued() const
{
    QMutexLocker locker(&m_jobLock);
    return !m_jobs.empty();
}

void SnmpIoThread::runJobs()
{
    {
        QMutexLocker locker(&m_jobLock);
        if (m_jobs.empty())
            return;
        m_running.swap(m_jobs);
    }
    for (Job &job : m_running) {
        if (job.request)
            startRequest(job.request);
        else if (job.run)
            job.run();
    }
    m_running.clear();
    flushRetired();
}

void SnmpIoThread::drain(void *handle, int fd)
{
    netsnmp_large_fd_set set;
    netsnmp_large_fd_set_init(&set, fd + 1);
    for (int i = 0; i < 4096 && !m_stop; ++i) {
        const QByteArray provisional = handle == m_trap ? prepareNotifyUser(fd) : QByteArray();
        NETSNMP_LARGE_FD_ZERO(&set);
        NETSNMP_LARGE_FD_SET(fd, &set);
        m_reading = handle == m_client;
        if (m_reading)
            peekReport(fd);
        snmp_sess_read2(handle, &set);
        m_reading = false;
        if (handle == m_client) {
            endPeekedReport();
            clearSessionEngine(); // a report's engine is no other agent's
        }
        if (!provisional.isEmpty())
            dropEngineTime(provisional);
        if (handle == m_trap && !m_trap)
            break; // listener closed by a callback
        struct pollfd p = { fd, POLLIN, 0 };
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            break;
    }
    netsnmp_large_fd_set_cleanup(&set);
}

QByteArray SnmpIoThread::prepareNotifyUser(int fd)
{
    m_peekBuffer.resize(65536);
    const ssize_t n = ::recv(fd, m_peekBuffer.data(), size_t(m_peekBuffer.size()), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0)
        return QByteArray();
    UsmHeader header;
    if (!readUsmHeader(reinterpret_cast<const u_char *>(m_peekBuffer.constData()), size_t(n), &header))
        return QByteArray();
    // Only authenticated messages of a user of the station's table.
    if (!header.authenticated || header.engineId.isEmpty() || header.engineId.size() > MAX_ENGINE_ID
        || header.userName.isEmpty() || header.userName.contains('\0'))
        return QByteArray();
    USM *usm = v3MP::I ? v3MP::I->get_usm() : nullptr;
    if (!usm || !usm->find_user(OctetStr(header.userName), nullptr))
        return QByteArray();
    const auto *engine = reinterpret_cast<const u_char *>(header.engineId.constData());
    if (!usm_get_user(engine, size_t(header.engineId.size()), header.userName.constData())) {
        if (!m_localiseWindow.isValid() || m_localiseWindow.elapsed() >= 1000) {
            m_localiseWindow.start();
            m_localisedInWindow = 0;
        }
        if (m_localisedInWindow >= NEW_NOTIFY_ENGINES_PER_SECOND) {
            ++m_droppedNotifications;
            return QByteArray(); // left to the library, which refuses it
        }
        ++m_localisedInWindow;
        if (!ensureUser(header.engineId, header.userName))
            return QByteArray();
        m_notifyEngines.append({ header.engineId, header.userName });
        while (m_notifyEngines.size() > MAX_TRAP_ENGINES) {
            const CreatedUser old = m_notifyEngines.takeFirst();
            if (!m_engineUsers.value(old.engineId).contains(old.name))
                removeUser(old.engineId, old.name); // polled engines keep theirs
        }
    }
    // An engine the station never polled is known for this one message, at
    // the time it claims; the entry goes once the message is read.
    if (search_enginetime_list(engine, u_int(header.engineId.size())))
        return QByteArray();
    set_enginetime(engine, u_int(header.engineId.size()), header.boots, header.time, FALSE);
    return header.engineId;
}

void SnmpIoThread::reportDroppedNotifications()
{
    if (m_droppedNotifications == 0)
        return;
    if (m_droppedReported.isValid() && m_droppedReported.elapsed() < LOG_INTERVAL_MS)
        return;
    qWarning(
        "SNMP: %llu notifications from engines never seen before dropped since the last report: more than "
        "%d new engines a second",
        static_cast<unsigned long long>(m_droppedNotifications), NEW_NOTIFY_ENGINES_PER_SECOND);
    m_droppedNotifications = 0;
    m_droppedReported.start();
}

void SnmpIoThread::removeUser(const QByteArray &engineId, const QByteArray &name)
{
    struct usmUser *user = usm_get_user(reinterpret_cast<const u_char *>(engineId.constData()),
                                        size_t(engineId.size()), name.constData());
    if (user) {
        usm_remove_user(user);
        usm_free_user(user);
    }
    for (int i = 0; i < m_created.size(); ++i) {
        if (m_created.at(i).engineId == engineId && m_created.at(i).name == name) {
            m_created.removeAt(i);
            break;
        }
    }
}

void SnmpIoThread::startRequest(Pending *p)
{
    refreshUsers(); // a changed table applies from this request on
    p->key = addressKey(p->target->get_address());
    const bool community = p->target->kind() == SnmpTarget::Community;
    p->deadline = QDeadlineTimer(qint64(p->target->get_retry() + 1) * qint64(p->target->get_timeout()) * 10);
    if (community) {
        sendCommunity(p);
        return;
    }
    const auto it = m_engines.constFind(p->key);
    if (it != m_engines.constEnd())
        sendV3(p, it.value());
    else
        startDiscovery(p);
}

void SnmpIoThread::sendCommunity(Pending *p)
{
    const CTarget *target = &p->target.community();
    netsnmp_pdu *pdu = requestPdu(p->type, p->pdu, 0, &p->lent);
    if (!pdu) {
        deliver(p, SNMP_CLASS_RESOURCE_UNAVAIL, nullptr);
        retire(p);
        return;
    }
    pdu->version = target->get_version() == version2c ? SNMP_VERSION_2c : SNMP_VERSION_1;
    const OctetStr &community = p->type == Set ? target->get_writecommunity() : target->get_readcommunity();
    pdu->community = static_cast<u_char *>(netsnmp_memdup(community.data(), size_t(community.len()) + 1));
    pdu->community_len = size_t(community.len());
    transmit(p, pdu);
}

void SnmpIoThread::startDiscovery(Pending *p)
{
    auto it = m_discovering.find(p->key);
    if (it != m_discovering.end()) {
        it.value().append(p);
        return;
    }
    m_discovering.insert(p->key, QList<Pending *>() << p);
    sendProbe(newProbe(p));
}

SnmpIoThread::Pending *SnmpIoThread::newProbe(const Pending *p)
{
    auto *probe = new Pending;
    probe->io = this;
    probe->discovery = true;
    probe->key = p->key;
    probe->target = p->target;
    probe->deadline = p->deadline;
    probe->keepDeadline = p->keepDeadline;
    return probe;
}

void SnmpIoThread::sendProbe(Pending *probe)
{
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
    probe->wireId = randomId();
    pdu->reqid = long(probe->wireId);
    pdu->msgid = long(probe->wireId);
    pdu->version = SNMP_VERSION_3;
    pdu->securityModel = SNMP_SEC_MODEL_USM;
    pdu->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    pdu->securityName = strdup("");
    pdu->securityNameLen = 0;
    // Without an engine ID (transmit clears the session's): the agent tells its own.
    transmit(probe, pdu);
}

void SnmpIoThread::finishDiscovery(quint64 key, const QByteArray &engineId, int failReason)
{
    const QList<Pending *> waiting = m_discovering.take(key);
    const QByteArray previous = m_engines.value(key);
    if (!engineId.isEmpty())
        m_engines.insert(key, engineId);
    if (!engineId.isEmpty() && !previous.isEmpty() && engineId != previous) {
        // Replaced or re-initialised under a new engine ID: what is still out
        // to the old engine is sent again to the new one.
        QList<Pending *> stale;
        for (Pending *p = m_outHead; p; p = p->outNext)
            if (p->key == key && !p->discovery && p->engineId == previous)
                stale.append(p);
        for (Pending *p : std::as_const(stale))
            sendAgain(p);
    }
    for (Pending *p : waiting) {
        if (engineId.isEmpty()) {
            deliver(p, failReason, nullptr);
            delete p;
        } else {
            sendV3(p, engineId);
        }
    }
}

void SnmpIoThread::forgetEngine(quint64 key, const QByteArray &used)
{
    const auto it = m_engines.constFind(key);
    // Found anew since that attempt went out: the new engine stays.
    if (it == m_engines.constEnd() || (!used.isEmpty() && it.value() != used))
        return;
    const QByteArray engineId = it.value();
    m_engines.remove(key);
    // The cached boots and time of the engine are no longer the agent's.
    dropEngineTime(engineId);
}

void SnmpIoThread::dropEngineTime(const QByteArray &engineId)
{
    // The library empties the whole hash slot of the engine, so the other
    // engines of that slot (the station's own among them) are put back.
    struct Kept
    {
        QByteArray id;
        u_int boots = 0;
        u_int time = 0;
        u_int authenticated = 0;
    };
    const auto *engine = reinterpret_cast<const u_char *>(engineId.constData());
    const int slot = hash_engineID(engine, u_int(engineId.size()));
    QList<QByteArray> candidates = m_engines.values();
    candidates.append(QByteArray(LOCAL_ENGINE_ID, int(sizeof(LOCAL_ENGINE_ID) - 1)));
    QList<Kept> kept;
    for (const QByteArray &id : std::as_const(candidates)) {
        const auto *other = reinterpret_cast<const u_char *>(id.constData());
        if (id == engineId || hash_engineID(other, u_int(id.size())) != slot)
            continue;
        const Enginetime e = search_enginetime_list(other, u_int(id.size()));
        Kept k;
        k.id = id;
        if (!e || get_enginetime(other, u_int(id.size()), &k.boots, &k.time, FALSE) != SNMPERR_SUCCESS)
            continue;
        k.authenticated = e->authenticatedFlag;
        kept.append(k);
    }
    free_enginetime(const_cast<u_char *>(engine), size_t(engineId.size()));
    for (const Kept &k : std::as_const(kept))
        set_enginetime(reinterpret_cast<const u_char *>(k.id.constData()), u_int(k.id.size()), k.boots,
                       k.time, k.authenticated);
}

void SnmpIoThread::sendV3(Pending *p, const QByteArray &engineId)
{
    const UTarget *target = &p->target.user();
    const QByteArray name = target->get_security_name().bytes();
    // The agent's traps are authenticated with the user it is polled with.
    m_engineUsers[engineId].insert(name);
    p->engineId = engineId;
    if (!ensureUser(engineId, name)) {
        deliver(p, SNMP_CLASS_AUTH_FAILURE, nullptr);
        delete p;
        return;
    }
    netsnmp_pdu *pdu = requestPdu(p->type, p->pdu, p->wireId);
    p->wireId = pdu ? quint32(pdu->msgid) : 0;
    pdu->version = SNMP_VERSION_3;
    pdu->securityModel = SNMP_SEC_MODEL_USM;
    const int level = p->pdu.get_security_level();
    pdu->securityLevel = level == SNMP_SECURITY_LEVEL_AUTH_NOPRIV ? SNMP_SEC_LEVEL_AUTHNOPRIV
        : level == SNMP_SECURITY_LEVEL_AUTH_PRIV                  ? SNMP_SEC_LEVEL_AUTHPRIV
                                                                  : SNMP_SEC_LEVEL_NOAUTH;
    pdu->securityName = static_cast<char *>(netsnmp_memdup(name.constData(), size_t(name.size()) + 1));
    pdu->securityNameLen = size_t(name.size());
    pdu->securityEngineID
        = static_cast<u_char *>(netsnmp_memdup(engineId.constData(), size_t(engineId.size())));
    pdu->securityEngineIDLen = size_t(engineId.size());
    const QByteArray contextEngine
        = p->pdu.get_context_engine_id().empty() ? engineId : p->pdu.get_context_engine_id().bytes();
    pdu->contextEngineID
        = static_cast<u_char *>(netsnmp_memdup(contextEngine.constData(), size_t(contextEngine.size())));
    pdu->contextEngineIDLen = size_t(contextEngine.size());
    const QByteArray context = p->pdu.get_context_name().bytes();
    pdu->contextName = static_cast<char *>(netsnmp_memdup(context.constData(), size_t(context.size()) + 1));
    pdu->contextNameLen = size_t(context.size());
    transmit(p, pdu);
}

bool SnmpIoThread::transmit(Pending *p, snmp_pdu *pdu)
{
    setDestination(pdu, p->target->get_address());
    // SNMPv3 tries are made one by one, each under a new message id (the
    // library's own would count up).
    const bool v3 = p->target->kind() == SnmpTarget::User;
    int retries = qMax(0, p->target->get_retry());
    if (v3 && p->triesLeft >= 0)
        retries = qMin(retries, p->triesLeft);
    qint64 timeoutMs = qMax<qint64>(10, qint64(p->target->get_timeout()) * 10);
    int failure = SNMP_CLASS_TL_FAILED;
    if (p->keepDeadline) {
        // Sent again: fewer or shorter tries, the last ending in the request's time.
        const qint64 left = p->deadline.remainingTime();
        while (retries > 0 && timeoutMs * (retries + 1) > left)
            --retries;
        timeoutMs = qMin(timeoutMs, left);
        failure = SNMP_CLASS_TIMEOUT;
    }
    if (v3) {
        p->triesLeft = retries;
        retries = 0;
    }
    int reqid = 0;
    if (timeoutMs > 0) {
        netsnmp_session *session = snmp_sess_session(m_client);
        session->retries = retries;
        session->timeout = long(timeoutMs) * 1000L;
        // The library puts the session's engine on any PDU without one.
        clearSessionEngine();
        p->inSend = true;
        reqid = snmp_sess_async_send(m_client, pdu, clientCallback, p);
        p->inSend = false;
        if (reqid != 0)
            noteSent(timeoutMs);
    }
    if (reqid == 0) {
        p->lent = LentList();
        snmp_free_pdu(pdu);
        if (!p->delivered) {
            if (p->discovery)
                finishDiscovery(p->key, QByteArray(), failure);
            else
                deliver(p, failure, nullptr);
        }
        retire(p);
        return false;
    }
    linkOut(p);
    if (p->lent.slot >= 0)
        p->sent = pdu;
    if (v3 && !p->countedV3) {
        p->countedV3 = true;
        ++m_v3Out;
    }
    return true;
}

void SnmpIoThread::clearSessionEngine()
{
    netsnmp_session *session = m_client ? snmp_sess_session(m_client) : nullptr;
    if (!session)
        return;
    SNMP_FREE(session->securityEngineID);
    session->securityEngineIDLen = 0;
    SNMP_FREE(session->contextEngineID);
    session->contextEngineIDLen = 0;
}

void SnmpIoThread::linkOut(Pending *p)
{
    if (p->out)
        return;
    p->out = true;
    p->outPrev = nullptr;
    p->outNext = m_outHead;
    if (m_outHead)
        m_outHead->outPrev = p;
    m_outHead = p;
}

void SnmpIoThread::unlinkOut(Pending *p)
{
    if (!p->out)
        return;
    if (p->outPrev)
        p->outPrev->outNext = p->outNext;
    else
        m_outHead = p->outNext;
    if (p->outNext)
        p->outNext->outPrev = p->outPrev;
    p->out = false;
    p->outPrev = nullptr;
    p->outNext = nullptr;
}

void SnmpIoThread::retire(Pending *p)
{
    unlinkOut(p);
    if (p->retired)
        return;
    p->retired = true;
    if (p->countedV3) {
        p->countedV3 = false;
        --m_v3Out;
    }
    m_retired.append(p);
}

void SnmpIoThread::flushRetired()
{
    if (m_retired.isEmpty())
        return;
    // Emptied here, used again by the next requests.
    for (Pending *p : std::as_const(m_retired))
        *p = Pending();
    QMutexLocker locker(&m_jobLock);
    for (Pending *p : std::as_const(m_retired)) {
        if (m_free.size() < MAX_FREE_RECORDS && !m_closing)
            m_free.push_back(p);
        else
            delete p;
    }
    m_retired.clear();
}

bool SnmpIoThread::sendAgain(Pending *p, bool keepEngine)
{
    if (p->discovery || p->sentAgain || p->superseded || p->delivered || m_closing
        || p->target->kind() != SnmpTarget::User)
        return false;
    // Room for a probe and the request.
    const qint64 left = p->deadline.remainingTime();
    if (left < MIN_TIME_TO_SEND_AGAIN_MS)
        return false;
    auto *again = new Pending;
    again->io = this;
    again->type = p->type;
    again->pdu = p->pdu;
    again->target = p->target;
    again->callback = p->callback;
    again->viewCallback = p->viewCallback;
    again->cbData = p->cbData;
    again->key = p->key;
    again->deadline = p->deadline;
    again->keepDeadline = true;
    again->sentAgain = true;
    again->checked = p->checked;
    again->wireId = randomId();
    p->superseded = true;
    if (!keepEngine)
        forgetEngine(p->key, p->engineId);
    // Sent from the loop, not from within the library's callback.
    m_sendQueue.append(again);
    return true;
}

void SnmpIoThread::checkEngine(const Pending *p)
{
    if (p->discovery || p->sentAgain || p->superseded || p->delivered || m_closing
        || p->target->kind() != SnmpTarget::User || m_discovering.contains(p->key))
        return;
    // Within the request's time, as the request itself.
    Pending *probe = newProbe(p);
    probe->keepDeadline = true;
    m_sendQueue.append(probe);
}

bool SnmpIoThread::tryAgain(Pending *p)
{
    if (p->triesLeft <= 0 || p->superseded || p->delivered || p->retired || m_closing)
        return false;
    auto *next = new Pending(*p);
    next->out = false;
    next->outPrev = nullptr;
    next->outNext = nullptr;
    next->inSend = false;
    next->delivered = false;
    next->reported = false;
    next->superseded = false;
    next->retired = false;
    next->countedV3 = false;
    next->triesLeft = p->triesLeft - 1;
    next->wireId = randomId();
    next->nextTry = p->discovery;
    p->superseded = true;
    // Sent from the loop, not from within the library's callback.
    m_sendQueue.append(next);
    return true;
}

void SnmpIoThread::takeEngineTime(const QByteArray &engineId, quint32 boots, quint32 time)
{
    const auto *engine = reinterpret_cast<const u_char *>(engineId.constData());
    const u_int length = u_int(engineId.size());
    u_int knownBoots = 0;
    u_int knownTime = 0;
    // The window of RFC 3414 is 150 s.
    if (search_enginetime_list(engine, length)) {
        if (get_enginetime(engine, length, &knownBoots, &knownTime, FALSE) == SNMPERR_SUCCESS
            && knownBoots == boots && qAbs(qint64(knownTime) - qint64(time)) <= 150)
            return;
        // An authenticated entry takes no unauthenticated time.
        dropEngineTime(engineId);
    }
    set_enginetime(engine, length, boots, time, FALSE);
}

void SnmpIoThread::peekReport(int fd)
{
    m_peeked = PeekedReport();
    if (m_v3Out <= 0)
        return;
    m_peekBuffer.resize(65536);
    struct sockaddr_in from = {};
    socklen_t fromLength = sizeof(from);
    const ssize_t n
        = ::recvfrom(fd, m_peekBuffer.data(), size_t(m_peekBuffer.size()), MSG_PEEK | MSG_DONTWAIT,
                     reinterpret_cast<struct sockaddr *>(&from), &fromLength);
    if (n <= 0 || from.sin_family != AF_INET)
        return;
    UsmHeader header;
    if (!readUsmHeader(reinterpret_cast<const u_char *>(m_peekBuffer.constData()), size_t(n), &header)
        || header.report == UsmHeader::NoReport || header.engineId.isEmpty()
        || header.engineId.size() > MAX_ENGINE_ID)
        return;
    // Only a report to an attempt of ours, from where it went.
    const UdpAddress source(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    const Pending *attempt = nullptr;
    for (const Pending *p = m_outHead; p; p = p->outNext)
        if (p->wireId == header.msgId && p->target->kind() == SnmpTarget::User
            && p->target->get_address() == source)
            attempt = p;
    if (!attempt)
        return;
    m_peeked.valid = true;
    m_peeked.engineId = header.engineId;
    m_peeked.boots = header.boots;
    m_peeked.time = header.time;
    if (header.report != UsmHeader::NotInTimeWindow || !header.authenticated || attempt->discovery
        || attempt->engineId != header.engineId)
        return;
    // The library checks the report against the time it knows, which is the
    // agent's old one: the report's own is taken for the check, and put
    // back unless the library accepts the report as the agent's.
    m_peeked.timeWindow = true;
    const auto *engine = reinterpret_cast<const u_char *>(header.engineId.constData());
    const u_int length = u_int(header.engineId.size());
    const Enginetime e = search_enginetime_list(engine, length);
    u_int boots = 0;
    u_int time = 0;
    if (e && get_enginetime(engine, length, &boots, &time, FALSE) == SNMPERR_SUCCESS) {
        m_peeked.hadEntry = true;
        m_peeked.oldBoots = boots;
        m_peeked.oldTime = time;
        m_peeked.oldAuthenticated = e->authenticatedFlag;
    }
    set_enginetime(engine, length, header.boots, header.time, TRUE);
}

void SnmpIoThread::endPeekedReport()
{
    if (m_peeked.timeWindow && !m_peeked.accepted) {
        const auto *engine = reinterpret_cast<const u_char *>(m_peeked.engineId.constData());
        const u_int length = u_int(m_peeked.engineId.size());
        if (m_peeked.hadEntry)
            set_enginetime(engine, length, m_peeked.oldBoots, m_peeked.oldTime, m_peeked.oldAuthenticated);
        else
            dropEngineTime(m_peeked.engineId);
    }
    m_peeked = PeekedReport();
}

void SnmpIoThread::advanceEngineTimes(int seconds)
{
    for (const QByteArray &id : std::as_const(m_engines)) {
        const auto *engine = reinterpret_cast<const u_char *>(id.constData());
        u_int boots = 0;
        u_int time = 0;
        if (get_enginetime(engine, u_int(id.size()), &boots, &time, FALSE) == SNMPERR_SUCCESS)
            set_enginetime(engine, u_int(id.size()), boots, u_int(qint64(time) + seconds), TRUE);
    }
}

void SnmpIoThread::sendQueued()
{
    const QList<Pending *> queue = std::exchange(m_sendQueue, QList<Pending *>());
    for (Pending *p : queue) {
        if (p->discovery) {
            if (p->nextTry) {
                sendProbe(p);
                continue;
            }
            if (m_discovering.contains(p->key)) {
                delete p; // found already
                continue;
            }
            m_discovering.insert(p->key, QList<Pending *>());
            sendProbe(p);
            continue;
        }
        const auto it = m_engines.constFind(p->key);
        if (it != m_engines.constEnd())
            sendV3(p, it.value());
        else
            startDiscovery(p);
    }
}

// Attempts are freed only once the library lets go of them (a reply taken,
// the time-out) and after the library call in which that happened, so any
// order of callbacks for one report (a security error before or after the
// received message, a resend) finds the attempt alive.
int SnmpIoThread::clientCallback(int op, snmp_session *, int, snmp_pdu *pdu, void *magic)
{
    auto *p = static_cast<Pending *>(magic);
    if (!p || p->retired)
        return 1;
    SnmpIoThread *self = p->io;
    if (self->m_closing) {
        if (!p->inSend)
            self->retire(p);
        return 1;
    }
    // A reply counts only from the address and port the request went to;
    // anything else is dropped and the request runs on to its time-out.
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu
        && !(sourceAddress(pdu) == p->target->get_address()))
        return 0;
    // Only a received message or the time-out ends a request once it is out;
    // a resend or a security error while a datagram is read means the agent
    // reported on this attempt, and the library may still deliver the reply.
    if (!p->inSend && op != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && op != NETSNMP_CALLBACK_OP_TIMED_OUT) {
        if (self->m_reading && (op == NETSNMP_CALLBACK_OP_RESEND || op == NETSNMP_CALLBACK_OP_SEC_ERROR)) {
            p->reported = true;
        } else if (op == NETSNMP_CALLBACK_OP_RESEND && !p->checked) {
            // The first try went unanswered: an agent that drops messages
            // to an engine it does not know may have a new one. Its engine
            // is asked for beside the next try.
            p->checked = true;
            self->checkEngine(p);
        }
        return 1;
    }
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu && pdu->command == SNMP_MSG_REPORT && !p->discovery
        && !p->inSend) {
        // An engine the agent does not know, or a time outside its window:
        // the agent restarted or was replaced. The request goes on in an
        // attempt of its own once the engine is found again; any other
        // report (a wrong user or digest) ends it.
        const int type = snmpv3_get_report_type(pdu);
        const bool engineChanged = type == SNMPERR_UNKNOWN_ENG_ID || type == SNMPERR_NOT_IN_TIME_WINDOW;
        // An authenticated time-window report: the timing cache holds the
        // boots and time it carries, and the request goes again at once.
        const bool timeTaken
            = type == SNMPERR_NOT_IN_TIME_WINDOW && pdu->securityLevel >= SNMP_SEC_LEVEL_AUTHNOPRIV;
        if (timeTaken && self->m_peeked.timeWindow && self->m_peeked.engineId == p->engineId)
            self->m_peeked.accepted = true;
        if (!p->superseded && !p->delivered && !(engineChanged && self->sendAgain(p, timeTaken))) {
            if (engineChanged)
                self->forgetEngine(p->key, p->engineId);
            self->deliver(p, SNMP_CLASS_AUTH_FAILURE, nullptr);
        }
        // After a time-window report the library may send the attempt
        // again: it stays with the library, unanswered, until its time-out.
        if (type == SNMPERR_NOT_IN_TIME_WINDOW)
            return 0;
        self->retire(p);
        return 1;
    }
    if (!p->superseded)
        self->handleClient(op, pdu, p);
    if (!p->inSend) {
        // The library frees the request's PDU after this: its list is ours again.
        if (p->sent && (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || op == NETSNMP_CALLBACK_OP_TIMED_OUT))
            giveBack(p->sent, p->lent);
        p->sent = nullptr;
        self->retire(p);
    }
    return 1;
}

void SnmpIoThread::handleClient(int op, snmp_pdu *pdu, Pending *p)
{
    if (p->discovery) {
        if (op == NETSNMP_CALLBACK_OP_TIMED_OUT && tryAgain(p))
            return;
        p->delivered = true;
        QByteArray engineId;
        int reason = SNMP_CLASS_TIMEOUT;
        if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu && pdu->securityEngineIDLen > 0)
            engineId = QByteArray(reinterpret_cast<const char *>(pdu->securityEngineID),
                                  int(pdu->securityEngineIDLen));
        // The agent's boots and time, as its report tells them: a restarted
        // engine met before is not asked with the time it had then.
        if (!engineId.isEmpty() && m_peeked.valid && m_peeked.engineId == engineId)
            takeEngineTime(engineId, m_peeked.boots, m_peeked.time);
        else if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE)
            reason = SNMP_CLASS_AUTH_FAILURE;
        else if (op != NETSNMP_CALLBACK_OP_TIMED_OUT)
            reason = SNMP_CLASS_TL_FAILED;
        finishDiscovery(p->key, engineId, reason);
        return;
    }
    const bool v3 = p->target->kind() == SnmpTarget::User;
    switch (op) {
    case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
        if (pdu->command == SNMP_MSG_REPORT) {
            forgetEngine(p->key, p->engineId);
            deliver(p, SNMP_CLASS_AUTH_FAILURE, nullptr);
        } else {
            deliver(p, SNMP_CLASS_ASYNC_RESPONSE, pdu);
        }
        break;
    case NETSNMP_CALLBACK_OP_TIMED_OUT: {
        // Ended while a datagram is read: the library ran out of tries on
        // the agent's reports (an engine it does not know, a time outside
        // its window). The agent restarted or was replaced: find its engine
        // and send the request again, within its time.
        const bool byReport = v3 && !p->inSend && (p->reported || m_reading);
        if (byReport && sendAgain(p))
            break;
        if (v3 && !byReport && !p->inSend && p->triesLeft > 0) {
            // The first try went unanswered: an agent that drops messages
            // to an engine it does not know may have a new one. Its engine
            // is asked for beside the next try.
            if (!p->checked) {
                checkEngine(p);
                p->checked = true;
            }
            if (tryAgain(p))
                break;
        }
        // A silent v3 agent may come back re-initialised: find its engine again.
        if (v3)
            forgetEngine(p->key, p->engineId);
        deliver(p, byReport ? SNMP_CLASS_AUTH_FAILURE : SNMP_CLASS_TIMEOUT, nullptr);
        break;
    }
    case NETSNMP_CALLBACK_OP_SEC_ERROR:
        deliver(p, SNMP_CLASS_AUTH_FAILURE, nullptr);
        break;
    case NETSNMP_CALLBACK_OP_DISCONNECT:
        deliver(p, SNMP_CLASS_SESSION_DESTROYED, nullptr);
        break;
    default:
        deliver(p, SNMP_CLASS_TL_FAILED, nullptr);
        break;
    }
}

void SnmpIoThread::deliver(Pending *p, int reason, snmp_pdu *reply)
{
    if (p->delivered)
        return;
    p->delivered = true;
    if (p->viewCallback) {
        const PduView view(reply, p->pdu.get_request_id());
        p->viewCallback(reason, m_owner, view, *p->target, p->cbData);
        return;
    }
    if (!p->callback)
        return;
    Pdu result = reply ? PduView(reply, p->pdu.get_request_id()).to_pdu() : p->pdu;
    result.set_request_id(p->pdu.get_request_id());
    p->callback(reason, m_owner, result, *p->target, p->cbData);
}

bool SnmpIoThread::ensureUser(const QByteArray &engineId, const QByteArray &name)
{
    const auto *engine = reinterpret_cast<const u_char *>(engineId.constData());
    if (usm_get_user(engine, size_t(engineId.size()), name.constData()))
        return true;
    UsmUserNameTableEntry entry;
    entry.usmUserAuthProtocol = SNMP_AUTHPROTOCOL_NONE;
    entry.usmUserPrivProtocol = SNMP_PRIVPROTOCOL_NONE;
    if (v3MP::I && v3MP::I->get_usm())
        v3MP::I->get_usm()->find_user(OctetStr(name), &entry);

    struct usmUser *user = usm_create_user();
    if (!user)
        return false;
    user->engineID = static_cast<u_char *>(netsnmp_memdup(engine, size_t(engineId.size())));
    user->engineIDLen = size_t(engineId.size());
    user->name = strdup(name.constData());
    user->secName = strdup(name.constData());
    size_t authLength = 0;
    const oid *auth = authOid(entry.usmUserAuthProtocol, &authLength);
    SNMP_FREE(user->authProtocol);
    user->authProtocol = snmp_duplicate_objid(auth, authLength);
    user->authProtocolLen = authLength;
    bool ok = true;
    if (entry.usmUserAuthProtocol != SNMP_AUTHPROTOCOL_NONE) {
        QByteArray ku;
        ok = passKey(m_keyCache, name + "/a" + QByteArray::number(entry.usmUserAuthProtocol), auth,
                     authLength, entry.authPassPhrase.bytes(), &ku);
        if (ok) {
            user->authKey = static_cast<u_char *>(calloc(1, SNMP_MAXBUF_SMALL));
            user->authKeyLen = SNMP_MAXBUF_SMALL;
            ok = generate_kul(auth, u_int(authLength), user->engineID, user->engineIDLen,
                              reinterpret_cast<u_char *>(ku.data()), size_t(ku.size()), user->authKey,
                              &user->authKeyLen)
                == SNMPERR_SUCCESS;
        }
        if (ok && entry.usmUserPrivProtocol != SNMP_PRIVPROTOCOL_NONE) {
            size_t privLength = 0;
            u_int keyLength = 0;
            int privType = 0;
            const oid *priv = privOid(entry.usmUserPrivProtocol, &privLength, &keyLength, &privType);
            SNMP_FREE(user->privProtocol);
            user->privProtocol = snmp_duplicate_objid(priv, privLength);
            user->privProtocolLen = privLength;
            ok = passKey(m_keyCache, name + "/p" + QByteArray::number(entry.usmUserAuthProtocol), auth,
                         authLength, entry.privPassPhrase.bytes(), &ku);
            if (ok) {
                user->privKey = static_cast<u_char *>(calloc(1, SNMP_MAXBUF_SMALL));
                user->privKeyLen = SNMP_MAXBUF_SMALL;
                ok = generate_kul(auth, u_int(authLength), user->engineID, user->engineIDLen,
                                  reinterpret_cast<u_char *>(ku.data()), size_t(ku.size()), user->privKey,
                                  &user->privKeyLen)
                    == SNMPERR_SUCCESS;
            }
            if (ok && user->privKeyLen < keyLength)
                ok = netsnmp_extend_kul(keyLength, const_cast<oid *>(auth), u_int(authLength), privType,
                                        user->engineID, u_int(user->engineIDLen), &user->privKey,
                                        &user->privKeyLen, SNMP_MAXBUF_SMALL)
                    == SNMPERR_SUCCESS;
        }
    }
    if (!ok) {
        usm_free_user(user);
        return false;
    }
    user->userStatus = RS_ACTIVE;
    user->userStorageType = ST_READONLY;
    usm_add_user(user);
    m_created.append({ engineId, name });
    return true;
}

void SnmpIoThread::refreshUsers()
{
    USM *usm = v3MP::I ? v3MP::I->get_usm() : nullptr;
    const quint64 generation = usm ? usm->generation() : 0;
    if (generation == m_usmGeneration)
        return;
    m_usmGeneration = generation;
    // Localised keys of the old table must not answer for the new one.
    for (const CreatedUser &u : std::as_const(m_created)) {
        struct usmUser *user = usm_get_user(reinterpret_cast<const u_char *>(u.engineId.constData()),
                                            size_t(u.engineId.size()), u.name.constData());
        if (user) {
            usm_remove_user(user);
            usm_free_user(user);
        }
    }
    m_created.clear();
    m_notifyEngines.clear();
    m_keyCache.clear();
    // Traps of the agents polled so far are authenticated with the new keys.
    for (auto it = m_engineUsers.cbegin(); it != m_engineUsers.cend(); ++it)
        for (const QByteArray &name : it.value())
            ensureUser(it.key(), name);
    // Informs are sent to the local engine: its users must exist before any arrives.
    if (usm && m_trap) {
        const QByteArray local(LOCAL_ENGINE_ID, sizeof(LOCAL_ENGINE_ID) - 1);
        usm->lock_user_name_table();
        QList<QByteArray> names;
        for (const UsmUserNameTableEntry *e = usm->peek_first_user(); e; e = usm->peek_next_user(e))
            names.append(e->usmUserSecurityName.bytes());
        usm->unlock_user_name_table();
        for (const QByteArray &name : std::as_const(names))
            ensureUser(local, name);
    }
}

void SnmpIoThread::setListenPort(int port)
{
    if (port == m_listenPort)
        return;
    m_listenPort = port;
    if (m_trap) {
        closeListener();
        openListener();
    }
}

void SnmpIoThread::registerNotify(SnmpCallback callback, void *cbData)
{
    m_notifyCallback = callback;
    m_notifyData = cbData;
    if (!m_trap)
        openListener();
}

void SnmpIoThread::unregisterNotify()
{
    m_notifyCallback = nullptr;
    m_notifyData = nullptr;
    closeListener();
}

void SnmpIoThread::openListener()
{
    if (m_listenPort <= 0 || m_listenPort > 65535)
        return;
    m_trap = openUdpSession("snmptrap", m_listenPort, trapCallback, this, SNMP_SESS_AUTHORITATIVE, m_trapFd);
    if (!m_trap)
        return;
    m_listenerOpen = true;
    m_usmGeneration = ~0ull; // localise the users for informs
}

void SnmpIoThread::closeListener()
{
    if (m_trap) {
        forgetParsedSession(m_trap);
        snmp_sess_close(m_trap);
        m_trap = nullptr;
        m_trapFd = -1;
    }
    m_listenerOpen = false;
}

int SnmpIoThread::trapCallback(int op, snmp_session *, int, snmp_pdu *pdu, void *magic)
{
    auto *self = static_cast<SnmpIoThread *>(magic);
    if (self && !self->m_closing && op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu)
        self->handleTrap(pdu);
    return 1;
}

void SnmpIoThread::handleTrap(snmp_pdu *pdu)
{
    if (pdu->command != SNMP_MSG_TRAP && pdu->command != SNMP_MSG_TRAP2 && pdu->command != SNMP_MSG_INFORM)
        return;
    if (pdu->command == SNMP_MSG_INFORM) {
        netsnmp_pdu *reply = snmp_clone_pdu(pdu);
        if (reply) {
            reply->command = SNMP_MSG_RESPONSE;
            reply->errstat = 0;
            reply->errindex = 0;
            if (!snmp_sess_send(m_trap, reply))
                snmp_free_pdu(reply);
        }
    }
    if (!m_notifyCallback)
        return;
    Pdu result;
    result.set_inform(pdu->command == SNMP_MSG_INFORM);
    result.set_error_status(int(pdu->errstat));
    result.set_security_level(pdu->securityLevel > 0 ? pdu->securityLevel : 1);
    if (pdu->command == SNMP_MSG_TRAP) {
        Oid id;
        if (pdu->trap_type == SNMP_TRAP_ENTERPRISESPECIFIC) {
            id = Oid(pdu->enterprise, pdu->enterprise_length);
            id.append(0);
            id.append(quint32(pdu->specific_type));
        } else {
            id = Oid(SNMP_TRAPS_OID, OID_LENGTH(SNMP_TRAPS_OID));
            id.append(quint32(pdu->trap_type + 1));
        }
        result.set_notify_id(id);
        for (const VbView &vb : PduView(pdu, 0))
            result += vb.to_vb();
    } else {
        const Oid trapOid = Oid(SNMP_TRAP_OID, OID_LENGTH(SNMP_TRAP_OID));
        const Oid upTime = Oid(SYS_UPTIME_OID, OID_LENGTH(SYS_UPTIME_OID));
        for (const VbView &vb : PduView(pdu, 0)) {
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
    const UdpAddress from = sourceAddress(pdu);
    std::unique_ptr<SnmpTarget> target;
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
    m_notifyCallback(SNMP_CLASS_NOTIFICATION, m_owner, result, *target, m_notifyData);
}
