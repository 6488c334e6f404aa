#pragma once

#include <cstddef>

#include <QByteArray>
#include <QtGlobal>

// The user-based security header of an SNMPv3 message, read before the
// library authenticates the message: who it claims to be from, at what
// boots and time, and what a report in clear says.
struct UsmHeader
{
    enum Report
    {
        NoReport,
        NotInTimeWindow,
        UnknownEngine,
        OtherReport
    };
    QByteArray engineId;
    quint32 boots = 0;
    quint32 time = 0;
    QByteArray userName;
    bool authenticated = false;
    quint32 msgId = 0;
    // What a report in clear says (an encrypted PDU reads as none).
    Report report = NoReport;

    // Longest engine ID of RFC 3411.
    static constexpr int MAX_ENGINE_ID = 32;

    // Reads the header of the message data; false when it is none.
    static bool read(const unsigned char *data, size_t size, UsmHeader *out);
};
