/*
 * Keeps a binding's value in three slots (number, bytes, OID value) tagged by the syntax byte.
 * Each set_value clears every slot through set_null before filling one, so a value of one syntax
 * leaves nothing behind in the others. Each getter checks the syntax before it reads its slot, and
 * it returns SNMP_CLASS_ERROR otherwise.
 */
#include "vb.h"

#include <algorithm>

#include "snmpdefs.h"

bool Vb::is_exception() const
{
    return m_syntax == sNMP_SYNTAX_NOSUCHOBJECT || m_syntax == sNMP_SYNTAX_NOSUCHINSTANCE
        || m_syntax == sNMP_SYNTAX_ENDOFMIBVIEW;
}

void Vb::set_null()
{
    m_syntax = sNMP_SYNTAX_NULL;
    m_number = 0;
    m_bytes.clear();
    m_oidValue = Oid();
}

void Vb::set_value(const SnmpInt32 &value)
{
    set_null();
    m_syntax = sNMP_SYNTAX_INT;
    m_number = qint32(value);
}

void Vb::set_value(const OctetStr &value)
{
    set_null();
    m_syntax = sNMP_SYNTAX_OCTETS;
    m_bytes = value.bytes();
}

void Vb::set_value(const Oid &value)
{
    set_null();
    m_syntax = sNMP_SYNTAX_OID;
    m_oidValue = value;
}

// Unlike set_value it does not clear first; all four fields are overwritten by the arguments as
// given.
void Vb::set_raw(unsigned char syntax, qint64 number, QByteArray bytes, Oid oid)
{
    m_syntax = syntax;
    m_number = number;
    m_bytes = std::move(bytes);
    m_oidValue = std::move(oid);
}

bool Vb::isNumber() const
{
    return m_syntax == sNMP_SYNTAX_INT || m_syntax == sNMP_SYNTAX_GAUGE32 || m_syntax == sNMP_SYNTAX_CNTR32;
}

int Vb::get_value(qint32 &value) const
{
    if (!isNumber())
        return SNMP_CLASS_ERROR;
    // Only the low 32 bits are kept and read as signed, e.g. a Counter32 of 4294967295 gives
    // 0xFFFFFFFF and so -1.
    value = qint32(quint32(m_number & 0xFFFFFFFF));
    return SNMP_CLASS_SUCCESS;
}

int Vb::get_value(quint32 &value) const
{
    if (!isNumber())
        return SNMP_CLASS_ERROR;
    value = quint32(m_number & 0xFFFFFFFF);
    return SNMP_CLASS_SUCCESS;
}

int Vb::get_value(OctetStr &value) const
{
    // Opaque values are accepted here as well as OCTET STRING.
    if (m_syntax != sNMP_SYNTAX_OCTETS && m_syntax != sNMP_SYNTAX_OPAQUE)
        return SNMP_CLASS_ERROR;
    value = OctetStr(m_bytes);
    return SNMP_CLASS_SUCCESS;
}

int Vb::get_value(Oid &value) const
{
    if (m_syntax != sNMP_SYNTAX_OID)
        return SNMP_CLASS_ERROR;
    value = m_oidValue;
    return SNMP_CLASS_SUCCESS;
}

int Vb::get_value(QByteArrayView &value) const
{
    if (m_syntax != sNMP_SYNTAX_OCTETS && m_syntax != sNMP_SYNTAX_OPAQUE)
        return SNMP_CLASS_ERROR;
    value = QByteArrayView(m_bytes);
    return SNMP_CLASS_SUCCESS;
}

bool Vb::oid_under(const Oid &prefix) const
{
    // The name must be strictly longer, so a name equal to prefix is not under it; std::equal
    // compares only prefix.len() arcs, e.g. 1.3.6.1.2 is under 1.3.6.1.
    return m_oid.len() > prefix.len() && std::equal(prefix.begin(), prefix.end(), m_oid.begin());
}

bool Vb::oid_after(const Oid &id) const
{
    return std::lexicographical_compare(id.begin(), id.end(), m_oid.begin(), m_oid.end());
}
