/*
 * Both constructors set the target's version to SNMP version 3.
 */
#include "utarget.h"

#include "snmpdefs.h"

UTarget::UTarget()
{
    set_version(version3);
}

UTarget::UTarget(const UdpAddress &address)
    : SnmpTarget(address)
{
    set_version(version3);
}
