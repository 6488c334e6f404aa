/*
 * Wraps the shared trap_que in static functions that all take trap_lock, and keeps the queue at no
 * more than kBound records. push() queues what fits and adds the rest to droppedTotal; while the
 * queue is closed it queues nothing and counts one arrival per call. reportDrops() prints the
 * drops counted since its last print, at most once per kReportIntervalMs, under its own mutex.
 * take() and putBack() let the event engine take a batch from the head and return the unhandled
 * part in its order.
 */
#include "trapqueue.h"

#include <atomic>
#include <cstdio>

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

namespace {

constexpr qint64 kReportIntervalMs = 60000;

std::atomic<qint64> droppedTotal { 0 };
std::atomic<bool> closed { false };
std::atomic<qint64> closedArrivals { 0 };

struct DropReport
{
    QMutex lock;
    qint64 reported = 0;
    QElapsedTimer since;
};

DropReport &dropReport()
{
    // A function-local static is built on first use.
    static DropReport report;
    return report;
}

} // namespace

int TrapQueue::push(const QList<_TRAP> &records)
{
    int lost = 0;
    {
        QWriteLocker locker(&trap_lock);
        // Checked under the write lock, so a push either comes before close() or sees it done.
        if (closed) {
            ++closedArrivals; // one trap's records
            // The whole batch comes back as the count but is not added to droppedTotal.
            return int(records.size());
        }
        for (const _TRAP &t : records) {
            // With 49998 queued, a push of 3 queues 2 and loses 1.
            if (trap_que.size() >= kBound) {
                ++lost;
                continue;
            }
            trap_que.enqueue(t);
        }
    }
    if (lost > 0)
        droppedTotal += lost;
    return lost;
}

QList<_TRAP> TrapQueue::take(int max)
{
    QList<_TRAP> taken;
    QWriteLocker locker(&trap_lock);
    const int n = qMin(max, int(trap_que.size()));
    taken.reserve(n);
    for (int i = 0; i < n; ++i)
        taken.append(trap_que.dequeue());
    return taken;
}

void TrapQueue::putBack(const QList<_TRAP> &records)
{
    QWriteLocker locker(&trap_lock);
    // Prepending from the last record to the first keeps the order: A, B and C put back come out
    // as A, B and C again.
    for (qsizetype k = records.size() - 1; k >= 0; --k)
        trap_que.prepend(records.at(k));
}

int TrapQueue::size()
{
    QReadLocker locker(&trap_lock);
    return int(trap_que.size());
}

QHash<QString, quint32> TrapQueue::queuedBits()
{
    QHash<QString, quint32> bits;
    QReadLocker locker(&trap_lock);
    for (const _TRAP &t : std::as_const(trap_que)) {
        // Bits outside 0-31 are skipped so that the shift stays defined.
        if (t.alarm_bit >= 0 && t.alarm_bit < 32)
            bits[t.ip] |= 1u << t.alarm_bit;
    }
    return bits;
}

qint64 TrapQueue::dropped()
{
    return droppedTotal;
}

bool TrapQueue::reportDrops()
{
    DropReport &r = dropReport();
    QMutexLocker locker(&r.lock);
    const qint64 total = droppedTotal;
    // With no new drops nothing is printed and the timer is not restarted; the first drops are
    // printed at once.
    if (total == r.reported)
        return false;
    if (r.since.isValid() && r.since.elapsed() < kReportIntervalMs)
        return false;
    std::fprintf(stderr, "trap queue full (%d traps): %lld traps dropped\n", kBound,
                 static_cast<long long>(total - r.reported));
    std::fflush(stderr);
    r.reported = total;
    r.since.start();
    return true;
}

void TrapQueue::open()
{
    QWriteLocker locker(&trap_lock);
    closed = false;
    // Opening also resets the count of arrivals while closed.
    closedArrivals = 0;
}

void TrapQueue::close()
{
    QWriteLocker locker(&trap_lock);
    closed = true;
}

qint64 TrapQueue::arrivedClosed()
{
    return closedArrivals;
}
