#pragma once

#include <QString>
#include <QtGlobal>

// What became of the trap port: bound, or refused by the system and tried
// again now and then, and how many traps the system dropped. Written by the
// SNMP I/O thread, read by any thread (the main window shows it); it
// outlives every manager object.
class TrapListenerState
{
public:
    struct Snapshot
    {
        int port = 0;
        bool open = false;
        // The port is wanted but could not be bound; error says why.
        bool failed = false;
        QString error;
        // Counts every change, so a reader sees one it has not shown yet.
        quint64 changes = 0;
    };

    static Snapshot current();
    static void setOpen(int port);
    static void setFailed(int port, const QString &error);
    static void setClosed();
    // Trap datagrams the system dropped at the trap socket's full receive
    // buffer: counted by the I/O thread, the total since the start.
    static void addSystemDrops(quint64 count);
    static quint64 systemDrops();
};
