/*
 * Base of request targets: kind and clone let a copy keep its subclass, and address, version,
 * retries and per-try time-out are plain fields with defaults.
 */
#pragma once

#include "udpaddress.h"

// Where and how a request goes: address, version, retries and time-out.
class SnmpTarget
{
public:
    enum Kind
    {
        Community,
        User
    };

    virtual ~SnmpTarget() = default;
    virtual Kind kind() const = 0;
    virtual SnmpTarget *clone() const = 0;

    // Only the address decides validity; version and time-out are not checked.
    bool valid() const { return m_address.valid(); }
    const UdpAddress &get_address() const { return m_address; }
    void set_address(const UdpAddress &address) { m_address = address; }
    int get_version() const { return m_version; }
    void set_version(int version) { m_version = version; }
    int get_retry() const { return m_retries; }
    // Negative counts are stored as 0, so only the first try is made.
    void set_retry(int retries) { m_retries = retries < 0 ? 0 : retries; }
    // Time-out per try in hundredths of a second.
    unsigned long get_timeout() const { return m_timeout; }
    void set_timeout(unsigned long timeout) { m_timeout = timeout; }

protected:
    SnmpTarget() = default;
    explicit SnmpTarget(const UdpAddress &address)
        : m_address(address)
    {
    }

private:
    UdpAddress m_address;
    int m_version = 0;
    int m_retries = 1;
    // 100 hundredths: one second per try.
    unsigned long m_timeout = 100;
};
