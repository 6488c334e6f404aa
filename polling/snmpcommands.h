#pragma once

#include <QAtomicInt>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

class Oid;
class Pdu;
class snmp_thread;

// The SNMP poller's commands: device commands queued on set_buf go out as
// SNMP SETs of their UPS-MIB objects without waiting; the agent's answer,
// or its silence, is reported as the command's outcome.
class SnmpCommands
{
public:
    explicit SnmpCommands(snmp_thread &poller);

    // Sends every command waiting in set_buf.
    void sendQueued();
    // One SET of one object (an Integer32, or oidValue when valid); command
    // and code: the queued command it carries out, whose outcome is reported.
    void send(const QString &ip, const QString &oid, int value, const Oid &oidValue, quint64 command,
              int code);
    // The agent's answer to a SET (or the time-out).
    void answered(int reason, const Pdu &pdu);
    void finished(unsigned long id);
    // Whether a command code has an object over SNMP (the others are dropped).
    static bool sendsCommand(int code);

    int inFlight() const { return m_count.loadAcquire(); }
    bool holds(unsigned long id);
    // The engine is gone: nothing is out any more.
    void clear();

private:
    struct SetCommand
    {
        quint64 id = 0;
        QString ip;
        int code = 0;
    };
    snmp_thread &m_poller;
    QMutex m_lock;
    QSet<unsigned long> m_ids;
    QHash<unsigned long, SetCommand> m_commands;
    QAtomicInt m_count;
};
