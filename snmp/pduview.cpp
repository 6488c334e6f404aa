/*
 * Reads a received engine PDU without copying it. PduView's constructor walks the engine's varbind
 * chain once and stores a VbView for each varbind, holding pointers to its name, its integer value
 * and the variable itself. VbView methods compare names and read values straight from those engine
 * buffers, so they all depend on the engine PDU outliving the view. to_vb and to_pdu copy the data
 * into a Vb or a Pdu for use after the callback. EngineOid holds a prepared name, so a comparison
 * against it is a single memcmp.
 */
#include "pduview.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "snmpdefs.h"

// The view reads the engine's fields with the layer's own types and tags.
static_assert(std::is_same_v<oid, unsigned long>, "sub-identifiers");
// The header's UNSIGNED32 constant repeats this tag, and this assertion keeps the two in step.
static_assert(ASN_UINTEGER == 0x47, "Unsigned32");
// m_integer is a const long * taken straight from this union member.
static_assert(std::is_same_v<decltype(netsnmp_vardata::integer), long *>, "integer values");
// get_syntax and is_exception use the engine's tag as the layer's syntax value, which is correct
// only while these pairs are equal.
static_assert(ASN_INTEGER == sNMP_SYNTAX_INT && ASN_COUNTER == sNMP_SYNTAX_CNTR32 && ASN_GAUGE == sNMP_SYNTAX_GAUGE32
                  && ASN_OCTET_STR == sNMP_SYNTAX_OCTETS && ASN_OBJECT_ID == sNMP_SYNTAX_OID
                  && ASN_NULL == sNMP_SYNTAX_NULL && SNMP_NOSUCHOBJECT == sNMP_SYNTAX_NOSUCHOBJECT
                  && SNMP_NOSUCHINSTANCE == sNMP_SYNTAX_NOSUCHINSTANCE
                  && SNMP_ENDOFMIBVIEW == sNMP_SYNTAX_ENDOFMIBVIEW,
              "value tags");

namespace {

// Compares an engine-form name of length entries with id, entry by entry; differing lengths fail
// at once.
bool sameIds(const oid *name, size_t length, const Oid &id)
{
    if (length != size_t(id.len()))
        return false;
    const quint32 *ids = id.data();
    for (size_t i = 0; i < length; ++i)
        if (name[i] != ids[i])
            return false;
    return true;
}

} // namespace

EngineOid::EngineOid(const Oid &id)
{
    // m_len stays -1, and size_t(-1) equals no real name length, so oid_is fails; oid_under
    // rejects it through its own check.
    if (id.len() > MAX)
        return; // matches nothing
    for (int i = 0; i < id.len(); ++i)
        m_ids[i] = id[i];
    m_len = id.len();
}

bool VbView::oid_is(const Oid &id) const
{
    if (m_nameLength != size_t(id.len()))
        return false;
    const quint32 *ids = id.data();
    for (size_t i = m_nameLength; i-- > 0;)
        if (m_name[i] != ids[i])
            return false;
    return true;
}

// A plain memcmp works here because EngineOid already holds unsigned long entries, the engine's
// sub-identifier type asserted above.
bool VbView::oid_is(const EngineOid &id) const
{
    return m_nameLength == size_t(id.len())
        && std::memcmp(m_name, id.data(), m_nameLength * sizeof(unsigned long)) == 0;
}

bool VbView::oid_under(const EngineOid &prefix) const
{
    return prefix.len() >= 0 && m_nameLength > size_t(prefix.len())
        && std::memcmp(m_name, prefix.data(), size_t(prefix.len()) * sizeof(unsigned long)) == 0;
}

bool VbView::oid_under(const Oid &prefix) const
{
    if (m_nameLength <= size_t(prefix.len()))
        return false;
    const quint32 *ids = prefix.data();
    for (int i = 0; i < prefix.len(); ++i)
        if (m_name[i] != ids[i])
            return false;
    return true;
}

bool VbView::is_exception() const
{
    return m_type == sNMP_SYNTAX_NOSUCHOBJECT || m_type == sNMP_SYNTAX_NOSUCHINSTANCE
        || m_type == sNMP_SYNTAX_ENDOFMIBVIEW;
}

bool VbView::isNumber() const
{
    return m_type == sNMP_SYNTAX_INT || m_type == sNMP_SYNTAX_CNTR32 || m_type == sNMP_SYNTAX_GAUGE32
        || m_type == UNSIGNED32;
}

// Only the low 32 bits count, so a Gauge32 of 4294967295 reads as -1 here and as 4294967295
// through the quint32 overload; a null value pointer reads as 0.
int VbView::get_value(qint32 &value) const
{
    if (!isNumber())
        return SNMP_CLASS_ERROR;
    value = m_integer ? qint32(quint32(quint64(*m_integer) & 0xFFFFFFFFu)) : 0;
    return SNMP_CLASS_SUCCESS;
}

int VbView::get_value(quint32 &value) const
{
    if (!isNumber())
        return SNMP_CLASS_ERROR;
    value = m_integer ? quint32(quint64(*m_integer) & 0xFFFFFFFFu) : 0;
    return SNMP_CLASS_SUCCESS;
}

bool VbView::oid_after(const Oid &id) const
{
    const quint32 *ids = id.data();
    const size_t common = qMin(m_nameLength, size_t(id.len()));
    for (size_t i = 0; i < common; ++i)
        if (m_name[i] != ids[i])
            return m_name[i] > ids[i];
    return m_nameLength > size_t(id.len());
}

Oid VbView::get_oid() const
{
    return Oid(m_name, m_nameLength);
}

// Builds the text straight from the engine's entries, so no Oid is created on the way; the reserve
// only guesses three characters per sub-identifier.
QString VbView::get_printable_oid() const
{
    QString text;
    text.reserve(int(m_nameLength) * 3);
    for (size_t i = 0; i < m_nameLength; ++i) {
        if (i)
            text += QLatin1Char('.');
        text += QString::number(quint32(m_name[i]));
    }
    return text;
}

// The view points into the engine's buffer and becomes void once the callback returns; a null or
// zero-length value gives an empty view.
int VbView::get_value(QByteArrayView &value) const
{
    if (m_var->type != ASN_OCTET_STR && m_var->type != ASN_OPAQUE)
        return SNMP_CLASS_ERROR;
    value = m_var->val.string && m_var->val_len
        ? QByteArrayView(reinterpret_cast<const char *>(m_var->val.string), qsizetype(m_var->val_len))
        : QByteArrayView();
    return SNMP_CLASS_SUCCESS;
}

int VbView::get_value(OctetStr &value) const
{
    QByteArrayView bytes;
    if (get_value(bytes) != SNMP_CLASS_SUCCESS)
        return SNMP_CLASS_ERROR;
    value = OctetStr(bytes.toByteArray());
    return SNMP_CLASS_SUCCESS;
}

// val_len counts bytes, so dividing by sizeof(oid) gives the number of sub-identifiers; a null
// value gives an empty Oid, whose valid() is false.
int VbView::get_value(Oid &value) const
{
    if (m_var->type != ASN_OBJECT_ID)
        return SNMP_CLASS_ERROR;
    value = m_var->val.objid ? Oid(m_var->val.objid, m_var->val_len / sizeof(oid)) : Oid();
    return SNMP_CLASS_SUCCESS;
}

bool VbView::value_is(const Oid &id) const
{
    return m_var->type == ASN_OBJECT_ID && m_var->val.objid
        && sameIds(m_var->val.objid, m_var->val_len / sizeof(oid), id);
}

// Copies the variable into an owned Vb: numbers go into a 64-bit slot, byte-like values into a
// QByteArray and OID values into an Oid. Any other tag, such as NULL or an exception, keeps only
// its syntax.
Vb VbView::to_vb() const
{
    const netsnmp_variable_list *v = m_var;
    Vb vb(Oid(v->name, v->name_length));
    qint64 number = 0;
    QByteArray bytes;
    Oid oidValue;
    unsigned char syntax = v->type;
    switch (v->type) {
    case ASN_INTEGER:
        number = v->val.integer ? qint64(*v->val.integer) : 0;
        break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        // Reads the value as unsigned 32-bit, so a large Counter32 stays positive when widened.
        number = v->val.integer ? qint64(quint32(*v->val.integer)) : 0;
        break;
    case ASN_UINTEGER:
        // Stored as Gauge32, matching what get_syntax reports on the view.
        syntax = sNMP_SYNTAX_GAUGE32;
        number = v->val.integer ? qint64(quint32(*v->val.integer)) : 0;
        break;
    case ASN_COUNTER64:
        if (v->val.counter64)
            number = qint64((quint64(v->val.counter64->high) << 32) | quint32(v->val.counter64->low));
        break;
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
    case ASN_IPADDRESS:
        if (v->val.string && v->val_len)
            bytes = QByteArray(reinterpret_cast<const char *>(v->val.string), int(v->val_len));
        break;
    case ASN_OBJECT_ID:
        if (v->val.objid)
            oidValue = Oid(v->val.objid, v->val_len / sizeof(oid));
        break;
    default:
        break;
    }
    vb.set_raw(syntax, number, std::move(bytes), std::move(oidValue));
    return vb;
}

PduView::PduView(unsigned long requestId)
    : m_requestId(requestId)
{
}

// Each VbView caches the fields it reads most, so comparisons need not go through m_var; a null
// name gives length 0.
PduView::PduView(const snmp_pdu *pdu, unsigned long requestId)
    : m_pdu(pdu)
    , m_requestId(requestId)
{
    if (!pdu)
        return;
    m_errorStatus = int(pdu->errstat);
    m_errorIndex = int(pdu->errindex);
    for (const netsnmp_variable_list *v = pdu->variables; v; v = v->next_variable) {
        VbView vb;
        vb.m_var = v;
        vb.m_name = v->name;
        vb.m_nameLength = v->name ? v->name_length : 0;
        vb.m_integer = v->val.integer;
        vb.m_type = v->type;
        m_vbs.append(vb);
    }
}

// Without an engine PDU (the time-out constructor), the result carries only the request number and
// zero error fields.
Pdu PduView::to_pdu() const
{
    Pdu result;
    result.set_request_id(m_requestId);
    result.set_error_status(m_errorStatus);
    result.set_error_index(m_errorIndex);
    if (const snmp_pdu *pdu = m_pdu) {
        // A level of 0 or less falls back to 1, which is Pdu's own default.
        result.set_security_level(pdu->securityLevel > 0 ? pdu->securityLevel : 1);
        if (pdu->contextName && pdu->contextNameLen)
            result.set_context_name(OctetStr(reinterpret_cast<const unsigned char *>(pdu->contextName),
                                             long(pdu->contextNameLen)));
        if (pdu->contextEngineID && pdu->contextEngineIDLen)
            result.set_context_engine_id(OctetStr(pdu->contextEngineID, long(pdu->contextEngineIDLen)));
    }
    result.reserve(int(m_vbs.size()));
    for (const VbView &vb : m_vbs)
        result += vb.to_vb();
    return result;
}
