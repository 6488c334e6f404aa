/*
 * The flag is set under the mutex, so a sleeper checking it cannot miss the notification.
 */
#include "stopsignal.h"

#include <chrono>

void StopSignal::raise()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_raised = true;
    }
    m_wake.notify_all();
}

bool StopSignal::sleepFor(long long ms)
{
    std::unique_lock<std::mutex> locker(m_mutex);
    // With ms zero or less, only the flag is reported.
    if (ms > 0)
        m_wake.wait_for(locker, std::chrono::milliseconds(ms), [this] { return m_raised.load(); });
    return !m_raised;
}
