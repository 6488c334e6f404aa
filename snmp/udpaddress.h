#pragma once

#include <QString>

// An IPv4 address and UDP port.
class UdpAddress
{
public:
    UdpAddress() = default;
    // "a.b.c.d" or "a.b.c.d/port"; each octet read in base 10.
    explicit UdpAddress(const QString &text);
    UdpAddress(quint32 ipv4, quint16 port)
        : m_ip(ipv4)
        , m_port(port)
        , m_valid(true)
    {
    }

    bool valid() const { return m_valid; }
    void set_port(quint16 port) { m_port = port; }
    quint16 get_port() const { return m_port; }
    quint32 ipv4() const { return m_ip; }
    // The address without the port.
    QString ip_text() const;
    // "a.b.c.d/port".
    QString get_printable() const;
    bool operator==(const UdpAddress &other) const;

private:
    quint32 m_ip = 0;
    quint16 m_port = 0;
    bool m_valid = false;
};
