#include "net_thread.h"

#include "inital.h"

net_thread::net_thread(QObject *parent)
    : QThread(parent)
{
}

void net_thread::stop()
{
    m_stop = true;
}

void net_thread::run()
{
    while (!m_stop)
        msleep(100);
}

QList<_TCP_SOCKET> tcp_list;
QMutex tcp_lock;
QQueue<_SNMP_BUF> snmp_queue;
QReadWriteLock snmp_queue_lock;
