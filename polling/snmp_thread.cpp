#include "snmp_thread.h"

#include "inital.h"

snmp_thread::snmp_thread(QObject *parent)
    : QThread(parent)
{
}

void snmp_thread::stop()
{
    m_stop = true;
}

void snmp_thread::run()
{
    while (!m_stop)
        msleep(100);
}

QQueue<_TRAP> trap_que;
QReadWriteLock trap_lock;
