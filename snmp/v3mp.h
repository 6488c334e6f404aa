#pragma once

#include "octetstr.h"

class USM;

// SNMPv3 message processing: the local engine ID, its boot count and the
// user table. There is one instance at a time (v3MP::I).
class v3MP
{
public:
    v3MP(const OctetStr &engineId, unsigned int engineBoots, int &status);
    ~v3MP();
    v3MP(const v3MP &) = delete;
    v3MP &operator=(const v3MP &) = delete;

    static v3MP *I;

    USM *get_usm() const { return m_usm; }
    const OctetStr &get_local_engine_id() const { return m_engineId; }
    unsigned int get_engine_boots() const { return m_boots; }

private:
    OctetStr m_engineId;
    unsigned int m_boots;
    USM *m_usm;
};
