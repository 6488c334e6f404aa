#include "udpaddress.h"

#include <QStringList>

UdpAddress::UdpAddress(const QString &text)
{
    QString host = text.trimmed();
    quint16 port = 0;
    const int slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        bool ok = false;
        const uint p = host.mid(slash + 1).toUInt(&ok, 10);
        if (!ok || p > 65535)
            return;
        port = quint16(p);
        host = host.left(slash);
    }
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return;
    quint32 ip = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return;
        const uint octet = part.toUInt();
        if (octet > 255)
            return;
        ip = (ip << 8) | octet;
    }
    m_ip = ip;
    m_port = port;
    m_valid = true;
}

QString UdpAddress::ip_text() const
{
    if (!m_valid)
        return QString();
    return QStringLiteral("%1.%2.%3.%4")
        .arg((m_ip >> 24) & 0xFF)
        .arg((m_ip >> 16) & 0xFF)
        .arg((m_ip >> 8) & 0xFF)
        .arg(m_ip & 0xFF);
}

QString UdpAddress::get_printable() const
{
    if (!m_valid)
        return QString();
    return ip_text() + QLatin1Char('/') + QString::number(m_port);
}

bool UdpAddress::operator==(const UdpAddress &other) const
{
    return m_valid == other.m_valid && m_ip == other.m_ip && m_port == other.m_port;
}
