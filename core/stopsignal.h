#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// A worker thread's stop request. The thread sleeps on it between its ticks,
// so it wakes only when its time comes or at once when asked to stop, never
// to look at a flag.
class StopSignal
{
public:
    void raise();
    bool isRaised() const { return m_raised.load(); }
    explicit operator bool() const { return isRaised(); }

    // Sleeps up to `ms` milliseconds; false when a stop was raised (the
    // sleep then ends at once).
    bool sleepFor(long long ms);

private:
    std::atomic<bool> m_raised { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
};
