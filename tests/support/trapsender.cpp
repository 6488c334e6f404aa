/*
 * Encodes SNMPv2c trap messages in BER by hand and sends them over UDP from sockets bound to given
 * local addresses. The anonymous helpers build lengths, TLVs, integers and OIDs, and pdu assembles
 * the standard trap varbinds. open must come before send, which picks each trap's socket by its
 * device index and spreads the sends over the given period.
 */
#include "trapsender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>

namespace {

QByteArray length(int n)
{
    // Lengths below 128 use the short form. Longer ones use a first byte of 0x80 plus the count of
    // big-endian length bytes; 300 gives 0x82 0x01 0x2C.
    if (n < 128)
        return QByteArray(1, char(n));
    QByteArray b;
    while (n > 0) {
        b.prepend(char(n & 0xff));
        n >>= 8;
    }
    return char(0x80 | b.size()) + b;
}

QByteArray tlv(unsigned char tag, const QByteArray &value)
{
    return char(tag) + length(int(value.size())) + value;
}

QByteArray integer(unsigned char tag, qint64 v)
{
    QByteArray b;
    // Bytes are taken most significant first until only sign bits remain. A zero byte is prepended
    // when a positive value's top bit is set, so 200 encodes as 0x00 0xC8.
    do {
        b.prepend(char(v & 0xff));
        v >>= 8;
    } while (v != 0 && v != -1);
    if (v == 0 && (b.at(0) & 0x80))
        b.prepend('\0');
    return tlv(tag, b);
}

QByteArray oid(const QString &text)
{
    const QStringList arcs = text.split(QLatin1Char('.'));
    QByteArray b;
    // The first two arcs share one byte as 40*a+b; "1.3" gives 43 (0x2B).
    b.append(char(arcs[0].toInt() * 40 + arcs[1].toInt()));
    for (int i = 2; i < arcs.size(); ++i) {
        // Each later arc is written in base 128 with the high bit set on every byte but the last;
        // 33 gives 0x21 and 128 gives 0x81 0x00.
        quint32 v = arcs[i].toUInt();
        QByteArray part(1, char(v & 0x7f));
        while ((v >>= 7) != 0)
            part.prepend(char(0x80 | (v & 0x7f)));
        b.append(part);
    }
    return tlv(0x06, b);
}

QByteArray varbind(const QString &name, const QByteArray &value)
{
    return tlv(0x30, oid(name) + value);
}

} // namespace

TrapSender::~TrapSender()
{
    for (int s : m_sockets)
        ::close(s);
}

bool TrapSender::open(const QStringList &addresses)
{
    for (const QString &a : addresses) {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0)
            return false;
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, a.toLatin1().constData(), &from.sin_addr);
        if (::bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
            ::close(s);
            return false;
        }
        m_sockets.append(s);
    }
    return true;
}

QByteArray TrapSender::pdu(int requestId, const Trap &trap, qint64 upTime)
{
    const int entry = trap.wellKnown;
    // sysUpTime.0 is sent as TimeTicks (tag 0x43). snmpTrapOID.0 is 2.3 for an added entry and 2.4
    // otherwise. Then come the entry's integer id and its well-known alarm OID, both indexed by
    // the alarm number.
    const QByteArray vbs = varbind(QStringLiteral("1.3.6.1.2.1.1.3.0"), integer(0x43, upTime))
        + varbind(QStringLiteral("1.3.6.1.6.3.1.1.4.1.0"),
                  oid(trap.added ? QStringLiteral("1.3.6.1.2.1.33.2.3")
                                 : QStringLiteral("1.3.6.1.2.1.33.2.4")))
        + varbind(QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.1.%1").arg(entry), integer(0x02, entry))
        + varbind(QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2.%1").arg(entry),
                  oid(QStringLiteral("1.3.6.1.2.1.33.1.6.3.%1").arg(trap.wellKnown)));
    // Request id, error status 0 and error index 0, then the varbind sequence.
    const QByteArray body = integer(0x02, requestId) + integer(0x02, 0) + integer(0x02, 0) + tlv(0x30, vbs);
    // Version integer 1 means SNMPv2c, and tag 0xA7 is the SNMPv2-Trap PDU.
    return tlv(0x30, integer(0x02, 1) + tlv(0x04, "public") + tlv(0xA7, body));
}

bool TrapSender::send(const QList<Trap> &traps, quint16 port, qint64 ms)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    QElapsedTimer clock;
    clock.start();
    const int n = int(traps.size());
    for (int i = 0; i < n; ++i) {
        // Trap i is due ms*i/n after the start. Four traps over 1000 ms go out at 0, 250, 500 and
        // 750 ms, so the last one leaves before ms has run out.
        const qint64 due = ms * i / n;
        const qint64 left = due - clock.elapsed();
        // Sleeps only when more than 1 ms ahead of schedule; a late trap is sent at once.
        if (left > 1)
            QThread::msleep(static_cast<unsigned long>(left));
        const Trap &t = traps.at(i);
        // A device index without an opened socket ends the run with false; traps sent before it
        // stay sent.
        if (t.device < 0 || t.device >= m_sockets.size())
            return false;
        // Request ids count from 1 in send order.
        const QByteArray p = pdu(i + 1, t);
        if (::sendto(m_sockets.at(t.device), p.constData(), size_t(p.size()), 0,
                     reinterpret_cast<sockaddr *>(&to), sizeof to)
            < 0)
            return false;
    }
    return true;
}
