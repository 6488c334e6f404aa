#pragma once

#include <QString>
#include <QStringList>

class QProcess;
class event_thread;
class net_thread;
class snmp_thread;

// Dotted text of an IPv4 address in host order.
QString ipText(quint32 ip);

// count addresses from base, skipping x.x.x.0 and x.x.x.255 as the fleet does.
QStringList fleetAddresses(const QString &base, int skip, int count);

// Starts upsfleet with units agents from base on port (Modbus on port + 1),
// community "public" and the extra arguments, and waits until it is ready.
bool startFleet(QProcess &agents, const QString &program, int units, const QString &base, int port,
                const QStringList &extra);

// The station's shared state over dir (system_init()) with one device per
// address in ips; numbered names them "unit 1", "unit 2", ... Says so and
// returns false when there is no SNMP manager.
bool initStation(const QString &dir, const QStringList &ips, bool numbered = false);

// Polls over SNMPv2c with community "public" on port, one retry, no traps.
void useSnmpV2c(int port, int timeout);

// Devices on line whose state the engine has taken over; 0 while events
// still wait for their files.
int devicesKnown(const event_thread &engine);

// Starts the SNMP poller, then (once its trap listener is open) the engine
// and the poll scheduler, and waits up to warmUpMs for units devices to be
// known; says how long that took.
void startSnmpStation(snmp_thread &poller, net_thread &scheduler, event_thread &engine, int units,
                      qint64 warmUpMs);
