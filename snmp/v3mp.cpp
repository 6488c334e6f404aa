/*
 * Registers at most one message processor at a time in I; every instance, registered or not, owns
 * its USM and deletes it.
 */
#include "v3mp.h"

#include "snmpdefs.h"
#include "usm.h"

v3MP *v3MP::I = nullptr;

v3MP::v3MP(const OctetStr &engineId, unsigned int engineBoots, int &status)
    : m_engineId(engineId)
    , m_boots(engineBoots)
    , m_usm(new USM)
{
    if (I) {
        status = SNMP_CLASS_ERROR;
        return;
    }
    I = this;
    status = SNMP_CLASS_SUCCESS;
}

v3MP::~v3MP()
{
    // Only the registered instance clears I, so a refused second one leaves the first in place.
    if (I == this)
        I = nullptr;
    delete m_usm;
}
