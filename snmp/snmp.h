#pragma once

#include <QString>
#include <QtGlobal>

#include "snmpdefs.h"

class Pdu;
class SnmpTarget;
class SnmpIoThread;

// The SNMP manager: one UDP socket for every request, a trap listener, and
// the I/O thread that runs the SNMP engine. Requests may be made from any
// thread; callbacks run on the I/O thread, one at a time.
class Snmp
{
public:
    // status is SNMP_CLASS_SUCCESS when the socket could be opened on
    // localPort (0 = any free port). stateDir is where the engine would keep
    // its state files (none are written).
    Snmp(int &status, const QString &stateDir, quint16 localPort = 0, bool bindIpv6 = false);
    ~Snmp();
    Snmp(const Snmp &) = delete;
    Snmp &operator=(const Snmp &) = delete;

    static int socket_startup();
    static void socket_cleanup();

    // Asynchronous requests: the callback gets the reply, the time-out after
    // the last retry, or the failure. A request number of 0 in the PDU is
    // replaced by one the layer picks.
    int get(Pdu &pdu, const SnmpTarget &target, SnmpCallback callback, void *cbData);
    int set(Pdu &pdu, const SnmpTarget &target, SnmpCallback callback, void *cbData);
    int get_next(Pdu &pdu, const SnmpTarget &target, SnmpCallback callback, void *cbData);
    // SNMPv2c and SNMPv3 only.
    int get_bulk(Pdu &pdu, const SnmpTarget &target, int nonRepeaters, int maxRepetitions,
                 SnmpCallback callback, void *cbData);
    // The same, the callback reading the reply in place (nothing copied).
    int get(Pdu &pdu, const SnmpTarget &target, SnmpReplyCallback callback, void *cbData);
    int set(Pdu &pdu, const SnmpTarget &target, SnmpReplyCallback callback, void *cbData);
    int get_next(Pdu &pdu, const SnmpTarget &target, SnmpReplyCallback callback, void *cbData);
    int get_bulk(Pdu &pdu, const SnmpTarget &target, int nonRepeaters, int maxRepetitions,
                 SnmpReplyCallback callback, void *cbData);
    // Synchronous SET; not on the I/O thread. The reply is stored in pdu.
    int set(Pdu &pdu, const SnmpTarget &target);

    // Notifications: traps and informs from every sender on the listen
    // port; informs are answered.
    void notify_set_listen_port(int port);
    int notify_register(SnmpCallback callback, void *cbData);
    int notify_unregister();

    // The I/O thread runs from construction and sleeps until a request, a
    // datagram or a time-out is due, whatever the wait given; stop ends the
    // thread, after which no callback runs.
    int start_poll_thread(int waitMs);
    void stop_poll_thread();

    // Tests: the station's notion of every polled engine's time moves on by
    // seconds, as if the agents had been up that much longer.
    void advance_engine_times(int seconds);

    quint16 get_local_port() const;
    bool listener_open() const;

private:
    int send(int type, Pdu &pdu, const SnmpTarget &target, SnmpCallback callback, SnmpReplyCallback view,
             void *cbData);
    // GETBULK, refused over SNMPv1.
    int sendBulk(Pdu &pdu, const SnmpTarget &target, int nonRepeaters, int maxRepetitions,
                 SnmpCallback callback, SnmpReplyCallback view, void *cbData);

    SnmpIoThread *m_io = nullptr;
};
