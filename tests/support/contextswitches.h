#pragma once

#include <QByteArray>
#include <QtGlobal>

// Context switches of every thread of this process so far, or of its threads
// named threadName: a thread that polls a flag or ticks needlessly shows up here.
quint64 contextSwitches(const QByteArray &threadName = QByteArray());
// Whether this process has a thread named name.
bool hasThread(const QByteArray &name);
