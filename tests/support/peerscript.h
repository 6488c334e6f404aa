#pragma once

#include <QString>

class PeerProcess;

// Path of a peer script under tests/peers/.
QString peerScript(const QString &name);

// Waits for a peer's "READY <port>" line and returns the port, or 0.
quint16 readyPort(PeerProcess &peer);
