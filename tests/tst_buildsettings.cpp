// The build refuses settings the program cannot work with.

#include <QProcess>
#include <QString>
#include <QTest>

// Each data row runs the settings script in cmake's script mode and checks that it either succeeds
// or fails naming the expected reason.
class TestBuildSettings : public QObject
{
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
};

void TestBuildSettings::settings_data()
{
    // Key and password are raw bytes, so rows can hold any byte; an empty refusal means cmake must
    // exit with 0.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("refusal");
    // These texts must appear in the simplified output exactly as written.
    const QString keyEmpty = "QUORVALENT_XOR_KEY is empty";
    const QString keyHigh = "QUORVALENT_XOR_KEY holds a byte of 0x80 or above";
    const QString keyQuoted = "QUORVALENT_XOR_KEY holds a backslash, a double quote or a control character";
    const QString password = "QUORVALENT_ADMIN_PASSWORD must be exactly six decimal digits";
    QTest::newRow("defaults") << QByteArray("Qv7pL2x9") << QByteArray("100000") << QString();
    QTest::newRow("one-byte key, other digits") << QByteArray("k") << QByteArray("654321") << QString();
    QTest::newRow("punctuation key") << QByteArray("~!;'x#$@%{}") << QByteArray("000000") << QString();
    QTest::newRow("key with a blank") << QByteArray("a b") << QByteArray("100000") << QString();
    QTest::newRow("empty key") << QByteArray() << QByteArray("100000") << keyEmpty;
    // Bytes at 0x80 or above are refused even when, as here, they form a valid UTF-8 character.
    QTest::newRow("key with a UTF-8 letter") << QByteArray("abc\xc3\xa9") << QByteArray("100000") << keyHigh;
    QTest::newRow("key with byte 0x80") << QByteArray("ab\x80") << QByteArray("100000") << keyHigh;
    QTest::newRow("key with byte 0xff first")
        << QByteArray::fromHex("ff6162") << QByteArray("100000") << keyHigh;
    // Bytes that would not stay themselves between double quotes in C.
    QTest::newRow("key of backslash and zero") << QByteArray("\\0") << QByteArray("100000") << keyQuoted;
    QTest::newRow("key with a backslash") << QByteArray("ab\\c") << QByteArray("100000") << keyQuoted;
    QTest::newRow("key with a double quote") << QByteArray("a\"b") << QByteArray("100000") << keyQuoted;
    QTest::newRow("key with a tab") << QByteArray("a\tb") << QByteArray("100000") << keyQuoted;
    QTest::newRow("key with a new line") << QByteArray("a\nb") << QByteArray("100000") << keyQuoted;
    // The literal is split because a C++ hex escape takes every hex digit after it; written as one
    // string, the a and b would join the escape.
    QTest::newRow("key with byte 0x01") << QByteArray("\x01"
                                                      "ab")
                                        << QByteArray("100000") << keyQuoted;
    QTest::newRow("key with escape") << QByteArray("ab\x1b[0m") << QByteArray("100000") << keyQuoted;
    QTest::newRow("key with byte 0x7f") << QByteArray("ab\x7f") << QByteArray("100000") << keyQuoted;
    // Each password row pairs a short valid key with a value that is not exactly six decimal
    // digits.
    QTest::newRow("password with a quote") << QByteArray("Qv") << QByteArray("12345\"") << password;
    QTest::newRow("password with a backslash") << QByteArray("Qv") << QByteArray("\\12345") << password;
    QTest::newRow("five digits") << QByteArray("Qv") << QByteArray("12345") << password;
    QTest::newRow("seven digits") << QByteArray("Qv") << QByteArray("1234567") << password;
    QTest::newRow("letter") << QByteArray("Qv") << QByteArray("12345a") << password;
    QTest::newRow("blank") << QByteArray("Qv") << QByteArray(" 123456") << password;
    QTest::newRow("empty password") << QByteArray("Qv") << QByteArray() << password;
}

void TestBuildSettings::settings()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);
    // The key goes through the shell as raw bytes (octal escapes for printf).
    QString escaped;
    // Each byte becomes \0 and three octal digits, which printf's %b turns back into that byte:
    // 'a', 97, gives \0141 and 0xff gives \0377.
    for (const char c : key)
        escaped += QString("\\0%1").arg(int(static_cast<unsigned char>(c)), 3, 8, QLatin1Char('0'));
    QProcess cmake;
    // Merged so that messages cmake writes to stderr are read too.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    // Key, password and script path travel as positional parameters $1 to $3, with "sh" as $0, so
    // the shell expands them as quoted words and never runs them as commands.
    cmake.start("/bin/sh",
                { "-c",
                  "exec cmake \"-DQUORVALENT_XOR_KEY=$(printf '%b' \"$1\")\" "
                  "\"-DQUORVALENT_ADMIN_PASSWORD=$2\" -P \"$3\"",
                  "sh", escaped, QString::fromLatin1(password),
                  QV_TEST_SOURCE_DIR "/../core/buildsettings.cmake" });
    // A cmake run longer than 30 seconds fails the row.
    QVERIFY(cmake.waitForFinished(30000));
    // simplified() turns each run of whitespace, new lines included, into one blank, so a message
    // split over lines still matches.
    const QString output = QString::fromLocal8Bit(cmake.readAll()).simplified();
    if (refusal.isEmpty()) {
        QVERIFY2(cmake.exitCode() == 0, qPrintable(output));
    } else {
        // A refused row must both fail and name its reason, so a failure for another cause does
        // not pass.
        QVERIFY2(cmake.exitCode() != 0, qPrintable(output));
        QVERIFY2(output.contains(refusal), qPrintable(output));
    }
}

QTEST_GUILESS_MAIN(TestBuildSettings)
#include "tst_buildsettings.moc"
