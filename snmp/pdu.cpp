/*
 * Appends varbinds, copies one out by a checked index, and clear resets every field to its default
 * by assigning a fresh Pdu.
 */
#include "pdu.h"

Pdu &Pdu::operator+=(const Vb &vb)
{
    m_vbs.append(vb);
    return *this;
}

Pdu &Pdu::operator+=(Vb &&vb)
{
    m_vbs.append(std::move(vb));
    return *this;
}

bool Pdu::get_vb(Vb &vb, int index) const
{
    if (index < 0 || index >= m_vbs.size())
        return false;
    vb = m_vbs.at(index);
    return true;
}

void Pdu::clear()
{
    *this = Pdu();
}
