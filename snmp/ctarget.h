/*
 * Declares a community target that adds a read and a write community to the SnmpTarget base. clone
 * copies the whole object, communities included, into a new CTarget that the caller owns.
 */
#pragma once

#include "octetstr.h"
#include "snmptarget.h"

// A community target (SNMPv1 and SNMPv2c).
class CTarget : public SnmpTarget
{
public:
    CTarget() = default;
    explicit CTarget(const UdpAddress &address);
    CTarget(const UdpAddress &address, const OctetStr &readCommunity, const OctetStr &writeCommunity);

    Kind kind() const override { return Community; }
    SnmpTarget *clone() const override { return new CTarget(*this); }

    const OctetStr &get_readcommunity() const { return m_read; }
    void set_readcommunity(const OctetStr &community) { m_read = community; }
    const OctetStr &get_writecommunity() const { return m_write; }
    void set_writecommunity(const OctetStr &community) { m_write = community; }

private:
    // Both default to "public" whenever a constructor does not set them, including the default
    // constructor.
    OctetStr m_read = OctetStr(QByteArrayLiteral("public"));
    OctetStr m_write = OctetStr(QByteArrayLiteral("public"));
};
