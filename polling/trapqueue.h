#pragma once

#include <QHash>
#include <QList>
#include <QString>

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
    // Puts records taken but not handled back at the head, in order.
    static void putBack(const QList<_TRAP> &records);
    static int size();
    // Per device address, the status bits (0-31) that queued traps still
    // have to report.
    static QHash<QString, quint32> queuedBits();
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
