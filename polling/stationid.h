#pragma once

#include <QByteArray>
#include <QString>

// The identity of one station's program directory: 16 random bytes kept as
// hex in "station.id". Files a station leaves for its next start (the row
// journal's segments) carry it, so that a file copied from another station
// is told from its own.
class StationId
{
public:
    static constexpr int kSize = 16;

    // The id kept in dir, made when there is none. A file in its place that
    // is not a plain file of this user's, or not an id, is kept aside and a
    // new id made. Empty when none can be read or made (said on stderr).
    static QByteArray of(const QString &dir);
    static QString fileOf(const QString &dir);
};
