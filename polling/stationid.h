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

    enum class State
    {
        Valid,
        Missing,
        // Not a plain file of this user's, or not an id.
        Refused
    };
    struct Found
    {
        QByteArray id; // empty unless Valid
        State state = State::Missing;
    };

    // The id kept in dir, as it is.
    static Found read(const QString &dir);
    // Keeps id as dir's station id: a refused file in its place is kept
    // aside first; the file and its directory are synced. False (said on
    // stderr) when it cannot be written.
    static bool write(const QString &dir, const QByteArray &id, State was);
    // A new random id.
    static QByteArray make();
    static QString fileOf(const QString &dir);
};
