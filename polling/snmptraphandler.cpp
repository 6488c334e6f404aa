/*
 * Turns one received SNMP trap into updates of the sending device's readings and status bits and,
 * in SNMP mode, into records queued for the event engine. handle() drops a trap from an address
 * with an empty text form or from no known device, from an SNMPv3 user other than the configured
 * one or below the needed level, or with an error status or no varbinds. Under data_lock it runs
 * parse() on each varbind, which appends records to m_records, and takeRecords() moves them out.
 * The push to TrapQueue comes after the lock is released. m_alarmOids is a reference, so the list
 * passed in must outlive the handler.
 */
#include "snmptraphandler.h"

#include <QReadLocker>
#include <QWriteLocker>

#include "clock.h"
#include "oid.h"
#include "pdu.h"
#include "snmpdefs.h"
#include "snmptarget.h"
#include "trapqueue.h"
#include "utarget.h"
#include "vb.h"

namespace {

const char SECONDS_ON_BATTERY[] = "1.3.6.1.2.1.33.1.2.2";
const char MINUTES_REMAINING[] = "1.3.6.1.2.1.33.1.2.3";
const char TEST_ID[] = "1.3.6.1.2.1.33.1.7.1";
const char ALARM_DESCR[] = "1.3.6.1.2.1.33.1.6.2.1.2";

// The object itself, or the object followed by one instance sub-identifier
// (upsSecondsOnBattery.0, upsAlarmDescr.7).
bool sameObject(const QString &oid, const char *object)
{
    const QLatin1String base(object);
    if (oid == base)
        return true;
    // The size test rules out the bare base followed by a dot: for a base x, "x.0" and "x.17"
    // match, while "x0", "x." and "x.0.1" do not, the last because the loop accepts digits only.
    if (oid.size() <= base.size() + 1 || !oid.startsWith(base) || oid.at(base.size()) != QLatin1Char('.'))
        return false;
    for (int i = base.size() + 1; i < oid.size(); ++i)
        if (!oid.at(i).isDigit())
            return false;
    return true;
}

} // namespace

SnmpTrapHandler::SnmpTrapHandler(const QList<QString> &alarmOids)
    : m_alarmOids(alarmOids)
{
}

void SnmpTrapHandler::handle(Pdu &pdu, SnmpTarget &target)
{
    const QString ip = target.get_address().ip_text();
    if (ip.isEmpty())
        return;
    int protocol = 0;
    QByteArray user;
    int userLevel = 0;
    {
        // The settings are copied so that global_lock is released before data_lock is taken below.
        QReadLocker locker(&global_lock);
        protocol = Globa.protocol_type;
        user = Globa.securityName.toLocal8Bit();
        userLevel = Globa.securityLevel;
    }
    if (target.kind() == SnmpTarget::User) {
        // SNMPv3: only the configured user, authenticated, at least at its level.
        const auto &u = static_cast<const UTarget &>(target);
        // A userLevel of 2 or more asks for authentication and privacy, anything lower for
        // authentication alone; a PDU above the needed level still passes, since only a lower one
        // is refused.
        const int needed = userLevel >= 2 ? SNMP_SECURITY_LEVEL_AUTH_PRIV : SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
        if (u.get_security_name().bytes() != user || pdu.get_security_level() < needed)
            return;
    }
    Oid id;
    // parse() compares only the last character of this id.
    pdu.get_notify_id(id);
    const QString trapOid = id.get_printable();

    QList<_TRAP> records;
    {
        QWriteLocker locker(&data_lock);
        // The write lock is held because parse() changes the ups_list entry found here.
        const int index = deviceIndexOf(ip);
        if (index < 0)
            return; // not a device
        if (pdu.get_error_status() != 0 || pdu.get_vb_count() == 0)
            return;
        // The alarm is recorded, but the unit is on line only when its main
        // group answers: a trap leaves comm_lost as it is.
        m_records.clear();
        for (const Vb &vb : pdu.vbs())
            parse(vb.get_printable_oid(), index, vb, trapOid);
        records = takeRecords();
    }
    // Under another protocol the status bits and readings above are still changed; only the
    // queueing is skipped.
    if (protocol != 0 || records.isEmpty())
        return; // Modbus/TCP mode: the record alone changes
    TrapQueue::push(records);
}

QList<_TRAP> SnmpTrapHandler::takeRecords()
{
    QList<_TRAP> records;
    // The swap leaves m_records empty for the next trap.
    records.swap(m_records);
    return records;
}

void SnmpTrapHandler::parse(const QString &oid, int index, const Vb &vb, const QString &trapOid)
{
    if (index < 0 || index >= ups_list.size())
        return;
    _UPS &ups = ups_list[index];
    // Each record carries the unit's stored ip and the time of parsing, not the trap's own
    // timestamp.
    const auto gather = [&](int bit, bool active) {
        _TRAP t;
        t.ups_index = index;
        t.time = Clock::now();
        t.alarm_bit = bit;
        t.active = active ? 1 : 0;
        t.ip = ups.ip;
        m_records.append(t);
    };

    if (sameObject(oid, SECONDS_ON_BATTERY) || sameObject(oid, MINUTES_REMAINING)) {
        qint32 number = 0;
        // A value that cannot be read as an integer is stored as 0.
        if (vb.get_value(number) != SNMP_CLASS_SUCCESS)
            number = 0;
        ups.values[sameObject(oid, SECONDS_ON_BATTERY) ? SLOT_SECONDS_ON_BATTERY : SLOT_MINUTES_REMAINING]
            = number;
    } else if (sameObject(oid, TEST_ID)) {
        // Only a notification id ending in '2' sets bit 23; this branch never clears it.
        if (trapOid.endsWith(QLatin1Char('2'))) {
            ups.setStatusBit(23, true);
            gather(23, true);
        }
    } else if (sameObject(oid, ALARM_DESCR)) {
        Oid value;
        if (vb.get_value(value) != SNMP_CLASS_SUCCESS)
            return;
        // The alarm's position in m_alarmOids is its status bit; an alarm not in the list changes
        // nothing.
        const int b = m_alarmOids.indexOf(value.get_printable());
        if (b < 0)
            return;
        // An id ending in '3' sets the bit and records it active; any other last character clears
        // it and records it inactive.
        const bool added = trapOid.endsWith(QLatin1Char('3'));
        ups.setStatusBit(b, added);
        gather(b, added);
    }
}
