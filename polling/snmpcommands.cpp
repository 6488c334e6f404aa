/*
 * Turns queued device commands into SNMP SETs and follows each one until it is answered.
 * sendQueued empties set_buf and maps each command code to one UPS-MIB object and value. send
 * checks the session and address, picks a fresh request id and sends without waiting. answered
 * turns the agent's reply, or its silence, into a CommandOutcome. The SETs still out are held in
 * m_ids and m_commands under m_lock, and m_count mirrors their number for readers that take no
 * lock.
 */
#include "snmpcommands.h"

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QReadLocker>
#include <QWriteLocker>

#include "commandoutcome.h"
#include "inital.h"
#include "oid.h"
#include "pdu.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpdefs.h"
#include "udpaddress.h"
#include "vb.h"

namespace {

// Command objects and the test values of upsTestId.
const char TEST_ID_0[] = "1.3.6.1.2.1.33.1.7.1.0";
const char SHUTDOWN_AFTER_DELAY[] = "1.3.6.1.2.1.33.1.8.2.0";
const char STARTUP_AFTER_DELAY[] = "1.3.6.1.2.1.33.1.8.3.0";
const char TEST_QUICK[] = "1.3.6.1.2.1.33.1.7.7.4";
const char TEST_DEEP[] = "1.3.6.1.2.1.33.1.7.7.5";
const char TEST_ABORT[] = "1.3.6.1.2.1.33.1.7.7.2";

} // namespace

SnmpCommands::SnmpCommands(snmp_thread &poller)
    : m_poller(poller)
{
}

void SnmpCommands::sendQueued()
{
    // Each pass takes one command under the write lock and sends it only after the lock is
    // released, so queueing is not held up by a send. The loop ends when the queue is found empty.
    for (;;) {
        _SET_BUFF command;
        {
            QWriteLocker locker(&set_lock);
            if (set_buf.isEmpty())
                return;
            command = set_buf.dequeue();
        }
        const quint16 code = quint16(command.cmd);
        const quint16 value = quint16(command.value);
        switch (code) {
        case 1:
            send(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_QUICK), command.id, code);
            break;
        case 2:
            send(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_DEEP), command.id, code);
            break;
        case 4:
            send(command.ip, QLatin1String(TEST_ID_0), 0, Oid(TEST_ABORT), command.id, code);
            break;
        case 5:
            send(command.ip, QLatin1String(SHUTDOWN_AFTER_DELAY), -1, Oid(), command.id, code);
            break;
        case 7:
            send(command.ip, QLatin1String(SHUTDOWN_AFTER_DELAY), int(value), Oid(), command.id, code);
            break;
        case 8:
            // The value is multiplied by 60: a value of 3 goes out as 180.
            send(command.ip, QLatin1String(STARTUP_AFTER_DELAY), int(value) * 60, Oid(), command.id, code);
            break;
        default:
            // No object for this command.
            CommandOutcome::report(command.id, command.ip, code, CommandOutcome::Dropped,
                                   QStringLiteral("not available over SNMP"));
            break;
        }
    }
}
bool SnmpCommands::sendsCommand(int code)
{
    switch (code) {
    case CMD_SELF_TEST:
    case CMD_DISCHARGE_TO_LOW:
    case CMD_CANCEL_TEST:
    case CMD_WAKE_UP:
    case CMD_SHUTDOWN:
    case CMD_STANDBY_RESTART:
        return true;
    default:
        return false;
    }
}
void SnmpCommands::finished(unsigned long id)
{
    QMutexLocker locker(&m_lock);
    // Only an id still held is counted down, so a second finished for the same id, or one after
    // clear, leaves m_count as it is.
    if (m_ids.remove(id))
        m_count.fetchAndSubOrdered(1);
}
void SnmpCommands::answered(int reason, const Pdu &pdu)
{
    SetCommand command;
    {
        QMutexLocker locker(&m_lock);
        // take reads the entry and removes it. An id no longer held, as after clear, yields a
        // default SetCommand, so the outcome is reported with id 0, an empty ip and code 0.
        command = m_commands.take(pdu.get_request_id());
    }
    // A response with a success status is Done. A response with an error status is Refused, with
    // the status name and index. An authentication failure is Refused, and anything else, such as
    // a time-out, is NoAnswer.
    if (reason == SNMP_CLASS_ASYNC_RESPONSE && pdu.get_error_status() == SNMP_ERROR_SUCCESS)
        CommandOutcome::report(command.id, command.ip, command.code, CommandOutcome::Done);
    else if (reason == SNMP_CLASS_ASYNC_RESPONSE)
        CommandOutcome::report(command.id, command.ip, command.code, CommandOutcome::Refused,
                               QStringLiteral("%1, index %2")
                                   .arg(CommandOutcome::errorStatusName(pdu.get_error_status()))
                                   .arg(pdu.get_error_index()));
    else if (reason == SNMP_CLASS_AUTH_FAILURE)
        CommandOutcome::report(command.id, command.ip, command.code, CommandOutcome::Refused,
                               QStringLiteral("security refused"));
    else
        CommandOutcome::report(command.id, command.ip, command.code, CommandOutcome::NoAnswer);
    // The id is released and counted down whatever the outcome.
    finished(pdu.get_request_id());
}
void SnmpCommands::send(const QString &ip, const QString &oid, int value, const Oid &oidValue,
                        quint64 command, int code)
{
    if (!snmp) {
        CommandOutcome::report(command, ip, code, CommandOutcome::Dropped, QStringLiteral("no SNMP session"));
        return;
    }
    // An address that does not parse, or any text with a '/', is dropped before an id is taken.
    UdpAddress address(ip);
    if (!address.valid() || ip.contains(QLatin1Char('/'))) {
        CommandOutcome::report(command, ip, code, CommandOutcome::Dropped,
                               QStringLiteral("not a device address"));
        return;
    }
    // One snapshot of the settings gives the port here and the version and security of the send
    // below.
    const std::shared_ptr<const SnmpTargetSettings> settings = m_poller.settings();
    address.set_port(settings->port);

    Vb vb { Oid(oid) };
    // A valid oidValue goes out as an OID value (the test objects above); otherwise value goes out
    // as an Integer32.
    if (oidValue.valid())
        vb.set_value(oidValue);
    else
        vb.set_value(SnmpInt32(value));
    Pdu pdu;
    pdu += vb;
    // Unpredictable, and not in use by a poll request or another SET.
    unsigned long id = 0;
    for (;;) {
        // Ids fall in 1 to 2147483647 and are never 0. The draw repeats while a poll request or
        // another SET holds the id, and the SET is registered under m_lock before sending so its
        // answer can find it.
        id = QRandomGenerator::system()->bounded(1u, 0x80000000u);
        if (m_poller.requestIdInUse(id))
            continue;
        QMutexLocker locker(&m_lock);
        if (m_ids.contains(id))
            continue;
        m_ids.insert(id);
        m_commands.insert(id, SetCommand { command, ip, code });
        break;
    }
    pdu.set_request_id(id);

    // Sent without waiting: the answer goes to set_callback and never
    // touches the device record.
    m_count.fetchAndAddOrdered(1);
    // m_count is raised before the send so that an answer handled on another thread, whose
    // finished lowers it, cannot leave it below the number of SETs really out.
    const int status = snmp_thread::send(snmp, snmp_thread::OpSet, pdu, *settings, address, set_callback,
                                         nullptr, &m_poller);
    // A failed send is reported Dropped and unregistered: from m_commands here, and from m_ids and
    // the count through finished.
    if (status != SNMP_CLASS_SUCCESS) {
        {
            QMutexLocker locker(&m_lock);
            m_commands.remove(id);
        }
        CommandOutcome::report(command, ip, code, CommandOutcome::Dropped, QStringLiteral("not sent"));
        finished(id);
    }
}

bool SnmpCommands::holds(unsigned long id)
{
    QMutexLocker locker(&m_lock);
    return m_ids.contains(id);
}

void SnmpCommands::clear()
{
    QMutexLocker locker(&m_lock);
    // Answers arriving after this find no entry and are reported with a default command.
    m_count.storeRelease(0);
    m_ids.clear();
    m_commands.clear();
}
