#pragma once

#include <QString>

// Writes dir/param.ini for a station that polls SNMP on free ports with no
// retries and sends neither SMS nor e-mail.
void writeQuietStationIni(const QString &dir);
