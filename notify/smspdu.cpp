#include "smspdu.h"

#include <QByteArray>

namespace {

QString hexOctet(int value)
{
    return QString::number(value, 16).rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString SmsPdu::convertPhone(const QString &number, bool ucs2)
{
    QString digits = number;
    const QString count = hexOctet(int(digits.size()));
    if (digits.size() % 2)
        digits += QLatin1Char('F');
    QString swapped;
    swapped.reserve(digits.size());
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        swapped += digits.at(i + 1);
        swapped += digits.at(i);
    }
    return QStringLiteral("001100") + count + QStringLiteral("91") + swapped
        + (ucs2 ? QStringLiteral("000801") : QStringLiteral("000001"));
}

QString SmsPdu::convertMesg(const QString &text, bool ucs2)
{
    const QString fitted = fitText(text, ucs2);
    if (ucs2) {
        const QString data = stringToUnicode(fitted);
        return hexOctet(int(data.size() / 2)) + data;
    }
    return hexOctet(int(fitted.size())) + gsmEncode7bit(fitted);
}

QString SmsPdu::gsmEncode7bit(const QString &text)
{
    const QByteArray latin = text.left(MAX_SEPTETS).toLatin1();
    const qsizetype n = latin.size();
    // ceil(7 * 160 / 8) octets at most.
    unsigned char packed[MAX_SEPTETS] = {};
    int out = 0;
    unsigned int carry = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        const unsigned int septet = i < n ? (static_cast<unsigned char>(latin.at(i)) & 0x7F) : 0;
        const int shift = int(i % 8);
        if (shift == 0) {
            carry = septet;
            continue;
        }
        if (out >= MAX_SEPTETS)
            break;
        packed[out++] = static_cast<unsigned char>((carry | (septet << (8 - shift))) & 0xFF);
        carry = septet >> shift;
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(packed), out).toHex());
}

QString SmsPdu::stringToUnicode(const QString &text)
{
    QString hex;
    hex.reserve(text.size() * 4);
    for (const QChar c : text)
        hex += QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0'));
    return hex;
}

QString SmsPdu::unicodeToString(const QString &hex)
{
    constexpr int maxUnits = 100;
    QString text;
    for (qsizetype i = 0; i + 4 <= hex.size() && text.size() < maxUnits; i += 4) {
        bool ok = false;
        const ushort unit = hex.mid(i, 4).toUShort(&ok, 16);
        if (!ok)
            break;
        text += QChar(unit);
    }
    return text;
}

QString SmsPdu::fitText(const QString &text, bool ucs2)
{
    const int limit = ucs2 ? MAX_UCS2_UNITS : MAX_SEPTETS;
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    // Never split a surrogate pair.
    if (ucs2 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

bool SmsPdu::isValidNumber(const QString &number)
{
    if (number.isEmpty() || number.size() > 20)
        return false;
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
