#pragma once

#include <QStringList>

// snmpd configuration lines of a single-phase UPS (tests/peers/snmp_ups_single.txt)
// read with community public from loopback, its model named "Model 100".
QStringList singleUpsAgentLines();
