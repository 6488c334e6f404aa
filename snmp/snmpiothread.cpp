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
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmpv3.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRandomGenerator>

#include "ctarget.h"
#include "pdu.h"
#include "pduview.h"
#include "requesttemplatepool.h"
#include "snmplibrary.h"
#include "usmheader.h"
#include "utarget.h"

namespace {

quint64 addressKey(const UdpAddress &a)
{
    return (quint64(a.ipv4()) << 16) | a.get_port();
}

// The library's command of a request type.
int commandOf(SnmpIoThread::RequestType type)
{
    switch (type) {
    case SnmpIoThread::Set:
        return SNMP_MSG_SET;
    case SnmpIoThread::GetNext:
        return SNMP_MSG_GETNEXT;
    case SnmpIoThread::GetBulk:
        return SNMP_MSG_GETBULK;
    default:
        return SNMP_MSG_GET;
    }
}

// A request or message id nobody can guess.
unsigned long randomId()
{
    return QRandomGenerator::system()->bounded(1u, 0x80000000u);
}

// Least time left to a request for finding its agent's engine again and
// sending it once more.
constexpr qint64 MIN_TIME_TO_SEND_AGAIN_MS = 20;
// Datagrams read from the trap socket in one round, and from the manager
// socket in one pass of the loop: a flood of notifications never holds up
// replies, and a reply is read before its request times out. While no
// reply, job or time-out waits, rounds of traps follow each other within a
// pass, up to a bound of rounds and time.
constexpr int TRAPS_PER_ROUND = 64;
constexpr int TRAP_ROUNDS_PER_PASS = 64;
constexpr qint64 TRAP_PASS_MS = 20;
constexpr int REPLIES_PER_PASS = 4096;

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
    // (once per request), and at the time a time-window report gave (once
    // more per request).
    bool sentAgain = false;
    bool sentAtReportedTime = false;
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
    RequestTemplatePool::LentList lent;
    Pending *outPrev = nullptr;
    Pending *outNext = nullptr;
};

SnmpIoThread::SnmpIoThread(Snmp *owner, const QByteArray &stateDir, quint16 localPort)
    : m_owner(owner)
    , m_stateDir(stateDir)
    , m_requestedPort(localPort)
    , m_listener(owner, &m_users, &m_book)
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
    SnmpLibrary::start(m_stateDir);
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
        if (m_listener.fd() >= 0) {
            trapIndex = n;
            fds[n++] = { m_listener.fd(), POLLIN, 0 };
        }
        // Jobs the thread posted itself while running jobs have no wake-up.
        const int r = ::poll(fds, nfds_t(n), jobsQueued() || !m_sendQueue.isEmpty() ? 0 : waitMs(&selectSet));
        if (r > 0) {
            if (fds[0].revents & POLLIN) {
                quint64 value = 0;
                (void)!::read(m_wakeFd, &value, sizeof(value));
            }
            refreshUsers(); // a notification is checked with the current table
            if (fds[clientIndex].revents & POLLIN)
                drainClient();
            if (trapIndex >= 0 && (fds[trapIndex].revents & POLLIN))
                drainTraps();
        }
        // Requests sent again are built anew: with no engine but their own.
        clearSessionEngine();
        if (timeoutsDue()) {
            // A reply waiting in the socket is taken before its request is
            // given up, however long the pass took.
            if (readable(m_clientFd)) {
                drainClient();
                clearSessionEngine();
            }
            snmp_sess_timeout(m_client);
            m_dueKnown = false;
        }
        flushRetired();
        SnmpLibrary::reportLog();
        m_listener.reportDropped();
        m_listener.retry();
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
    for (const int due : { SnmpLibrary::logDueMs(), m_listener.dueMs() })
        if (due >= 0 && (wait < 0 || due < wait))
            wait = due;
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
    m_client = SnmpLibrary::openUdpSession("snmp", m_requestedPort, nullptr, nullptr,
                                           SNMP_SESS_NONAUTHORITATIVE, m_clientFd);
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
    m_listener.setClosing();
    m_listener.close();
    RequestTemplatePool::clear();
    if (m_client) {
        SnmpLibrary::forgetSession(m_client);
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
    m_users.removeAll();
}

void SnmpIoThread::refreshUsers()
{
    m_users.refresh(m_listener.isOpen());
}

void SnmpIoThread::setListenPort(int port)
{
    m_listener.setPort(port);
}

void SnmpIoThread::registerNotify(SnmpCallback callback, void *cbData)
{
    m_listener.registerNotify(callback, cbData);
}

void SnmpIoThread::unregisterNotify()
{
    m_listener.unregisterNotify();
}

bool SnmpIoThread::listenerOpen() const
{
    return m_listener.isOpen();
}

void SnmpIoThread::advanceEngineTimes(int seconds)
{
    m_book.advance(seconds);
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

bool SnmpIoThread::readable(int fd)
{
    struct pollfd p = { fd, POLLIN, 0 };
    return fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void SnmpIoThread::drainClient()
{
    netsnmp_large_fd_set set;
    netsnmp_large_fd_set_init(&set, m_clientFd + 1);
    for (int i = 0; i < REPLIES_PER_PASS && !m_stop; ++i) {
        NETSNMP_LARGE_FD_ZERO(&set);
        NETSNMP_LARGE_FD_SET(m_clientFd, &set);
        m_reading = true;
        peekReport(m_clientFd);
        // On an authenticated time-window report the library would send the
        // attempt again at once under a message id of its own counter, which
        // a peer can guess: it may not (the layer sends the request again
        // itself, at the reported time).
        netsnmp_session *session = snmp_sess_session(m_client);
        const int retries = session->retries;
        if (m_peeked.timeWindow)
            session->retries = -1;
        snmp_sess_read2(m_client, &set);
        session->retries = retries;
        m_reading = false;
        endPeekedReport();
        clearSessionEngine(); // a report's engine is no other agent's
        if (!readable(m_clientFd))
            break;
    }
    netsnmp_large_fd_set_cleanup(&set);
    // The library sends SNMPv3 attempts again on a report.
    if (m_v3Out > 0)
        m_dueKnown = false;
}

void SnmpIoThread::drainTraps()
{
    QElapsedTimer pass;
    pass.start();
    for (int round = 0; round < TRAP_ROUNDS_PER_PASS && !m_stop; ++round) {
        if (!m_listener.drain(TRAPS_PER_ROUND, m_stop))
            break; // read empty
        if (readable(m_clientFd) || jobsQueued() || !m_sendQueue.isEmpty() || timeoutsDue()
            || pass.elapsed() >= TRAP_PASS_MS)
            break;
    }
    // Replies that came meanwhile go first.
    if (readable(m_clientFd))
        drainClient();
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
    if (const QByteArray *engineId = m_book.find(p->key))
        sendV3(p, QByteArray(*engineId));
    else
        startDiscovery(p);
}

void SnmpIoThread::sendCommunity(Pending *p)
{
    const CTarget *target = &p->target.community();
    netsnmp_pdu *pdu = RequestTemplatePool::requestPdu(commandOf(p->type), p->pdu, 0, &p->lent);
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
    const QByteArray previous = m_book.engineAt(key);
    if (!engineId.isEmpty())
        m_book.setEngine(key, engineId);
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

void SnmpIoThread::sendV3(Pending *p, const QByteArray &engineId)
{
    const UTarget *target = &p->target.user();
    const QByteArray name = target->get_security_name().bytes();
    // The agent's traps are authenticated with the user it is polled with.
    m_users.notePolled(engineId, name);
    p->engineId = engineId;
    if (!m_users.ensure(engineId, name)) {
        deliver(p, SNMP_CLASS_AUTH_FAILURE, nullptr);
        delete p;
        return;
    }
    netsnmp_pdu *pdu = RequestTemplatePool::requestPdu(commandOf(p->type), p->pdu, p->wireId);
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
    SnmpLibrary::setDestination(pdu, p->target->get_address());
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
        p->lent = RequestTemplatePool::LentList();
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
    if (p->discovery || p->superseded || p->delivered || m_closing || p->target->kind() != SnmpTarget::User)
        return false;
    if (p->sentAgain && (!keepEngine || p->sentAtReportedTime))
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
    again->sentAtReportedTime = p->sentAtReportedTime || keepEngine;
    again->checked = p->checked;
    again->wireId = randomId();
    p->superseded = true;
    if (!keepEngine)
        m_book.forget(p->key, p->engineId);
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
    if (!UsmHeader::read(reinterpret_cast<const u_char *>(m_peekBuffer.constData()), size_t(n), &header)
        || header.report == UsmHeader::NoReport || header.engineId.isEmpty()
        || header.engineId.size() > UsmHeader::MAX_ENGINE_ID)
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
    m_book.holdForReport(header.engineId, header.boots, header.time);
}

void SnmpIoThread::endPeekedReport()
{
    if (m_peeked.timeWindow)
        m_book.release(m_peeked.accepted);
    m_peeked = PeekedReport();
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
        if (const QByteArray *engineId = m_book.find(p->key))
            sendV3(p, QByteArray(*engineId));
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
        && !(SnmpLibrary::sourceAddress(pdu) == p->target->get_address()))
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
                self->m_book.forget(p->key, p->engineId);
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
            RequestTemplatePool::giveBack(p->sent, p->lent);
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
            m_book.take(engineId, m_peeked.boots, m_peeked.time);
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
            m_book.forget(p->key, p->engineId);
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
            m_book.forget(p->key, p->engineId);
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
