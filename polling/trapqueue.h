#pragma once

#include <QList>

#include "inital.h"

// Bounded access to trap_que: the SNMP callbacks append, the event engine
// takes from the head. A full queue keeps what it holds, in order, and drops
// the newest traps; the drops are counted and reported on stderr at most once
// a minute.
class TrapQueue
{
public:
    static constexpr int kBound = 50000;

    // Appends in order what fits under the bound; returns how many were dropped.
    static int push(const QList<_TRAP> &records);
    // Takes at most max records from the head.
    static QList<_TRAP> take(int max);
    static int size();
    // Traps dropped since the start.
    static qint64 dropped();
    // Prints the drops not yet reported, when a minute has passed since the
    // last report. Returns whether it printed.
    static bool reportDrops();
    // The event engine takes traps (open) or has taken its last at a stop
    // (closed): traps pushed while closed are counted, not queued.
    static void open();
    static void close();
    // Traps (one push each) that arrived while closed, since the last open.
    static qint64 arrivedClosed();
};
