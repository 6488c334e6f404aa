/*
 * Parses and prints IPv4 addresses with an optional UDP port. The address is held as a 32-bit
 * value whose top byte is the first octet, as ip_text() shows by printing m_ip >> 24 first.
 */
#include "udpaddress.h"

#include <QStringList>

namespace {

// "a.b.c.d" exactly (no space, no port): each octet of 1 to 3 digits.
bool readDottedQuad(QStringView text, quint32 *ip)
{
    quint32 address = 0;
    quint32 octet = 0;
    int digits = 0;
    int dots = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            // Capping each octet at three digits keeps the value at most 999, so it cannot
            // overflow before the range check.
            if (++digits > 3)
                return false;
            octet = octet * 10 + quint32(u - u'0');
        } else if (u == u'.') {
            // Each octet is range-checked when its dot is reached; the last one is checked after
            // the loop.
            if (digits == 0 || octet > 255 || ++dots > 3)
                return false;
            address = (address << 8) | octet;
            octet = 0;
            digits = 0;
        } else {
            return false;
        }
    }
    if (dots != 3 || digits == 0 || octet > 255)
        return false;
    *ip = (address << 8) | octet;
    return true;
}

} // namespace

UdpAddress::UdpAddress(const QString &text)
{
    // The usual form, read without building any text.
    if (readDottedQuad(text, &m_ip)) {
        m_valid = true;
        return;
    }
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
    // Validity is compared too, so an invalid address never equals a valid one with the same bits.
    return m_valid == other.m_valid && m_ip == other.m_ip && m_port == other.m_port;
}
