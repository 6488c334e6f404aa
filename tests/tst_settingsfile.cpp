// param.ini as the start-up reads it: values outside their meaning give the
// key's default, the periods keep their specials and never overflow.

#include <functional>
#include <memory>

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include "data_thread.h"
#include "inital.h"

namespace {

using Field = std::function<QVariant()>;

// Maps each param.ini key under test to a reader of the value start-up left for it. The map is
// built once, on the first call, but each lambda reads its global at call time, so it sees what
// the latest param_init stored. auto_level and auto_flag pass through int so that their text is a
// number.
const QMap<QString, Field> &fields()
{
    static const QMap<QString, Field> map {
        { "protocol_type", [] { return QVariant(Globa.protocol_type); } },
        { "msgVersion", [] { return QVariant(Globa.msgVersion); } },
        { "securityLevel", [] { return QVariant(Globa.securityLevel); } },
        { "name_display_flag", [] { return QVariant(Globa.name_display_flag); } },
        { "auto_level", [] { return QVariant(int(Globa.auto_level)); } },
        { "auto_flag", [] { return QVariant(int(Globa.auto_flag)); } },
        { "data_save_time", [] { return QVariant(Globa.data_save_time); } },
        { "tcp_poll_sec", [] { return QVariant(Globa.tcp_poll_sec); } },
        { "retries", [] { return QVariant(Globa.retries); } },
        { "timeout", [] { return QVariant(Globa.timeout); } },
        { "snmp_port_poll", [] { return QVariant(Globa.snmp_port_poll); } },
        { "test_day",
          [] {
              // The control, smtp and sms values are read while holding their own read lock; the
              // Globa values are read without one.
              QReadLocker locker(&control.lock);
              return QVariant(control.test_day);
          } },
        { "test_time",
          [] {
              QReadLocker locker(&control.lock);
              return QVariant(control.test_time);
          } },
        { "smtp_port",
          [] {
              QReadLocker locker(&smtp.lock);
              return QVariant(smtp.smtp_port);
          } },
        { "sms_type",
          [] {
              QReadLocker locker(&sms.lock);
              return QVariant(sms.sms_type);
          } },
    };
    return map;
}

} // namespace

// Each row of outOfRange writes a single key to a fresh param.ini and runs param_init.
// longDataPeriodDoesNotWrap follows one long period into data_thread.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void outOfRange_data();
    void outOfRange();
    void longDataPeriodDoesNotWrap();

private:
    void writeIni(const QByteArray &lines);
    // A directory per case: QSettings keeps what it read of a file path.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettingsFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

// The row's directory goes first, then reset_shared_state runs before the next row begins.
void TestSettingsFile::cleanup()
{
    m_dir.reset();
    reset_shared_state();
}

void TestSettingsFile::writeIni(const QByteArray &lines)
{
    // A failing QVERIFY here returns only from writeIni; the calling slot goes on and fails at its
    // own checks.
    QVERIFY(m_dir->isValid());
    // fill_path points the program's paths, path.ini_file among them, into the row's own
    // directory.
    fill_path(m_dir->path());
    QFile ini(path.ini_file);
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // QSettings in INI format reads keys that sit outside any section from [General], so the key
    // is written there. Truncate leaves only this row's line in the file.
    ini.write("[General]\n" + lines + "\n");
}

void TestSettingsFile::outOfRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QVariant>("expected");

    const auto row = [](const char *key, const char *value, const QVariant &expected) {
        QTest::addRow("%s=%s", key, value) << QString(key) << QByteArray(value) << expected;
    };
    // Each row gives the key, the text written and the value expected after param_init. A rejected
    // value gives the key's default: protocol_type 7 and -1 both give 0, while 1 is kept.
    row("protocol_type", "7", 0);
    row("protocol_type", "-1", 0);
    row("protocol_type", "1", 1);
    row("msgVersion", "-4", 2);
    row("msgVersion", "0", 2);
    row("msgVersion", "abc", 2);
    // 4294967297 is 2^32 + 1, beyond any 32-bit value, and must give the default 2.
    row("msgVersion", "4294967297", 2);
    row("msgVersion", "1", 1);
    row("msgVersion", "3", 3);
    row("securityLevel", "42", 0);
    row("securityLevel", "-1", 0);
    row("securityLevel", "2", 2);
    row("name_display_flag", "9", 0);
    row("name_display_flag", "1", 1);
    row("auto_level", "231", 0);
    row("auto_level", "258", 0);
    row("auto_level", "3", 3);
    row("auto_flag", "257", 0);
    row("auto_flag", "1", 1);
    // These rows bound test_day to 0 through 99: -40 and 100 fall back to 0, and 99 is kept.
    row("test_day", "-40", 0);
    row("test_day", "100", 0);
    row("test_day", "99", 99);
    row("test_time", "25:99", "00:00");
    row("test_time", "12:60", "00:00");
    // The hour needs two digits: 8:30 gives 00:00, while 23:59 and 08:30:15 are kept as written.
    row("test_time", "8:30", "00:00");
    row("test_time", "noon", "00:00");
    row("test_time", "23:59", "23:59");
    row("test_time", "08:30:15", "08:30:15");
    row("smtp_port", "70000", 25);
    row("smtp_port", "0", 25);
    row("smtp_port", "-25", 25);
    row("smtp_port", "587", 587);
    row("sms_type", "3", 1);
    row("sms_type", "-1", 1);
    row("sms_type", "0", 0);
    row("sms_type", "2", 2);
    // The periods: 0 and a text that is no number mean a pass or a cycle at
    // every second, a negative one has no meaning, a long one is kept.
    row("data_save_time", "0", 0);
    row("data_save_time", "abc", 0);
    // A negative period falls back to 5, while 0 and a non-number give 0.
    row("data_save_time", "-5", 5);
    row("data_save_time", "35791395", 35791395);
    row("data_save_time", "99999999999", 5);
    row("tcp_poll_sec", "0", 0);
    row("tcp_poll_sec", "abc", 0);
    row("tcp_poll_sec", "-3", 5);
    row("tcp_poll_sec", "7", 7);
    row("tcp_poll_sec", "99999999999", 5);
    // Counts are held within the dialog's range, also past the range of int.
    row("timeout", "99999999999", 99);
    row("retries", "-99999999999", 0);
    row("snmp_port_poll", "4294967457", 161);
}

void TestSettingsFile::outOfRange()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    QFETCH(QVariant, expected);
    writeIni(key.toLatin1() + '=' + value);
    param_init();
    // fields().value on a key that is not in the map returns an empty std::function, and calling
    // it throws std::bad_function_call. Every key used in the _data rows must therefore be in
    // fields().
    const QVariant seen = fields().value(key)();
    // Comparing as text lets the int and string rows match whatever QVariant type the global
    // yields.
    QCOMPARE(seen.toString(), expected.toString());
}

// 35791395 minutes in seconds is past the range of int.
void TestSettingsFile::longDataPeriodDoesNotWrap()
{
    writeIni("data_save_time=35791395");
    param_init();
    // 35791395 minutes are 2147483700 seconds, 53 past INT_MAX, so a period held in int seconds
    // would wrap.
    QCOMPARE(Globa.data_save_time, 35791395);
    data_thread writer;
    // Each tick stands for one second; none of the first five may report a pass.
    for (int second = 1; second <= 5; ++second)
        QVERIFY2(!writer.tick(), qPrintable(QString("a pass after %1 s").arg(second)));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
