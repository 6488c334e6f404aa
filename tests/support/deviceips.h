#pragma once

#include <QStringList>

// The addresses of the station's devices in memory, in list order.
QStringList listIps();
