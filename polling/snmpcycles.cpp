/*
 * Keeps, per device, the last cycle opened, answered, failed and stored, all under one mutex. open
 * numbers the cycles 1, 2, 3 and so on. A follow-up of cycle 3 counts while 3 > failed, 3 <=
 * answered and 3 > stored, so a failure of cycle 4, or the storing of cycle 3, ends it.
 */
#include "snmpcycles.h"

#include <QMutexLocker>

quint64 SnmpCycles::open(const QString &ip)
{
    QMutexLocker locker(&m_lock);
    return ++m_devices[ip].opened;
}

bool SnmpCycles::mainAnswered(const QString &ip, quint64 cycle)
{
    QMutexLocker locker(&m_lock);
    Device &d = m_devices[ip];
    // With failed at 5, a late answer to cycle 5 returns false and changes nothing.
    if (cycle <= d.failed || cycle < d.answered)
        return false;
    d.answered = cycle;
    return true;
}

bool SnmpCycles::mainFailed(const QString &ip, quint64 cycle)
{
    QMutexLocker locker(&m_lock);
    Device &d = m_devices[ip];
    if (cycle < d.answered || cycle < d.failed)
        return false;
    d.failed = cycle;
    return true;
}

bool SnmpCycles::followUpCounts(const QString &ip, quint64 cycle)
{
    if (cycle == 0)
        return true;
    QMutexLocker locker(&m_lock);
    // constFind adds no entry, so a forgotten device's follow-ups stop counting.
    const auto it = m_devices.constFind(ip);
    if (it == m_devices.constEnd())
        return false;
    return cycle > it->failed && cycle <= it->answered && cycle > it->stored;
}

void SnmpCycles::stored(const QString &ip, quint64 cycle)
{
    if (cycle == 0)
        return;
    QMutexLocker locker(&m_lock);
    Device &d = m_devices[ip];
    d.stored = qMax(d.stored, cycle);
}

void SnmpCycles::forget(const QString &ip)
{
    QMutexLocker locker(&m_lock);
    m_devices.remove(ip);
}

void SnmpCycles::clear()
{
    QMutexLocker locker(&m_lock);
    m_devices.clear();
}
