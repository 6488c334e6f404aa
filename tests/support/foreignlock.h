#pragma once

#include <QString>

#include "peerprocess.h"

// Another program (Python's sqlite3 module) holding "begin exclusive" on a
// SQLite file (or, holdReading, a read transaction: a shared lock) until
// release(), the end of the object, or releaseAfterMs (when not negative)
// after the lock was taken.
class ForeignLock
{
public:
    bool hold(const QString &file, int releaseAfterMs = -1);
    bool holdReading(const QString &file, int releaseAfterMs = -1);
    void release() { peer.stop(); }
    // Whether the holder still runs (and so holds the lock).
    bool holding() const { return peer.isRunning(); }

    PeerProcess peer;

private:
    bool start(const char *take, const QString &file, int releaseAfterMs);
};
