/*
 * Writes a param.ini for a quiet station: free UDP ports for polling and traps, a free TCP port,
 * no retries, a 600 timeout, and SMS and mail turned off, with the modem name set to a path inside
 * dir.
 */
#include "stationini.h"

#include <QSettings>

#include "peerprocess.h"

void writeQuietStationIni(const QString &dir)
{
    QSettings ini(dir + QStringLiteral("/param.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("protocol_type"), 0);
    ini.setValue(QStringLiteral("snmp_port_poll"), PeerProcess::freeUdpPort());
    ini.setValue(QStringLiteral("snmp_port_trace"), PeerProcess::freeUdpPort());
    ini.setValue(QStringLiteral("retries"), 0);
    ini.setValue(QStringLiteral("timeout"), 600);
    ini.setValue(QStringLiteral("tcp_port"), PeerProcess::freeTcpPort());
    ini.setValue(QStringLiteral("sms_flag"), false);
    ini.setValue(QStringLiteral("sms_comName"), dir + QStringLiteral("/no-modem"));
    ini.setValue(QStringLiteral("smtp_flag"), false);
}
