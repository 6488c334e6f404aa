/*
 * Reads just enough of a BER-encoded SNMPv3 message, without decrypting or verifying it, to get
 * its msgID, authentication flag, USM engine ID, boots, time and user name. For an unencrypted
 * message it also tells whether the scoped PDU is a report and of which kind. Each step reads one
 * element, checks its tag and narrows the range to its body, so any mismatch fails the whole read.
 */
#include "usmheader.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "berscan.h"

using BerScan::readElement;
using BerScan::readUnsigned;
using BerScan::skipElements;

namespace {

// usmStatsNotInTimeWindows.0 and usmStatsUnknownEngineIDs.0, encoded.
const char NOT_IN_TIME_WINDOW_OID[] = "\x2b\x06\x01\x06\x03\x0f\x01\x01\x02\x00";
const char UNKNOWN_ENGINE_OID[] = "\x2b\x06\x01\x06\x03\x0f\x01\x01\x04\x00";

// The kind of report a scoped PDU in clear carries.
UsmHeader::Report readReport(const u_char *p, const u_char *end)
{
    u_char tag = 0;
    const u_char *body = nullptr;
    size_t length = 0;
    // The scoped PDU in clear is a SEQUENCE of context engine ID, context name and the PDU.
    if (!readElement(p, end, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return UsmHeader::NoReport;
    p = body;
    end = body + length;
    // The first two elements are skipped to reach the PDU; any tag other than a report gives
    // NoReport.
    if (!skipElements(p, end, 2) || !readElement(p, end, tag, body, length) || tag != SNMP_MSG_REPORT)
        return UsmHeader::NoReport;
    p = body;
    end = body + length;
    // Request ID, error status and error index are skipped to reach the varbind list. From here
    // on, a malformed report still counts as OtherReport.
    if (!skipElements(p, end, 3) || !readElement(p, end, tag, body, length)
        || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return UsmHeader::OtherReport;
    p = body;
    end = body + length;
    if (!readElement(p, end, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return UsmHeader::OtherReport;
    p = body;
    end = body + length;
    // Only the name of the first varbind decides the kind.
    if (!readElement(p, end, tag, body, length) || tag != ASN_OBJECT_ID)
        return UsmHeader::OtherReport;
    const QByteArray name(reinterpret_cast<const char *>(body), int(length));
    if (name == QByteArray(NOT_IN_TIME_WINDOW_OID, sizeof(NOT_IN_TIME_WINDOW_OID) - 1))
        return UsmHeader::NotInTimeWindow;
    if (name == QByteArray(UNKNOWN_ENGINE_OID, sizeof(UNKNOWN_ENGINE_OID) - 1))
        return UsmHeader::UnknownEngine;
    return UsmHeader::OtherReport;
}

} // namespace

// out->report is written only for unencrypted messages, so for encrypted ones the caller's value
// stands. Fields read before a failure stay written.
bool UsmHeader::read(const u_char *data, size_t size, UsmHeader *out)
{
    const u_char *p = data;
    const u_char *end = data + size;
    const u_char *body = nullptr;
    size_t length = 0;
    u_char tag = 0;
    if (!readElement(p, end, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return false;
    p = body;
    end = body + length;
    // The version must be the single byte 3, which is SNMPv3.
    if (!readElement(p, end, tag, body, length) || tag != ASN_INTEGER || length != 1 || body[0] != 3)
        return false;
    // msgGlobalData: id, maximum size, flags, security model.
    const u_char *global = nullptr;
    size_t globalLength = 0;
    if (!readElement(p, end, tag, global, globalLength) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return false;
    const u_char *g = global;
    const u_char *globalEnd = global + globalLength;
    // msgMaxSize is checked for its tag only and not kept. The flags must be one byte.
    if (!readElement(g, globalEnd, tag, body, length) || tag != ASN_INTEGER
        || !readUnsigned(body, length, &out->msgId) || !readElement(g, globalEnd, tag, body, length)
        || tag != ASN_INTEGER || !readElement(g, globalEnd, tag, body, length) || tag != ASN_OCTET_STR
        || length != 1)
        return false;
    const u_char flags = body[0];
    // Only the user-based security model is accepted.
    if (!readElement(g, globalEnd, tag, body, length) || tag != ASN_INTEGER || length != 1
        || body[0] != SNMP_SEC_MODEL_USM)
        return false;
    // msgSecurityParameters: engine ID, boots, time, user name, ...
    if (!readElement(p, end, tag, body, length) || tag != ASN_OCTET_STR)
        return false;
    // With the privacy flag set, the scoped PDU is encrypted and cannot be inspected.
    if (!(flags & SNMP_MSG_FLAG_PRIV_BIT))
        out->report = readReport(p, end);
    const u_char *s = body;
    const u_char *paramsEnd = body + length;
    // The security parameters are an OCTET STRING wrapping a SEQUENCE, read here as a nested
    // range.
    if (!readElement(s, paramsEnd, tag, body, length) || tag != (ASN_SEQUENCE | ASN_CONSTRUCTOR))
        return false;
    s = body;
    paramsEnd = body + length;
    if (!readElement(s, paramsEnd, tag, body, length) || tag != ASN_OCTET_STR)
        return false;
    out->engineId = QByteArray(reinterpret_cast<const char *>(body), int(length));
    if (!readElement(s, paramsEnd, tag, body, length) || tag != ASN_INTEGER
        || !readUnsigned(body, length, &out->boots) || !readElement(s, paramsEnd, tag, body, length)
        || tag != ASN_INTEGER || !readUnsigned(body, length, &out->time)
        || !readElement(s, paramsEnd, tag, body, length) || tag != ASN_OCTET_STR)
        return false;
    out->userName = QByteArray(reinterpret_cast<const char *>(body), int(length));
    // Taken from the flag alone; the digest is not checked here.
    out->authenticated = (flags & SNMP_MSG_FLAG_AUTH_BIT) != 0;
    return true;
}
