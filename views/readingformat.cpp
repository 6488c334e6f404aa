/*
 * Turns raw 32-bit reading slots into numbers and text. copySelected takes a snapshot of the
 * selected device under the read lock. The formatters read a slot as signed only when isSigned
 * accepts it, and as unsigned otherwise.
 */
#include "readingformat.h"

#include <QReadLocker>

namespace Reading {

bool copySelected(qint32 *values)
{
    QReadLocker locker(&data_lock);
    const int index = Globa.select_dev_index;
    if (index < 0 || index >= ups_list.size())
        return false;
    const _UPS &ups = ups_list.at(index);
    for (int k = 0; k < UPS_VALUE_COUNT; ++k)
        values[k] = ups.values[k];
    return true;
}

bool isSigned(int slot)
{
    return slot == SLOT_BATTERY_CURRENT || slot == SLOT_BATTERY_TEMPERATURE;
}

double number(const qint32 *values, int slot)
{
    if (isSigned(slot))
        return static_cast<double>(values[slot]);
    // Reading the value as quint32 makes a raw -1 come out as 4294967295 rather than as a negative
    // number.
    return static_cast<double>(static_cast<quint32>(values[slot]));
}

QString integerText(const qint32 *values, int slot)
{
    if (isSigned(slot))
        return QString::number(values[slot]);
    return QString::number(static_cast<quint32>(values[slot]));
}

QString tenthsText(const qint32 *values, int slot)
{
    const float v = isSigned(slot) ? static_cast<float>(values[slot])
                                   : static_cast<float>(static_cast<quint32>(values[slot]));
    // A raw value of 2305 prints as "230.5".
    return QString::asprintf("%.1f", static_cast<double>(v / 10.0f));
}

QString pairText(const qint32 *values, int slot)
{
    return QString::number(pairValue(values, slot));
}

} // namespace Reading
