#pragma once

#include <QString>

#include "peerprocess.h"

// Another program (Python's sqlite3 module) holding "begin exclusive" on a
// SQLite file until release(), the end of the object, or releaseAfterMs
// (when not negative) after the lock was taken.
class ForeignLock
{
public:
    bool hold(const QString &file, int releaseAfterMs = -1);
    void release() { peer.stop(); }
    // Whether the holder still runs (and so holds the lock).
    bool holding() const { return peer.isRunning(); }

    PeerProcess peer;
};
