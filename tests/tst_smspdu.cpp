/*
 * Checks SmsPdu, which turns a number and a text into the hex of an SMS-SUBMIT PDU: convertPhone
 * gives the part before the message, and convertMesg gives the length field and the user data.
 * fitsGsmAlphabet chooses between 7-bit and UCS2, while isValidNumber and pduNumber screen
 * numbers. Short cases compare fixed hex. Longer and mixed texts are built into whole PDUs and
 * decoded by python-gammu in one child process, and its fields must match what went in. Length
 * limits are checked through the length field: 160 septets or 140 octets, and an escape or a
 * surrogate pair is never split.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "smspdu.h"

namespace {

// Decodes SMS-SUBMIT PDUs (with the service-centre octet) with python3-gammu.
QJsonArray decodeWithGammu(const QStringList &pdus)
{
    // The script takes each PDU as an argument, decodes it together with its service-centre octet
    // and prints one JSON array of one object per PDU in argument order, so index i matches case
    // i.
    static const char script[] = "import gammu, json, sys\n"
                                 "out = []\n"
                                 "for hexpdu in sys.argv[1:]:\n"
                                 "    d = gammu.DecodePDU(bytes.fromhex(hexpdu), SMSC=True)\n"
                                 "    out.append({'Number': d['Number'], 'Text': d['Text'],\n"
                                 "                'Coding': d['Coding'], 'Type': d['Type'],\n"
                                 "                'Validity': d['SMSC']['Validity']})\n"
                                 "print(json.dumps(out))\n";
    QProcess python;
    // The arguments after the -c script become sys.argv[1:], so every PDU is decoded in a single
    // run of the interpreter.
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList { QStringLiteral("-c"), QLatin1String(script) } + pdus);
    // A run longer than 60 s, or a non-zero exit such as a missing gammu module, logs stderr and
    // gives an empty array, which then fails the callers' size checks.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return QJsonArray();
    }
    // Output that is not a JSON array also gives an empty array.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

} // namespace

class tst_SmsPdu : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void packing_data();
    void packing();
    void decodedByGammu();
    void alphabetDecodedByGammu();
    void unicodeRoundTrip();
    void numberCheck_data();
    void numberCheck();
    void storedNumber_data();
    void storedNumber();
};

void tst_SmsPdu::encode_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ucs2");
    QTest::addColumn<QString>("phonePart");
    QTest::addColumn<QString>("mesgPart");

    // Each row gives the expected hex of convertPhone and of convertMesg separately; concatenated,
    // the two form a whole PDU, as decodedByGammu builds them.
    QTest::newRow("odd digits, hello") << "12345"
                                       << "hello" << false << "00110005912143F5000001"
                                       << "05e8329bfd06";
    QTest::newRow("13 digits, eight letters") << "8613912345678"
                                              << "abcdefgh" << false << "0011000d91683119325476F8000001"
                                              << "0861f1985c369fd1";
    // An even count of digits fills its last octet, so no filler nibble is added, unlike the odd
    // counts above.
    QTest::newRow("even digits get no filler") << "861391234567"
                                               << "Alarm 1,2" << false << "0011000c91683119325476000001"
                                               << "09417658de06c55832";
    QTest::newRow("ucs2 AB") << "12"
                             << "AB" << true << "001100029121000801"
                             << "0400410042";
    QTest::newRow("ucs2 chinese") << "12345" << QString(QChar(0x4E2D)) << true << "00110005912143F5000801"
                                  << "024e2d";
    // [ is in the extension table and is sent behind an escape septet, so one character gives a
    // length of 2.
    QTest::newRow("escaped bracket") << "12345"
                                     << "[" << false << "00110005912143F5000001"
                                     << "021b1e";
    // @ and _ are written as their GSM default-alphabet codes, not their Latin-1 codes, which
    // takes 2 septets.
    QTest::newRow("GSM letters, not Latin-1 codes") << "12345"
                                                    << "@_" << false << "00110005912143F5000001"
                                                    << "028008";
    // An empty text gives a zero length field and no user data, in either coding.
    QTest::newRow("empty 7-bit") << "1"
                                 << "" << false << "0011000191F1000001"
                                 << "00";
    QTest::newRow("empty ucs2") << "1"
                                << "" << true << "0011000191F1000801"
                                << "00";
}

void tst_SmsPdu::encode()
{
    QFETCH(QString, number);
    QFETCH(QString, text);
    QFETCH(bool, ucs2);
    QFETCH(QString, phonePart);
    QFETCH(QString, mesgPart);
    // convertPhone also takes the coding, because its output differs by coding: "odd digits,
    // hello" and "ucs2 chinese" share the number 12345 but not the phone part.
    QCOMPARE(SmsPdu::convertPhone(number, ucs2), phonePart);
    QCOMPARE(SmsPdu::convertMesg(text, ucs2), mesgPart);
}

void tst_SmsPdu::packing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ucs2");
    QTest::addColumn<int>("lengthField");
    QTest::addColumn<int>("dataOctets");

    // Septets are packed eight into seven octets: 8 septets are 56 bits, or 7 octets; 9 septets
    // are 63 bits, rounded up to 8 octets.
    QTest::newRow("8 chars in 7 octets") << "abcdefgh" << false << 8 << 7;
    QTest::newRow("9 chars in 8 octets") << "abcdefghi" << false << 9 << 8;
    QTest::newRow("160 chars fill 140 octets") << QString(160, QLatin1Char('x')) << false << 160 << 140;
    // Text past 160 septets is cut: 400 characters give the same 160 and 140 as exactly 160
    // characters.
    QTest::newRow("longer 7-bit text is cut") << QString(400, QLatin1Char('y')) << false << 160 << 140;
    // In UCS2 the length field counts octets: 70 units of two octets each give 140.
    QTest::newRow("70 ucs2 units") << QString(70, QChar(0x4E2D)) << true << 140 << 140;
    QTest::newRow("longer ucs2 text is cut") << QString(90, QChar(0x4E2D)) << true << 140 << 140;
    // Each ~ needs an escape, so 100 of them would take 200 septets; only 80 fit, which fill 160.
    QTest::newRow("escapes count two septets") << QString(100, QLatin1Char('~')) << false << 160 << 140;
}

void tst_SmsPdu::packing()
{
    QFETCH(QString, text);
    QFETCH(bool, ucs2);
    QFETCH(int, lengthField);
    QFETCH(int, dataOctets);
    const QString mesg = SmsPdu::convertMesg(text, ucs2);
    bool ok = false;
    QCOMPARE(mesg.left(2).toInt(&ok, 16), lengthField);
    QVERIFY(ok);
    // The two length characters are left out, and every two hex characters make one octet.
    QCOMPARE(int(mesg.size() - 2) / 2, dataOctets);
    // The message hex must be all lower case.
    QCOMPARE(mesg, mesg.toLower());
}

void tst_SmsPdu::decodedByGammu()
{
    struct Case
    {
        QString number;
        QString text;
        bool ucs2;
    };
    const QList<Case> cases = {
        { "12345", "hello", false },
        { "8613912345678", "192.168.1.20,UPS room 2,Battery fault", false },
        { "4915112345678", "Communications normal with the agent", false },
        { "8613912345678", QString::fromUtf8("192.168.1.20,机房,电池故障"), true },
        { "12", "AB", true },
        { "12345", QString(160, QLatin1Char('z')), false },
        { "12345", QString(70, QChar(0x4E2D)), true },
    };
    QStringList pdus;
    for (const Case &c : cases)
        pdus << SmsPdu::convertPhone(c.number, c.ucs2) + SmsPdu::convertMesg(c.text, c.ucs2);

    const QJsonArray decoded = decodeWithGammu(pdus);
    QCOMPARE(decoded.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QJsonObject d = decoded.at(i).toObject();
        QCOMPARE(d.value("Type").toString(), QStringLiteral("Submit"));
        // gammu reads each number back with a leading +.
        QCOMPARE(d.value("Number").toString(), QStringLiteral("+") + cases.at(i).number);
        QCOMPARE(d.value("Text").toString(), cases.at(i).text);
        QCOMPARE(d.value("Coding").toString(),
                 cases.at(i).ucs2 ? QStringLiteral("Unicode_No_Compression")
                                  : QStringLiteral("Default_No_Compression"));
        // Every PDU carries the same validity period, which gammu reports as 10M.
        QCOMPARE(d.value("Validity").toString(), QStringLiteral("10M"));
    }
}

// Operator texts in the GSM alphabets and beyond: the alphabet is chosen
// from the text, and gammu reads back exactly what one PDU can carry.
void tst_SmsPdu::alphabetDecodedByGammu()
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x8B"); // U+1F50B, a surrogate pair
    const QString euro = QString(QChar(0x20AC));
    QString gsmDefault
        = QString::fromUtf8("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
                            "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà");
    struct Case
    {
        const char *name;
        QString text;
        QString received;
        bool ucs2;
        int septetsOrOctets;
    };
    // septetsOrOctets is the expected length field. UPS_room[1] is 11 characters plus escapes for
    // [ and ], giving 13 septets. The extension row has 15 characters, 9 of them escaped, giving
    // 24.
    const QList<Case> cases = {
        { "brackets in a device name", "UPS_room[1]", "UPS_room[1]", false, 13 },
        { "every extension character", "x[y]{z}^~|" + euro + "@$_\\", "x[y]{z}^~|" + euro + "@$_\\", false,
          24 },
        { "whole default alphabet", gsmDefault, gsmDefault, false, int(gsmDefault.size()) },
        { "escape that fits at the end", QString(158, 'a') + euro, QString(158, 'a') + euro, false, 160 },
        { "escape not split at the end", QString(159, 'a') + euro, QString(159, 'a'), false, 159 },
        { "80 escapes fill one PDU", QString(80, '['), QString(80, '['), false, 160 },
        { "81 escapes cut to 80", QString(81, '{'), QString(80, '{'), false, 160 },
        { "long plain text cut at 160", QString(170, 'b'), QString(160, 'b'), false, 160 },
        { "Chinese without the Chinese interface", QString::fromUtf8("10.0.0.1,机房[2],电池故障"),
          QString::fromUtf8("10.0.0.1,机房[2],电池故障"), true, 38 },
        { "letter outside both tables", QString::fromUtf8("Façade ç"), QString::fromUtf8("Façade ç"), true,
          16 },
        { "surrogate pair", "UPS " + emoji, "UPS " + emoji, true, 12 },
        { "surrogate pair not split at the end", QString(69, 'u') + emoji, QString(69, 'u'), true, 138 },
        { "surrogate pair that fits at the end", QString(68, 'u') + emoji, QString(68, 'u') + emoji, true,
          140 },
    };
    QStringList pdus;
    for (const Case &c : cases) {
        // The alphabet follows from the text alone: Chinese, ç and the emoji need UCS2, and every
        // other row fits 7-bit.
        QCOMPARE(SmsPdu::fitsGsmAlphabet(c.text), !c.ucs2);
        // For UCS2 the length counts octets: the Chinese row has 19 UTF-16 units, or 38 octets;
        // "Façade ç" has 8 units, or 16; "UPS " plus the emoji has 6 units, or 12.
        const QString mesg = SmsPdu::convertMesg(c.text, c.ucs2);
        bool ok = false;
        // The length field shows where the text was cut. 158 a plus € take 160 septets, but 159 a
        // plus € would take 161, so the € is dropped whole, giving 159. 68 u plus the emoji's two
        // units fill 70 units; 69 u leave room for only one unit, so the pair is dropped, giving
        // 138.
        QVERIFY2(mesg.left(2).toInt(&ok, 16) == c.septetsOrOctets && ok, c.name);
        pdus << SmsPdu::convertPhone(QStringLiteral("4915112345678"), c.ucs2) + mesg;
    }
    const QJsonArray decoded = decodeWithGammu(pdus);
    QCOMPARE(decoded.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QJsonObject d = decoded.at(i).toObject();
        // python-gammu sizes the text by the septet count, so after escaped
        // characters it runs on past gammu's terminating NUL.
        const QString text = d.value("Text").toString().section(QChar(0), 0, 0);
        // A failing row prints its case name with the text gammu returned.
        QVERIFY2(text == cases.at(i).received,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(cases.at(i).name), text)));
        QCOMPARE(d.value("Coding").toString(),
                 cases.at(i).ucs2 ? QStringLiteral("Unicode_No_Compression")
                                  : QStringLiteral("Default_No_Compression"));
    }
}

void tst_SmsPdu::unicodeRoundTrip()
{
    const QString text = QString::fromUtf8("UPS 中文 ok");
    // stringToUnicode writes each UTF-16 unit as four hex digits: A and B give 0041 and 0042.
    QCOMPARE(SmsPdu::stringToUnicode(QStringLiteral("AB")), QStringLiteral("00410042"));
    QCOMPARE(SmsPdu::unicodeToString(SmsPdu::stringToUnicode(text)), text);
    // 150 characters come back as 100, so the round trip caps the length at 100 characters.
    QCOMPARE(SmsPdu::unicodeToString(SmsPdu::stringToUnicode(QString(150, QLatin1Char('a')))).size(), 100);
}

void tst_SmsPdu::numberCheck_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("valid");
    QTest::newRow("digits") << "8613912345678" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("plus sign") << "+8613912345678" << false;
    // Accepted, the control character and the AT command text would reach the modem inside the
    // number.
    QTest::newRow("control characters") << QStringLiteral("123\x1a"
                                                          "AT+CFUN=0\r")
                                        << false;
    // A number of 21 digits is rejected.
    QTest::newRow("too long") << QString(21, QLatin1Char('1')) << false;
}

void tst_SmsPdu::numberCheck()
{
    QFETCH(QString, number);
    QFETCH(bool, valid);
    QCOMPARE(SmsPdu::isValidNumber(number), valid);
}

void tst_SmsPdu::storedNumber_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("digits");
    QTest::newRow("digits") << "4915112345678"
                            << "4915112345678";
    // Exactly one leading + is stripped. What follows it must be 1 to 20 digits, or the result is
    // empty.
    QTest::newRow("one leading plus") << "+4915112345678"
                                      << "4915112345678";
    QTest::newRow("20 digits after the plus") << "+" + QString(20, '9') << QString(20, '9');
    QTest::newRow("21 digits after the plus") << "+" + QString(21, '9') << "";
    // A second +, a + on its own, a + inside the number, a blank or an empty entry all give an
    // empty result.
    QTest::newRow("two pluses") << "++4915112345678"
                                << "";
    QTest::newRow("plus alone") << "+"
                                << "";
    QTest::newRow("plus inside") << "49+15112345678"
                                 << "";
    QTest::newRow("blank") << "+49 151"
                           << "";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_SmsPdu::storedNumber()
{
    QFETCH(QString, stored);
    QFETCH(QString, digits);
    QCOMPARE(SmsPdu::pduNumber(stored), digits);
}

QTEST_GUILESS_MAIN(tst_SmsPdu)
#include "tst_smspdu.moc"
