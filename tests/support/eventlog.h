#pragma once

#include <QList>
#include <QString>

// One row of an event file.
struct EventRow
{
    QString time;
    int event = 0;
    bool operator==(const EventRow &o) const { return time == o.time && event == o.event; }
};

// The rows of an event file in the order written; empty when the file is
// missing or does not open.
QList<EventRow> eventRows(const QString &file);

// The event codes of an event file in the order written; empty when the
// file is missing or does not open.
QList<int> eventCodes(const QString &file);
