#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include "peerprocess.h"

// The scripted modem (tests/peers/sms_modem.py) on a pty pair, recording
// every command and PDU in its directory.
class FakeModem
{
public:
    explicit FakeModem(const QString &dir);

    bool start();
    // Starts it reachable at link too (removed when it ends): a modem that
    // goes away and comes back keeps its device name.
    bool startAt(const QString &link);
    // Replaces the control file (mode=..., rssi=..., see the script).
    void setControl(const QString &text);

    QString pty() const { return m_pty; }
    void stop() { m_peer.stop(); }

    // Record lines of one kind (CMD, PDU, AT), without the kind.
    QStringList lines(const QString &kind) const;
    // Commands without the baud field.
    QStringList commands() const;
    QSet<int> bauds() const;

private:
    PeerProcess m_peer;
    QString m_record;
    QString m_control;
    QString m_pty;
    QString m_link;
};
