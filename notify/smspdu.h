#pragma once

#include <QByteArray>
#include <QString>

// Builds the hexadecimal SMS-SUBMIT PDU written after AT+CMGS in PDU mode.
// ucs2 selects UCS2 user data, otherwise the 7-bit default alphabet packing.
class SmsPdu
{
public:
    // Longest text that fits one PDU.
    static constexpr int MAX_SEPTETS = 160;
    static constexpr int MAX_UCS2_UNITS = 70;

    // True when every character is in the GSM default alphabet or its
    // extension table; otherwise the text must go out in UCS2.
    static bool fitsGsmAlphabet(const QString &text);
    // Septets of the text in the GSM default alphabet, an extension
    // character as 0x1B and its code; a character in neither becomes '?'.
    static QByteArray toGsmSeptets(const QString &text);

    // From the service-centre length up to the validity period.
    static QString convertPhone(const QString &number, bool ucs2);
    // User data length followed by the user data; longer texts are cut.
    static QString convertMesg(const QString &text, bool ucs2);
    static QString gsmEncode7bit(const QString &text);
    static QString stringToUnicode(const QString &text);
    static QString unicodeToString(const QString &hex);

    // Text cut to what one PDU can carry, never inside an escape or a
    // surrogate pair.
    static QString fitText(const QString &text, bool ucs2);
    // True for a number the PDU can carry: 1 to 20 decimal digits.
    static bool isValidNumber(const QString &number);
    // The digits of a stored number, one leading '+' dropped (the address
    // type says international); empty when they are not 1 to 20 digits.
    static QString pduNumber(const QString &stored);
};
