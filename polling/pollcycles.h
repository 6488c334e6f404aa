#pragma once

#include <atomic>

#include <QtGlobal>

// A count of the pollers' cycles for whoever measures them (a benchmark):
// when the last cycle's requests were queued and when its last reply came,
// kept by the pollers at no more cost than two clock reads a reply, so that
// nothing needs to watch the pollers from beside them.
class PollCycles
{
public:
    struct Snapshot
    {
        quint64 cycles = 0; // cycles begun
        qint64 startNs = -1; // steady clock of the last cycle's start
        qint64 lastReplyNs = -1; // of the newest reply
        quint64 replies = 0;
    };

    // A cycle's requests were queued.
    static void started();
    // A reply came in.
    static void answered();
    static Snapshot snapshot();
    // On the steady clock the snapshot's times are of.
    static qint64 nowNs();

private:
    static std::atomic<quint64> s_cycles;
    static std::atomic<qint64> s_startNs;
    static std::atomic<qint64> s_lastReplyNs;
    static std::atomic<quint64> s_replies;
};
