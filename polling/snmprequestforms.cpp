/*
 * Keeps, per device address, which SNMP request form its agent answers and where its alarm-table
 * search stands, behind one mutex that every call takes. A refusal, or a run of UNANSWERED_CYCLES
 * unanswered cycles, steps the address down to the next poorer form. An answer in a richer form
 * than the one remembered forgets the step. Once the retry interval has passed, the richest form
 * is tried again and a resting alarm search starts a new sweep. lost drops all but the alarm ids
 * found and the both-forms mark.
 */
#include "snmprequestforms.h"

#include <atomic>

#include <QMutexLocker>

namespace {

// Shared by all instances and read outside the mutex, so it is atomic.
std::atomic<qint64> retry_ms { SnmpRequestForms::RETRY_MS };

} // namespace

SnmpRequestForms::SnmpRequestForms()
{
    m_clock.start();
}

void SnmpRequestForms::setRetryInterval(qint64 ms)
{
    // Zero or a negative value restores the default, so setRetryInterval(0) makes the interval
    // RETRY_MS again.
    retry_ms = ms > 0 ? ms : RETRY_MS;
}

qint64 SnmpRequestForms::retryInterval()
{
    return retry_ms.load();
}

SnmpRequestForms::Form SnmpRequestForms::form(const QString &ip)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_refused.constFind(ip);
    if (it == m_refused.constEnd())
        return Bulk;
    // Due again: the richest form, once; a new refusal starts the interval anew.
    if (now() - it->since >= retry_ms.load())
        return Bulk;
    return it->form;
}

void SnmpRequestForms::refused(const QString &ip, Form form)
{
    if (form >= Get)
        return;
    QMutexLocker locker(&m_lock);
    remember(ip, form);
}

void SnmpRequestForms::remember(const QString &ip, Form form)
{
    Memory &m = m_refused[ip];
    const bool due = now() - m.since >= retry_ms.load();
    // Inside the interval a refusal can only move the form down: with form 2 remembered, a new
    // refusal of form 0 leaves 2. Once the interval is due, the form is set from this refusal
    // alone.
    if (due || form + 1 > m.form)
        m.form = Form(form + 1);
    m.since = now();
}

void SnmpRequestForms::answered(const QString &ip, Form form)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_refused.find(ip);
    // Only an answer in a form richer than the remembered one clears the step down. An answer in
    // the remembered form keeps it.
    if (it != m_refused.end() && form < it->form)
        m_refused.erase(it);
    if (form < Get) {
        const auto u = m_unanswered.find(ip);
        if (u != m_unanswered.end())
            u->cycles[form] = 0;
    }
}

void SnmpRequestForms::unanswered(const QString &ip, Form form)
{
    if (form >= Get)
        return;
    QMutexLocker locker(&m_lock);
    // operator[] creates the counters for a new address; the early return above keeps form below
    // Get as the index.
    int &cycles = m_unanswered[ip].cycles[form];
    if (++cycles < UNANSWERED_CYCLES)
        return;
    // A new run is needed after the form is tried again.
    cycles = 0;
    remember(ip, form);
}

void SnmpRequestForms::lost(const QString &ip)
{
    QMutexLocker locker(&m_lock);
    m_refused.remove(ip);
    m_unanswered.remove(ip);
    // Back, it may have restarted and numbers its alarm rows anew.
    m_alarmScan.remove(ip);
}

bool SnmpRequestForms::bothForms(const QString &ip)
{
    QMutexLocker locker(&m_lock);
    return m_bothForms.contains(ip);
}

void SnmpRequestForms::setBothForms(const QString &ip)
{
    QMutexLocker locker(&m_lock);
    m_bothForms.insert(ip);
}

SnmpAlarmRows SnmpRequestForms::alarmRows(const QString &ip)
{
    QMutexLocker locker(&m_lock);
    SnmpAlarmRows rows;
    const auto found = m_alarmIds.constFind(ip);
    if (found != m_alarmIds.constEnd()) {
        rows.ids = found->ids;
        rows.bits = found->bits;
        rows.highest = found->highest;
    }
    const auto it = m_alarmScan.find(ip);
    if (it != m_alarmScan.end()) {
        // A restSince of -1 marks a search that is not resting.
        if (it->restSince >= 0 && now() - it->restSince >= retry_ms.load()) {
            // Rested long enough: a new sweep.
            it->restSince = -1;
            it->from = 0;
            it->searched = 0;
        }
        rows.resting = it->restSince >= 0;
        rows.scanFrom = it->from;
        rows.searched = it->searched;
    }
    return rows;
}

void SnmpRequestForms::setAlarmIds(const QString &ip, const QVector<quint32> &ids, const QVector<qint8> &bits)
{
    QMutexLocker locker(&m_lock);
    Rows &rows = m_alarmIds[ip];
    rows.ids = ids;
    rows.bits = bits;
    // highest only grows, so ids dropped from the list keep their old maximum.
    for (const quint32 id : ids)
        rows.highest = qMax(rows.highest, id);
}

void SnmpRequestForms::setAlarmScan(const QString &ip, quint32 from, quint32 searched)
{
    QMutexLocker locker(&m_lock);
    if (from == 0) {
        // The table was read whole: no search goes on, none rests.
        m_alarmScan.remove(ip);
        return;
    }
    Search &search = m_alarmScan[ip];
    search.from = from;
    search.searched = searched;
    search.restSince = -1;
}

bool SnmpRequestForms::restSearch(const QString &ip)
{
    QMutexLocker locker(&m_lock);
    Search &search = m_alarmScan[ip];
    search.from = 0;
    search.searched = 0;
    search.restSince = now();
    // said outlives rests, so only the first rest since the search entry was made returns true.
    // lost, clear or a whole-table read (from 0) erase the entry and with it said.
    const bool first = !search.said;
    search.said = true;
    return first;
}

void SnmpRequestForms::clear()
{
    QMutexLocker locker(&m_lock);
    m_refused.clear();
    m_unanswered.clear();
    m_alarmScan.clear();
    m_bothForms.clear();
    m_alarmIds.clear();
}
