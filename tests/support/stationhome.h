#pragma once

#include <QString>

// A program directory the real program starts on (quiet settings, see
// stationini.h), logged in by the remembered login of the initial
// administrator; trapPort (when not 0) is its trap port, community
// "public", SNMPv2c. The test's own program paths point at it afterwards.
void prepareStationHome(const QString &home, quint16 trapPort = 0);

// An alarm-entry-added trap (snmptrap) or inform (snmpinform: answered once
// the station's trap listener is up) for well-known alarm n (status bit n)
// from a unit's address; the tool's exit code.
int sendAlarmTrap(const QString &program, const QString &from, quint16 port, int alarm, const QString &dir);
