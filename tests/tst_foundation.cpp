// Shared records, text tables, settings file, scrambler and language choice.

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "api.h"
#include "buildconfig.h"
#include "inital.h"
#include "snmp.h"
#include "usm.h"
#include "userlanguage.h"
#include "v3mp.h"

// Tests the shared globals and helpers the program relies on: the text tables and their bounded
// lookups, settings read from the ini file, the reversible scrambler used for stored secrets,
// language choice, and the locked queues for commands, connections and test messages.
class TestFoundation : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void textTables();
    void eventTexts_data();
    void eventTexts();
    void lookupsBoundsChecked();
    void pairReading_data();
    void pairReading();
    void phaseTest();
    void statusBits();

    void defaultsWithoutIni();
    void junkNumbersReadAsZero();
    void scrambledKeysRoundTrip();
    void secretFilesOwnerOnlyAtLoad();

    void scrambler_data();
    void scrambler();
    void scramblerKeepsAsciiForm();
    void utfToChina();

    void userLanguage_data();
    void userLanguage();

    void commandQueue();
    void connectionQueue();
    void testSmsQueue();
};

void TestFoundation::init()
{
    // Every test starts from reset shared state. The reset must come first, so that the two init
    // calls after it are not undone before the table and event tests read what they set up.
    reset_shared_state();
    sEvent_Init_Font();
    info_init();
}

void TestFoundation::textTables()
{
    // The sizes fix the valid code ranges that the lookups check against. For example, event codes
    // run from 0 to 101, so 102 is the first code out of range.
    QCOMPARE(event_log.size(), 102);
    QCOMPARE(rtDataArray.size(), 33);
    QCOMPARE(rateDataArray.size(), 17);
    QCOMPARE(bat_fault.size(), 4);
    QCOMPARE(supply_mode.size(), 7);
    QCOMPARE(userlevel.size(), 4);
    QCOMPARE(typeList, QStringList({"GSM", "WCDMA", "CDMA"}));

    // A few entries, including the first and last of each table, catch a shifted or shortened
    // table.
    QCOMPARE(rtDataArray.at(0), QString("Battery State"));
    QCOMPARE(rtDataArray.at(6), QString("Battery Temperature(`C)"));
    QCOMPARE(rtDataArray.at(22), QString("Input Voltage R/S/T(V)"));
    QCOMPARE(rtDataArray.at(32), QString("Bypass Power R/S/T(W)"));
    QCOMPARE(rateDataArray.at(0), QString("Rated Input Voltage(V)"));
    QCOMPARE(rateDataArray.at(13), QString("UPS Ident Attached Devices"));
    QCOMPARE(rateDataArray.at(16), QString("Agent Location"));
    QCOMPARE(userlevel.at(3), QString("manufacturer User"));
    QCOMPARE(bat_fault.at(1), QString("Normal"));
    QCOMPARE(supply_mode.at(2), QString("Utility Supply"));

    // Version text D.DD.XX.yyMMdd.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern("\\d\\.\\d{2}\\.[A-Z]{2}\\.\\d{6}"))
                 .match(VerInfo)
                 .hasMatch(),
             qPrintable(VerInfo));
}

// Codes 50 apart carry paired texts: 0 and 50, 21 and 71, 32 and 82, 49 and 99. The gaps 33–48 and
// 83–98 hold a single space rather than an empty string.
void TestFoundation::eventTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Communications between the agent and the UPS fault";
    QTest::newRow("21") << 21 << "A upsShutdownAfterDelay countdown is underway";
    QTest::newRow("32") << 32 << "Backup UPS";
    QTest::newRow("33 blank") << 33 << " ";
    QTest::newRow("48 blank") << 48 << " ";
    QTest::newRow("49") << 49 << "Communications fault with the agent";
    QTest::newRow("50") << 50 << "Communications between agent and UPS normal";
    QTest::newRow("71") << 71 << "No a upsShutdownAfterDelay countdown is underway";
    QTest::newRow("82") << 82 << "Online UPS";
    QTest::newRow("83 blank") << 83 << " ";
    QTest::newRow("98 blank") << 98 << " ";
    QTest::newRow("99") << 99 << "Communications normal with the agent";
    QTest::newRow("100") << 100 << "system software error";
    QTest::newRow("101") << 101 << "this is test SMS!";
}

void TestFoundation::eventTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // The raw table and the checked lookup must agree at every code that is in range.
    QCOMPARE(event_log.at(code), text);
    QCOMPARE(eventText(code), text);
}

void TestFoundation::lookupsBoundsChecked()
{
    // Outside the table, each lookup gives an empty string rather than failing.
    QCOMPARE(eventText(-1), QString());
    QCOMPARE(eventText(102), QString());
    // The battery and supply lookups read one slot below their code: battery code 2 gives
    // bat_fault[1], and supply code 3 gives supply_mode[2]. Code 0 is empty, and 5 is past the
    // four battery entries. userLevelText(4) is expected to be empty even though userlevel has an
    // entry at index 3.
    QCOMPARE(batteryStatusText(0), QString());
    QCOMPARE(batteryStatusText(2), QString("Normal"));
    QCOMPARE(batteryStatusText(5), QString());
    QCOMPARE(supplyModeText(3), QString("Utility Supply"));
    QCOMPARE(supplyModeText(8), QString());
    QCOMPARE(userLevelText(4), QString());
}

void TestFoundation::pairReading_data()
{
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<quint32>("value");
    // The high word counts 65536 each: 1 × 65536 + 34464 = 100000.
    QTest::newRow("100000") << 1 << 34464 << quint32(100000);
    QTest::newRow("max") << 0xFFFF << 0xFFFF << quint32(4294967295u);
    // Only the low 16 bits of each slot count: 0x10001 reads as 1 and 0x10002 as 2, giving 65536 +
    // 2 = 65538.
    QTest::newRow("high bits ignored") << 0x10001 << 0x10002 << quint32(65538);
    QTest::newRow("zero") << 0 << 0 << quint32(0);
}

// pairValue reads the slot at the index as the high word and the next slot as the low word.
// setPairValue splits a value the same way, so writing it and reading it back at 60 must give the
// same value.
void TestFoundation::pairReading()
{
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(quint32, value);
    qint32 values[UPS_VALUE_COUNT] = {};
    values[18] = high;
    values[19] = low;
    QCOMPARE(pairValue(values, 18), value);

    qint32 split[UPS_VALUE_COUNT] = {};
    setPairValue(split, 60, value);
    QCOMPARE(pairValue(split, 60), value);
    // Index 72 is expected to be rejected as a pair start, so 0 comes back even though the array
    // is zeroed anyway.
    QCOMPARE(pairValue(values, 72), 0u); // out of range
}

// Only a line count of 3 counts as three-phase. A count of 1 or 2 does not.
void TestFoundation::phaseTest()
{
    qint32 values[UPS_VALUE_COUNT] = {};
    values[SLOT_INPUT_NUM_LINES] = 3;
    values[SLOT_OUTPUT_NUM_LINES] = 1;
    values[SLOT_BYPASS_NUM_LINES] = 2;
    QVERIFY(isThreePhase(values, SLOT_INPUT_NUM_LINES));
    QVERIFY(!isThreePhase(values, SLOT_OUTPUT_NUM_LINES));
    QVERIFY(!isThreePhase(values, SLOT_BYPASS_NUM_LINES));
}

// Status bits pack eight to a byte, with the lowest bit first. Bit 9 lands in byte 1 as 0x02, and
// bit 47 in byte 5 as 0x80. That makes 48 usable bits in six bytes, so 48 and -1 are outside.
void TestFoundation::statusBits()
{
    _UPS ups;
    // A fresh record starts as though communication were already lost. clearReadings returns it to
    // that state.
    QCOMPARE(ups.comm_lost, 1);
    QCOMPARE(ups.prev_lost, 1);
    ups.setStatusBit(0, true);
    ups.setStatusBit(9, true);
    ups.setStatusBit(47, true);
    ups.setStatusBit(48, true); // ignored
    QCOMPARE(ups.status_bits[0], 0x01);
    QCOMPARE(ups.status_bits[1], 0x02);
    QCOMPARE(ups.status_bits[5], 0x80);
    QVERIFY(ups.statusBit(9));
    QVERIFY(!ups.statusBit(10));
    QVERIFY(!ups.statusBit(-1));
    ups.values[4] = 5;
    ups.ident[0] = "x";
    ups.comm_lost = 0;
    // clearReadings restores comm_lost to 1 and clears the values, ident strings and status bits.
    // The checks below confirm each one.
    ups.clearReadings();
    QCOMPARE(ups.comm_lost, 1);
    QCOMPARE(ups.values[4], 0);
    QVERIFY(ups.ident[0].isEmpty());
    QVERIFY(!ups.statusBit(9));
}

void TestFoundation::defaultsWithoutIni()
{
    QTemporaryDir dir;
    fill_path(dir.path());
    param_init();
    // Loading without an ini file falls back to defaults and does not create the file.
    QVERIFY(!QFile::exists(path.ini_file));

    QCOMPARE(mapPath, QString());
    QCOMPARE(Globa.data_save_time, 5);
    QCOMPARE(Globa.auto_flag, 0);
    QCOMPARE(Globa.auto_name, QString());
    QCOMPARE(Globa.auto_code, QString());
    QCOMPARE(Globa.auto_level, 0);
    QCOMPARE(Globa.servertime_flag, 0);
    QCOMPARE(Globa.tcp_poll_sec, 5);
    QCOMPARE(Globa.protocol_type, 0);
    QCOMPARE(Globa.snmp_port_poll, 161);
    QCOMPARE(Globa.snmp_port_trace, 162);
    QCOMPARE(Globa.msgVersion, 2);
    QCOMPARE(Globa.contexName, QString());
    QCOMPARE(Globa.contexEngineID, QString());
    QCOMPARE(Globa.securityName, QString());
    QCOMPARE(Globa.snmp_community, QString("tamrik"));
    QCOMPARE(Globa.securityLevel, 0);
    QCOMPARE(Globa.retries, 1);
    QCOMPARE(Globa.timeout, 1);
    QCOMPARE(Globa.tcp_port, 502);
    QCOMPARE(Globa.name_display_flag, 0);
    QCOMPARE(Globa.snmp_param_changed, 1);
    QCOMPARE(control.test_flag, 0);
    QCOMPARE(control.test_day, 0);
    QCOMPARE(control.test_time, QString("00:00"));
    QCOMPARE(sms.sound_enable, false);
    QCOMPARE(sms.sound_abort_form, false);
    QCOMPARE(sms.sms_flag, false);
    QCOMPARE(sms.sms_comName, QString("/dev/ttyS0"));
    QCOMPARE(sms.sms_type, 1);
    QCOMPARE(sms.sms_log_choose, quint64(0));
    QCOMPARE(sms.sms_state, 0);
    QCOMPARE(sms.sms_soundActive, false);
    QCOMPARE(smtp.smtp_flag, 0);
    QCOMPARE(smtp.smtp_confirmflag, 0);
    QCOMPARE(smtp.smtp_addr, QString());
    QCOMPARE(smtp.smtp_account, QString());
    QCOMPARE(smtp.smtp_code, QString());
    QCOMPARE(smtp.smtp_server, QString());
    QCOMPARE(smtp.smtp_port, 25);
    QCOMPARE(smtp.smtp_log_choose, quint64(0));
}

void TestFoundation::junkNumbersReadAsZero()
{
    QTemporaryDir dir;
    fill_path(dir.path());
    QFile ini(path.ini_file);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Each key tests one parsing rule. Non-numbers, trailing junk, a lone sign and an empty value
    // all read as 0. The largest 64-bit unsigned value is read in full. Lines without an equals
    // sign or with control bytes must not stop the rest from loading.
    ini.write("[General]\ndata_save_time=abc\ntcp_poll_sec=7\ntimeout=1x\nsmtp_log_choose=-\n"
              "sms_log_choose=18446744073709551615\nprotocol_type=\nsms_flag=true\n"
              "garbage line without equals\n\x01\x02=\xff\n");
    ini.close();
    param_init();
    QCOMPARE(Globa.data_save_time, 0);
    QCOMPARE(Globa.tcp_poll_sec, 7);
    // "1x" gives 0, not 1, so a number with trailing junk is rejected as a whole rather than read
    // up to the junk.
    QCOMPARE(Globa.timeout, 0);
    QCOMPARE(Globa.protocol_type, 0);
    QCOMPARE(smtp.smtp_log_choose, quint64(0));
    QCOMPARE(sms.sms_log_choose, quint64(18446744073709551615ull));
    QCOMPARE(sms.sms_flag, true);
    QCOMPARE(Globa.retries, 1); // missing keys keep their defaults
}

void TestFoundation::scrambledKeysRoundTrip()
{
    QTemporaryDir dir;
    fill_path(dir.path());
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        ini.setValue("securityName", getXorEncryptDecrypt("QvUser", 0));
        ini.setValue("smtp_server", getXorEncryptDecrypt(QString::fromUtf8("mail.例子.cn"), 0));
        // The key scrambled against itself tests whether a value made entirely of NUL characters
        // survives the trip through the ini file.
        ini.setValue("smtp_code", getXorEncryptDecrypt(QV_XOR_KEY, 0)); // scrambles to NUL bytes
        ini.setValue("snmp_community", "public");
    }
    // securityName, smtp_server and smtp_code are unscrambled on load. snmp_community is written
    // in plain text and read back as written, so that key is not scrambled.
    param_init();
    QCOMPARE(Globa.securityName, QString("QvUser"));
    QCOMPARE(smtp.smtp_server, QString::fromUtf8("mail.例子.cn"));
    QCOMPARE(smtp.smtp_code, QString(QV_XOR_KEY));
    QCOMPARE(Globa.snmp_community, QString("public"));
    QSettings ini(path.ini_file, QSettings::IniFormat);
    // Loading leaves the file in its scrambled form and does not rewrite the secret in plain text.
    QVERIFY(ini.value("securityName").toString() != "QvUser");
}

// param.ini and usm_users.bin left wider by an older release or by hand.
void TestFoundation::secretFilesOwnerOnlyAtLoad()
{
    QTemporaryDir dir;
    fill_path(dir.path());
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        ini.setValue("smtp_code", getXorEncryptDecrypt("mail secret", 0));
        ini.setValue("snmp_community", "private-one");
    }
    {
        USM users;
        users.add_usm_user(OctetStr("operator"), 2, 2, OctetStr("auth phrase"), OctetStr("priv phrase"));
        QCOMPARE(users.save_users(QFile::encodeName(path.usm_file).constData()), 0);
    }
    // The chosen permissions give group write and other read, so that the narrowing below can be
    // seen.
    const QFileDevice::Permissions wide = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(path.ini_file, wide));
    QVERIFY(QFile::setPermissions(path.usm_file, wide));
    // In Qt's permission flags, 0x0077 covers every group and other bit: read, write and execute.
    const QFileDevice::Permissions others(0x0077);

    // param_init must strip every group and other bit from the ini file, keep the owner able to
    // read it, and still load its values.
    param_init();
    QCOMPARE(QFile::permissions(path.ini_file) & others, QFileDevice::Permissions());
    QVERIFY(QFile::permissions(path.ini_file) & QFileDevice::ReadOwner);
    QCOMPARE(smtp.smtp_code, QString("mail secret"));
    QCOMPARE(Globa.snmp_community, QString("private-one"));

    // The SNMP setup narrows the user file in the same way and loads the one saved user.
    QVERIFY(sSNMP_init());
    QCOMPARE(QFile::permissions(path.usm_file) & others, QFileDevice::Permissions());
    QVERIFY(QFile::permissions(path.usm_file) & QFileDevice::ReadOwner);
    QCOMPARE(v3mp->get_usm()->user_count(), 1);
    // The SNMP globals that setup created are freed and set to null, so no later test sees them.
    delete snmp;
    snmp = nullptr;
    delete v3mp;
    v3mp = nullptr;
}

void TestFoundation::scrambler_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << "admin";
    QTest::newRow("password") << "100000";
    QTest::newRow("chinese") << QString::fromUtf8("管理员密码");
    QTest::newRow("mixed") << QString::fromUtf8("ups-机房-3 ☃");
    // The key repeated twice scrambles to NUL characters throughout, which tests both round trips
    // on a value of only NULs.
    QTest::newRow("xor to nul") << QString(QV_XOR_KEY) + QString(QV_XOR_KEY);
    QTest::newRow("control") << QString::fromLatin1("\x01\x02\x7f tab\t");
    QTest::newRow("long") << QString(500, QChar(0x4e2d));
}

// Mode 0 scrambles and mode 1 unscrambles. Empty text maps to empty in both directions.
void TestFoundation::scrambler()
{
    QFETCH(QString, text);
    const QString stored = getXorEncryptDecrypt(text, 0);
    QCOMPARE(getXorEncryptDecrypt(stored, 1), text);
    QCOMPARE(getXorEncryptDecrypt(text, 0), stored); // deterministic
    // What is stored is valid UTF-8 and survives a trip through the bytes.
    QCOMPARE(QString::fromUtf8(stored.toUtf8()), stored);
    // The stored form goes into the ini file as UTF-8, so it must still unscramble after being
    // encoded and decoded.
    QCOMPARE(getXorEncryptDecrypt(QString::fromUtf8(stored.toUtf8()), 1), text);
    QCOMPARE(getXorEncryptDecrypt(QString(), 0), QString());
    QCOMPARE(getXorEncryptDecrypt(QString(), 1), QString());
}

void TestFoundation::scramblerKeepsAsciiForm()
{
    // ASCII stays ASCII with as many bytes, reversed after the XOR.
    const QString text = "operator";
    // This rebuilds the scrambled form by hand. Each UTF-8 byte is XORed with the key byte at the
    // same position, cycling through the key, and the key byte is masked to seven bits so that
    // ASCII stays ASCII. The whole result is then reversed.
    const QByteArray key = QV_XOR_KEY;
    QByteArray expected = text.toUtf8();
    for (int i = 0; i < expected.size(); ++i)
        expected[i] = char(expected[i] ^ (key[i % key.size()] & 0x7f));
    std::reverse(expected.begin(), expected.end());
    const QString stored = getXorEncryptDecrypt(text, 0);
    QCOMPARE(stored.toUtf8(), expected);
    QCOMPARE(qstringToByte(QString()), QByteArray());
    QCOMPARE(byteToQString(QByteArray()), QString());
    // The two byte helpers map empty to empty, and a multi-byte character survives going through
    // both of them.
    QCOMPARE(byteToQString(qstringToByte(QString::fromUtf8("中"))), QString::fromUtf8("中"));
}

void TestFoundation::utfToChina()
{
    const QByteArray utf8 = QString::fromUtf8("机房一").toUtf8();
    // The input holds the UTF-8 bytes of the text, one per Latin-1 character. utfToChina decodes
    // them back into the text they encode.
    QCOMPARE(::utfToChina(QString::fromLatin1(utf8)), QString::fromUtf8("机房一"));
    // Decoding stops at the first NUL character, so the "tail" after it is dropped.
    QCOMPARE(::utfToChina(QString::fromLatin1(utf8 + QByteArray(1, '\0') + "tail")), QString::fromUtf8("机房一"));
    QCOMPARE(::utfToChina(QString()), QString());
}

void TestFoundation::userLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("result");
    // With the C locale, LANG decides only when it has the language_REGION form: "zh_CN.UTF-8"
    // gives zh, but "zh" and "zh.UTF-8" give c.
    QTest::newRow("C + zh_CN.UTF-8") << "C" << "zh_CN.UTF-8" << "zh";
    QTest::newRow("C + zh alone") << "C" << "zh" << "c";
    QTest::newRow("C + zh.UTF-8 without _") << "C" << "zh.UTF-8" << "c";
    // A locale other than C wins over LANG in both directions.
    QTest::newRow("zh_CN locale, LANG en") << "zh_CN" << "en_US.UTF-8" << "zh";
    QTest::newRow("en_US locale, LANG zh") << "en_US" << "zh_CN.UTF-8" << "en";
    QTest::newRow("C + empty") << "C" << "" << "c";
    // The language part is lowercased, so "ZH_TW" still gives zh.
    QTest::newRow("upper case LANG") << "C" << "ZH_TW.UTF-8" << "zh";
}

void TestFoundation::userLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, lang);
    QFETCH(QString, result);
    QCOMPARE(userLanguageFor(locale, lang), result);
}

// write_set_buf accepts all three entries. Command and value keep only their low 16 bits: -1 and
// 0x1FFFF both become 0xFFFF, and 0x10008 becomes 8.
void TestFoundation::commandQueue()
{
    QCOMPARE(write_set_buf("10.0.0.1", 7, 12), 1);
    QCOMPARE(write_set_buf("10.0.0.2", 1, -1), 1);
    QCOMPARE(write_set_buf("10.0.0.3", 0x10008, 0x1FFFF), 1);
    // set_buf is guarded by set_lock, so it is read only under that lock.
    QWriteLocker locker(&set_lock);
    QCOMPARE(set_buf.size(), 3);
    QCOMPARE(set_buf.at(0).ip, QString("10.0.0.1"));
    QCOMPARE(set_buf.at(0).cmd, quint16(7));
    QCOMPARE(set_buf.at(0).value, quint16(12));
    QCOMPARE(set_buf.at(1).value, quint16(0xFFFF));
    QCOMPARE(set_buf.at(2).cmd, quint16(8));
    QCOMPARE(set_buf.at(2).value, quint16(0xFFFF));
}

void TestFoundation::connectionQueue()
{
    write_tcp_buf(2, "10.0.0.1", 0x101);
    write_tcp_buf(2, "10.0.0.1", 1);
    write_tcp_buf(2, "10.0.0.2", 0);
    write_tcp_buf(5, "10.0.0.3", 1); // unknown operation
    write_tcp_buf(3, "10.0.0.9", 1); // no entry
    {
        QMutexLocker locker(&tcp_lock);
        QCOMPARE(tcp_list.size(), 3);
        QCOMPARE(tcp_list.at(0).state, 2);
        QCOMPARE(tcp_list.at(0).protocol, 1);
        QVERIFY(tcp_list.at(0).socket == nullptr);
    }
    write_tcp_buf(3, "10.0.0.1", 0);
    QMutexLocker locker(&tcp_lock);
    QCOMPARE(tcp_list.at(0).state, 3);
    QCOMPARE(tcp_list.at(1).state, 3);
    QCOMPARE(tcp_list.at(2).state, 2);
}

void TestFoundation::testSmsQueue()
{
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
        sms.sms_testNumber = "old";
    }
    // With messaging off, a test message neither queues anything nor changes the stored test
    // number.
    sSend_Test_SMS("12345");
    {
        QReadLocker locker(&sms.lock);
        QVERIFY(sms.sms_queue.isEmpty());
        QCOMPARE(sms.sms_testNumber, QString("old"));
    }
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
    }
    sSend_Test_SMS("12345");
    QReadLocker locker(&sms.lock);
    QCOMPARE(sms.sms_queue.size(), 1);
    // The queued test uses event 101, whose text eventTexts checks, and leaves the address empty.
    QCOMPARE(sms.sms_queue.at(0).event, 101);
    QVERIFY(sms.sms_queue.at(0).ip.isEmpty());
    QCOMPARE(sms.sms_testNumber, QString("12345"));
}

// Runs the tests under a QCoreApplication, without any windows.
QTEST_GUILESS_MAIN(TestFoundation)
#include "tst_foundation.moc"
