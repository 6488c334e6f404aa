/*
 * Copies each device's ip from ups_list while data_lock is held for reading.
 */
#include "deviceips.h"

#include <QReadLocker>

#include "inital.h"

QStringList listIps()
{
    QStringList ips;
    QReadLocker locker(&data_lock);
    for (const _UPS &ups : ups_list)
        ips << ups.ip;
    return ips;
}
