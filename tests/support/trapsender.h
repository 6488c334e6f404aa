#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Sends SNMPv2c alarm-entry traps from each device's own loopback address,
// paced evenly over a given time, on its own thread.
class TrapSender
{
public:
    struct Trap
    {
        int device = 0;
        int wellKnown = 0; // alarm 1.3.6.1.2.1.33.1.6.3.N
        bool added = true;
    };

    // One socket per address, bound to it.
    bool open(const QStringList &addresses);
    ~TrapSender();

    // Sends every trap in order to 127.0.0.1:port within ms; returns when
    // the last one is out. lastSentMs gets the time of the last send.
    bool send(const QList<Trap> &traps, quint16 port, qint64 ms);

    // One trap PDU (the varbinds a standard agent sends), its sysUpTime
    // upTime.
    static QByteArray pdu(int requestId, const Trap &trap, qint64 upTime = 12345);

private:
    QList<int> m_sockets;
};
