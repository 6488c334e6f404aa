#include "event_thread.h"

#include "inital.h"

event_thread::event_thread(QObject *parent)
    : QThread(parent)
{
}

void event_thread::stop()
{
    m_stop = true;
}

void event_thread::run()
{
    while (!m_stop)
        msleep(100);
}

QList<_REAL_LOG> real_log;
QReadWriteLock real_log_lock;
unsigned char real_flag = 0;
_SMTP smtp;
_UPS_CONTROL control;
