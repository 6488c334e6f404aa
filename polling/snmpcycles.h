#pragma once

#include <QAtomicInteger>
#include <QHash>
#include <QMutex>
#include <QString>

// Which SNMP answers still count. Every probe or main-group request opens a
// poll cycle of its device; the requests that follow from its answer carry
// that cycle. A main-group answer counts unless a later main request of the
// device has settled; a follow-up answer counts only while its cycle's main
// answer stands (no later main request failed) and no later cycle has been
// stored. What does not count is dropped and counted.
class SnmpCycles
{
public:
    // A probe or main-group request of ip goes out: its cycle.
    quint64 open(const QString &ip);
    // The main group of cycle answered; false when the answer is late and
    // counts no more.
    bool mainAnswered(const QString &ip, quint64 cycle);
    // The probe or main group of cycle failed (time-out or refusal); false
    // when a later cycle settled already.
    bool mainFailed(const QString &ip, quint64 cycle);
    // Whether an answer to a follow-up of cycle still counts. Cycle 0 (a
    // follow-up queued without one) always does.
    bool followUpCounts(const QString &ip, quint64 cycle);
    // The readings of cycle were stored in the record.
    void stored(const QString &ip, quint64 cycle);
    // The device is gone from the list.
    void forget(const QString &ip);
    void clear();

    void countDropped() { m_dropped.fetchAndAddRelaxed(1); }
    // Answers dropped because their cycle no longer stood.
    qint64 dropped() const { return m_dropped.loadRelaxed(); }

private:
    struct Device
    {
        quint64 opened = 0;
        quint64 answered = 0;
        quint64 failed = 0;
        quint64 stored = 0;
    };
    QMutex m_lock;
    QHash<QString, Device> m_devices;
    QAtomicInteger<qint64> m_dropped { 0 };
};
