#include "sms_thread.h"

#include "inital.h"

_SMS sms;

sms_thread::sms_thread(QObject *parent)
    : QThread(parent)
{
}

void sms_thread::stop()
{
    m_stop = true;
}

void sms_thread::run()
{
    while (!m_stop)
        msleep(200);
}
