#pragma once

#include <QList>
#include <QString>

#include "inital.h"

class Pdu;
class SnmpTarget;
class Vb;

// The SNMP poller's trap handling: a trap or inform from a device's agent
// updates its readings or status bits and, in SNMP mode, hands one record
// per changed alarm to the event engine. It never brings a unit back on
// line: only an answer of its main group does.
// Runs on the SNMP layer's I/O thread, one trap at a time.
class SnmpTrapHandler
{
public:
    // alarmOids: the alarm list, entry b naming status bit b.
    explicit SnmpTrapHandler(const QList<QString> &alarmOids);

    void handle(Pdu &pdu, SnmpTarget &target);
    // One trap varbind into the record of the device at index; the trap
    // records it produces are gathered.
    void parse(const QString &oid, int index, const Vb &vb, const QString &trapOid);
    // The records gathered by the varbinds of the trap being handled.
    QList<_TRAP> takeRecords();

private:
    const QList<QString> &m_alarmOids;
    QList<_TRAP> m_records;
};
