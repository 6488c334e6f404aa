#pragma once

#include <QtGlobal>

// Context switches of every thread of this process so far: a thread that
// polls a flag or ticks needlessly shows up here.
quint64 contextSwitches();
