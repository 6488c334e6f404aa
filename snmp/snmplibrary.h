#pragma once

#include <QByteArray>
#include <QtGlobal>

class UdpAddress;
struct snmp_session;
struct snmp_pdu;

// The start of Net-SNMP for the station (no system files, no MIBs, no
// persistent state), its sessions on UDP sockets with the station's parse
// hook, and what the library logs: counted and said at most once a minute.
// I/O thread only.
namespace SnmpLibrary {

using Callback = int (*)(int, snmp_session *, int, snmp_pdu *, void *);

// The library's log lines are counted and said this often at most.
constexpr qint64 LOG_INTERVAL_MS = 60000;

// Starts the library once; stateDir is where it would keep its state files.
void start(const QByteArray &stateDir);
// The station's own engine ID, to which informs are sent.
QByteArray localEngineId();
// Opens a session on a UDP socket bound to port on every interface, with a
// receive buffer for bursts; fd gets the socket.
void *openUdpSession(const char *application, int port, Callback callback, void *magic,
                     unsigned char authoritative, int &fd);
// Before a session is closed: its parse hook lets go of it.
void forgetSession(void *handle);
// Says the counted log lines when they are due.
void reportLog();
// Milliseconds until the counted log lines are due, or -1.
int logDueMs();
// Where a request PDU goes, and where a PDU read came from.
void setDestination(snmp_pdu *pdu, const UdpAddress &address);
UdpAddress sourceAddress(const snmp_pdu *pdu);

} // namespace SnmpLibrary
