/*
 * Community target constructors; without communities given, both keep their default of "public".
 */
#include "ctarget.h"

CTarget::CTarget(const UdpAddress &address)
    : SnmpTarget(address)
{
}

CTarget::CTarget(const UdpAddress &address, const OctetStr &readCommunity, const OctetStr &writeCommunity)
    : SnmpTarget(address)
    , m_read(readCommunity)
    , m_write(writeCommunity)
{
}
