#pragma once

#include <QTemporaryDir>

#include "peerprocess.h"

// An SMTP server (tests/peers/smtp_script.py) on loopback that takes
// connections one at a time and never says a word.
class SilentRelay
{
public:
    // Takes up to `connections` connections, each held for two minutes.
    bool start(int connections = 4);
    quint16 port() const { return m_port; }
    // Connections it took so far.
    int connections() const;
    void stop() { m_proc.stop(); }

private:
    QTemporaryDir m_dir;
    PeerProcess m_proc;
    quint16 m_port = 0;
};
