// Placeholder until the SNMP layer lands.
#include "inital.h"

bool sSNMP_init()
{
    return true;
}
