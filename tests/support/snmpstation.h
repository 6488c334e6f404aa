#pragma once

#include <QString>

class QTemporaryDir;
class snmp_thread;

// Clears the shared state and loads the station from a new program
// directory (the caller owns it); nullptr when the directory, the station
// or its SNMP session did not come up.
QTemporaryDir *startSnmpStation();

// Stops and deletes the SNMP thread of a test (if any), then the session and
// message processing that system_init() created.
void shutDownSnmp(snmp_thread *&thread);

// Adds an SHA/AES-128 user to the station's USM table (system_init() done).
void addShaAesUser(const QString &user, const QString &authPass, const QString &privPass);
