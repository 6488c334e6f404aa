// End to end on loopback: a Modbus/TCP unit with an alarm, polled by
// net_thread, recorded by event_thread and data_thread, mailed to aiosmtpd.

#include <unistd.h>

#include <memory>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QReadLocker>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "clock.h"
#include "data_thread.h"
#include "event_thread.h"
#include "eventlog.h"
#include "inital.h"
#include "mailpeer.h"
#include "net_thread.h"
#include "peerprocess.h"
#include "peerscript.h"
#include "sqlconnectionguard.h"

namespace {

// Interpreter used to run the Modbus/TCP peer script.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kUser = QStringLiteral("station");
const QString kPass = QStringLiteral("s3cret-pass");
// Timeout in milliseconds for every QTRY wait and for the thread joins.
constexpr int kWait = 60000;
// Fixed time for Clock, so every timestamp written by the threads is 2024-07-09 12:00:30 and the
// expected strings below can be literal.
const QDateTime kNow(QDate(2024, 7, 9), QTime(12, 0, 30));

QString unitAddress()
{
    // Gives each process its own loopback address, so parallel runs don't share a port space; for
    // example pid 1234 gives 1234 % 200 = 34 and the address 127.54.77.1.
    return QStringLiteral("127.%1.77.1").arg(20 + ::getpid() % 200);
}

quint16 freePortOn(const QString &ip)
{
    QTcpServer probe;
    // Port 0 lets the OS pick a free port; the probe closes when it goes out of scope so the peer
    // can bind it, and 0 means the bind failed.
    return probe.listen(QHostAddress(ip), 0) ? probe.serverPort() : 0;
}

QList<int> unitValues()
{
    // Raw 16-bit register contents; negatives are stored as two's complement, so 0xFF9C (65436) is
    // expected back as -10.0 and 0xFFFB as -5 in the data row.
    QList<int> v(UPS_VALUE_COUNT, 0);
    v[0] = 2; // normal
    v[3] = 87; // charge
    v[4] = 2184; // 218.4 V
    v[5] = 0xFF9C; // -10.0 A
    v[6] = 0xFFFB; // -5 C
    v[8] = 1;
    v[9] = 229;
    v[15] = 501;
    v[24] = 3; // utility
    v[25] = 500;
    v[26] = 1;
    v[27] = 230;
    v[30] = 43;
    v[33] = 1;
    // With register 33 set to 1, this pair matches the data row's 100000, since 1 * 65536 + 34464
    // = 100000.
    v[34] = 34464;
    v[39] = 37;
    v[42] = 499;
    v[43] = 1;
    v[44] = 231;
    return v;
}

QString writeConfig(const QTemporaryDir &dir, quint16 port, const QString &ip)
{
    QJsonArray values;
    for (int x : unitValues())
        values.append(x);
    QJsonArray bits;
    for (int n = 0; n < 48; ++n)
        bits.append(n == 2 || n == 40 ? 1 : 0);
    QJsonObject unit { { QStringLiteral("ip"), ip },
                       { QStringLiteral("ident"),
                         QJsonArray { "Maker", "Model", "1.0", "", "agent", "room", "hall" } },
                       { QStringLiteral("values"), values },
                       { QStringLiteral("bits"), bits } };
    QJsonObject config { { QStringLiteral("port"), int(port) },
                         { QStringLiteral("units"), QJsonArray { unit } } };
    const QString file = dir.filePath(QStringLiteral("units.json"));
    QFile f(file);
    if (f.open(QIODevice::WriteOnly))
        f.write(QJsonDocument(config).toJson());
    // The path is returned even if the write failed; the peer then fails to start and the READY
    // wait catches it.
    return file;
}

QStringList lastDataRow(const QString &file)
{
    QStringList row;
    // An empty list means "not yet", so the QTRY caller keeps polling until the file and row
    // exist.
    if (!QFile::exists(file))
        return row;
    // Own connection name, so it doesn't clash with connections opened by the threads.
    SqlConnectionGuard guard(QStringLiteral("tst_read_data"), file);
    if (!guard.open())
        return row;
    QSqlQuery q(guard.database());
    q.exec(QStringLiteral("select * from data order by rowid desc limit 1"));
    if (q.next()) {
        for (int i = 0; i < 16; ++i)
            row << q.value(i).toString();
    }
    // Releases the statement before the guard closes the connection at scope end.
    q.finish();
    return row;
}

// Body of a received message.
QByteArray mailBody(const QByteArray &message)
{
    // Headers end at the first blank line; without one the body is empty.
    const int at = message.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : message.mid(at + 4).trimmed();
}

} // namespace

class TstEventPath : public QObject
{
    Q_OBJECT

private slots:
    void alarmFromUnitReachesEveryPath();
};

void TstEventPath::alarmFromUnitReachesEveryPath()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    fill_path(home.path());
    creat_path();
    sEvent_Init_Font();
    info_init();
    // The clock is fixed before any thread starts, so no record gets a real time.
    Clock::setSource([] { return kNow; });
    // QVERIFY returns early, so the scope guard makes the restore run on failure as well.
    auto cleanupShared = qScopeGuard([] {
        Clock::reset();
        reset_shared_state();
        QWriteLocker locker(&real_log_lock);
        real_log.clear();
        real_flag = 0;
    });

    // Peers: the unit and the mail server.
    const QString ip = unitAddress();
    const quint16 port = freePortOn(ip);
    QVERIFY(port);
    QTemporaryDir unitDir;
    PeerProcess unit;
    QVERIFY(unit.start(kPython,
                       { peerScript(QStringLiteral("modbus_pymodbus.py")), writeConfig(unitDir, port, ip) }));
    QVERIFY(unit.waitForOutput("READY ", 30000));
    // Credentials must match smtp_account and smtp_code set below.
    MailPeer mail(kUser, kPass);
    QVERIFY(mail.start());
    const quint16 mailPort = mail.port();

    {
        // Shared settings are written before the threads start, so they read them complete.
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 1;
        Globa.tcp_port = port;
        Globa.tcp_poll_sec = 5;
        Globa.data_save_time = 0;
    }
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 1;
        smtp.smtp_addr = QStringLiteral("station@example.org");
        smtp.smtp_account = kUser;
        smtp.smtp_code = kPass;
        smtp.smtp_server = QStringLiteral("127.0.0.1");
        smtp.smtp_port = mailPort;
        // Only bit 2 is set, matching the alarm code 2 that is mailed and queued as SMS; event 99
        // is logged but not sent.
        smtp.smtp_log_choose = quint64(1) << 2;
        smtp.smtp_list = { QStringLiteral("ops@example.org") };
    }
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
        sms.sms_log_choose = quint64(1) << 2;
    }
    {
        QWriteLocker locker(&control.lock);
        control.test_flag = 1;
        control.test_day = 0;
        // The self-test scheduled here is what the final assertion waits for as a register write
        // on the unit.
        control.test_time = QStringLiteral("12:00:00");
    }
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = ip;
        // Angle brackets check that the mail body escapes the name as &lt;1&gt;.
        u.name = QStringLiteral("Hall <1>");
        ups_list.append(u);
    }

    net_thread poller;
    data_thread writer;
    event_thread engine;
    // Declared after the threads and after cleanupShared, so it runs first: threads stop before
    // their objects are destroyed and before shared state is reset.
    auto stopThreads = qScopeGuard([&] {
        engine.stop();
        writer.stop();
        poller.quit();
        engine.wait(kWait);
        writer.wait(kWait);
        poller.wait(kWait);
    });
    // The recording threads start before the poller, so they are running when its results arrive.
    writer.start();
    engine.start();
    poller.start();

    // Event file: return of communication, then the alarm of bit 2; bit 40 gives nothing.
    const QString logFile = QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ip).arg(2024);
    QTRY_COMPARE_WITH_TIMEOUT(eventCodes(logFile), (QList<int> { 99, 2 }), kWait);

    // Mail: exactly one, for the alarm.
    QTRY_COMPARE_WITH_TIMEOUT(mail.count(), 1, kWait);
    // Messages are numbered from 1.
    QCOMPARE(mailBody(mail.content(1)),
             QByteArray("Device IP:") + ip.toLatin1()
                 + "<br/>Device Name:Hall &lt;1&gt;<br/>Date/Time:2024-07-09 12:00:30<br/>event:Battery "
                   "operation");

    // SMS queue and the recent list; of equal times the last to arrive is on top.
    const auto smsCodes = [] {
        QReadLocker locker(&sms.lock);
        QStringList out;
        for (const _SMS_BUF &e : sms.sms_queue)
            out << e.ip + QLatin1Char(' ') + QString::number(e.event);
        return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(smsCodes(), QStringList { ip + QStringLiteral(" 2") }, kWait);
    const auto recent = [] {
        QReadLocker locker(&real_log_lock);
        QList<int> out;
        for (const _REAL_LOG &e : real_log)
            out << e.event;
        // An empty list until real_flag is 1, so the wait also covers the flag being raised.
        return real_flag == 1 ? out : QList<int>();
    };
    // Both events carry the same fixed time, so order comes from arrival: the alarm 2 sits above
    // the earlier 99.
    QTRY_COMPARE_WITH_TIMEOUT(recent(), (QList<int> { 2, 99 }), kWait);

    // Data file of the day with the unit's values, battery current and temperature signed.
    const QString dataFile
        = QStringLiteral("%1/data%2%3.db").arg(path.data_dir, ip, QStringLiteral("20240709"));
    QTRY_COMPARE_WITH_TIMEOUT(
        lastDataRow(dataFile),
        (QStringList { "2024-07-09 12:00:30", "229", "50.1", "231", "49.9", "230", "4.3", "100000", "37",
                       "500", "2", "87", "218.4", "-10.0", "-5", "1" }),
        kWait);

    // The scheduled self-test reached the unit as a register write.
    QVERIFY2(unit.waitForOutput("WRITE " + ip.toLatin1() + " 1 65535", kWait), unit.output().constData());
}

// Runs the test with a QCoreApplication; the moc include is needed because the Q_OBJECT class
// lives in this .cpp.
QTEST_GUILESS_MAIN(TstEventPath)
#include "tst_eventpath.moc"
