#pragma once

#include <QString>

// Builds the hexadecimal SMS-SUBMIT PDU written after AT+CMGS in PDU mode.
// ucs2 selects UCS2 user data, otherwise the 7-bit default alphabet packing.
class SmsPdu
{
public:
    // Longest text that fits one PDU.
    static constexpr int MAX_SEPTETS = 160;
    static constexpr int MAX_UCS2_UNITS = 70;

    // From the service-centre length up to the validity period.
    static QString convertPhone(const QString &number, bool ucs2);
    // User data length followed by the user data; longer texts are cut.
    static QString convertMesg(const QString &text, bool ucs2);
    static QString gsmEncode7bit(const QString &text);
    static QString stringToUnicode(const QString &text);
    static QString unicodeToString(const QString &hex);

    // Text cut to what one PDU can carry.
    static QString fitText(const QString &text, bool ucs2);
    // True for a number the PDU can carry: 1 to 20 decimal digits.
    static bool isValidNumber(const QString &number);
};
