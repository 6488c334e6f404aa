#pragma once

#include <QString>

#include "peerprocess.h"

// Another program (Python's sqlite3 module) holding "begin exclusive" on a
// SQLite file until release() or the end of the object.
class ForeignLock
{
public:
    bool hold(const QString &file);
    void release() { peer.stop(); }

    PeerProcess peer;
};
