#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVarLengthArray>

#include "oid.h"
#include "pdu.h"
#include "snmpdefs.h"
#include "vb.h"

struct variable_list;
struct snmp_pdu;

// An OID held in the engine's form (up to 32 sub-identifiers), for
// comparing the names of many received varbinds with it.
class EngineOid
{
public:
    EngineOid() = default;
    explicit EngineOid(const Oid &id);
    const unsigned long *data() const { return m_ids; }
    int len() const { return m_len; }

private:
    static constexpr int MAX = 32;
    unsigned long m_ids[MAX] = {};
    int m_len = -1;
};

// One varbind of a received PDU, read where the engine parsed it: nothing
// is copied. Valid only during the callback it is handed to. It reads as
// Vb does: numbers from INTEGER, Gauge32 (Unsigned32) and Counter32 values.
class VbView
{
public:
    VbView() = default;

    int oid_len() const { return int(m_nameLength); }
    quint32 oid_at(int i) const { return quint32(m_name[i]); }
    // The name is id (compared from its end, where names differ);
    // lies under prefix (is longer and starts with it); comes after id in
    // the agent's tree.
    bool oid_is(const Oid &id) const;
    bool oid_is(const EngineOid &id) const;
    bool oid_under(const EngineOid &prefix) const;
    bool oid_under(const Oid &prefix) const;
    bool oid_after(const Oid &id) const;
    Oid get_oid() const;
    QString get_printable_oid() const;

    // The syntax as Vb gives it (Unsigned32 reads as Gauge32).
    unsigned char get_syntax() const { return m_type == UNSIGNED32 ? sNMP_SYNTAX_GAUGE32 : m_type; }
    // noSuchObject, noSuchInstance or endOfMibView.
    bool is_exception() const;
    // As Vb::get_value: SNMP_CLASS_ERROR for a value of another syntax.
    int get_value(qint32 &value) const;
    int get_value(quint32 &value) const;
    int get_value(OctetStr &value) const;
    int get_value(Oid &value) const;
    // OCTET STRING and Opaque: the bytes in place.
    int get_value(QByteArrayView &value) const;
    // An OBJECT IDENTIFIER value equal to id.
    bool value_is(const Oid &id) const;

    // A copy that outlives the callback.
    Vb to_vb() const;

private:
    friend class PduView;
    // The engine's tag of Unsigned32 (Vb reads it as Gauge32).
    static constexpr unsigned char UNSIGNED32 = 0x47;
    bool isNumber() const;

    const variable_list *m_var = nullptr;
    const unsigned long *m_name = nullptr;
    size_t m_nameLength = 0;
    const long *m_integer = nullptr;
    unsigned char m_type = sNMP_SYNTAX_NULL;
};

// A received PDU read in place, for callbacks that only look at it: the
// error status and index, the request number and the varbinds in order.
// Valid only during the callback it is handed to; to_pdu copies it.
class PduView
{
public:
    // No reply (a time-out or a failure): no varbinds.
    explicit PduView(unsigned long requestId);
    // The engine's PDU (layer only).
    PduView(const snmp_pdu *pdu, unsigned long requestId);
    PduView(const PduView &) = delete;
    PduView &operator=(const PduView &) = delete;

    unsigned long get_request_id() const { return m_requestId; }
    int get_error_status() const { return m_errorStatus; }
    int get_error_index() const { return m_errorIndex; }
    int get_vb_count() const { return int(m_vbs.size()); }
    const VbView &vb(int index) const { return m_vbs.at(index); }
    const VbView *begin() const { return m_vbs.cbegin(); }
    const VbView *end() const { return m_vbs.cend(); }
    // The varbinds, for a range-for (as Pdu::vbs()).
    const PduView &vbs() const { return *this; }

    // A Pdu holding copies of everything a callback of the copying kind gets.
    Pdu to_pdu() const;

private:
    const snmp_pdu *m_pdu = nullptr;
    unsigned long m_requestId = 0;
    int m_errorStatus = 0;
    int m_errorIndex = 0;
    QVarLengthArray<VbView, 64> m_vbs;
};
