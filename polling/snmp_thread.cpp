#include "snmp_thread.h"

#include <algorithm>
#include <cstdio>

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QReadLocker>
#include <QWaitCondition>
#include <QWriteLocker>

#include "ctarget.h"
#include "octetstr.h"
#include "pdu.h"
#include "pduview.h"
#include "pollcycles.h"
#include "snmp.h"
#include "trapqueue.h"
#include "udpaddress.h"
#include "utarget.h"
#include "v3mp.h"
#include "vb.h"

QQueue<_TRAP> trap_que;
QReadWriteLock trap_lock;

namespace {

// The pause between passes, ended early when poll requests or commands are
// queued; settings changes are taken at the latest after one pause.
constexpr unsigned long kPassPauseMs = 1000;
// Losses are said at most this often.
constexpr qint64 kReportIntervalMs = 60000;
QMutex wake_lock;
QWaitCondition wake_up;
bool wake_pending = false;
// Some device record has main-group objects left out (an SNMPv1 agent
// without them): until then a main-group request needs no look at the
// record.
QAtomicInt any_omitted;

const char *const IDENT[6] = {
    "1.3.6.1.2.1.33.1.1.1.0", "1.3.6.1.2.1.33.1.1.2.0", "1.3.6.1.2.1.33.1.1.3.0",
    "1.3.6.1.2.1.33.1.1.4.0", "1.3.6.1.2.1.33.1.1.5.0", "1.3.6.1.2.1.33.1.1.6.0",
};

bool isV2(const SnmpTargetSettings &t)
{
    return t.version == 2 || t.version == 3;
}

SnmpRequestForms::Form formOf(const SnmpPollRequest &r)
{
    return r.getOnly ? SnmpRequestForms::Get : r.getNext ? SnmpRequestForms::Next : SnmpRequestForms::Bulk;
}

// A follow-up answer in the form it was asked in: no error and, but for
// plain GETs (whose missing rows are exceptions), some value.
template<class P> bool answersForm(const P &pdu, bool getOnly)
{
    const int count = pdu.get_vb_count();
    if (pdu.get_error_status() != SNMP_ERROR_SUCCESS || count == 0)
        return false;
    if (getOnly)
        return true;
    for (int i = 0; i < count; ++i)
        if (!pdu.vb(i).is_exception())
            return true;
    return false;
}

} // namespace

void callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target, void *cbData)
{
    if (cbData)
        static_cast<snmp_thread *>(cbData)->async_callback(reason, session, pdu, target);
}

void reply_callback(int reason, Snmp *session, const PduView &reply, SnmpTarget &, void *cbData)
{
    if (cbData)
        static_cast<snmp_thread *>(cbData)->async_reply(reason, session, reply);
}

void set_callback(int reason, Snmp *, Pdu &pdu, SnmpTarget &, void *cbData)
{
    if (cbData)
        static_cast<snmp_thread *>(cbData)->set_answered(reason, pdu);
}

snmp_thread::snmp_thread(QObject *parent)
    : QThread(parent)
{
}

void snmp_thread::stop()
{
    stop_flag = 1;
    wake_poller();
}

void snmp_thread::fillOids()
{
    for (int i = 0; i < 6; ++i)
        ident_oids[i] = QString::fromLatin1(IDENT[i]);
    value_oids.clear();
    for (int k = 0; k < 68; ++k)
        value_oids.append(SnmpReplyParser::valueOid(k));

    alarm_oids.clear();
    alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.20"));
    for (int n = 1; n <= 19; ++n)
        alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n));
    for (int n = 21; n <= 24; ++n)
        alarm_oids.append(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(n));
}

void snmp_thread::run()
{
    fillOids();
    {
        QReadLocker locker(&global_lock);
        trap_port = Globa.snmp_port_trace;
    }
    if (snmp) {
        snmp->notify_set_listen_port(trap_port);
        snmp->notify_register(callback, this);
        registered_port = trap_port;
        snmp->start_poll_thread(10);
    }

    for (;;) {
        if (stop_flag) {
            sSNMP_delete();
            return;
        }
        int protocol = 0;
        {
            QReadLocker locker(&global_lock);
            protocol = Globa.protocol_type;
        }
        if (protocol != 0) {
            // The listener stays open for traps in this mode too.
            {
                QReadLocker locker(&global_lock);
                trap_port = Globa.snmp_port_trace;
            }
            registerListener();
            // Nothing to poll: asleep until a stop or changed settings wake it.
            QMutexLocker locker(&wake_lock);
            if (!wake_pending && !stop_flag)
                wake_up.wait(&wake_lock);
            wake_pending = false;
            continue;
        }
        loadSettings();
        registerListener();
        sSet_Command_Prasing();
        for (;;) {
            if (stop_flag)
                break;
            _SNMP_BUF buf;
            {
                QWriteLocker locker(&snmp_queue_lock);
                if (snmp_queue.isEmpty())
                    break;
                buf = snmp_queue.dequeue();
            }
            Get_Bulk(buf);
        }
        if (stop_flag)
            continue;
        reportLosses();
        QMutexLocker locker(&wake_lock);
        if (!wake_pending)
            wake_up.wait(&wake_lock, kPassPauseMs);
        wake_pending = false;
    }
}

void snmp_thread::registerListener()
{
    if (!snmp || trap_port == registered_port)
        return;
    snmp->notify_unregister();
    snmp->notify_set_listen_port(trap_port);
    snmp->notify_register(callback, this);
    registered_port = trap_port;
}

void snmp_thread::wake_poller()
{
    QMutexLocker locker(&wake_lock);
    wake_pending = true;
    wake_up.wakeAll();
}

int snmp_thread::timeoutHundredths(int seconds)
{
    // A setting of any size: wide arithmetic, then 1 s to 99 s.
    return int(qBound(qint64(100), qint64(seconds) * 100, qint64(9900)));
}

void snmp_thread::loadSettings()
{
    QWriteLocker locker(&global_lock);
    if (!Globa.snmp_param_changed && target_settings)
        return;
    agent_port = quint16(Globa.snmp_port_poll & 0xFFFF);
    retries = Globa.retries;
    timeout = timeoutHundredths(Globa.timeout);
    version = Globa.msgVersion;
    if (Globa.msgVersion == 3) {
        security_name = Globa.securityName;
        security_level = Globa.securityLevel;
        context_name = Globa.contexName;
        context_engine_id = Globa.contexEngineID;
    } else {
        community = Globa.snmp_community;
    }
    trap_port = Globa.snmp_port_trace;
    Globa.snmp_param_changed = 0;

    auto t = std::make_shared<SnmpTargetSettings>();
    t->port = agent_port;
    t->version = version;
    t->retries = retries;
    t->timeout = unsigned(timeout);
    t->community = OctetStr(community.toLocal8Bit());
    t->securityName = OctetStr(security_name.toLocal8Bit());
    t->securityLevel = security_level;
    t->contextName = OctetStr(context_name.toLocal8Bit());
    t->contextEngineId = OctetStr(context_engine_id.toLocal8Bit());
    target_settings = t;
}

std::shared_ptr<const SnmpTargetSettings> snmp_thread::settings()
{
    if (!target_settings)
        loadSettings();
    return target_settings;
}

void snmp_thread::Get_Bulk(_SNMP_BUF buf)
{
    if (buf.kind == 2) {
        sendRequest(snmp, SnmpReplyParser::followUpOf(buf));
        return;
    }
    SnmpPollRequest r;
    r.ip = buf.ip;
    r.index = buf.index;
    r.kind = buf.kind == 1 ? 1 : 0;
    r.cycle = cycles.open(buf.ip);
    sendRequest(snmp, r);
}

int snmp_thread::send(Snmp *session, Operation op, Pdu &pdu, const SnmpTargetSettings &t,
                      const UdpAddress &address, SnmpCallback cb, SnmpReplyCallback view, void *data)
{
    const auto issue = [&](const SnmpTarget &target) {
        switch (op) {
        case OpGetNext:
            return view ? session->get_next(pdu, target, view, data)
                        : session->get_next(pdu, target, cb, data);
        case OpGetBulk:
            return view ? session->get_bulk(pdu, target, pdu.get_non_repeaters(), pdu.get_max_repetitions(),
                                            view, data)
                        : session->get_bulk(pdu, target, pdu.get_non_repeaters(), pdu.get_max_repetitions(),
                                            cb, data);
        case OpSet:
            return view ? session->set(pdu, target, view, data) : session->set(pdu, target, cb, data);
        default:
            return view ? session->get(pdu, target, view, data) : session->get(pdu, target, cb, data);
        }
    };
    if (t.version == 3) {
        const int level = t.securityLevel == 0 ? SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV
            : t.securityLevel == 1             ? SNMP_SECURITY_LEVEL_AUTH_NOPRIV
                                               : SNMP_SECURITY_LEVEL_AUTH_PRIV;
        pdu.set_security_level(level);
        pdu.set_context_name(t.contextName);
        pdu.set_context_engine_id(t.contextEngineId);
        UTarget target(address);
        target.set_version(version3);
        target.set_security_model(SNMP_SECURITY_MODEL_USM);
        target.set_security_name(t.securityName);
        target.set_retry(t.retries);
        target.set_timeout(t.timeout);
        return issue(target);
    }
    CTarget target(address, t.community, t.community);
    target.set_version(t.version == 2 ? version2c : version1);
    target.set_retry(t.retries);
    target.set_timeout(t.timeout);
    return issue(target);
}

bool snmp_thread::sendRequest(Snmp *session, SnmpPollRequest request)
{
    if (!session || stop_flag)
        return false;
    if (!request.address.valid()) {
        const UdpAddress parsed(request.ip);
        if (!parsed.valid() || request.ip.contains(QLatin1Char('/')))
            return false;
        request.address = parsed;
    }
    if (!request.target)
        request.target = settings();
    // Held here: the request itself goes to the table before it is sent.
    const std::shared_ptr<const SnmpTargetSettings> held = request.target;
    const SnmpTargetSettings &t = *held;
    UdpAddress address = request.address;
    address.set_port(t.port);

    Pdu pdu;
    Operation op = OpGet;
    if (request.kind == 1) {
        if (request.omitted == 0 && any_omitted.loadAcquire()) {
            QReadLocker locker(&data_lock);
            const int index = deviceIndexOf(request.ip, request.index);
            if (index >= 0)
                request.omitted = ups_list.at(index).snmp_omitted;
        }
        pdu = SnmpReplyParser::mainGroup(request.omitted);
    } else if (request.kind == 2) {
        if (++request.requestsSent > MAX_FOLLOW_UP_REQUESTS)
            return false;
        const bool v2 = isV2(t);
        if (request.requestsSent == 1 && v2) {
            // The form the agent was found to answer, in earlier cycles too.
            const SnmpRequestForms::Form form = forms.form(request.ip);
            request.getNext = form >= SnmpRequestForms::Next;
            request.getOnly = form >= SnmpRequestForms::Get;
        }
        if (forms.bothForms(request.ip))
            request.bothForms = true;
        if (!v2)
            request.getNext = true;
        if (request.getOnly && request.getRows.isEmpty())
            request.seen = forms.alarmRows(request.ip);
        pdu = request.getOnly ? SnmpReplyParser::getFollowUpPdu(request)
                              : SnmpReplyParser::followUpPdu(request);
        if (pdu.get_vb_count() == 0)
            return false;
        if (request.getOnly) {
            op = OpGet;
        } else if (request.getNext) {
            op = OpGetNext;
        } else {
            op = OpGetBulk;
            // Rows still wanted; twice as many varbinds when the agent
            // lists each row in both instance forms.
            const int left = qMax(1, request.alarmsWanted - int(request.rows.size()));
            pdu.set_non_repeaters(int(request.lines.size()));
            pdu.set_max_repetitions(request.walking ? qMin(left * (request.bothForms ? 2 : 1), 2 * MAX_ALARMS)
                                                    : 0);
        }
    } else {
        pdu = SnmpReplyParser::probe();
    }

    unsigned long id = 0;
    {
        QMutexLocker locker(&request_lock);
        id = newRequestId();
        requests.insert(id, std::move(request));
        in_flight.storeRelease(int(requests.size()));
    }
    pdu.set_request_id(id);

    const int status = send(session, op, pdu, t, address, nullptr, reply_callback, this);
    if (status != SNMP_CLASS_SUCCESS) {
        QMutexLocker locker(&request_lock);
        requests.remove(id);
        in_flight.storeRelease(int(requests.size()));
        return false;
    }
    return true;
}

void snmp_thread::async_callback(int reason, Snmp *session, Pdu &pdu, SnmpTarget &target)
{
    if (reason == SNMP_CLASS_NOTIFICATION) {
        trap_handler.handle(pdu, target);
        return;
    }
    handleReply(reason, session, pdu);
}

void snmp_thread::async_reply(int reason, Snmp *session, const PduView &reply)
{
    handleReply(reason, session, reply);
}

template<class P> void snmp_thread::handleReply(int reason, Snmp *session, const P &pdu)
{
    const unsigned long id = pdu.get_request_id();
    SnmpPollRequest request;
    {
        // Taken out; the entry stays, counted in flight, until Done.
        QMutexLocker locker(&request_lock);
        const auto it = requests.find(id);
        if (it == requests.end())
            return;
        if (it.value().ip.isEmpty())
            return; // taken already
        request = std::move(it.value());
    }
    // The request stays counted in flight until what follows from it is out.
    struct Done
    {
        snmp_thread *self;
        unsigned long id;
        ~Done()
        {
            QMutexLocker locker(&self->request_lock);
            self->requests.remove(id);
            self->in_flight.storeRelease(int(self->requests.size()));
            PollCycles::answered();
        }
    } done { this, id };

    const bool v1 = request.target && !isV2(*request.target);
    const bool response = reason == SNMP_CLASS_ASYNC_RESPONSE;
    bool sendNext = false;
    bool cycleEnds = false;
    SnmpPollRequest next;
    {
        QWriteLocker locker(&data_lock);
        const int index = deviceIndexOf(request.ip, request.index);
        if (index < 0)
            return; // the device was deleted meanwhile
        request.index = index;
        _UPS &ups = ups_list[index];

        if (request.kind == 2 && !cycles.followUpCounts(request.ip, request.cycle)) {
            // A later main request failed, or a later cycle is in: this
            // answer belongs to no cycle the record holds. What it shows of
            // the forms the agent answers still counts.
            if (response && !v1 && answersForm(pdu, request.getOnly))
                noteForm(request);
            cycles.countDropped();
            return;
        }
        if (!response) {
            if (request.kind != 2) {
                if (cycles.mainFailed(request.ip, request.cycle)) {
                    UPS_clear(index);
                    // Back, it may have restarted: the richer forms are tried again.
                    forms.lost(request.ip);
                } else {
                    cycles.countDropped();
                }
                return;
            }
            // A follow-up comes after a main group that answered: its
            // failure is no loss. One without answer is asked again in the
            // poorer form, this cycle only: a time-out is no refusal, but
            // the poorer form's answer counts the cycle as one without.
            next = request;
            const SnmpRequestForms::Form tried = formOf(next);
            sendNext = reason == SNMP_CLASS_TIMEOUT
                && (SnmpReplyParser::fallBackToGetNext(next)
                    || (!v1 && SnmpReplyParser::fallBackToGet(next)));
            if (sendNext && !v1) {
                next.bulkTimedOut |= tried == SnmpRequestForms::Bulk;
                next.nextTimedOut |= tried == SnmpRequestForms::Next;
            }
            cycleEnds = !sendNext;
        } else if (request.kind == 2) {
            if (!request.stage) {
                // Queued without a main group: the record as it is.
                request.stage = SnmpReplyParser::stageOf(request, ups);
            }
            const SnmpRequestForms::Form before = formOf(request);
            const bool wasBoth = request.bothForms;
            sendNext = SnmpReplyParser::parseFollowUp(request, pdu, ups, *request.stage);
            if (request.bothForms && !wasBoth)
                forms.setBothForms(request.ip);
            if (!v1 && pdu.get_error_status() == SNMP_ERROR_SUCCESS && pdu.get_vb_count() > 0
                && formOf(request) == before) {
                // Answered in this form: what the agent refused before it is
                // remembered now, and a richer form tried again works.
                noteForm(request);
            }
            if (request.stage->alarmsRead && !request.walking)
                forms.setAlarmIds(request.ip, request.rows, request.rowBits);
            if (sendNext)
                next = request;
            else
                cycleEnds = true;
        } else if (pdu.get_error_status() != SNMP_ERROR_SUCCESS) {
            // SNMPv1 voids the whole reply for one missing object: that
            // object is left out from now on, and the rest asked again.
            if (!v1 || request.kind != 1 || pdu.get_error_status() != SNMP_ERROR_NO_SUCH_NAME)
                return;
            const int n = SnmpReplyParser::omittable(request.omitted, pdu.get_error_index());
            if (n < 0)
                return;
            ups.snmp_omitted |= request.omitted | (1u << n);
            any_omitted.storeRelease(1);
            next = request;
            next.omitted = ups.snmp_omitted;
            sendNext = true;
        } else if (pdu.get_vb_count() > 0 && request.kind == 0) {
            // The probe answered: the unit is on line only when its main
            // group does, asked at once in the same cycle.
            next = request;
            next.kind = 1;
            sendNext = true;
        } else if (pdu.get_vb_count() > 0) {
            if (!cycles.mainAnswered(request.ip, request.cycle)) {
                cycles.countDropped();
                return;
            }
            ups.comm_lost = 0;
            auto stage = std::make_shared<SnmpCycleStage>();
            stage->record = ups;
            _SNMP_BUF followUp;
            SnmpReplyParser::parseMain(request, pdu, *stage, followUp);
            // The main group's request ends here: its ip and settings go on
            // with the follow-up.
            next = SnmpReplyParser::followUpOf(followUp);
            next.ip = std::move(request.ip);
            next.address = request.address;
            next.index = index;
            next.cycle = request.cycle;
            next.target = std::move(request.target);
            next.bareForm = ups.snmp_bare_form != 0;
            next.stage = std::move(stage);
            sendNext = !next.lines.isEmpty() || next.walking;
            if (!sendNext) {
                request = std::move(next);
                cycleEnds = true;
            }
        }
        if (cycleEnds)
            endCycle(request);
    }
    // Sent at once, with the settings of the request it follows.
    if (sendNext && !sendRequest(session, next) && next.kind == 2) {
        // The follow-up cannot go on: what it brought is the cycle's.
        QWriteLocker locker(&data_lock);
        const int index = deviceIndexOf(next.ip, next.index);
        if (index >= 0 && cycles.followUpCounts(next.ip, next.cycle)) {
            next.index = index;
            endCycle(next);
        }
    }
}

void snmp_thread::noteForm(SnmpPollRequest &request)
{
    const SnmpRequestForms::Form form = formOf(request);
    if (request.bulkRefused)
        forms.refused(request.ip, SnmpRequestForms::Bulk);
    if (request.nextRefused)
        forms.refused(request.ip, SnmpRequestForms::Next);
    // Unanswered while this poorer form answered: counted once a cycle.
    if (request.bulkTimedOut)
        forms.unanswered(request.ip, SnmpRequestForms::Bulk);
    if (request.nextTimedOut)
        forms.unanswered(request.ip, SnmpRequestForms::Next);
    request.bulkRefused = request.nextRefused = false;
    request.bulkTimedOut = request.nextTimedOut = false;
    forms.answered(request.ip, form);
}

void snmp_thread::endCycle(SnmpPollRequest &request)
{
    // The caller holds data_lock (write) and found the device at index.
    if (!request.stage || request.index < 0 || request.index >= ups_list.size())
        return;
    SnmpCycleStage &stage = *request.stage;
    if (stage.alarmsRead && stage.alarmsPartial) {
        // Plain GETs found fewer rows than present: the next cycle searches
        // on, or, after a whole sweep, the search rests.
        if (request.searchSwept) {
            if (forms.restSearch(request.ip))
                noteSearchRests(request);
        } else if (!request.seen.resting) {
            forms.setAlarmScan(request.ip, request.getScanFrom, request.getSearched);
        }
        noteIncomplete(request);
    } else if (stage.alarmsRead || stage.alarmsCleared) {
        forms.setAlarmScan(request.ip, 0);
    } else if (request.walking) {
        // The follow-up ended before the alarm table did.
        noteIncomplete(request);
    }
    SnmpReplyParser::storeCycle(ups_list[request.index], stage);
    cycles.stored(request.ip, request.cycle);
    request.stage.reset();
}

void snmp_thread::noteIncomplete(const SnmpPollRequest &request)
{
    QMutexLocker locker(&report_lock);
    ++incomplete_tables;
    last_incomplete = QStringLiteral("%1, %2 of %3 rows found")
                          .arg(request.ip)
                          .arg(request.rows.size())
                          .arg(request.alarmsWanted);
}

void snmp_thread::noteSearchRests(const SnmpPollRequest &request)
{
    // Said once per unit (until its table is read whole), not once a minute:
    // a sweep takes many cycles and its rest an hour.
    std::fprintf(
        stderr,
        "SNMP: %s reports %d alarms present, but plain GETs found %lld of their rows after asking %u "
        "row ids: the search for the others rests for %lld s; the rows found are read every "
        "cycle\n",
        qPrintable(request.ip), request.alarmsWanted, static_cast<long long>(request.rows.size()),
        request.getSearched, static_cast<long long>(SnmpRequestForms::retryInterval() / 1000));
    std::fflush(stderr);
    QMutexLocker locker(&report_lock);
    ++searches_rested;
}

qint64 snmp_thread::searches_resting()
{
    QMutexLocker locker(&report_lock);
    return searches_rested;
}

qint64 snmp_thread::incomplete_alarm_tables()
{
    QMutexLocker locker(&report_lock);
    return incomplete_tables;
}

void snmp_thread::reportLosses()
{
    const qint64 dropped = dropped_answers();
    if (dropped > dropped_said
        && (!dropped_clock.isValid() || dropped_clock.elapsed() >= kReportIntervalMs)) {
        std::fprintf(stderr,
                     "SNMP: %lld answers dropped as overtaken since the last report (their poll cycle no "
                     "longer stood: a later request of the unit failed or a later cycle was stored)\n",
                     static_cast<long long>(dropped - dropped_said));
        std::fflush(stderr);
        dropped_said = dropped;
        dropped_clock.start();
    }
    if (incomplete_clock.isValid() && incomplete_clock.elapsed() < kReportIntervalMs)
        return;
    qint64 tables = 0;
    QString last;
    {
        // Copied: stderr is written without the lock the replies take.
        QMutexLocker locker(&report_lock);
        tables = incomplete_tables;
        last = last_incomplete;
    }
    if (tables <= incomplete_said)
        return;
    std::fprintf(stderr,
                 "SNMP: %lld alarm tables could not be read whole since the last report (the last: %s); the "
                 "alarms of rows found gone were cleared, the status bits of the rows not read were left as "
                 "they were, and the rows are sought again in the next cycles\n",
                 static_cast<long long>(tables - incomplete_said), qPrintable(last));
    std::fflush(stderr);
    incomplete_said = tables;
    incomplete_clock.start();
}

bool snmp_thread::bulk_refused(const QString &ip)
{
    return forms.form(ip) >= SnmpRequestForms::Next;
}

bool snmp_thread::get_only(const QString &ip)
{
    return forms.form(ip) >= SnmpRequestForms::Get;
}

bool snmp_thread::lists_both_forms(const QString &ip)
{
    return forms.bothForms(ip);
}

unsigned long snmp_thread::newRequestId()
{
    // Unpredictable, so that a host seeing one request cannot answer the
    // next, and not in use by a request still out. The caller holds
    // request_lock.
    for (;;) {
        const unsigned long id = QRandomGenerator::system()->bounded(1u, 0x80000000u);
        if (!requests.contains(id) && !commands.holds(id))
            return id;
    }
}

bool snmp_thread::requestIdInUse(unsigned long id)
{
    QMutexLocker locker(&request_lock);
    return requests.contains(id);
}

void snmp_thread::snmp_poll_prasing(const QString &oid, int index, const Vb &vb)
{
    if (index < 0 || index >= ups_list.size())
        return;
    SnmpReplyParser::parseText(oid, ups_list[index], vb);
}

int snmp_thread::requests_in_flight()
{
    // Read without the lock the replies take (samplers ask often).
    return in_flight.loadAcquire();
}

void snmp_thread::UPS_clear(int index)
{
    if (index < 0 || index >= ups_list.size())
        return;
    _UPS &ups = ups_list[index];
    if (ups.comm_lost == 0) {
        ups.clearReadings();
        ups.alarm_mask = 0;
        return;
    }
    // Lost already: what its traps set since are the alarms last reported,
    // kept until its alarm table is read whole again.
    unsigned char bits[UPS_STATUS_BYTES];
    std::copy(std::begin(ups.status_bits), std::end(ups.status_bits), bits);
    const qint32 acc = ups.alarm_acc;
    ups.clearReadings();
    std::copy(std::begin(bits), std::end(bits), ups.status_bits);
    ups.alarm_acc = acc;
}

void snmp_thread::sSNMP_delete()
{
    if (snmp) {
        snmp->notify_unregister();
        snmp->stop_poll_thread();
        delete snmp;
        snmp = nullptr;
    }
    if (v3mp) {
        delete v3mp;
        v3mp = nullptr;
    }
    Snmp::socket_cleanup();
    // Traps that came once the event engine had taken its last, at a stop.
    const qint64 late = TrapQueue::arrivedClosed();
    if (late > 0) {
        std::fprintf(stderr,
                     "SNMP: %lld traps arrived during the stop after the event engine had ended: no "
                     "event recorded for them\n",
                     static_cast<long long>(late));
        std::fflush(stderr);
    }
    commands.clear(); // dropped with the engine
    QMutexLocker locker(&request_lock);
    requests.clear();
    in_flight.storeRelease(0);
}
