#pragma once

#include <QString>
#include <QStringList>

#include "peerprocess.h"

// An snmpd of Debian's Net-SNMP on its own loopback address 127.x.y.z,
// configured only by the given lines.
class NetSnmpAgent
{
public:
    bool start(const QString &dir, const QStringList &configLines);

    PeerProcess peer;
    QString ip;
    quint16 port = 0;
};

// A random loopback address 127.x.y.z with x, y, z >= 2.
QString randomLoopbackAddress();

// Runs one Net-SNMP command-line tool (snmptrap, snmpinform, snmpget...) with
// no configuration files and its state in dir; returns its exit code, or -1
// when it did not finish in time. output receives its stdout and stderr.
int runNetSnmpTool(const QString &program, const QStringList &args, const QString &dir,
                   QByteArray *output = nullptr);
