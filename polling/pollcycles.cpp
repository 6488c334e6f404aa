/*
 * Keeps process-wide atomic counts of poll cycles and replies with their latest steady-clock
 * times. Each count is bumped with release after its time is stored, so a snapshot whose acquire
 * load sees a count also sees at least that time.
 */
#include "pollcycles.h"

#include <chrono>

std::atomic<quint64> PollCycles::s_cycles { 0 };
// -1 until the first cycle starts.
std::atomic<qint64> PollCycles::s_startNs { -1 };
std::atomic<qint64> PollCycles::s_lastReplyNs { -1 };
std::atomic<quint64> PollCycles::s_replies { 0 };

qint64 PollCycles::nowNs()
{
    // The steady clock's epoch is arbitrary, so these values only compare with each other.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PollCycles::started()
{
    s_startNs.store(nowNs(), std::memory_order_relaxed);
    s_cycles.fetch_add(1, std::memory_order_release);
}

void PollCycles::answered()
{
    s_lastReplyNs.store(nowNs(), std::memory_order_relaxed);
    s_replies.fetch_add(1, std::memory_order_release);
}

PollCycles::Snapshot PollCycles::snapshot()
{
    Snapshot s;
    s.cycles = s_cycles.load(std::memory_order_acquire);
    s.replies = s_replies.load(std::memory_order_acquire);
    s.startNs = s_startNs.load(std::memory_order_relaxed);
    s.lastReplyNs = s_lastReplyNs.load(std::memory_order_relaxed);
    return s;
}
