/*
 * Wraps a signed 32-bit value that converts implicitly to and from qint32.
 */
#pragma once

#include <QtGlobal>

// An SNMP Integer32 value.
class SnmpInt32
{
public:
    SnmpInt32(qint32 value = 0)
        : m_value(value)
    {
    }
    operator qint32() const { return m_value; }

private:
    qint32 m_value;
};
