#pragma once

#include <QList>
#include <QString>

// The event codes of an event file in the order written; empty when the
// file is missing or does not open.
QList<int> eventCodes(const QString &file);
