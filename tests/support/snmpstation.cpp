#include "snmpstation.h"

#include "inital.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "v3mp.h"

void shutDownSnmp(snmp_thread *&thread)
{
    if (thread) {
        thread->stop();
        thread->wait();
        delete thread;
        thread = nullptr;
    }
    delete snmp;
    snmp = nullptr;
    delete v3mp;
    v3mp = nullptr;
}
