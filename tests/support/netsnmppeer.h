#pragma once

#include <QString>
#include <QStringList>

#include "peerprocess.h"

// An snmpd of Debian's Net-SNMP on its own loopback address 127.x.y.z,
// configured only by the given lines.
class NetSnmpAgent
{
    bool run(const QString &base, const QStringList &configLines);

public:
    bool start(const QString &dir, const QStringList &configLines);
    // Stops the agent and starts it again on the same address and port with
    // these lines and persistent state of its own (state names one).
    bool restart(const QString &dir, const QStringList &configLines, const QString &state);

    PeerProcess peer;
    // The persistent directory of the running agent.
    QString stateDir;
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
