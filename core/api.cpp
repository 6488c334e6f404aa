/*
 * Queues device commands and TCP connection requests for the worker threads, reversibly scrambles
 * stored text, and queues a test SMS. write_set_buf checks a command against the active protocol
 * and the size of the shared set queue, then enqueues it and wakes the SNMP poller. write_tcp_buf
 * only records create or drop requests in tcp_list for another thread to act on.
 * getXorEncryptDecrypt passes UTF-8 bytes through a key XOR and a reversal, and its inverse undoes
 * them in the opposite order.
 */
#include "api.h"

#include <algorithm>

#include <QMutexLocker>
#include <QReadLocker>
#include <QStringDecoder>
#include <QWriteLocker>

#include "buildconfig.h"
#include "commandoutcome.h"
#include "inital.h"
#include "sms_thread.h"
#include "snmp_thread.h"

int write_set_buf(const QString &ip, int cmd, int value, quint64 *id)
{
    _SET_BUFF item;
    item.ip = ip;
    item.id = CommandOutcome::newId();
    // Both fields keep only the low 16 bits, e.g. 0x1FFFF becomes 0xFFFF.
    item.cmd = static_cast<quint16>(cmd & 0xFFFF);
    item.value = static_cast<quint16>(value & 0xFFFF);
    int protocol = 0;
    {
        QReadLocker locker(&global_lock);
        protocol = Globa.protocol_type;
    }
    // What the poller would drop is not queued: the caller says so.
    if (protocol == 0 && !snmp_thread::sendsCommand(item.cmd)) {
        qWarning("command %u for %s not sent: not available over SNMP", unsigned(item.cmd), qPrintable(ip));
        return SET_NOT_AVAILABLE;
    }
    // Over protocol 1 the device must be in ups_list and not marked communication-lost.
    if (protocol == 1) {
        QReadLocker locker(&data_lock);
        const int index = deviceIndexOf(ip);
        if (index < 0 || ups_list.at(index).comm_lost != 0) {
            qWarning("command %u for %s not sent: not connected", unsigned(item.cmd), qPrintable(ip));
            return SET_NOT_CONNECTED;
        }
    }
    {
        QWriteLocker locker(&set_lock);
        // Once SET_BUF_LIMIT commands are waiting, a new one is refused rather than queued, and
        // *id is left untouched.
        if (set_buf.size() >= SET_BUF_LIMIT) {
            qWarning("command %u for %s not sent: %d commands waiting", unsigned(item.cmd), qPrintable(ip),
                     int(set_buf.size()));
            return SET_QUEUE_FULL;
        }
        set_buf.enqueue(item);
    }
    if (id)
        *id = item.id;
    // The poller is woken only after set_lock has been released.
    snmp_thread::wake_poller();
    return SET_QUEUED;
}

void write_tcp_buf(int op, const QString &ip, int protocol)
{
    // A create is appended without checking for an existing entry for that ip. A drop marks every
    // entry with that ip. Any other op does nothing.
    if (op == TCP_STATE_CREATE) {
        _TCP_SOCKET entry;
        entry.state = TCP_STATE_CREATE;
        entry.ip = ip;
        entry.socket = nullptr;
        entry.protocol = static_cast<unsigned char>(protocol & 0xFF);
        QMutexLocker locker(&tcp_lock);
        tcp_list.append(entry);
    } else if (op == TCP_STATE_DROP) {
        QMutexLocker locker(&tcp_lock);
        for (_TCP_SOCKET &entry : tcp_list) {
            if (entry.ip == ip)
                entry.state = TCP_STATE_DROP;
        }
    }
}

namespace {

// Bytes 0x80-0xFF that result from scrambling are carried as the private-use
// characters U+F780-U+F7FF, so that any scrambled text is valid UTF-8 and
// comes back byte for byte. Scrambled ASCII never produces them.
constexpr char16_t kEscapeBase = 0xF780;

static_assert(sizeof(QV_XOR_KEY) > 1, "QUORVALENT_XOR_KEY must not be empty");

QByteArray key()
{
    return QByteArrayLiteral(QV_XOR_KEY);
}

// The build refuses an empty key; an empty one would leave the text as it is.
char keyByte(const QByteArray &k, int i)
{
    if (k.isEmpty())
        return 0;
    // Masking to 7 bits keeps the XOR of an ASCII byte below 0x80, which is why scrambled ASCII
    // never needs an escape.
    return static_cast<char>(k.at(i % k.size()) & 0x7F);
}

QString bytesToEscapedText(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // For example, a scrambled byte 0x82 becomes U+F782, and escapedTextToBytes turns it back
        // into 0x82.
        if (b < 0x80)
            out.append(QChar(static_cast<char16_t>(b)));
        else
            out.append(QChar(static_cast<char16_t>(kEscapeBase + (b - 0x80))));
    }
    return out;
}

QByteArray escapedTextToBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out.append(static_cast<char>(u));
        } else if (u >= kEscapeBase && u < kEscapeBase + 0x80) {
            out.append(static_cast<char>(0x80 + (u - kEscapeBase)));
        } else {
            // A value stored as plain UTF-8 by an older release.
            out.append(QString(c).toUtf8());
        }
    }
    return out;
}

} // namespace

QString getXorEncryptDecrypt(const QString &text, int mode)
{
    if (text.isEmpty())
        return QString();
    const QByteArray k = key();
    if (mode == 0) {
        QByteArray bytes = qstringToByte(text);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(bytes.at(i) ^ keyByte(k, i));
        // The reversal comes after the XOR here and before it when unscrambling, so byte i is
        // always XORed with key byte i of the unreversed order.
        std::reverse(bytes.begin(), bytes.end());
        return bytesToEscapedText(bytes);
    }
    // Any mode other than 0 unscrambles.
    QByteArray bytes = escapedTextToBytes(text);
    std::reverse(bytes.begin(), bytes.end());
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes.at(i) ^ keyByte(k, i));
    return byteToQString(bytes);
}

QByteArray qstringToByte(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    return text.toUtf8();
}

QString byteToQString(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QString();
    return QString::fromUtf8(bytes);
}

QString utfToChina(const QString &text)
{
    // The low byte of each character is taken as a raw byte, cut at the first NUL, and the result
    // is decoded as UTF-8. For example, "Ã©" gives 0xC3 0xA9, which becomes "é".
    QByteArray bytes = text.toLatin1();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

void sSend_Test_SMS(const QString &number)
{
    QWriteLocker locker(&sms.lock);
    // With SMS disabled the call does nothing, not even storing the number.
    if (!sms.sms_flag)
        return;
    sms.sms_testNumber = number;
    _SMS_BUF entry;
    entry.event = EVENT_TEST_SMS;
    entry.number = number;
    // The entry is appended while the write lock on sms.lock is still held.
    sms_thread::appendLocked(entry);
}
