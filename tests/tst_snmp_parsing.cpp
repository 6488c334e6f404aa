/*
 * Unit tests for snmp_thread's reply parsing and the helpers around it, run without any network.
 * The tests cover which follow-up OIDs a main-group reply leads to, how the time-out setting is
 * clamped, where each varbind lands in the shared device record, and how the alarm table maps to
 * status bits. They also cover how SnmpRequestForms picks a request form per agent and how USM
 * user files and boot counters are written and read back. Every test function and data row runs
 * after init(), which resets the shared state and puts one device at index 0 of ups_list. Tests
 * therefore write ups_list[0] under data_lock, as the poll thread would.
 */
#include <sys/stat.h>

#include <limits>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "bootcounter.h"
#include "inital.h"
#include "octetstr.h"
#include "snmp_thread.h"
#include "snmpdefs.h"
#include "snmprequestforms.h"
#include "usm.h"
#include "vb.h"

class TestSnmpParsing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void followUpContents_data();
    void followUpContents();
    void timeoutClamped_data();
    void timeoutClamped();
    void storedValues_data();
    void storedValues();
    void identityCut();
    void alarmTableSetsBits();
    void requestFormsRemembered_data();
    void requestFormsRemembered();
    void deviceFoundByHint();
    void userFileRoundTrip();
    void userFileScramblingHandedIn();
    void bootCounterCounts();

private:
    // One snmp_thread object that is never started; its parsing methods are called directly on the
    // test thread, with device index 0.
    snmp_thread m_thread;
};

// Runs before every test function and every data row, so each starts from reset shared state and a
// single device at index 0, the index every parsing call below is given.
void TestSnmpParsing::init()
{
    reset_shared_state();
    m_thread.fillOids();
    _UPS ups;
    ups.ip = QStringLiteral("127.0.0.1");
    // ups_list is shared with the poll thread, so it is only changed under the write lock of
    // data_lock.
    QWriteLocker locker(&data_lock);
    ups_list.append(ups);
}

void TestSnmpParsing::followUpContents_data()
{
    // Columns: the input, output, bypass and alarm counts of a main-group reply, the OIDs expected
    // from followUpOids in order, and the count expected from followUpLines.
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    QTest::addColumn<int>("byp");
    QTest::addColumn<int>("alarms");
    QTest::addColumn<QStringList>("oids");
    QTest::addColumn<int>("lines");

    // Each row is asked as the OID just before it in both instance forms
    // (line n of column c as c.(n-1).0), the alarm table as its
    // upsAlarmDescr column.
    const QString p = QStringLiteral("1.3.6.1.2.1.33.1.");
    // The alarm entry is the column without a row instance, so a GETNEXT or GETBULK on it steps
    // into the table's first row.
    const QString descr = p + QStringLiteral("6.2.1.2");
    QStringList threeOneZeroTwo;
    // Input columns are asked in the order 3, 4, 2, 5, while output and bypass columns go 2, 3, 4,
    // 5.
    for (int line = 1; line <= 3; ++line)
        for (int col : { 3, 4, 2, 5 })
            threeOneZeroTwo << p + QStringLiteral("3.3.1.%1.%2.0").arg(col).arg(line - 1);
    for (int col : { 2, 3, 4, 5 })
        threeOneZeroTwo << p + QStringLiteral("4.4.1.%1.0.0").arg(col);
    threeOneZeroTwo << descr;
    QTest::newRow("3,1,0,2") << 3 << 1 << 0 << 2 << threeOneZeroTwo << 16;

    QStringList bypassOnly;
    for (int col : { 2, 3, 4 })
        bypassOnly << p + QStringLiteral("5.3.1.%1.0.0").arg(col);
    QTest::newRow("0,0,1,0") << 0 << 0 << 1 << 0 << bypassOnly << 3;
    QStringList fiveLines;
    for (int line = 1; line <= 3; ++line)
        for (int col : { 2, 3, 4, 5 })
            fiveLines << p + QStringLiteral("4.4.1.%1.%2.0").arg(col).arg(line - 1);
    // An input count of -1 adds no input OIDs, and 5 output lines give only 3 lines' worth: 12
    // OIDs.
    QTest::newRow("5 output lines ask 3") << -1 << 5 << 0 << 0 << fiveLines << 12;
    // A negative output count asks nothing, and zero alarms add no description column.
    QTest::newRow("nothing to ask") << 0 << -2 << 0 << 0 << QStringList() << 0;
    // A huge alarm count still adds only the one column OID and no per-line OIDs, so followUpLines
    // is 0.
    QTest::newRow("alarms only, count capped") << 0 << 0 << 0 << 5000 << QStringList { descr } << 0;
}

void TestSnmpParsing::followUpContents()
{
    QFETCH(int, in);
    QFETCH(int, out);
    QFETCH(int, byp);
    QFETCH(int, alarms);
    QFETCH(QStringList, oids);
    QFETCH(int, lines);
    _SNMP_BUF buf;
    buf.kind = 2;
    buf.n_input = in;
    buf.n_output = out;
    buf.n_bypass = byp;
    buf.n_alarms = alarms;
    // Both helpers are static and read only the counts in the buffer, so no device or thread state
    // is involved.
    QCOMPARE(snmp_thread::followUpOids(buf), oids);
    QCOMPARE(snmp_thread::followUpLines(buf), lines);
}

void TestSnmpParsing::timeoutClamped_data()
{
    // Seconds from the settings become the library's hundredths: 1..99 seconds give n*100. Zero
    // and negative give the 1 s default of 100. Anything above 99 is held at 9900, so INT_MAX
    // never reaches the multiplication.
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("hundredths");
    QTest::newRow("default") << 1 << 100;
    QTest::newRow("five") << 5 << 500;
    QTest::newRow("zero") << 0 << 100;
    QTest::newRow("negative") << -3 << 100;
    QTest::newRow("dialog maximum") << 99 << 9900;
    QTest::newRow("would overflow") << std::numeric_limits<int>::max() << 9900;
    QTest::newRow("most negative") << std::numeric_limits<int>::min() << 100;
}

void TestSnmpParsing::timeoutClamped()
{
    QFETCH(int, seconds);
    QFETCH(int, hundredths);
    QCOMPARE(snmp_thread::timeoutHundredths(seconds), hundredths);
}

void TestSnmpParsing::storedValues_data()
{
    QTest::addColumn<QString>("oid");
    QTest::addColumn<int>("syntax");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("slot");
    QTest::addColumn<qint32>("first");
    QTest::addColumn<qint32>("second");

    // A second value of -1 means slot+1 is not checked for that row.
    const int none = -1;
    // Pair slots hold a value as a high and a low 16-bit half: 70000 = 1*65536 + 4464, 100000 =
    // 1*65536 + 34464, and 8000 gives 0 and 8000.
    QTest::newRow("output power 70000 W")
        << "1.3.6.1.2.1.33.1.4.4.1.4.1.0" << int(sNMP_SYNTAX_INT) << qint64(70000) << 33 << 1 << 4464;
    QTest::newRow("rated W in 60/61")
        << "1.3.6.1.2.1.33.1.9.6.0" << int(sNMP_SYNTAX_INT) << qint64(8000) << 60 << 0 << 8000;
    QTest::newRow("rated VA in 62/63")
        << "1.3.6.1.2.1.33.1.9.5.0" << int(sNMP_SYNTAX_INT) << qint64(100000) << 62 << 1 << 34464;
    // The buzzer value 2 stores 1, and both 1 and 3 store 0.
    QTest::newRow("buzzer enabled") << "1.3.6.1.2.1.33.1.9.8.0" << int(sNMP_SYNTAX_INT) << qint64(2) << 65
                                    << 1 << none;
    QTest::newRow("buzzer disabled") << "1.3.6.1.2.1.33.1.9.8.0" << int(sNMP_SYNTAX_INT) << qint64(1) << 65
                                     << 0 << none;
    QTest::newRow("buzzer muted") << "1.3.6.1.2.1.33.1.9.8.0" << int(sNMP_SYNTAX_INT) << qint64(3) << 65 << 0
                                  << none;
    QTest::newRow("Counter32 line bads")
        << "1.3.6.1.2.1.33.1.3.1.0" << int(sNMP_SYNTAX_CNTR32) << qint64(7) << 7 << 7 << none;
    QTest::newRow("Gauge32 remaining")
        << "1.3.6.1.2.1.33.1.2.3.0" << int(sNMP_SYNTAX_GAUGE32) << qint64(42) << 2 << 42 << none;
    QTest::newRow("negative temperature")
        << "1.3.6.1.2.1.33.1.2.7.0" << int(sNMP_SYNTAX_INT) << qint64(-5) << 6 << -5 << none;
    // A value of the wrong syntax or a noSuchInstance stores 0 rather than leaving the slot's old
    // value.
    QTest::newRow("text where a number belongs")
        << "1.3.6.1.2.1.33.1.2.5.0" << int(sNMP_SYNTAX_OCTETS) << qint64(0) << 4 << 0 << none;
    QTest::newRow("noSuchInstance") << "1.3.6.1.2.1.33.1.2.4.0" << int(sNMP_SYNTAX_NOSUCHINSTANCE)
                                    << qint64(0) << 3 << 0 << none;
}

void TestSnmpParsing::storedValues()
{
    QFETCH(QString, oid);
    QFETCH(int, syntax);
    QFETCH(qint64, value);
    QFETCH(int, slot);
    QFETCH(qint32, first);
    QFETCH(qint32, second);
    Vb vb { Oid(oid) };
    // set_raw puts the syntax and number into the varbind directly; the byte array and Oid
    // arguments are the same for every row.
    vb.set_raw(quint8(syntax), value, QByteArray("x"), Oid());
    QWriteLocker locker(&data_lock);
    // Both slots are preset to 99, so a slot the parse left untouched cannot pass as 0.
    ups_list[0].values[slot] = 99;
    // The guard keeps slot+1 inside values for a slot at the end of the array.
    if (slot + 1 < UPS_VALUE_COUNT)
        ups_list[0].values[slot + 1] = 99;
    // The parser is given the printable OID, the device index and the varbind, as a reply would
    // give them.
    m_thread.snmp_poll_prasing(oid, 0, vb);
    QCOMPARE(ups_list[0].values[slot], first);
    if (second >= 0)
        QCOMPARE(ups_list[0].values[slot + 1], second);
}

// Identity texts are bounded: a 100-byte model text keeps its first 64 characters, and a text with
// an embedded NUL keeps only the part before it.
void TestSnmpParsing::identityCut()
{
    Vb vb { Oid("1.3.6.1.2.1.33.1.1.2.0") };
    vb.set_value(OctetStr(QByteArray(100, 'M')));
    Vb attached { Oid("1.3.6.1.2.1.33.1.1.6.0") };
    // The explicit length of 9 keeps the NUL and the bytes after it in the value.
    attached.set_value(OctetStr(QByteArray("load\0junk", 9)));
    QWriteLocker locker(&data_lock);
    m_thread.snmp_poll_prasing(vb.get_printable_oid(), 0, vb);
    m_thread.snmp_poll_prasing(attached.get_printable_oid(), 0, attached);
    QCOMPARE(ups_list[0].ident[1], QString(64, QLatin1Char('M')));
    QCOMPARE(ups_list[0].ident[3], QStringLiteral("load"));
}

void TestSnmpParsing::alarmTableSetsBits()
{
    // The alarm table replaces only the status bits it owns: bit 1, set here and named by no row,
    // must be cleared.
    QWriteLocker locker(&data_lock);
    _UPS &ups = ups_list[0];
    ups.setStatusBit(1, true);
    ups.setStatusBit(30, true);
    Vb present { Oid("1.3.6.1.2.1.33.1.6.1.0") };
    // The present-alarm count of 2 is parsed first, as it comes in a reply, before the rows.
    present.set_raw(sNMP_SYNTAX_GAUGE32, 2, QByteArray(), Oid());
    m_thread.snmp_poll_prasing(present.get_printable_oid(), 0, present);
    // Both descriptions use the row 1 instance; the two alarm OIDs they carry end up as bits 0 and
    // 2.
    for (const char *alarm : { "1.3.6.1.2.1.33.1.6.3.2", "1.3.6.1.2.1.33.1.6.3.20" }) {
        Vb descr { Oid("1.3.6.1.2.1.33.1.6.2.1.2.1.0") };
        descr.set_value(Oid(alarm));
        m_thread.snmp_poll_prasing(descr.get_printable_oid(), 0, descr);
    }
    // The row's time column is fed last, so the bits are checked after the whole row has been
    // parsed.
    Vb time { Oid("1.3.6.1.2.1.33.1.6.2.1.3.1.0") };
    time.set_raw(sNMP_SYNTAX_TIMETICKS, 5, QByteArray(), Oid());
    m_thread.snmp_poll_prasing(time.get_printable_oid(), 0, time);
    QVERIFY(ups.statusBit(0));
    QVERIFY(!ups.statusBit(1));
    QVERIFY(ups.statusBit(2));
    QVERIFY(ups.statusBit(30)); // bits above 23 belong to Modbus/TCP
}

// Steps of one agent, a cycle each: b, n: GETBULK, GETNEXT went unanswered
// while a poorer form answered; B, N: GETBULK, GETNEXT answered; r: GETBULK
// refused; l: the unit was lost. After each step the form a follow-up
// starts with (B GETBULK, N GETNEXT, G plain GETs).
void TestSnmpParsing::requestFormsRemembered_data()
{
    // Trace "bbb" to BBN: two unanswered cycles keep GETBULK and the third moves to GETNEXT. In
    // "bnbnbn" the third unanswered GETBULK gives N at step 5, and the third unanswered GETNEXT
    // gives G at step 6.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("forms");
    QTest::newRow("GETBULK unanswered in two cycles") << "bb"
                                                      << "BB";
    QTest::newRow("GETBULK unanswered in three cycles") << "bbb"
                                                        << "BBN";
    QTest::newRow("answered between") << "bbBbb"
                                      << "BBBBB";
    QTest::newRow("lost between") << "bblbb"
                                  << "BBBBB";
    QTest::newRow("both unanswered in three cycles") << "bnbnbn"
                                                     << "BBBBNG";
    QTest::newRow("GETNEXT answering keeps GETBULK remembered") << "bbbNN"
                                                                << "BBNNN";
    QTest::newRow("GETBULK answering again ends the memory") << "bbbB"
                                                             << "BBNB";
    QTest::newRow("a refusal at once") << "r"
                                       << "N";
    QTest::newRow("a refusal after unanswered cycles") << "br"
                                                       << "BN";
}

void TestSnmpParsing::requestFormsRemembered()
{
    QFETCH(QString, steps);
    QFETCH(QString, forms);
    const QString ip = QStringLiteral("127.0.0.9");
    // Memory is kept per IP in this object; a fresh one per row starts with GETBULK.
    SnmpRequestForms memory;
    QString seen;
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
        case 'b':
            memory.unanswered(ip, SnmpRequestForms::Bulk);
            break;
        case 'n':
            memory.unanswered(ip, SnmpRequestForms::Next);
            break;
        case 'B':
            memory.answered(ip, SnmpRequestForms::Bulk);
            break;
        case 'N':
            memory.answered(ip, SnmpRequestForms::Next);
            break;
        case 'r':
            memory.refused(ip, SnmpRequestForms::Bulk);
            break;
        case 'l':
            memory.lost(ip);
            break;
        }
        // form() returns 0, 1 or 2, which indexes the letters B, N and G.
        seen += QLatin1Char("BNG"[memory.form(ip)]);
    }
    QCOMPARE(seen, forms);
}

void TestSnmpParsing::deviceFoundByHint()
{
    // The list becomes .1 at 0 (from init), .2 at 1 and .3 at 2. A right, wrong, too large or
    // negative hint all find index 2. After removeAt(1) the same IP is at 1, and the removed IP
    // gives -1.
    QWriteLocker locker(&data_lock);
    for (const char *ip : { "127.0.0.2", "127.0.0.3" }) {
        _UPS ups;
        ups.ip = QString::fromLatin1(ip);
        ups_list.append(ups);
    }
    const QString third = QStringLiteral("127.0.0.3");
    QCOMPARE(deviceIndexOf(third, 2), 2);
    QCOMPARE(deviceIndexOf(third, 0), 2); // a stale hint
    QCOMPARE(deviceIndexOf(third, 7), 2);
    QCOMPARE(deviceIndexOf(third, -1), 2);
    ups_list.removeAt(1); // the device moved up
    QCOMPARE(deviceIndexOf(third, 2), 1);
    QCOMPARE(deviceIndexOf(QStringLiteral("127.0.0.2"), 1), -1);
}

void TestSnmpParsing::userFileRoundTrip()
{
    // A save writes the file with mode 0600 and neither pass phrase in plain bytes. A load
    // restores both users in the order added, with their protocols and phrases. A delete raises
    // generation(), and a missing file gives SNMPv3_USM_FILEOPEN_ERROR.
    QTemporaryDir dir;
    fill_path(dir.path()); // the station hands its scrambler to the user table
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("usm_users.bin")));
    USM usm;
    // The privacy phrase ends in a byte above 0x7f, so the phrases must round-trip as bytes, not
    // as ASCII text.
    QCOMPARE(usm.add_usm_user(OctetStr("shauser"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES256,
                              OctetStr("secret-auth-1"), OctetStr("secret-priv-\xe9")),
             SNMPv3_USM_OK);
    // A user with no authentication, no privacy and empty pass phrases is saved as well.
    usm.add_usm_user(OctetStr("plain"), SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE, OctetStr(),
                     OctetStr());
    QCOMPARE(usm.save_users(file.constData()), SNMPv3_USM_OK);

    struct stat st = {};
    QCOMPARE(::stat(file.constData(), &st), 0);
    // Only the owner's read and write bits may be set on the file.
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QFile raw(QString::fromLocal8Bit(file));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray contents = raw.readAll();
    QVERIFY(!contents.contains("secret-auth"));
    // Eleven bytes: the word with a zero byte after every letter but the last, as text stored as
    // 16-bit units would show it.
    QVERIFY(!contents.contains(QByteArray("s\0e\0c\0r\0e\0t", 11)));

    USM loaded;
    QCOMPARE(loaded.load_users(file.constData()), SNMPv3_USM_OK);
    QCOMPARE(loaded.user_count(), 2);
    UsmUserNameTableEntry e;
    QVERIFY(loaded.find_user(OctetStr("shauser"), &e));
    QCOMPARE(e.usmUserAuthProtocol, SNMP_AUTHPROTOCOL_HMACSHA);
    QCOMPARE(e.usmUserPrivProtocol, SNMP_PRIVPROTOCOL_AES256);
    QCOMPARE(e.authPassPhrase.bytes(), QByteArray("secret-auth-1"));
    QCOMPARE(e.privPassPhrase.bytes(), QByteArray("secret-priv-\xe9"));
    // The user table is walked with peek_first_user and peek_next_user only while it is locked,
    // and unlocked afterwards.
    loaded.lock_user_name_table();
    QStringList names;
    for (const UsmUserNameTableEntry *u = loaded.peek_first_user(); u; u = loaded.peek_next_user(u))
        names << u->usmUserSecurityName.get_printable();
    loaded.unlock_user_name_table();
    QCOMPARE(names, QStringList({ "shauser", "plain" }));

    // generation() must grow on a delete, so holders of the table can tell it changed.
    const quint64 before = loaded.generation();
    QCOMPARE(loaded.delete_usm_user(OctetStr("plain")), SNMPv3_USM_OK);
    QVERIFY(loaded.generation() > before);
    QVERIFY(loaded.get_user(OctetStr("plain")) == nullptr);
    // A fresh USM loading a file name that does not exist in the temporary directory.
    QCOMPARE(USM().load_users(QFile::encodeName(dir.filePath(QStringLiteral("missing.bin"))).constData()),
             SNMPv3_USM_FILEOPEN_ERROR);
}

// The user file is written and read with the pair of functions the
// caller handed in, not with anything the SNMP layer picks itself.
void TestSnmpParsing::userFileScramblingHandedIn()
{
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("usm_users.bin")));
    int scrambled = 0;
    int unscrambled = 0;
    // set_file_scrambling is static, so this pair stays in force for every USM until fill_path at
    // the end installs the station's pair again.
    USM::set_file_scrambling(
        [&scrambled](const QString &text) {
            ++scrambled;
            // The scrambler wraps each text in angle brackets and the unscrambler drops the first
            // and last character, so a round trip gives the text back.
            return QStringLiteral("<") + text + QStringLiteral(">");
        },
        [&unscrambled](const QString &text) {
            ++unscrambled;
            return text.mid(1, text.size() - 2);
        });
    USM usm;
    usm.add_usm_user(OctetStr("coded"), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                     OctetStr("auth-phrase-1"), OctetStr("priv-phrase-1"));
    QCOMPARE(usm.save_users(file.constData()), SNMPv3_USM_OK);
    // Saving one user calls the scrambler three times, and loading it calls the unscrambler as
    // often.
    QCOMPARE(scrambled, 3);
    QFile raw(QString::fromLocal8Bit(file));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray contents = raw.readAll();
    // QDataStream keeps text as UTF-16, big-endian: "<auth".
    QVERIFY(contents.contains(QByteArray::fromHex("003c0061007500740068")));
    USM loaded;
    QCOMPARE(loaded.load_users(file.constData()), SNMPv3_USM_OK);
    QCOMPARE(unscrambled, 3);
    UsmUserNameTableEntry e;
    QVERIFY(loaded.find_user(OctetStr("coded"), &e));
    QCOMPARE(e.authPassPhrase.bytes(), QByteArray("auth-phrase-1"));
    QCOMPARE(e.privPassPhrase.bytes(), QByteArray("priv-phrase-1"));
    fill_path(dir.path()); // back to the station's own
}

void TestSnmpParsing::bootCounterCounts()
{
    // With no file, getBootCounter yields 0, overwriting the preset 77. Each save of n+1 is read
    // back as the next n. A save for another engine id leaves this id's counter at 3.
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("snmpv3_boot_counter")));
    const OctetStr id("not_needed");
    for (int start = 0; start < 3; ++start) {
        unsigned int n = 77;
        getBootCounter(file.constData(), id, n);
        QCOMPARE(n, unsigned(start));
        QCOMPARE(saveBootCounter(file.constData(), id, n + 1), SNMP_CLASS_SUCCESS);
    }
    unsigned int other = 5;
    saveBootCounter(file.constData(), OctetStr("other_engine"), 9);
    getBootCounter(file.constData(), id, other);
    QCOMPARE(other, 3u);
}

QTEST_GUILESS_MAIN(TestSnmpParsing)
#include "tst_snmp_parsing.moc"
