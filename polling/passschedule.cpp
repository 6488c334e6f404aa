/*
 * Decides which second a periodic pass is due. due() compares the tick with the next due second
 * and counts periods skipped when wall-clock time lags. made() schedules the next pass one period
 * later. The first due() starts the schedule one second earlier.
 */
#include "passschedule.h"

#include <algorithm>

void PassSchedule::start(qint64 second)
{
    m_started = true;
    m_last = second;
    m_period = 0;
}

PassSchedule::Pass PassSchedule::due(qint64 tick, qint64 nowMs, qint64 periodSeconds)
{
    const qint64 period = std::max<qint64>(1, periodSeconds);
    if (!m_started)
        start(tick - 1);
    if (period != m_period) {
        // After a period change, the next pass is never before tick: last 100, period 10, tick 120
        // gives 120.
        m_next = m_period == 0 ? m_last + period : std::max(m_last + period, tick);
        m_period = period;
    }
    if (tick < m_next)
        return {};
    Pass pass;
    pass.second = m_next;
    const qint64 late = nowMs - m_next * 1000;
    // With next 100, nowMs 112500 and period 5, two periods are skipped and the pass is second
    // 110.
    if (late >= period * 1000) {
        pass.skipped = late / (period * 1000);
        pass.second += pass.skipped * period;
    }
    return pass;
}

void PassSchedule::made(qint64 second)
{
    m_last = second;
    m_next = second + std::max<qint64>(1, m_period);
}
