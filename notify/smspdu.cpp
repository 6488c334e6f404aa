/*
 * Builds the hex text of an SMS PDU: the address block for a number, and the message body in GSM
 * 7-bit or UCS-2. The body is first cut by fitText to what one message holds. In 7-bit it is then
 * mapped to septets through the default and extension tables and packed seven bits at a time; in
 * UCS-2 it is written as four hex digits per UTF-16 unit. A character in neither table goes out as
 * '?', and fitsGsmAlphabet tells a caller beforehand whether 7-bit loses anything.
 */
#include "smspdu.h"

#include <QByteArray>

namespace {

// The default table holds 0 at this index, and defaultSeptet never returns it.
constexpr char GSM_ESCAPE = 0x1B;
constexpr char GSM_QUESTION_MARK = 0x3F;

// GSM 03.38 default alphabet, by septet (eight a row).
// clang-format off
constexpr char16_t GSM_DEFAULT[128] = {
    u'@',    u'\u00a3', u'$',    u'\u00a5', u'\u00e8', u'\u00e9', u'\u00f9', u'\u00ec',
    u'\u00f2', u'\u00c7', u'\n',   u'\u00d8', u'\u00f8', u'\r',   u'\u00c5', u'\u00e5',
    u'\u0394', u'_',    u'\u03a6', u'\u0393', u'\u039b', u'\u03a9', u'\u03a0', u'\u03a8',
    u'\u03a3', u'\u0398', u'\u039e', 0,      u'\u00c6', u'\u00e6', u'\u00df', u'\u00c9',
    u' ',    u'!',    u'"',    u'#',    u'\u00a4', u'%',    u'&',    u'\'',
    u'(',    u')',    u'*',    u'+',    u',',    u'-',    u'.',    u'/',
    u'0',    u'1',    u'2',    u'3',    u'4',    u'5',    u'6',    u'7',
    u'8',    u'9',    u':',    u';',    u'<',    u'=',    u'>',    u'?',
    u'\u00a1', u'A',    u'B',    u'C',    u'D',    u'E',    u'F',    u'G',
    u'H',    u'I',    u'J',    u'K',    u'L',    u'M',    u'N',    u'O',
    u'P',    u'Q',    u'R',    u'S',    u'T',    u'U',    u'V',    u'W',
    u'X',    u'Y',    u'Z',    u'\u00c4', u'\u00d6', u'\u00d1', u'\u00dc', u'\u00a7',
    u'\u00bf', u'a',    u'b',    u'c',    u'd',    u'e',    u'f',    u'g',
    u'h',    u'i',    u'j',    u'k',    u'l',    u'm',    u'n',    u'o',
    u'p',    u'q',    u'r',    u's',    u't',    u'u',    u'v',    u'w',
    u'x',    u'y',    u'z',    u'\u00e4', u'\u00f6', u'\u00f1', u'\u00fc', u'\u00e0',
};
// clang-format on

// Extension table: sent as the escape followed by this code.
struct GsmExtension
{
    char16_t unicode;
    char code;
};
constexpr GsmExtension GSM_EXTENSION[] = {
    { u'\f', 0x0A }, { u'^', 0x14 }, { u'{', 0x28 }, { u'}', 0x29 }, { u'\\', 0x2F },
    { u'[', 0x3C },  { u'~', 0x3D }, { u']', 0x3E }, { u'|', 0x40 }, { u'\u20ac', 0x65 },
};

// Linear search. The escape index is skipped so that a NUL character, equal to that zero entry, is
// not sent as an escape. -1 means not in the default alphabet.
int defaultSeptet(char16_t c)
{
    for (int i = 0; i < 128; ++i) {
        if (GSM_DEFAULT[i] == c && i != GSM_ESCAPE)
            return i;
    }
    return -1;
}

int extensionCode(char16_t c)
{
    for (const GsmExtension &e : GSM_EXTENSION) {
        if (e.unicode == c)
            return e.code;
    }
    return -1;
}

// Septets one character takes: 1, 2 for an extension character, 0 when it
// is in neither table.
int septetsOf(QChar c)
{
    if (defaultSeptet(c.unicode()) >= 0)
        return 1;
    return extensionCode(c.unicode()) >= 0 ? 2 : 0;
}

// Lowercase, padded to two digits, e.g. 10 gives "0a"; values above 255 give more digits.
QString hexOctet(int value)
{
    return QString::number(value, 16).rightJustified(2, QLatin1Char('0'));
}

} // namespace

// An empty text is true.
bool SmsPdu::fitsGsmAlphabet(const QString &text)
{
    for (const QChar c : text) {
        if (septetsOf(c) == 0)
            return false;
    }
    return true;
}

// The septets can outnumber the characters, one extra per extension character: "a€" gives three.
QByteArray SmsPdu::toGsmSeptets(const QString &text)
{
    QByteArray septets;
    septets.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const int plain = defaultSeptet(c.unicode());
        if (plain >= 0) {
            septets += char(plain);
            continue;
        }
        const int ext = extensionCode(c.unicode());
        if (ext >= 0) {
            septets += GSM_ESCAPE;
            septets += char(ext);
            continue;
        }
        septets += GSM_QUESTION_MARK;
        // One character outside the plane is one '?', not two.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return septets;
}

// The digit count is taken before padding. For "12345" the count is "05", the digits are padded to
// "12345F" and swapped pairwise to "2143F5". The fixed leading and trailing strings go as they
// stand; only the trailing one depends on ucs2.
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

// The length octet counts septets in 7-bit, so an escaped character counts two. In UCS-2 it counts
// octets: three units make twelve hex digits, so the octet is "06".
QString SmsPdu::convertMesg(const QString &text, bool ucs2)
{
    const QString fitted = fitText(text, ucs2);
    if (ucs2) {
        const QString data = stringToUnicode(fitted);
        return hexOctet(int(data.size() / 2)) + data;
    }
    return hexOctet(int(toGsmSeptets(fitted).size())) + gsmEncode7bit(fitted);
}

QString SmsPdu::gsmEncode7bit(const QString &text)
{
    const QByteArray septets = toGsmSeptets(fitText(text, false));
    const qsizetype n = septets.size();
    // ceil(7 * 160 / 8) octets at most.
    unsigned char packed[MAX_SEPTETS] = {};
    int out = 0;
    unsigned int carry = 0;
    // The pass at i == n flushes the last carry. For "hi" (0x68, 0x69), i=1 writes 0xE8 and keeps
    // 0x34, and i=2 writes 0x34, giving "e834". When n is a multiple of 8 that pass has shift 0
    // and adds nothing. An empty text gives "".
    for (qsizetype i = 0; i <= n; ++i) {
        const unsigned int septet = i < n ? (static_cast<unsigned char>(septets.at(i)) & 0x7F) : 0;
        const int shift = int(i % 8);
        if (shift == 0) {
            carry = septet;
            continue;
        }
        if (out >= MAX_SEPTETS)
            break;
        // The low 8-shift bits of this septet fill the top of the octet; its remaining bits carry
        // into the next one.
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

// Reads four hex digits per unit. It stops at the first group that does not parse or at 100 units,
// and ignores one to three trailing digits.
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
    if (ucs2) {
        if (text.size() <= MAX_UCS2_UNITS)
            return text;
        qsizetype cut = MAX_UCS2_UNITS;
        // Never split a surrogate pair.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        return text.left(cut);
    }
    // An escaped character counts two septets and is kept whole or not at all.
    int used = 0;
    // Counts septets as they would be sent. If one septet is left and the next character is '€',
    // the text ends before it. An unmapped surrogate pair is skipped as one '?'.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        int need = septetsOf(c);
        qsizetype units = 1;
        if (need == 0) {
            need = 1; // sent as '?'
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                units = 2;
        }
        if (used + need > MAX_SEPTETS)
            return text.left(i);
        used += need;
        i += units - 1;
    }
    return text;
}

// Strips one leading '+', so "+12345" gives "12345". Returns an empty string when the rest is not
// a valid number.
QString SmsPdu::pduNumber(const QString &stored)
{
    const QString digits = stored.startsWith(QLatin1Char('+')) ? stored.mid(1) : stored;
    return isValidNumber(digits) ? digits : QString();
}

// One to twenty ASCII digits and nothing else.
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
