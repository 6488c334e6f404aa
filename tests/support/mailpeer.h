#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include "peerprocess.h"

// An aiosmtpd server (tests/peers/smtp_aiosmtpd.py) on loopback with one
// account, recording every message and its envelope in its own directory.
class MailPeer
{
public:
    MailPeer(const QString &user, const QString &password);

    // Starts the server with extra command-line options.
    bool start(const QStringList &extra = {});
    // Starts it on the given port (taking over that of a server just stopped).
    bool startOn(quint16 port, const QStringList &extra = {});
    quint16 port() const { return m_port; }

    // Lines of the server's event log.
    QStringList events() const;
    // File names of the received messages, in order.
    QStringList messages() const;
    int count() const { return messages().size(); }
    // Connections the server took so far.
    int connections() const;
    // Received message n (from 1) and its envelope.
    QByteArray content(int n) const;
    QJsonObject envelope(int n) const;
    QStringList recipients(int n) const;

private:
    QString m_user;
    QString m_password;
    QTemporaryDir m_dir;
    PeerProcess m_proc;
    quint16 m_port = 0;
};
