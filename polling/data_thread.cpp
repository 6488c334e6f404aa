#include "data_thread.h"

#include "inital.h"

data_thread::data_thread(QObject *parent)
    : QThread(parent)
{
}

void data_thread::stop()
{
    m_stop = true;
}

void data_thread::run()
{
    while (!m_stop)
        msleep(100);
}
