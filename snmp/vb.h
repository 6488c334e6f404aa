#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "octetstr.h"
#include "oid.h"
#include "snmpdefs.h"
#include "snmpint32.h"

// A variable binding: an object and its value.
class Vb
{
public:
    Vb() = default;
    explicit Vb(const Oid &oid)
        : m_oid(oid)
    {
    }
    explicit Vb(Oid &&oid)
        : m_oid(std::move(oid))
    {
    }

    const Oid &get_oid() const { return m_oid; }
    void set_oid(const Oid &oid) { m_oid = oid; }
    QString get_printable_oid() const { return m_oid.get_printable(); }
    // The name is id; lies under prefix (is longer and starts with it);
    // comes after id in the agent's tree (as VbView).
    bool oid_is(const Oid &id) const { return m_oid == id; }
    int oid_len() const { return m_oid.len(); }
    quint32 oid_at(int i) const { return m_oid[i]; }
    bool oid_under(const Oid &prefix) const;
    bool oid_after(const Oid &id) const;
    unsigned char get_syntax() const { return m_syntax; }
    // noSuchObject, noSuchInstance or endOfMibView.
    bool is_exception() const;

    void set_null();
    void set_value(const SnmpInt32 &value);
    void set_value(const OctetStr &value);
    void set_value(const Oid &value);
    // A value of any syntax, as received (the layer fills replies with it).
    void set_raw(unsigned char syntax, qint64 number, QByteArray bytes, Oid oid);

    // A number from INTEGER, Gauge32 (Unsigned32), Counter32 values; any
    // other syntax gives SNMP_CLASS_ERROR and leaves value alone.
    int get_value(qint32 &value) const;
    int get_value(quint32 &value) const;
    int get_value(OctetStr &value) const;
    int get_value(Oid &value) const;
    // OCTET STRING and Opaque: the bytes, valid while the Vb is.
    int get_value(QByteArrayView &value) const;
    // An OBJECT IDENTIFIER value equal to id.
    bool value_is(const Oid &id) const { return m_syntax == sNMP_SYNTAX_OID && m_oidValue == id; }

    qint64 number() const { return m_number; }
    const QByteArray &bytes() const { return m_bytes; }
    const Oid &oid_value() const { return m_oidValue; }

private:
    bool isNumber() const;

    Oid m_oid;
    unsigned char m_syntax = 0x05;
    qint64 m_number = 0;
    QByteArray m_bytes;
    Oid m_oidValue;
};
