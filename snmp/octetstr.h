#pragma once

#include <QByteArray>
#include <QString>

// An SNMP OCTET STRING: bytes, not text.
class OctetStr
{
public:
    OctetStr() = default;
    OctetStr(const char *text);
    OctetStr(const unsigned char *data, long length);
    explicit OctetStr(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(m_bytes.constData()); }
    long len() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.isEmpty(); }
    const QByteArray &bytes() const { return m_bytes; }
    // The bytes as 8-bit text (Latin-1 for bytes that are not ASCII).
    QString get_printable() const { return QString::fromLatin1(m_bytes); }
    bool operator==(const OctetStr &other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const OctetStr &other) const { return m_bytes != other.m_bytes; }

private:
    QByteArray m_bytes;
};
