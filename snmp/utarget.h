/*
 * Declares a version 3 target that carries a security name and model; kind() reports User, and
 * clone() copies the whole object, both fields included.
 */
#pragma once

#include "octetstr.h"
#include "snmptarget.h"

// A user target (SNMPv3, user-based security model).
class UTarget : public SnmpTarget
{
public:
    UTarget();
    explicit UTarget(const UdpAddress &address);

    Kind kind() const override { return User; }
    SnmpTarget *clone() const override { return new UTarget(*this); }

    const OctetStr &get_security_name() const { return m_securityName; }
    void set_security_name(const OctetStr &name) { m_securityName = name; }
    int get_security_model() const { return m_securityModel; }
    void set_security_model(int model) { m_securityModel = model; }

private:
    OctetStr m_securityName;
    // 3 is the number of the user-based security model in SNMPv3.
    int m_securityModel = 3;
};
