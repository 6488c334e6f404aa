#pragma once

#include <QString>

#include "inital.h"

// Reading helpers shared by the device tabs and the chart pages.
namespace Reading {

// Copies the readings of the selected device under the read side of data_lock.
// False when the list is empty or select_dev_index names no entry.
bool copySelected(qint32 *values);
// Slots 5 and 6 are signed; every other slot is unsigned 32-bit.
bool isSigned(int slot);
double number(const qint32 *values, int slot);
// Decimal text of a slot.
QString integerText(const qint32 *values, int slot);
// Slot in tenths, single precision, "%.1f".
QString tenthsText(const qint32 *values, int slot);
// Pair of slots (high, low) as an unsigned decimal.
QString pairText(const qint32 *values, int slot);

} // namespace Reading
