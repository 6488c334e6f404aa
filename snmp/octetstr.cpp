/*
 * Constructors that turn a null pointer or a length that is not positive into an empty byte
 * string.
 */
#include "octetstr.h"

OctetStr::OctetStr(const char *text)
    : m_bytes(text ? QByteArray(text) : QByteArray())
{
}

OctetStr::OctetStr(const unsigned char *data, long length)
{
    if (data && length > 0)
        m_bytes = QByteArray(reinterpret_cast<const char *>(data), int(length));
}
