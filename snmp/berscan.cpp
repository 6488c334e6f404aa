#include "berscan.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace BerScan {

namespace {

    // Turns every zero-length INTEGER value of the varbind list of a PDU into a
    // NULL of the same size: the library refuses the whole message for one such
    // value, while the object reads as missing and the rest of the message counts.
    int blankEmptyIntegers(u_char *pdu, size_t size)
    {
        const u_char *p = pdu;
        const u_char *end = pdu + size;
        u_char tag = 0;
        const u_char *body = nullptr;
        size_t length = 0;
        if (!readElement(p, end, tag, body, length) || (tag & 0xE0) != 0xA0)
            return 0;
        const u_char *q = body;
        const u_char *pduEnd = body + length;
        // A v1 trap: enterprise, agent address, generic and specific trap, time
        // stamp; any other PDU: request id, error status and index.
        if (!skipElements(q, pduEnd, tag == SNMP_MSG_TRAP ? 5 : 3)
            || !readElement(q, pduEnd, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
            return 0;
        int blanked = 0;
        const u_char *v = body;
        const u_char *listEnd = body + length;
        while (v < listEnd) {
            if (!readElement(v, listEnd, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
                break;
            const u_char *w = body;
            const u_char *bindEnd = body + length;
            if (!skipElements(w, bindEnd, 1) || bindEnd - w < 2)
                break;
            if (w[0] == ASN_INTEGER && w[1] == 0) {
                pdu[w - pdu] = ASN_NULL;
                ++blanked;
            }
        }
        return blanked;
    }

} // namespace

bool readElement(const u_char *&p, const u_char *end, u_char &tag, const u_char *&body, size_t &length)
{
    if (end - p < 2)
        return false;
    tag = *p++;
    size_t n = *p++;
    if (n & 0x80) {
        const int count = int(n & 0x7F);
        if (count == 0 || count > 4 || end - p < count)
            return false;
        n = 0;
        for (int i = 0; i < count; ++i)
            n = (n << 8) | *p++;
    }
    if (size_t(end - p) < n)
        return false;
    body = p;
    length = n;
    p += n;
    return true;
}

bool skipElements(const u_char *&p, const u_char *end, int count)
{
    u_char tag = 0;
    const u_char *body = nullptr;
    size_t length = 0;
    for (int i = 0; i < count; ++i)
        if (!readElement(p, end, tag, body, length))
            return false;
    return true;
}

bool readUnsigned(const u_char *body, size_t length, quint32 *value)
{
    if (length == 0 || length > 5 || (body[0] & 0x80) || (length == 5 && body[0] != 0))
        return false;
    quint64 v = 0;
    for (size_t i = 0; i < length; ++i)
        v = (v << 8) | body[i];
    *value = quint32(v);
    return true;
}

// SNMPv3 messages with authentication or privacy are covered by their digest
// and left alone.
int blankEmptyIntegersOfMessage(u_char *data, size_t size)
{
    const u_char *p = data;
    const u_char *end = data + size;
    u_char tag = 0;
    const u_char *body = nullptr;
    size_t length = 0;
    if (!readElement(p, end, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return 0;
    p = body;
    end = body + length;
    if (!readElement(p, end, tag, body, length) || tag != ASN_INTEGER || length != 1)
        return 0;
    const int version = body[0];
    if (version == SNMP_VERSION_1 || version == SNMP_VERSION_2c) {
        if (!skipElements(p, end, 1))
            return 0;
        return blankEmptyIntegers(data + (p - data), size_t(end - p));
    }
    if (version != SNMP_VERSION_3)
        return 0;
    const u_char *global = nullptr;
    size_t globalLength = 0;
    if (!readElement(p, end, tag, global, globalLength) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return 0;
    const u_char *g = global;
    const u_char *globalEnd = global + globalLength;
    if (!skipElements(g, globalEnd, 2) || !readElement(g, globalEnd, tag, body, length)
        || tag != ASN_OCTET_STR || length != 1
        || (body[0] & (SNMP_MSG_FLAG_AUTH_BIT | SNMP_MSG_FLAG_PRIV_BIT)))
        return 0;
    // Security parameters, then the scoped PDU: context engine and name.
    if (!skipElements(p, end, 1) || !readElement(p, end, tag, body, length)
        || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return 0;
    const u_char *scoped = body;
    const u_char *scopedEnd = body + length;
    if (!skipElements(scoped, scopedEnd, 2))
        return 0;
    return blankEmptyIntegers(data + (scoped - data), size_t(scopedEnd - scoped));
}

} // namespace BerScan
