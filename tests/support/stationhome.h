#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class FakeModem;
class SilentRelay;
class StationProcess;

// A program directory the real program starts on (quiet settings, see
// stationini.h), logged in by the remembered login of the initial
// administrator; trapPort (when not 0) is its trap port, community
// "public", SNMPv2c. The test's own program paths point at it afterwards.
void prepareStationHome(const QString &home, quint16 trapPort = 0);

// An alarm-entry-added trap (snmptrap) or inform (snmpinform: answered once
// the station's trap listener is up) for well-known alarm n (status bit n)
// from a unit's address; the tool's exit code.
int sendAlarmTrap(const QString &program, const QString &from, quint16 port, int alarm, const QString &dir);
// Informs of these alarms in turn, each sent again until the station's
// trap listener answers it; false when the station ended or a minute went
// by first.
bool informStation(const StationProcess &station, const QString &from, quint16 port, const QList<int> &alarms,
                   const QString &dir);

// Alarm mail and SMS for alarms 5 and 7, through the relay on mailPort and
// the modem on pty, to these addresses and numbers; false when a list could
// not be stored.
bool configureStationNotifiers(const QString &home, quint16 mailPort, const QString &pty,
                               const QStringList &mailTo, const QStringList &phones);
// A program directory for one unit at ip (trap port trapPort) whose alarm
// mail goes to relay and SMS to modem, both started here (the modem then
// given modemControl, when not empty); false when a part failed.
bool prepareNotifiedUnit(const QString &home, const QString &ip, quint16 trapPort, SilentRelay &relay,
                         FakeModem &modem, const QStringList &mailTo, const QStringList &phones,
                         const QString &modemControl = QString());
// Messages a mail or SMS queue file of this kind holds; -1 when it cannot
// be read.
int queueRecords(const QString &file, const QByteArray &kind);
