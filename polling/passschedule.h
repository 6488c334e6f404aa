#pragma once

#include <QtGlobal>

// When the data passes fall due and which second each one writes. Passes
// are due every period (a second, or data_save_time minutes) from the
// start. A pass writes the second it was due for, however late it runs
// within its period; the passes a stall of a period or more went past are
// left out and counted. Seconds are the wall clock's (since the epoch).
class PassSchedule
{
public:
    struct Pass
    {
        qint64 second = -1; // none due: < 0
        qint64 skipped = 0; // passes due before it, a period or more ago
    };

    // The schedule starts at this second: the first pass is a period later.
    void start(qint64 second);
    bool started() const { return m_started; }
    // At the tick for second tick, run at the wall clock's nowMs: the pass
    // due, if any. A changed period applies at once: a pass it makes due
    // is due at this tick.
    Pass due(qint64 tick, qint64 nowMs, qint64 periodSeconds);
    // The pass of this second was made; the next is due a period later.
    void made(qint64 second);

private:
    bool m_started = false;
    qint64 m_last = 0; // the last pass made, or the start
    qint64 m_next = 0;
    qint64 m_period = 0;
};
