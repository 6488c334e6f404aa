/*
 * Runs one Net-SNMP engine per process behind the Snmp interface and hands all engine work to an
 * SnmpIoThread. Each request is stamped with a random request id, queued to the I/O thread with
 * either a copying callback or a view callback, and answered there. The synchronous set uses the
 * same path: it posts a request whose callback fills a shared SyncResult, then waits on it with a
 * deadline. A process-wide flag lets only one Snmp own the engine; the constructor takes it, and
 * it is released only after the I/O thread is shut down and deleted.
 */
#include "snmp.h"

#include <atomic>
#include <memory>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QWaitCondition>

#include "pdu.h"
#include "snmpiothread.h"
#include "snmptarget.h"

namespace {

std::atomic<bool> s_engineInUse { false };

// Shared by the waiting caller and the callback, so whichever finishes last frees it; reason
// starts as a time-out.
struct SyncResult
{
    QMutex lock;
    QWaitCondition done;
    bool finished = false;
    int reason = SNMP_CLASS_TIMEOUT;
    Pdu reply;
};

// Runs on the I/O thread and owns the heap shared_ptr passed in cbData, deleting it at the end, so
// the result stays alive even after the caller has stopped waiting.
void syncCallback(int reason, Snmp *, Pdu &pdu, SnmpTarget &, void *cbData)
{
    auto *holder = static_cast<std::shared_ptr<SyncResult> *>(cbData);
    {
        QMutexLocker locker(&(*holder)->lock);
        (*holder)->reason = reason;
        (*holder)->reply = pdu;
        (*holder)->finished = true;
        (*holder)->done.wakeAll();
    }
    delete holder;
}

} // namespace

Snmp::Snmp(int &status, const QString &stateDir, quint16 localPort, bool bindIpv6)
{
    // The status stays unavailable on every early return below; only a started engine reports
    // success.
    status = SNMP_CLASS_RESOURCE_UNAVAIL;
    if (bindIpv6)
        return; // IPv4 only
    bool expected = false;
    if (!s_engineInUse.compare_exchange_strong(expected, true))
        return; // Net-SNMP is not reentrant: one manager at a time
    // Empty MIBS and MIBDIRS keep the engine from loading MIB modules when it starts.
    qputenv("MIBS", "");
    qputenv("MIBDIRS", "");
    m_io = new SnmpIoThread(
        this, stateDir.isEmpty() ? QByteArray() : QFile::encodeName(QDir(stateDir).absolutePath()), localPort);
    if (m_io->startEngine()) {
        status = SNMP_CLASS_SUCCESS;
        return;
    }
    // On failure the thread is shut down and the flag released, so a later Snmp can try again.
    m_io->shutdown();
    delete m_io;
    m_io = nullptr;
    s_engineInUse = false;
}

Snmp::~Snmp()
{
    stop_poll_thread();
}

int Snmp::socket_startup()
{
    return SNMP_CLASS_SUCCESS;
}

void Snmp::socket_cleanup() { }

int Snmp::send(int type, Pdu &pdu, const SnmpTarget &target, SnmpCallback callback, SnmpReplyCallback view,
               void *cbData)
{
    if (!m_io)
        return SNMP_CLASS_SESSION_DESTROYED;
    if (!target.valid())
        return SNMP_CLASS_INVALID_ADDRESS;
    // A request id of 0 is replaced in the caller's Pdu by a random value from 1 to 0x7FFFFFFF,
    // the range the request template code accepts as request and message id.
    if (pdu.get_request_id() == 0)
        pdu.set_request_id(QRandomGenerator::system()->bounded(1u, 0x80000000u));
    const bool queued = m_io->postRequest(SnmpIoThread::RequestType(type), pdu, target, callback, view, cbData);
    return queued ? SNMP_CLASS_SUCCESS : SNMP_CLASS_SESSION_DESTROYED;
}

void Snmp::advance_engine_times(int seconds)
{
    SnmpIoThread *io = m_io;
    if (io)
        io->post([io, seconds]() { io->advanceEngineTimes(seconds); });
}

int Snmp::get(Pdu &pdu, const SnmpTarget &target, SnmpCallback callback, void *cbData)
{
    // Each request kind has two overloads: one takes a callback that receives a copied Pdu, the
    // other a callback that receives a PduView; the unused callback is passed as null.
    return send(SnmpIoThread::Get, pdu, target, callback, nullptr, cbData);
}

int Snmp::set(Pdu &pdu, const SnmpTarget &target, SnmpCallback callback, void *cbData)
{
    return send(SnmpIoThread::Set, pdu, target, callback, nullptr, cbData);
}

int Snmp::get_next(Pdu &pdu, const SnmpTarget &target, SnmpCallback callback, void *cbData)
{
    return send(SnmpIoThread::GetNext, pdu, target, callback, nullptr, cbData);
}

int Snmp::get_bulk(Pdu &pdu, const SnmpTarget &target, int nonRepeaters, int maxRepetitions,
                   SnmpCallback callback, void *cbData)
{
    return sendBulk(pdu, target, nonRepeaters, maxRepetitions, callback, nullptr, cbData);
}

int Snmp::get(Pdu &pdu, const SnmpTarget &target, SnmpReplyCallback callback, void *cbData)
{
    return send(SnmpIoThread::Get, pdu, target, nullptr, callback, cbData);
}

int Snmp::set(Pdu &pdu, const SnmpTarget &target, SnmpReplyCallback callback, void *cbData)
{
    return send(SnmpIoThread::Set, pdu, target, nullptr, callback, cbData);
}

int Snmp::get_next(Pdu &pdu, const SnmpTarget &target, SnmpReplyCallback callback, void *cbData)
{
    return send(SnmpIoThread::GetNext, pdu, target, nullptr, callback, cbData);
}

int Snmp::get_bulk(Pdu &pdu, const SnmpTarget &target, int nonRepeaters, int maxRepetitions,
                   SnmpReplyCallback callback, void *cbData)
{
    return sendBulk(pdu, target, nonRepeaters, maxRepetitions, nullptr, callback, cbData);
}

int Snmp::sendBulk(Pdu &pdu, const SnmpTarget &target, int nonRepeaters, int maxRepetitions,
                   SnmpCallback callback, SnmpReplyCallback view, void *cbData)
{
    // The Pdu setters store counts below 0 as 0.
    if (target.kind() == SnmpTarget::Community && target.get_version() == version1)
        return SNMP_CLASS_ERROR; // no GETBULK in SNMPv1
    pdu.set_non_repeaters(nonRepeaters);
    pdu.set_max_repetitions(maxRepetitions);
    return send(SnmpIoThread::GetBulk, pdu, target, callback, view, cbData);
}

int Snmp::set(Pdu &pdu, const SnmpTarget &target)
{
    if (!m_io)
        return SNMP_CLASS_SESSION_DESTROYED;
    // Callbacks run on the I/O thread, and waiting there would block the thread that must deliver
    // the answer.
    if (m_io->onIoThread())
        return SNMP_CLASS_INTERNAL_ERROR;
    auto result = std::make_shared<SyncResult>();
    auto *holder = new std::shared_ptr<SyncResult>(result);
    const int status = send(SnmpIoThread::Set, pdu, target, syncCallback, nullptr, holder);
    if (status != SNMP_CLASS_SUCCESS) {
        delete holder;
        return status;
    }
    // The engine always answers by the last retry's time-out; the margin
    // covers a stopped engine.
    const qint64 limit = qint64(target.get_retry() + 1) * qint64(target.get_timeout()) * 10 + 5000;
    // The limit is in milliseconds: for example, 1 retry and a timeout of 100 give 2 × 100 × 10 +
    // 5000 = 7000.
    QDeadlineTimer deadline(limit);
    QMutexLocker locker(&result->lock);
    // A spurious wake-up loops back; a missed deadline returns while the callback still holds its
    // own reference to the result.
    while (!result->finished)
        if (!result->done.wait(&result->lock, deadline))
            return SNMP_CLASS_TIMEOUT;
    // Only a response copies the reply into pdu; any other reason is returned as the status.
    if (result->reason == SNMP_CLASS_ASYNC_RESPONSE) {
        pdu = result->reply;
        return SNMP_CLASS_SUCCESS;
    }
    return result->reason;
}

void Snmp::notify_set_listen_port(int port)
{
    // The post's result is ignored, so with a stopped engine the port change is dropped without
    // notice.
    if (SnmpIoThread *io = m_io)
        io->post([io, port]() { io->setListenPort(port); });
}

int Snmp::notify_register(SnmpCallback callback, void *cbData)
{
    SnmpIoThread *io = m_io;
    // Registration runs on the I/O thread; a failed post is reported as a destroyed session.
    if (!io || !io->post([io, callback, cbData]() { io->registerNotify(callback, cbData); }))
        return SNMP_CLASS_SESSION_DESTROYED;
    return SNMP_CLASS_SUCCESS;
}

int Snmp::notify_unregister()
{
    SnmpIoThread *io = m_io;
    if (!io || !io->post([io]() { io->unregisterNotify(); }))
        return SNMP_CLASS_SESSION_DESTROYED;
    return SNMP_CLASS_SUCCESS;
}

// The argument is unused; the engine's thread already runs from construction, so this only reports
// whether it is running.
int Snmp::start_poll_thread(int)
{
    return m_io && m_io->running() ? SNMP_CLASS_SUCCESS : SNMP_CLASS_SESSION_DESTROYED;
}

void Snmp::stop_poll_thread()
{
    if (!m_io)
        return;
    // When called from a callback, this returns and leaves the engine running.
    if (m_io->onIoThread())
        return; // a callback cannot end its own thread
    m_io->shutdown();
    delete m_io;
    m_io = nullptr;
    // The flag is released last, after the thread is gone, so a new Snmp cannot start an engine
    // while the old one still runs.
    s_engineInUse = false;
}

quint16 Snmp::get_local_port() const
{
    // Returns 0 when no engine runs.
    return m_io ? m_io->localPort() : 0;
}

bool Snmp::listener_open() const
{
    return m_io && m_io->listenerOpen();
}
