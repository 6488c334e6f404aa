/*
 * Exercises sms_thread, the alarm SMS sender, against FakeModem, a pty that answers AT commands
 * and records each command and PDU with its arrival time. Most cases fill the shared sms settings
 * and queue through configureSms, run the sender inside RunningSmsThread, and use QTRY_* to wait
 * until the queue, the SMS log and the modem's lines reach the expected state. The globals sms,
 * path and language carry state between the test and the thread, and sms is written under
 * sms.lock. Stops and restarts are followed through the queue file's journal. Some cases run the
 * real station process with the pty modem behind a device link, and static helpers for answers,
 * pauses, fitting and alarm text are called directly.
 */
#include <signal.h>
#include <sys/stat.h>

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QReadLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "devicedb.h"
#include "event_thread.h"
#include "eventlog.h"
#include "fakemodem.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "retrypauses.h"
#include "sms_thread.h"
#include "smslog.h"
#include "smspdu.h"
#include "smssetdialog.h"
#include "smsthreadkit.h"
#include "clock.h"
#include "notifyfield.h"
#include "notifyjournal.h"
#include "spoolfile.h"
#include "stationhome.h"
#include "stationprocess.h"
#include "stderrcapture.h"

namespace {

// Records waiting in the SMS queue's file.
int queueRecordsLeft()
{
    // Reads the records of the queue file's journal with peek, under the queue's kind string; the
    // count is what a new start would find.
    return int(NotifyJournal::peek(sms_thread::queueFile(), "quorvalent sms queue 1").size());
}

int smsState()
{
    // sms_state is read under sms.lock. The values these tests expect are 0 when switched off, 1
    // when the port cannot be opened, 2 when the modem fails its set-up and 3 when it works.
    QReadLocker locker(&sms.lock);
    return sms.sms_state;
}

QStringList identity()
{
    // Manufacturer, model, revision, operator, service centre and signal as text. Five empty
    // strings and "0" mean the identity was dropped.
    QReadLocker locker(&sms.lock);
    return { sms.sms_manufacturer, sms.sms_model,  sms.sms_revision,
             sms.sms_operator,     sms.sms_centre, QString::number(sms.sms_signal) };
}

using LogRow = SmsLogRow;

// Kind string of the spool format that spoolOfTheLastStopSentOnce writes directly.
const QByteArray kSpoolKind = "quorvalent sms spool 2";

// What the stop kept for the next start, one line per message and number
// ("message|time|address|name|event|number"), read from the queue's journal;
// a message not begun goes to the numbers in force.
QStringList spoolRecords()
{
    // The numbers in force are copied under the lock first, for records that carry no numbers of
    // their own.
    QStringList phones;
    {
        QReadLocker locker(&sms.lock);
        phones = sms.sms_phoneList;
    }
    QStringList out;
    int message = 0;
    for (const NotifyJournal::Record &r :
         NotifyJournal::peek(sms_thread::queueFile(), "quorvalent sms queue 1")) {
        // Only records of 7 or 8 fields are read; any other size turns the whole result into the
        // single line "bad record", which matches no expected list.
        if (r.fields.size() != 7 && r.fields.size() != 8)
            return { QStringLiteral("bad record") };
        // The message number is the record's position counted from 1, not a stored field.
        const QString head = QStringLiteral("%1|%2|%3|%4|%5")
                                 .arg(++message)
                                 .arg(QString::fromUtf8(r.fields.at(0)), QString::fromUtf8(r.fields.at(1)),
                                      QString::fromUtf8(r.fields.at(2)), QString::fromUtf8(r.fields.at(3)));
        // When field 5 is "1", field 6 holds the record's own comma-separated numbers; otherwise
        // the message expands to every number in force, one line per number.
        const QStringList numbers = r.fields.at(5) == "1"
            ? QString::fromUtf8(r.fields.at(6)).split(QLatin1Char(','), Qt::SkipEmptyParts)
            : phones;
        for (const QString &n : numbers)
            out << head + QLatin1Char('|') + n;
    }
    return out;
}

int modeOf(const QString &file)
{
    struct stat st
    {
    };
    // Returns the permission bits, such as 0600 for owner read and write, or -1 when stat fails,
    // as it does for a missing file.
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QString localHostAddress()
{
    // Takes the first address the local host name resolves to, or an empty string when there is
    // none; the test SMS is logged with this address.
    const QList<QHostAddress> addresses = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    return addresses.isEmpty() ? QString() : addresses.first().toString();
}

} // namespace

// Each slot runs with a fresh temporary directory as both data and program directory; initTestCase
// prepares the shared SMS test set-up once.
class tst_SmsThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void answerParsing_data();
    void answerParsing();
    void sendsEveryEntryToEveryNumber();
    void modemStates_data();
    void modemStates();
    void failedSetUpHoldsTheQueue_data();
    void failedSetUpHoldsTheQueue();
    void everyNumberRefusedHoldsTheQueue();
    void retryPauseSequence_data();
    void retryPauseSequence();
    void retryPausesGrow();
    void heldSmsGivenUpAtTheAgeBound();
    void switchingOffClosesThePort();
    void switchingOffDropsAHeldQueue();
    void identification_data();
    void identification();
    void chineseTextGoesOutInUcs2();
    void stopEndsAPendingSend_data();
    void stopEndsAPendingSend();
    void spoolOfTheLastStopSentOnce_data();
    void spoolOfTheLastStopSentOnce();
    void modemAwayGetsTheQueueWhenBack_data();
    void modemAwayGetsTheQueueWhenBack();
    void testSmsGoToTheirOwnNumbers();
    void operatorTextsArriveAsWritten();
    void pausesAreKept();
    void stationWaitsForItsModem_data();
    void stationWaitsForItsModem();
    void refusedNumberHoldsOnlyItself_data();
    void refusedNumberHoldsOnlyItself();
    void removedNumberDropsItsSms();
    void unansweredSmsWrittenAtMostThrice_data();
    void unansweredSmsWrittenAtMostThrice();
    void lateSmsSayWhenTheEventWas_data();
    void lateSmsSayWhenTheEventWas();
    void testSmsOutcomeSaid_data();
    void testSmsOutcomeSaid();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SmsThread::initTestCase()
{
    prepareSmsTests();
    // event_log must hold every event text, because expected SMS texts index it by event code.
    QCOMPARE(event_log.size(), EVENT_COUNT);
}

void tst_SmsThread::cleanup()
{
    // The Chinese cases set language to true; putting it back to false keeps the 7-bit
    // expectations of the cases after them.
    language = false;
}

void tst_SmsThread::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Both paths point at the new directory, so the log and queue files of one case never reach
    // the next.
    path.data_dir = m_dir->path();
    path.app_dir = m_dir->path();
}

void tst_SmsThread::answerParsing_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<int>("signal");

    // lineAnswer returns the first line after the leading CR LF, keeping its CR, and only when the
    // answer ends in OK; otherwise the parsers give an empty string or 0.
    QTest::newRow("model line keeps its CR") << QByteArray("\r\nMX-200\r\n\r\nOK\r\n") << "MX-200\r"
                                             << "" << 0;
    QTest::newRow("operator") << QByteArray("\r\n+COPS: 0,0,\"TestNet\"\r\n\r\nOK\r\n")
                              << "+COPS: 0,0,\"TestNet\"\r"
                              << "TestNet" << 0;
    // The expected signal fits rssi × 100 / 31 rounded down: 31 gives 100, 21 gives 67 and 15
    // gives 48. 99, the unknown value, gives 0.
    QTest::newRow("rssi 31") << QByteArray("\r\n+CSQ: 31,99\r\n\r\nOK\r\n") << "+CSQ: 31,99\r"
                             << "" << 100;
    QTest::newRow("rssi 21") << QByteArray("\r\n+CSQ: 21,0\r\n\r\nOK\r\n") << "+CSQ: 21,0\r"
                             << "" << 67;
    QTest::newRow("rssi 15") << QByteArray("\r\n+CSQ: 15,99\r\n\r\nOK\r\n") << "+CSQ: 15,99\r"
                             << "" << 48;
    QTest::newRow("rssi 99 unknown") << QByteArray("\r\n+CSQ: 99,99\r\n\r\nOK\r\n") << "+CSQ: 99,99\r"
                                     << "" << 0;
    QTest::newRow("no final OK") << QByteArray("\r\n+CSQ: 15,99\r\n") << ""
                                 << "" << 0;
    QTest::newRow("no leading CR LF") << QByteArray("MX-200\r\n\r\nOK\r\n") << ""
                                      << "" << 0;
    // A bare OK counts as the first line.
    QTest::newRow("bare OK") << QByteArray("\r\nOK\r\n") << "OK\r"
                             << "" << 0;
}

void tst_SmsThread::answerParsing()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);
    QFETCH(QString, quoted);
    QFETCH(int, signal);
    QCOMPARE(sms_thread::lineAnswer(answer), line);
    QCOMPARE(sms_thread::quotedAnswer(answer), quoted);
    QCOMPARE(sms_thread::signalAnswer(answer), signal);
}

void tst_SmsThread::sendsEveryEntryToEveryNumber()
{
    FakeModem modem(m_dir->path());
    QVERIFY(modem.start());

    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("8613912345678"), QStringLiteral("12345") };
    // The entry with event 150 yields neither an SMS nor a log row. The four entries and the test
    // SMS make 5 queued, and they send 1 + 3 × 2 = 7 SMS.
    s.queue = { queuedEntry(QStringLiteral("192.168.1.20"), QStringLiteral("UPS-A"), 1),
                queuedEntry(QStringLiteral("10.0.0.7"), QStringLiteral("UPS-B"), 99),
                queuedEntry(QStringLiteral("10.0.0.9"), QStringLiteral("UPS-X"), 150),
                queuedEntry(QStringLiteral("10.0.0.8"), QStringLiteral("UPS-C"), 49) };
    configureSms(s);
    // sSend_Test_SMS adds to the same queue, which brings the count to 5.
    sSend_Test_SMS(QStringLiteral("4915112345678"));
    QCOMPARE(queueSize(), 5);

    RunningSmsThread thread;
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 7, kLongWait);
    // 3 is the working state.
    QCOMPARE(smsState(), 3);
    // The first three fields keep the CR that lineAnswer leaves, while operator and centre come
    // through quotedAnswer without one. 67 is the percentage for rssi 21.
    QCOMPARE(identity(),
             QStringList({ "Acme Modems\r", "MX-200\r", "REV 1.2.3\r", "TestNet", "+8613800100500", "67" }));

    // Set-up and identification come first, in this order.
    const QStringList expectedStart = { "ATE0",   "AT+CMGF=0", "AT+CPMS=SM", "AT+CNMI=0,1,0,0,1", "AT+GMI",
                                        "AT+GMM", "AT+GMR",    "AT+COPS?",   "AT+CSCA?",          "AT+CSQ" };
    QCOMPARE(modem.commands().mid(0, expectedStart.size()), expectedStart);
    // Only 115200 baud was used with the default settings.
    QCOMPARE(modem.bauds(), QSet<int>({ 115200 }));

    const QStringList pduLines = modem.lines(QStringLiteral("PDU"));
    QCOMPARE(pduLines.size(), 7);
    // Each PDU line is "<length given to AT+CMGS> <hex PDU>". That length leaves out the leading
    // service-centre octet, so it equals (hex characters − 2) / 2.
    for (const QString &line : pduLines) {
        const int cmgs = line.section(QLatin1Char(' '), 0, 0).toInt();
        QCOMPARE(cmgs, int(line.section(QLatin1Char(' '), 1).size() - 2) / 2);
    }
    const auto text = [](const char *ip, const char *name, int code) {
        return QStringLiteral("%1,%2,%3").arg(QLatin1String(ip), QLatin1String(name), event_log.at(code));
    };
    // The test SMS, queued last, goes first.
    const QList<QPair<QString, QString>> expected = {
        { "+4915112345678", event_log.at(EVENT_TEST_SMS) },
        { "+8613912345678", text("192.168.1.20", "UPS-A", 1) },
        { "+12345", text("192.168.1.20", "UPS-A", 1) },
        { "+8613912345678", text("10.0.0.7", "UPS-B", 99) },
        { "+12345", text("10.0.0.7", "UPS-B", 99) },
        { "+8613912345678", text("10.0.0.8", "UPS-C", 49) },
        { "+12345", text("10.0.0.8", "UPS-C", 49) },
    };
    QCOMPARE(decodePdus(pduLines), expected);

    const QList<LogRow> rows = logRows();
    const QRegularExpression timeForm(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}")));
    const QStringList ips
        = { "", "192.168.1.20", "192.168.1.20", "10.0.0.7", "10.0.0.7", "10.0.0.8", "10.0.0.8" };
    const QList<int> events = { EVENT_TEST_SMS, 1, 1, 99, 99, 49, 49 };
    for (int i = 0; i < rows.size(); ++i) {
        QVERIFY(timeForm.match(rows.at(i).time).hasMatch());
        QCOMPARE(rows.at(i).flag, 1);
        // The log keeps each number without the + that the PDU decoding adds.
        QCOMPARE(rows.at(i).user, expected.at(i).first.mid(1));
        if (i > 0) {
            QCOMPARE(rows.at(i).ip, ips.at(i));
            QCOMPARE(rows.at(i).event, events.at(i));
        } else {
            // The test SMS belongs to no device; its row carries the local host's address and
            // EVENT_TEST_SMS.
            QCOMPARE(rows.at(i).ip, localHostAddress());
            QCOMPARE(rows.at(i).event, EVENT_TEST_SMS);
        }
    }
}

void tst_SmsThread::modemStates_data()
{
    QTest::addColumn<bool>("portExists");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("baud");

    // Columns: whether the port path exists, the modem's control, the modem type, the expected
    // state, and the one baud rate the modem should see, 0 for none. In these rows type 0 runs at
    // 9600, and types 1 and 2 at 115200.
    QTest::newRow("port cannot be opened") << false << "mode=ok" << 1 << 1 << 0;
    QTest::newRow("modem does not answer") << true << "mode=silent" << 1 << 2 << 115200;
    QTest::newRow("modem answers ERROR") << true << "mode=error" << 1 << 2 << 115200;
    QTest::newRow("GSM modem at 9600") << true << "mode=ok" << 0 << 3 << 9600;
    QTest::newRow("CDMA modem at 115200") << true << "mode=ok" << 2 << 3 << 115200;
}

void tst_SmsThread::modemStates()
{
    QFETCH(bool, portExists);
    QFETCH(QString, control);
    QFETCH(int, type);
    QFETCH(int, state);
    QFETCH(int, baud);

    FakeModem modem(m_dir->path());
    modem.setControl(control);
    QVERIFY(modem.start());

    SmsSettings s;
    // A path in the temporary directory that is never created makes the open fail.
    s.comName = portExists ? modem.pty() : m_dir->path() + QStringLiteral("/no-such-tty");
    s.type = type;
    s.phones = QStringList { QStringLiteral("12345") };
    s.queue = { queuedEntry(QStringLiteral("10.1.1.1"), QStringLiteral("UPS-1"), 2) };
    configureSms(s);

    RunningSmsThread thread;
    // In state 3 the single queued entry goes out and is logged as sent.
    if (state == 3) {
        QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 1, kLongWait);
        QCOMPARE(smsState(), 3);
        QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), 1);
        QCOMPARE(logRows().first().flag, 1);
        QCOMPARE(identity().at(3), QStringLiteral("TestNet"));
    } else {
        // A failing modem or port holds the queue until the next try and
        // drops the identity; the field says so.
        QTRY_VERIFY_WITH_TIMEOUT(smsState() == state && thread.thread().status().nextTry.isValid()
                                     && identity() == QStringList({ "", "", "", "", "", "0" }),
                                 kLongWait);
        QCOMPARE(queueSize(), 1);
        QVERIFY(modem.lines(QStringLiteral("PDU")).isEmpty());
        QVERIFY(logRows().isEmpty());
        // fieldText is the status bar's text; it must give the next try as a clock time.
        const QString field = NotifyField::fieldText(NotifyField::Sms, thread.thread().status(), true, true);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral(
                                        "SMS: failing, 1 waiting, next try \\d\\d:\\d\\d:\\d\\d")))
                     .match(field)
                     .hasMatch(),
                 qPrintable(field));
    }
    // When the port cannot be opened, no command reaches the modem at all.
    if (baud)
        QCOMPARE(modem.bauds(), QSet<int>({ baud }));
    else
        QVERIFY(modem.commands().isEmpty());
}

void tst_SmsThread::failedSetUpHoldsTheQueue_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("ERROR") << "mode=error";
    QTest::newRow("silence") << "mode=silent";
    // Answers that come 2.5 s late make the set-up fail, just as ERROR and silence do.
    QTest::newRow("late answers") << "mode=late\nlate=2.5";
}

// A modem that fails its set-up holds the queued alarm and test SMS: they
// are tried again, the modem set up anew each time, and go out once, in
// order, when it answers; the log has a row for each SMS only once it went.
void tst_SmsThread::failedSetUpHoldsTheQueue()
{
    QFETCH(QString, control);
    FakeModem modem(m_dir->path());
    modem.setControl(control);
    QVERIFY(modem.start());

    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("8613912345678"), QStringLiteral("12345") };
    s.queue = { queuedEntry(QStringLiteral("10.3.3.1"), QStringLiteral("UPS-1"), 2),
                queuedEntry(QStringLiteral("10.3.3.2"), QStringLiteral("UPS-2"), 7) };
    configureSms(s);
    sSend_Test_SMS(QStringLiteral("4915112345678"));
    QCOMPARE(queueSize(), 3);

    RunningSmsThread thread;
    // Tried again after its pause: a second set-up.
    QTRY_VERIFY_WITH_TIMEOUT(modem.commands().count(QStringLiteral("ATE0")) >= 2, kLongWait);
    // While failing, nothing is taken from the queue, logged or written to the modem.
    QCOMPARE(queueSize(), 3);
    QVERIFY(logRows().isEmpty());
    QVERIFY(modem.lines(QStringLiteral("PDU")).isEmpty());
    QVERIFY(!thread.thread().status().failure.isEmpty());
    // waiting counts all three SMS, the test SMS among them.
    QCOMPARE(thread.thread().status().waiting, 3);

    modem.setControl(QStringLiteral("mode=ok"));
    // The wait is for at least 5 rows and the check is for exactly 5, so a duplicate send would
    // show.
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() >= 5, kLongWait);
    QCOMPARE(smsState(), 3);
    const QList<LogRow> rows = logRows();
    QCOMPARE(rows.size(), 5);
    // The test SMS first, then the alarms in order.
    const QStringList users = { "4915112345678", "8613912345678", "12345", "8613912345678", "12345" };
    const QStringList ips = { localHostAddress(), "10.3.3.1", "10.3.3.1", "10.3.3.2", "10.3.3.2" };
    const QList<int> events = { EVENT_TEST_SMS, 2, 2, 7, 7 };
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).flag, 1);
        QCOMPARE(rows.at(i).user, users.at(i));
        QCOMPARE(rows.at(i).ip, ips.at(i));
        QCOMPARE(rows.at(i).event, events.at(i));
    }
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), 5);
    // Working again: the field is back to OK.
    QTRY_VERIFY_WITH_TIMEOUT(thread.thread().status().failure.isEmpty(), kLongWait);
    // nextTry is cleared once nothing is held.
    QVERIFY(!thread.thread().status().nextTry.isValid());
}

// When the network refuses every number, the network is out: the queue
// waits as for a silent modem, the modem never restarted for a refusal; a
// test SMS asks for a try at once and goes first, then each alarm SMS goes
// once, in order.
void tst_SmsThread::everyNumberRefusedHoldsTheQueue()
{
    // A 600 s pause keeps any second try out of the case's time, so any later PDU must come from
    // the test SMS's request for a try at once.
    OwnRetryPauses retry(600000, 600000);
    FakeModem modem(m_dir->path());
    modem.setControl(QStringLiteral("mode=reject"));
    QVERIFY(modem.start());

    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("8613912345678"), QStringLiteral("12345") };
    s.queue = { queuedEntry(QStringLiteral("10.2.2.2"), QStringLiteral("UPS-R"), 3) };
    configureSms(s);

    RunningSmsThread thread;
    QTRY_VERIFY_WITH_TIMEOUT(
        thread.thread().status().failure.contains(QStringLiteral("refused every number")), kLongWait);
    QCOMPARE(queueSize(), 1);
    QVERIFY(logRows().isEmpty());
    const QList<QPair<QString, QString>> decoded = decodePdus(modem.lines(QStringLiteral("PDU")));
    // Each number was tried once and refused, giving two PDUs and no log rows.
    QCOMPARE(decoded.size(), 2);
    QCOMPARE(decoded.at(0).first, QStringLiteral("+8613912345678"));
    QCOMPARE(decoded.at(1).first, QStringLiteral("+12345"));
    QCOMPARE(modem.commands().count(QStringLiteral("AT+CFUN=1,1")), 0);
    const NotifierStatus held = thread.thread().status();
    QVERIFY2(held.failure
                 == QStringLiteral("SMS not sent yet: the network refused every number (+CMS ERROR: 500); "
                                   "next try in 600 s"),
             qPrintable(held.failure));
    // nextTry lies about 600 s ahead; comparing with 500 s leaves a margin for the time the test
    // has taken.
    QVERIFY(held.nextTry > QDateTime::currentDateTime().addSecs(500));
    // When every number is refused the fault lies with the network, not with single numbers, so
    // refusedForNow stays empty.
    QVERIFY(held.refusedForNow.isEmpty());

    // The modem accepts again before the test SMS is queued, so the try that the test SMS asks for
    // succeeds.
    modem.setControl(QStringLiteral("mode=ok"));
    sSend_Test_SMS(QStringLiteral("4915112345678"));
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 3, kLongWait);
    const QList<LogRow> rows = logRows();
    const QStringList users { "4915112345678", "8613912345678", "12345" };
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows.at(k).user, users.at(k));
        QCOMPARE(rows.at(k).flag, 1);
    }
    const QList<QPair<QString, QString>> all = decodePdus(modem.lines(QStringLiteral("PDU")));
    // Two refused PDUs from before, then the test SMS and the two alarm SMS, make 5.
    QCOMPARE(all.size(), 5);
    QCOMPARE(all.at(2).first, QStringLiteral("+4915112345678"));
    QCOMPARE(all.at(3).first, QStringLiteral("+8613912345678"));
    QCOMPARE(all.at(4).first, QStringLiteral("+12345"));
    QTRY_VERIFY_WITH_TIMEOUT(thread.thread().status().failure.isEmpty(), kLongWait);
    QCOMPARE(modem.commands().count(QStringLiteral("AT+CFUN=1,1")), 0);
}

void tst_SmsThread::retryPauseSequence_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("longest");
    QTest::addColumn<QList<qint64>>("pauses"); // after 0, 1, 2, ... failures
    // 0 and 0 take the defaults given to the constructor, 30 s and 600 s: the first pause twice,
    // then doubled after each failure up to 600 s.
    QTest::newRow("defaults") << 0 << 0 << QList<qint64> { 30000,  30000,  60000,  120000,
                                                           240000, 480000, 600000, 600000 };
    // 1000 doubles to 2000 and 4000; 8000 would pass 5000, so the pause stays at 5000.
    QTest::newRow("longest not a power of two")
        << 1000 << 5000 << QList<qint64> { 1000, 1000, 2000, 4000, 5000 };
    // A longest below the first never shortens the pause, which stays 5000 throughout.
    QTest::newRow("longest below the first") << 5000 << 1000 << QList<qint64> { 5000, 5000, 5000 };
}

// The pause after each failure in a row, as mail and SMS use it.
void tst_SmsThread::retryPauseSequence()
{
    QFETCH(int, first);
    QFETCH(int, longest);
    QFETCH(QList<qint64>, pauses);
    // These constructor values are what set(0, 0) falls back on.
    RetryPauses p(30000, 600000);
    p.set(first, longest);
    for (int k = 0; k < pauses.size(); ++k)
        QCOMPARE(p.after(k), pauses.at(k));
    // A million failures still give the cap, so the doubling does not overflow.
    QCOMPARE(p.after(1000000), pauses.last());
}

// The pause before a held queue's next try grows: the first, then doubled
// up to the longest. The modem refuses its set-up at once, so the time
// from its last set-up command to the next try's first is the pause.
void tst_SmsThread::retryPausesGrow()
{
    // The least gap in seconds before each try from the second on: 0.5, then doubled to 1 and 2,
    // then held at 2.
    const QList<double> pauses { 0.5, 1, 2, 2 };
    OwnRetryPauses retry(500, 2000);
    FakeModem modem(m_dir->path());
    modem.setControl(QStringLiteral("mode=error"));
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345") };
    s.queue = { queuedEntry(QStringLiteral("10.2.2.3"), QStringLiteral("UPS-G"), 3) };
    configureSms(s);
    {
        RunningSmsThread thread;
        // More ATE0 than pauses means at least pauses.size() gaps can be measured; five set-ups
        // give four gaps.
        QTRY_VERIFY_WITH_TIMEOUT(modem.commands().count(QStringLiteral("ATE0")) > pauses.size(), kLongWait);
        QCOMPARE(queueSize(), 1);
    }
    QList<QPair<double, QString>> at;
    // Each AT line is "<seconds> <command>", with the arrival time first.
    for (const QString &line : modem.lines(QStringLiteral("AT")))
        at.append({ line.section(QLatin1Char(' '), 0, 0).toDouble(), line.section(QLatin1Char(' '), 1) });
    QList<double> gaps;
    for (int k = 0; k + 1 < at.size(); ++k) {
        // AT+CNMI is the last set-up command, so its gap to the next ATE0 is the pause between two
        // tries.
        if (at.at(k).second == QLatin1String("AT+CNMI=0,1,0,0,1")
            && at.at(k + 1).second == QLatin1String("ATE0"))
            gaps << at.at(k + 1).first - at.at(k).first;
    }
    QVERIFY(gaps.size() >= pauses.size());
    for (int k = 0; k < pauses.size(); ++k)
        QVERIFY2(gaps.at(k) >= pauses.at(k),
                 qPrintable(QStringLiteral("try %1 after %2 s, pause %3 s")
                                .arg(k + 2)
                                .arg(gaps.at(k))
                                .arg(pauses.at(k))));
    QVERIFY(logRows().isEmpty());
}

// Held alarm SMS are given up once they are older than the bound, each
// number logged as not sent; a test SMS is not.
void tst_SmsThread::heldSmsGivenUpAtTheAgeBound()
{
    // The guard puts Clock back even when a QTRY fails and returns early.
    auto restore = qScopeGuard([] { Clock::reset(); });
    SmsSettings s;
    // A port that cannot be opened holds the queue in state 1.
    s.comName = m_dir->path() + QStringLiteral("/no-such-tty");
    s.phones = QStringList { QStringLiteral("12345"), QStringLiteral("67890") };
    s.queue = { queuedEntry(QStringLiteral("10.8.8.1"), QStringLiteral("UPS-1"), 2),
                queuedEntry(QStringLiteral("10.8.8.2"), QStringLiteral("UPS-2"), 3) };
    configureSms(s);
    sSend_Test_SMS(QStringLiteral("4915112345678"));
    StderrCapture err;
    RunningSmsThread thread;
    QTRY_VERIFY_WITH_TIMEOUT(smsState() == 1 && thread.thread().status().nextTry.isValid(), kLongWait);
    QCOMPARE(queueSize(), 3);
    QVERIFY(logRows().isEmpty());
    // Moving the clock 60 s past kMaxAgeSecs makes both alarm entries older than the bound.
    const QDateTime later = QDateTime::currentDateTime().addSecs(sms_thread::kMaxAgeSecs + 60);
    Clock::setSource([later] { return later; });
    // Only the test SMS stays queued. Two entries to two numbers give 4 rows, all with flag 0, in
    // queue order.
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 1 && logRows().size() == 4, kLongWait);
    const QList<LogRow> rows = logRows();
    const QStringList users { "12345", "67890", "12345", "67890" };
    const QStringList ips { "10.8.8.1", "10.8.8.1", "10.8.8.2", "10.8.8.2" };
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows.at(k).user, users.at(k));
        QCOMPARE(rows.at(k).ip, ips.at(k));
        QCOMPARE(rows.at(k).flag, 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!err.linesSoFar().filter(QStringLiteral("not sent within 24 h")).isEmpty(),
                             10000);
    // The queue is read under sms.lock; the entry left must be the test SMS.
    QReadLocker locker(&sms.lock);
    QCOMPARE(sms.sms_queue.first().event, EVENT_TEST_SMS);
}

void tst_SmsThread::switchingOffClosesThePort()
{
    FakeModem modem(m_dir->path());
    QVERIFY(modem.start());

    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345") };
    configureSms(s);

    RunningSmsThread thread;
    // The operator field shows that set-up and identification have run.
    QTRY_VERIFY_WITH_TIMEOUT(smsState() == 3 && identity().at(3) == QStringLiteral("TestNet"), kLongWait);
    {
        QWriteLocker locker(&sms.lock);
        // The entry is appended while sending is off. It is dropped rather than sent, and the
        // state and identity are cleared.
        sms.sms_flag = false;
        sms.sms_queue.append(queuedEntry(QStringLiteral("10.3.3.3"), QStringLiteral("UPS-S"), 4));
    }
    QTRY_VERIFY_WITH_TIMEOUT(smsState() == 0 && queueSize() == 0
                                 && identity() == QStringList({ "", "", "", "", "", "0" }),
                             kLongWait);

    // Commands up to here belong to the first run; the next one is checked below.
    const int commandsWhenOff = int(modem.commands().size());
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
    }
    QTRY_VERIFY_WITH_TIMEOUT(smsState() == 3 && identity().at(3) == QStringLiteral("TestNet"), kLongWait);
    // Switching on again starts a full set-up, ATE0 first.
    QCOMPARE(modem.commands().at(commandsWhenOff), QStringLiteral("ATE0"));
}

// Switching SMS off gives up a held queue, each SMS logged as not sent.
void tst_SmsThread::switchingOffDropsAHeldQueue()
{
    SmsSettings s;
    s.comName = m_dir->path() + QStringLiteral("/no-such-tty");
    s.phones = QStringList { QStringLiteral("12345") };
    s.queue = { queuedEntry(QStringLiteral("10.3.3.4"), QStringLiteral("UPS-H"), 4) };
    configureSms(s);
    RunningSmsThread thread;
    QTRY_VERIFY_WITH_TIMEOUT(smsState() == 1 && thread.thread().status().nextTry.isValid(), kLongWait);
    QCOMPARE(queueSize(), 1);
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
    }
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 1, kLongWait);
    // Flag 0 marks the SMS as not sent.
    QCOMPARE(logRows().first().flag, 0);
    QTRY_VERIFY_WITH_TIMEOUT(thread.thread().status().failure.isEmpty(), kLongWait);
    QVERIFY(!thread.thread().status().nextTry.isValid());
    // The record also leaves the journal, so a new start would not send it.
    QTRY_COMPARE_WITH_TIMEOUT(queueRecordsLeft(), 0, 10000);
}

void tst_SmsThread::identification_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("rssi 15") << "rssi=15"
                             << QStringList({ "Acme Modems\r", "MX-200\r", "REV 1.2.3\r", "TestNet",
                                              "+8613800100500", "48" });
    // badgmm leaves the model answer without OK, so only the model field is empty, as with
    // lineAnswer's "no final OK" row; rssi 99 gives signal 0.
    QTest::newRow("rssi 99, model answer without OK")
        << "rssi=99\nbadgmm=1\n"
        << QStringList({ "Acme Modems\r", "", "REV 1.2.3\r", "TestNet", "+8613800100500", "0" });
}

void tst_SmsThread::identification()
{
    QFETCH(QString, control);
    QFETCH(QStringList, fields);

    FakeModem modem(m_dir->path());
    modem.setControl(control);
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    configureSms(s);

    RunningSmsThread thread;
    QTRY_VERIFY_WITH_TIMEOUT(smsState() == 3 && identity() == fields, kLongWait);
}

void tst_SmsThread::chineseTextGoesOutInUcs2()
{
    FakeModem modem(m_dir->path());
    QVERIFY(modem.start());
    // language true makes the alarm text go out in UCS2; cleanup sets it back.
    language = true;

    SmsSettings s;
    s.comName = modem.pty();
    // A number that is not all digits is refused without reaching the modem.
    s.phones = QStringList { QStringLiteral("8613912345678"),
                             QStringLiteral("123\x1a"
                                            "AT+CFUN=0") };
    s.queue = { queuedEntry(QStringLiteral("10.4.4.4"), QString::fromUtf8("机房"), 5) };
    configureSms(s);

    RunningSmsThread thread;
    // There is one row per number, though only one number reaches the modem.
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 2, kLongWait);
    const QStringList pduLines = modem.lines(QStringLiteral("PDU"));
    QCOMPARE(pduLines.size(), 1);
    // Data coding scheme 08 follows the protocol identifier.
    QVERIFY(pduLines.first()
                .section(QLatin1Char(' '), 1)
                .startsWith(QStringLiteral("0011000d91683119325476F8000801")));
    const QList<QPair<QString, QString>> decoded = decodePdus(pduLines);
    QCOMPARE(decoded.size(), 1);
    QCOMPARE(decoded.first().second, QString::fromUtf8("10.4.4.4,机房,") + event_log.at(5));
    // The invalid number's text never reached the modem as a command.
    QVERIFY(!modem.commands().contains(QStringLiteral("AT+CFUN=0")));

    const QList<LogRow> rows = logRows();
    QCOMPARE(rows.at(0).flag, 1);
    // The refused number is logged as not sent, after the valid one.
    QCOMPARE(rows.at(1).flag, 0);
}

void tst_SmsThread::stopEndsAPendingSend_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("afterPdu");
    QTest::addColumn<int>("sentBefore");
    QTest::addColumn<QStringList>("spooled");
    QTest::addColumn<int>("pdus");
    QTest::addColumn<QString>("said");
    // Message 1 (event 6) still owes 67890; message 2 (event 7) owes both.
    const QStringList three { "1|%1|10.5.5.5|UPS-P|6|67890", "2|%1|10.5.5.6|UPS-Q|7|12345",
                              "2|%1|10.5.5.6|UPS-Q|7|67890" };
    // Columns: the modem's control after the first SMS; whether the stop waits for the second PDU
    // rather than its AT+CMGS; rows logged before the stop; expected spool lines; PDUs over both
    // runs; and an expected stderr line, empty for none. With no prompt the second SMS never left,
    // so 1 PDU before and 3 after make 4.
    QTest::newRow("no prompt from the modem") << "mode=noprompt" << false << 1 << three << 4 << "";
    // The prompt comes after the stop: the modem is told to drop the message
    // entry, and the next start's set-up is answered.
    QTest::newRow("prompt after the stop") << "promptdelay=2" << false << 1 << three << 4 << "";
    // The modem answers within the stop's grace: sent once.
    QTest::newRow("answer to the message late")
        << "pdudelay=0.3" << true << 2
        << QStringList { "1|%1|10.5.5.6|UPS-Q|7|12345", "1|%1|10.5.5.6|UPS-Q|7|67890" } << 4 << "";
    // No answer: it may have gone out; it goes again (at least once).
    QTest::newRow("no answer to the message")
        << "pdudelay=never" << true << 1 << three << 5
        << "SMS to 67890: the stop came before the modem said whether it sent it";
}

// A stop ends the send in progress within a second. What did not go out (the
// rest of the entry being sent, to the numbers it has not reached, and the
// entries behind it, one spool record per message and number) is kept in the
// spool, owner-only, and the next start sends exactly that, first. A send
// the stop cut short before the modem took the message is not logged, since
// it goes again; one the modem took and answered within the stop's grace is
// logged as sent and does not go again.
void tst_SmsThread::stopEndsAPendingSend()
{
    QFETCH(QString, control);
    QFETCH(bool, afterPdu);
    QFETCH(int, sentBefore);
    QFETCH(QStringList, spooled);
    QFETCH(int, pdus);
    QFETCH(QString, said);
    FakeModem modem(m_dir->path());
    QVERIFY(modem.start());

    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345"), QStringLiteral("67890") };
    s.queue = { queuedEntry(QStringLiteral("10.5.5.5"), QStringLiteral("UPS-P"), 6),
                queuedEntry(QStringLiteral("10.5.5.6"), QStringLiteral("UPS-Q"), 7) };
    configureSms(s);
    // Every expected spool line takes the first entry's queued time for %1.
    for (QString &r : spooled)
        r = r.arg(s.queue.first().time);

    StderrCapture err;
    {
        RunningSmsThread running;
        // The first number gets its SMS; then the modem changes.
        QTRY_COMPARE_WITH_TIMEOUT(modem.lines(QStringLiteral("PDU")).size(), 1, kLongWait);
        modem.setControl(control);
        // sending() says when the stop should come: with afterPdu, once the second PDU is written;
        // otherwise once the second AT+CMGS is the last command the modem received.
        const auto sending = [&] {
            if (afterPdu)
                return modem.lines(QStringLiteral("PDU")).size() == 2;
            const QStringList commands = modem.commands();
            return commands.filter(QStringLiteral("AT+CMGS=")).size() == 2
                && commands.last().startsWith(QStringLiteral("AT+CMGS="));
        };
        QTRY_VERIFY_WITH_TIMEOUT(sending(), kLongWait);
        QElapsedTimer stopping;
        stopping.start();
        // The stop comes in the middle of a send and must end within a second; the 60 s wait lets
        // a hang fail instead of blocking the run.
        running.thread().stop();
        QVERIFY(running.thread().wait(60000));
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    }
    QList<LogRow> rows = logRows();
    QCOMPARE(rows.size(), sentBefore);
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows.at(k).user, s.phones.at(k));
        QCOMPARE(rows.at(k).flag, 1);
    }
    // What is left: the rest of the first entry (if any) and the second.
    QCOMPARE(queueSize(), sentBefore == 2 ? 1 : 2);
    QCOMPARE(spoolRecords(), spooled);
    // A message the modem had when the stop came counts as written once.
    QCOMPARE(queueWrites(), afterPdu && !said.isEmpty() ? QStringList { "67890:1" } : QStringList());
    // The queue file is readable and writable by its owner only, and no separate spool file is
    // left.
    QCOMPARE(modeOf(sms_thread::queueFile()), 0600);
    QVERIFY(!QFile::exists(sms_thread::spoolFile()));
    const QStringList lines = err.linesSoFar();
    if (!said.isEmpty())
        QVERIFY2(!lines.filter(said).isEmpty(), qPrintable(lines.join('\n')));
    else
        QVERIFY2(lines.filter(QStringLiteral("said whether")).isEmpty(), qPrintable(lines.join('\n')));

    // The next start: the queue in memory is gone with the old process.
    modem.setControl(QStringLiteral("mode=ok"));
    {
        QWriteLocker locker(&sms.lock);
        // The in-memory queue and state are cleared as a new process would have them, so the SMS
        // can come back only from the queue file.
        sms.sms_queue.clear();
        sms.sms_state = 0;
    }
    {
        RunningSmsThread running;
        // Four rows in all: those logged before the stop plus what the new start sent.
        QTRY_VERIFY_WITH_TIMEOUT(logRows().size() == 4 && queueSize() == 0, kLongWait);
        // The journal empties once the resend is done.
        QTRY_VERIFY_WITH_TIMEOUT(spoolRecords().isEmpty(), 10000);
    }
    // No .taken file is left beside the spool file.
    QVERIFY(!QFile::exists(sms_thread::spoolFile() + QStringLiteral(".taken")));
    rows = logRows();
    const QStringList users { "12345", "67890", "12345", "67890" };
    const QList<int> events { 6, 6, 7, 7 };
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows.at(k).user, users.at(k));
        QCOMPARE(rows.at(k).event, events.at(k));
        QCOMPARE(rows.at(k).flag, 1);
    }
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), pdus);
    // Only the late prompt makes the modem record a CANCEL, dropping the message entry.
    if (control.startsWith(QLatin1String("promptdelay")))
        QCOMPARE(modem.lines(QStringLiteral("CANCEL")).size(), 1);
    else
        QVERIFY(modem.lines(QStringLiteral("CANCEL")).isEmpty());
}

void tst_SmsThread::spoolOfTheLastStopSentOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("cut by a crash after one SMS") << "crash";
    QTest::newRow("written by the build before") << "old";
}

// What the last stop kept goes out first, each SMS once: a spool whose
// replay a crash cut short sends only what it had not sent (its first
// record is marked taken), and a spool in the format of the build before
// (its own journal of what went out) is read once and converted. A message
// recorded without numbers goes to the numbers in force.
void tst_SmsThread::spoolOfTheLastStopSentOnce()
{
    QFETCH(QString, kind);
    // The event time is 60 s in the past.
    const QString time
        = QDateTime::currentDateTime().addSecs(-60).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QByteArray t = time.toUtf8();
    const QString file = sms_thread::spoolFile();
    if (kind == QLatin1String("crash")) {
        SpoolFile spool(file, kSpoolKind);
        // Two messages to two numbers make four records; with one of them marked taken, 3 SMS must
        // go out.
        QVERIFY(spool.write({ { "1", t, "10.5.5.5", "UPS-P", "6", "12345" },
                              { "1", t, "10.5.5.5", "UPS-P", "6", "67890" },
                              { "2", t, "10.5.5.6", "UPS-Q", "7", "12345" },
                              { "2", t, "10.5.5.6", "UPS-Q", "7", "67890" } }));
        QVERIFY(spool.markTaken({ 1 }));
    } else {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old format has a header line and one tab-separated record per message. The first
        // record lists its numbers after a "1"; the second has "0" and no numbers, so it goes to
        // the numbers in force.
        old.write("quorvalent sms spool 1\n"
                  "a1\t"
                  + t
                  + "\t10.5.5.5\tUPS-P\t6\t\t1\t12345,67890\n"
                    "a2\t"
                  + t + "\t10.5.5.6\tUPS-Q\t7\t\t0\t\n");
        old.close();
        QFile journal(file + QStringLiteral(".done"));
        QVERIFY(journal.open(QIODevice::WriteOnly));
        // The old journal records that a1 has already gone to 12345.
        journal.write("a1/12345\n");
    }
    FakeModem modem(m_dir->path());
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345"), QStringLiteral("67890") };
    configureSms(s);
    StderrCapture err;
    {
        RunningSmsThread running;
        // Both kinds must give the same three SMS: 67890 for event 6, then both numbers for event
        // 7.
        QTRY_VERIFY_WITH_TIMEOUT(logRows().size() == 3 && queueSize() == 0, kLongWait);
        // The spool file is removed once everything in it has been sent.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 10000);
    }
    for (const QString &companion : { QStringLiteral(".taken"), QStringLiteral(".done") })
        QVERIFY(!QFile::exists(file + companion));
    const QList<LogRow> rows = logRows();
    const QStringList users { "67890", "12345", "67890" };
    const QList<int> events { 6, 7, 7 };
    for (int k = 0; k < rows.size(); ++k) {
        QCOMPARE(rows.at(k).user, users.at(k));
        QCOMPARE(rows.at(k).event, events.at(k));
        QCOMPARE(rows.at(k).flag, 1);
    }
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), 3);
    const QStringList lines = err.linesSoFar();
    // The replay is announced once on stderr, and the conversion notice appears only for the old
    // format.
    QCOMPARE(lines.filter(QStringLiteral("kept by the last stop go out first")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("written by the build before")).size(),
             kind == QLatin1String("old") ? 1 : 0);
}

// A modem that goes away (a USB modem re-enumerating) and comes back at its
// device name gets what was queued meanwhile, once; so does one that comes
// only after the sender started.
void tst_SmsThread::modemAwayGetsTheQueueWhenBack_data()
{
    QTest::addColumn<bool>("late");
    QTest::newRow("gone and back") << false;
    QTest::newRow("started late") << true;
}

void tst_SmsThread::modemAwayGetsTheQueueWhenBack()
{
    QFETCH(bool, late);
    // The sender opens the link path, so a new FakeModem at the same link is the device coming
    // back.
    const QString link = modemLink(m_dir->path());
    FakeModem first(m_dir->path());
    SmsSettings s;
    s.comName = link;
    s.phones = QStringList { QStringLiteral("12345") };
    configureSms(s);

    RunningSmsThread thread;
    if (!late) {
        // In the "gone and back" row the modem reaches state 3 and is stopped before anything is
        // queued.
        QVERIFY(first.startAt(link));
        QTRY_VERIFY_WITH_TIMEOUT(smsState() == 3, kLongWait);
        first.stop();
    }
    {
        QWriteLocker locker(&sms.lock);
        // appendLocked is called with sms.lock held for writing.
        sms_thread::appendLocked(queuedEntry(QStringLiteral("10.6.6.6"), QStringLiteral("UPS-V"), 8));
        sms_thread::appendLocked(queuedEntry(QStringLiteral("10.6.6.7"), QStringLiteral("UPS-W"), 9));
    }
    // The device is opened again at each try, which fails; the queue waits.
    QTRY_VERIFY_WITH_TIMEOUT(smsState() == 1 && thread.thread().status().nextTry.isValid(), kLongWait);
    QCOMPARE(queueSize(), 2);
    QVERIFY(logRows().isEmpty());
    QVERIFY2(thread.thread().status().failure.contains(QStringLiteral("cannot be opened")),
             qPrintable(thread.thread().status().failure));

    FakeModem back(m_dir->path());
    // A second FakeModem at the same link receives the queued SMS, once each, in order.
    QVERIFY(back.startAt(link));
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 2, kLongWait);
    const QList<LogRow> rows = logRows();
    QCOMPARE(rows.at(0).ip, QStringLiteral("10.6.6.6"));
    QCOMPARE(rows.at(1).ip, QStringLiteral("10.6.6.7"));
    QCOMPARE(rows.at(0).flag, 1);
    QCOMPARE(rows.at(1).flag, 1);
    QCOMPARE(back.lines(QStringLiteral("PDU")).size(), 2);
}

void tst_SmsThread::testSmsGoToTheirOwnNumbers()
{
    FakeModem modem(m_dir->path());
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    // There is no phone list: each test SMS goes to the number it was queued with.
    configureSms(s);
    // Both queued before the thread takes either.
    sSend_Test_SMS(QStringLiteral("4915111111111"));
    sSend_Test_SMS(QStringLiteral("4915122222222"));
    // Both wait in the queue before the thread starts.
    QCOMPARE(queueSize(), 2);

    RunningSmsThread thread;
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 2, kLongWait);
    const QList<QPair<QString, QString>> expected = { { "+4915111111111", event_log.at(EVENT_TEST_SMS) },
                                                      { "+4915122222222", event_log.at(EVENT_TEST_SMS) } };
    QCOMPARE(decodePdus(modem.lines(QStringLiteral("PDU"))), expected);
    const QList<LogRow> rows = logRows();
    QCOMPARE(rows.at(0).user, QStringLiteral("4915111111111"));
    QCOMPARE(rows.at(1).user, QStringLiteral("4915122222222"));
    QCOMPARE(rows.at(0).flag, 1);
    QCOMPARE(rows.at(1).flag, 1);
}

// Device names are operator text: they arrive as written, in the GSM
// alphabet or in UCS2; a stored number with one leading "+" gets its SMS.
void tst_SmsThread::operatorTextsArriveAsWritten()
{
    FakeModem modem(m_dir->path());
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    // The ++ number gets no PDU and is logged as not sent, while the single leading + is stripped
    // for the PDU.
    s.phones = QStringList { QStringLiteral("+4915112345678"), QStringLiteral("++4915112345678"),
                             QStringLiteral("12345") };
    // The first name is in the GSM alphabet but uses extension characters; the second holds
    // Chinese and so needs UCS2.
    const QString gsmName = QString::fromUtf8("UPS_room[1] x{y}^~|\\€@$");
    const QString otherName = QString::fromUtf8("机房 UPS[2]");
    s.queue = { queuedEntry(QStringLiteral("10.7.7.7"), gsmName, 1),
                queuedEntry(QStringLiteral("10.7.7.8"), otherName, 2) };
    configureSms(s);

    RunningSmsThread thread;
    // Two entries to three numbers give 6 rows, though only 4 PDUs go out.
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 6, kLongWait);
    const QString first = QStringLiteral("10.7.7.7,%1,%2").arg(gsmName, event_log.at(1));
    const QString second = QStringLiteral("10.7.7.8,%1,%2").arg(otherName, event_log.at(2));
    const QList<QPair<QString, QString>> expected = {
        { "+4915112345678", first },
        { "+12345", first },
        { "+4915112345678", second },
        { "+12345", second },
    };
    const QStringList pduLines = modem.lines(QStringLiteral("PDU"));
    QCOMPARE(decodePdus(pduLines), expected);
    // 7-bit for the first entry, UCS2 for the second (data coding scheme).
    QCOMPARE(pduLines.at(0).section(QLatin1Char(' '), 1).mid(24, 4), QStringLiteral("0000"));
    QCOMPARE(pduLines.at(2).section(QLatin1Char(' '), 1).mid(24, 4), QStringLiteral("0008"));

    const QList<LogRow> rows = logRows();
    const QList<int> flags = { 1, 0, 1, 1, 0, 1 };
    for (int i = 0; i < rows.size(); ++i) {
        // The log keeps each number as stored, + and all, in list order for each entry.
        QCOMPARE(rows.at(i).user, s.phones.at(i % 3));
        QCOMPARE(rows.at(i).flag, flags.at(i));
    }
}

// The dialogue keeps its fixed pauses (scaled down here): 2 s after each of
// the first three set-up commands, 1 s after each of the first five
// identification queries, 1 s before each recipient's SMS. A modem answers
// in far less, so a pause left out shows as a gap shorter than the pause.
void tst_SmsThread::pausesAreKept()
{
    constexpr double kScale = 0.5;
    // At scale 0.5 the 2 s pauses last 1 s and the 1 s pauses 0.5 s.
    sms_thread::setPauseScale(kScale);
    // The guard sets the scale back to 0.01 even when a check fails.
    auto restore = qScopeGuard([] { sms_thread::setPauseScale(0.01); });
    FakeModem modem(m_dir->path());
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345"), QStringLiteral("67890") };
    s.queue = { queuedEntry(QStringLiteral("10.6.6.6"), QStringLiteral("UPS-T"), 3) };
    configureSms(s);
    {
        RunningSmsThread running;
        QTRY_COMPARE_WITH_TIMEOUT(logRows().size(), 2, kLongWait);
    }
    // Arrival of each command at the modem, in order.
    QList<QPair<double, QString>> at;
    for (const QString &line : modem.lines(QStringLiteral("AT")))
        at.append({ line.section(QLatin1Char(' '), 0, 0).toDouble(), line.section(QLatin1Char(' '), 1) });
    // Returns the gap from the first command starting with the text to the command after it, or -1
    // when there is none, which fails every bound.
    const auto gapAfter = [&at](const QString &command) {
        for (int k = 0; k + 1 < at.size(); ++k) {
            if (at.at(k).second.startsWith(command))
                return at.at(k + 1).first - at.at(k).first;
        }
        return -1.0;
    };
    struct Pause
    {
        const char *after;
        double seconds;
    };
    // After AT+CSQ: the pause that ends the identification, then the one
    // before the first recipient; after the first AT+CMGS: its prompt and
    // PDU, then the second recipient's pause.
    const Pause pauses[]
        = { { "ATE0", 2 },   { "AT+CMGF=0", 2 }, { "AT+CPMS=SM", 2 }, { "AT+GMI", 1 }, { "AT+GMM", 1 },
            { "AT+GMR", 1 }, { "AT+COPS?", 1 },  { "AT+CSCA?", 1 },   { "AT+CSQ", 2 }, { "AT+CMGS=", 1 } };
    for (const Pause &p : pauses) {
        // Only a lower bound is checked; a slow run can only lengthen the gaps.
        const double gap = gapAfter(QLatin1String(p.after));
        QVERIFY2(gap >= p.seconds * kScale,
                 qPrintable(QStringLiteral("%1 s after %2, pause %3 s")
                                .arg(gap)
                                .arg(QLatin1String(p.after))
                                .arg(p.seconds * kScale)));
    }
}

void tst_SmsThread::stationWaitsForItsModem_data()
{
    QTest::addColumn<QString>("away");
    QTest::addColumn<bool>("restart");
    // away "late": the modem first appears after the alarms. "absent": it is set up, then stopped.
    // "silent": it is present but answers nothing. restart adds a SIGTERM stop and a new start
    // while the SMS are held.
    QTest::newRow("modem started late") << "late" << false;
    QTest::newRow("modem gone and back") << "absent" << false;
    QTest::newRow("modem silent, then answering") << "silent" << false;
    QTest::newRow("modem gone, station stopped by SIGTERM") << "absent" << true;
    QTest::newRow("modem silent, station stopped by SIGTERM") << "silent" << true;
}

// The real station with a modem that is not there when the alarms come
// (not yet plugged in, gone, or not answering): the alarm SMS wait in the
// queue file, the status bar says so, and each goes out once, in order, when
// the modem is back, also after a stop and a new start.
void tst_SmsThread::stationWaitsForItsModem()
{
    QFETCH(QString, away);
    QFETCH(bool, restart);
    const QStringList phones { QStringLiteral("12345"), QStringLiteral("67890") };
    const QList<int> alarms { 5, 7 };
    QTemporaryDir home, tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    prepareStationHome(home.path(), trapPort);
    const QString link = modemLink(m_dir->path());
    // The station gets the SMS list and a mail set-up; smtp_flag false then turns alarm mail off.
    QVERIFY(configureStationNotifiers(home.path(), PeerProcess::freeTcpPort(), link,
                                      { QStringLiteral("ops@example.org") }, phones));
    {
        QSettings ini(home.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("smtp_flag"), false);
    }
    // TMPDIR sends the station's temporary files to the case's own directory, and the pause
    // variable scales the dialogue by 0.01 and sets the retry pauses.
    const QMap<QString, QString> env {
        { QStringLiteral("TMPDIR"), tmp.path() },
        { QStringLiteral("QUORVALENT_TEST_SMS_PAUSES"),
          QStringLiteral("0.01,%1,%2").arg(kFirstRetryMs).arg(kLongestRetryMs) }
    };
    // The event file the station writes for this unit's address on today's date.
    const QString eventFile = event_thread::eventFile(ip, QDateTime::currentDateTime());
    const QString smsQueue = sms_thread::queueFile();
    const QByteArray kind = "quorvalent sms queue 1";

    auto modem = std::make_unique<FakeModem>(m_dir->path());
    if (away == QLatin1String("silent"))
        modem->setControl(QStringLiteral("mode=silent"));
    if (away != QLatin1String("late"))
        QVERIFY(modem->startAt(link));
    auto station = std::make_unique<StationProcess>(home.path(), env);
    if (away == QLatin1String("absent")) {
        // Set up and identified, then gone.
        QVERIFY2(waitFor([&] { return modem->commands().contains(QStringLiteral("AT+CSQ")); }, kLongWait),
                 station->said().constData());
        modem->stop();
    }
    QVERIFY2(informStation(*station, ip, trapPort, alarms, tmp.path()), station->said().constData());
    // Both events are logged before the queue is checked.
    QVERIFY2(waitFor([&] { return eventRows(eventFile).size() >= alarms.size(); }, 30000),
             station->said().constData());

    // Held: in the queue file, said on stderr (from the status bar's
    // field), tried again, and not in the log.
    const QByteArray why = away == QLatin1String("silent")
        ? "sms: SMS not sent yet: the modem does not answer its set-up"
        : "sms: SMS not sent yet: the serial port";
    // Set-ups so far; for a silent modem, two more show that it is tried again.
    const int tries = int(modem->commands().count(QStringLiteral("ATE0")));
    QVERIFY2(waitFor(
                 [&] {
                     return queueRecords(smsQueue, kind) == alarms.size() && station->said().contains(why)
                         && (away != QLatin1String("silent")
                             || modem->commands().count(QStringLiteral("ATE0")) >= tries + 2);
                 },
                 kLongWait),
             station->said().constData());
    QVERIFY2(station->said().contains("next try in"), station->said().constData());
    QVERIFY(smsLogRows(path.data_dir).isEmpty());
    QVERIFY(modem->lines(QStringLiteral("PDU")).isEmpty());

    if (restart) {
        QVERIFY(station->stopBy(SIGTERM) >= 0);
        QCOMPARE(station->process().exitCode(), 0);
        // The stop reports the two held SMS as kept.
        QVERIFY2(station->said().contains("2 alarm SMS kept in"), station->said().constData());
        station.reset();
        // The queue file still holds both after the process has exited, and nothing was logged.
        QCOMPARE(queueRecords(smsQueue, kind), alarms.size());
        QVERIFY(smsLogRows(path.data_dir).isEmpty());
        station = std::make_unique<StationProcess>(home.path(), env);
        QVERIFY2(
            waitFor(
                [&] { return station->said().contains("2 alarm SMS kept by the last stop go out first"); },
                kLongWait),
            station->said().constData());
    }

    // The modem is back.
    if (away == QLatin1String("silent")) {
        modem->setControl(QStringLiteral("mode=ok"));
    } else {
        // A new FakeModem is the device plugged in again at the same link.
        modem = std::make_unique<FakeModem>(m_dir->path());
        QVERIFY(modem->startAt(link));
    }
    QVERIFY2(
        waitFor([&] { return smsLogRows(path.data_dir).size() >= 4 && queueRecords(smsQueue, kind) == 0; },
                kLongWait),
        station->said().constData());
    QVERIFY(station->stopBy(SIGTERM) >= 0);
    QCOMPARE(station->process().exitCode(), 0);
    // This stop had nothing left to keep.
    QVERIFY2(!station->said().contains("kept in"), station->said().constData());

    const QList<LogRow> rows = logRows();
    QCOMPARE(rows.size(), 4);
    for (int k = 0; k < rows.size(); ++k) {
        // Rows go number by number within each alarm: k % 2 picks the number and k / 2 the alarm.
        QCOMPARE(rows.at(k).user, phones.at(k % 2));
        QCOMPARE(rows.at(k).event, alarms.at(k / 2));
        QCOMPARE(rows.at(k).ip, ip);
        QCOMPARE(rows.at(k).flag, 1);
    }
    const QList<QPair<QString, QString>> pdus = decodePdus(modem->lines(QStringLiteral("PDU")));
    QCOMPARE(pdus.size(), 4);
    for (int k = 0; k < pdus.size(); ++k) {
        QCOMPARE(pdus.at(k).first, QLatin1Char('+') + phones.at(k % 2));
        // "address,name,event", and ",event time" when it went late.
        QVERIFY2(pdus.at(k).second.section(QLatin1Char(','), 2, 2) == event_log.at(alarms.at(k / 2)),
                 qPrintable(pdus.at(k).second));
    }
}

void tst_SmsThread::refusedNumberHoldsOnlyItself_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("final");
    // code follows "refuse=67890:" in the modem's control, and answer is the reply the status
    // names. Final refusals (21, 30) are given up at once; passing ones (38, a plain ERROR) wait.
    QTest::newRow("network out of order") << "38"
                                          << "+CMS ERROR: 38" << false;
    QTest::newRow("plain ERROR") << "plain"
                                 << "ERROR" << false;
    QTest::newRow("transfer rejected, for good") << "21"
                                                 << "+CMS ERROR: 21" << true;
    QTest::newRow("unknown subscriber, for good") << "30"
                                                  << "+CMS ERROR: 30" << true;
}

// The network refuses one of three numbers: the two others get every alarm
// SMS, in order; the modem is never restarted for it. A passing refusal
// keeps that number's SMS on a pause of their own (the oldest tried first)
// until it accepts, then they go in order; a final one gives each of them up
// at once, logged as not sent. The field names the number with the answer.
void tst_SmsThread::refusedNumberHoldsOnlyItself()
{
    QFETCH(QString, code);
    QFETCH(QString, answer);
    QFETCH(bool, final);
    // A 3 s pause for the refused number's own retries.
    OwnRetryPauses retry(3000, 3000);
    FakeModem modem(m_dir->path());
    modem.setControl(QStringLiteral("refuse=67890:") + code);
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345"), QStringLiteral("67890"), QStringLiteral("13579") };
    s.queue = { queuedEntry(QStringLiteral("10.9.9.1"), QStringLiteral("UPS-1"), 2),
                queuedEntry(QStringLiteral("10.9.9.2"), QStringLiteral("UPS-2"), 3),
                queuedEntry(QStringLiteral("10.9.9.3"), QStringLiteral("UPS-3"), 4) };
    configureSms(s);
    const QStringList ips { "10.9.9.1", "10.9.9.2", "10.9.9.3" };

    RunningSmsThread thread;
    // The other two numbers get all three SMS without waiting for 67890.
    QTRY_VERIFY_WITH_TIMEOUT(rowsFor(QStringLiteral("12345")).size() == 3
                                 && rowsFor(QStringLiteral("13579")).size() == 3,
                             kLongWait);
    for (const QString &other : { QStringLiteral("12345"), QStringLiteral("13579") }) {
        QCOMPARE(ipsOf(rowsFor(other)), ips);
        for (const SmsLogRow &r : rowsFor(other))
            QCOMPARE(r.flag, 1);
    }
    // The status names the number with the modem's answer, for example "67890 (+CMS ERROR: 38)".
    const QString named = QStringLiteral("67890 (%1)").arg(answer);
    if (final) {
        QTRY_VERIFY_WITH_TIMEOUT(rowsFor(QStringLiteral("67890")).size() == 3 && queueSize() == 0, kLongWait);
        QCOMPARE(ipsOf(rowsFor(QStringLiteral("67890"))), ips);
        for (const SmsLogRow &r : rowsFor(QStringLiteral("67890")))
            QCOMPARE(r.flag, 0);
        QTRY_COMPARE_WITH_TIMEOUT(thread.thread().status().refused, QStringList { named }, 10000);
        QVERIFY(thread.thread().status().refusedForNow.isEmpty());
        const QString tip = NotifyField::fieldToolTip(NotifyField::Sms, thread.thread().status(), true, true);
        QVERIFY2(tip.contains(QStringLiteral("Refused for good: ") + named), qPrintable(tip));
    } else {
        // Waiting on its own: in the queue, not in the log.
        QVERIFY(rowsFor(QStringLiteral("67890")).isEmpty());
        // All three entries stay queued while 67890 still waits for them.
        QCOMPARE(queueSize(), 3);
        const NotifierStatus status = thread.thread().status();
        QCOMPARE(status.refusedForNow, QStringList { named });
        QVERIFY(status.nextTry.isValid());
        const QString field = NotifyField::fieldText(NotifyField::Sms, status, true, true);
        QVERIFY2(field.contains(QStringLiteral("refused ") + named), qPrintable(field));
        const QString tip = NotifyField::fieldToolTip(NotifyField::Sms, status, true, true);
        QVERIFY2(tip.contains(QStringLiteral("Refused, tried again later: ") + named), qPrintable(tip));
        // Tried on its own after its pause, the oldest SMS first.
        QTRY_VERIFY_WITH_TIMEOUT(modem.lines(QStringLiteral("PDU")).size() >= 8, kLongWait);
        for (const auto &pdu : decodePdus(modem.lines(QStringLiteral("PDU")))) {
            if (pdu.first == QLatin1String("+67890"))
                QVERIFY2(pdu.second.startsWith(QLatin1String("10.9.9.1,")), qPrintable(pdu.second));
        }
        // It accepts again: its SMS go, in order.
        modem.setControl(QStringLiteral("mode=ok"));
        QTRY_VERIFY_WITH_TIMEOUT(rowsFor(QStringLiteral("67890")).size() == 3 && queueSize() == 0, kLongWait);
        QCOMPARE(ipsOf(rowsFor(QStringLiteral("67890"))), ips);
        for (const SmsLogRow &r : rowsFor(QStringLiteral("67890")))
            QCOMPARE(r.flag, 1);
        QTRY_VERIFY_WITH_TIMEOUT(thread.thread().status().refusedForNow.isEmpty()
                                     && thread.thread().status().failure.isEmpty(),
                                 10000);
        QVERIFY(!thread.thread().status().nextTry.isValid());
    }
    // Three entries to three numbers give 9 rows in either case.
    QCOMPARE(logRows().size(), 9);
    QCOMPARE(modem.commands().count(QStringLiteral("AT+CFUN=1,1")), 0);
}

// A number removed from the SMS list gives up the SMS that wait for it,
// each logged as not sent; the others are not touched.
void tst_SmsThread::removedNumberDropsItsSms()
{
    // A 600 s pause keeps 67890 from a second try during the case.
    OwnRetryPauses retry(600000, 600000);
    FakeModem modem(m_dir->path());
    modem.setControl(QStringLiteral("refuse=67890:38"));
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345"), QStringLiteral("67890") };
    s.queue = { queuedEntry(QStringLiteral("10.9.8.1"), QStringLiteral("UPS-1"), 2),
                queuedEntry(QStringLiteral("10.9.8.2"), QStringLiteral("UPS-2"), 3) };
    configureSms(s);
    StderrCapture err;
    RunningSmsThread thread;
    QTRY_VERIFY_WITH_TIMEOUT(rowsFor(QStringLiteral("12345")).size() == 2, kLongWait);
    QCOMPARE(queueSize(), 2);
    // Both entries stay in the journal while 67890 still waits for them.
    QTRY_COMPARE_WITH_TIMEOUT(queueRecordsLeft(), 2, 10000);
    {
        QWriteLocker locker(&sms.lock);
        // Taking 67890 off the list under the lock gives up its held SMS, each logged as not sent.
        sms.sms_phoneList = QStringList { QStringLiteral("12345") };
    }
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && rowsFor(QStringLiteral("67890")).size() == 2, kLongWait);
    for (const SmsLogRow &r : rowsFor(QStringLiteral("67890")))
        QCOMPARE(r.flag, 0);
    QCOMPARE(ipsOf(rowsFor(QStringLiteral("67890"))), QStringList({ "10.9.8.1", "10.9.8.2" }));
    QTRY_VERIFY_WITH_TIMEOUT(thread.thread().status().refusedForNow.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(queueRecordsLeft(), 0, 10000);
    QVERIFY2(!err.linesSoFar().filter(QStringLiteral("67890 no longer on the SMS list")).isEmpty(),
             qPrintable(err.linesSoFar().join('\n')));
    // A later alarm goes to the list as it is.
    {
        QWriteLocker locker(&sms.lock);
        sms_thread::appendLocked(queuedEntry(QStringLiteral("10.9.8.3"), QStringLiteral("UPS-3"), 4));
    }
    QTRY_VERIFY_WITH_TIMEOUT(queueSize() == 0 && logRows().size() == 5, kLongWait);
    QCOMPARE(logRows().last().user, QStringLiteral("12345"));
    // Two PDUs to 12345, one refused try to 67890 and one for the later alarm make 4.
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), 4);
}

void tst_SmsThread::unansweredSmsWrittenAtMostThrice_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("in one run") << false;
    QTest::newRow("across a restart") << true;
}

// A modem that takes a message and never answers: the message is written
// three times in its whole life (the count kept with it across a stop),
// then given up, said, and logged as not sent.
void tst_SmsThread::unansweredSmsWrittenAtMostThrice()
{
    QFETCH(bool, restart);
    FakeModem modem(m_dir->path());
    modem.setControl(QStringLiteral("pdudelay=never"));
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345") };
    s.queue = { queuedEntry(QStringLiteral("10.9.6.1"), QStringLiteral("UPS-1"), 2) };
    configureSms(s);
    StderrCapture err;
    if (restart) {
        {
            RunningSmsThread thread;
            // In the restart row the first run writes the message twice, and leaving this scope
            // ends that run.
            QTRY_COMPARE_WITH_TIMEOUT(modem.lines(QStringLiteral("PDU")).size(), 2, kLongWait);
        }
        // queueWrites shows the count of 2 kept with the record for 12345.
        QCOMPARE(queueWrites(), QStringList { "12345:2" });
        QVERIFY(logRows().isEmpty());
        // The in-memory queue and state are cleared as a new process would have them, so the
        // record comes back only from the queue file.
        QWriteLocker locker(&sms.lock);
        sms.sms_queue.clear();
        sms.sms_state = 0;
    }
    RunningSmsThread thread;
    // The third write goes unanswered too, and the SMS is given up with a row of flag 0.
    QTRY_VERIFY_WITH_TIMEOUT(logRows().size() == 1 && queueSize() == 0, kLongWait);
    QCOMPARE(logRows().first().flag, 0);
    QCOMPARE(logRows().first().user, QStringLiteral("12345"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !err.linesSoFar()
             .filter(QStringLiteral("SMS to 12345 given up: written to the modem 3 times"))
             .isEmpty(),
        10000);
    // Nothing more of it: the modem keeps being set up, the message not written.
    QTRY_VERIFY_WITH_TIMEOUT(modem.commands().count(QStringLiteral("ATE0")) >= (restart ? 6 : 5), kLongWait);
    // Three PDUs in all: no fourth write.
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), 3);
    QCOMPARE(modem.commands().count(QStringLiteral("AT+CFUN=1,1")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(queueRecordsLeft(), 0, 10000);
}

void tst_SmsThread::lateSmsSayWhenTheEventWas_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("expected"); // %1 the event's text, %2 its time; empty: shortened
    // An age of 60 s is not late; at 61 s the event time is added as a fourth field.
    QTest::newRow("sent within the minute") << "UPS-1" << 60 << false << "10.0.0.1,UPS-1,%1";
    QTest::newRow("sent a second later") << "UPS-1" << 61 << false << "10.0.0.1,UPS-1,%1,%2";
    QTest::newRow("a day late, Chinese")
        << QString::fromUtf8("机房") << 86000 << true << QString::fromUtf8("10.0.0.1,机房,%1,%2");
    // An empty expected text means the text must be cut to fit one PDU: the name is shortened, and
    // the event text and time are kept whole.
    QTest::newRow("long name, 7-bit") << QString(200, QLatin1Char('N')) << 600 << false << "";
    QTest::newRow("long name of escaped characters") << QString(120, QLatin1Char('[')) << 600 << false << "";
    // Chinese in the name forces UCS2 even with language false.
    QTest::newRow("long name, UCS2") << QString::fromUtf8("机").repeated(80) << 600 << false << "";
    // With language true even a 7-bit name goes in UCS2, with its limit of 70 units.
    QTest::newRow("long name, Chinese") << QString(90, QLatin1Char('N')) << 600 << true << "";
}

// An alarm SMS sent later than a minute after its event carries the
// event's time, whole, within one message: the name gives way.
void tst_SmsThread::lateSmsSayWhenTheEventWas()
{
    QFETCH(QString, name);
    QFETCH(int, age);
    QFETCH(bool, chinese);
    QFETCH(QString, expected);
    language = chinese;
    // A fixed now keeps each row's age exact.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-02 10:00:00"), "yyyy-MM-dd hh:mm:ss");
    _SMS_BUF e;
    e.time = now.addSecs(-age).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    e.ip = QStringLiteral("10.0.0.1");
    e.name = name;
    e.event = 5;
    const QString text = sms_thread::alarmText(e, now);
    if (!expected.isEmpty()) {
        QCOMPARE(text,
                 QString(expected)
                     .replace(QLatin1String("%1"), event_log.at(5))
                     .replace(QLatin1String("%2"), e.time));
        return;
    }
    // UCS2 when language is Chinese or when the text leaves the GSM alphabet.
    const bool ucs2 = chinese || !SmsPdu::fitsGsmAlphabet(text);
    // fitText returning the text unchanged shows that it fits one PDU.
    QCOMPARE(SmsPdu::fitText(text, ucs2), text);
    QVERIFY2(text.endsWith(QStringLiteral(",%1,%2").arg(event_log.at(5), e.time)), qPrintable(text));
    QVERIFY(text.startsWith(QStringLiteral("10.0.0.1,") + name.left(3)));
    // Only as short as it must be: one more character of the name would not fit.
    const QString kept = text.section(QLatin1Char(','), 1, 1);
    QVERIFY(kept.size() < name.size());
    const QString longer
        = QStringLiteral("10.0.0.1,%1,%2,%3").arg(name.left(kept.size() + 1), event_log.at(5), e.time);
    // One more character of the name breaks the fit, so the name was cut no further than needed.
    QVERIFY(SmsPdu::fitText(longer, ucs2) != longer);
}

void tst_SmsThread::testSmsOutcomeSaid_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("said"); // a pattern
    QTest::addColumn<int>("flag"); // its log row; -1 none
    // stage is the expected TestOutcome, said is a pattern for the dialog's text, and flag is the
    // test SMS's log row, -1 when it stays queued.
    QTest::newRow("sent") << "mode=ok" << int(sms_thread::TestOutcome::Sent)
                          << "Test SMS to 4915112345678 sent at \\d\\d:\\d\\d:\\d\\d" << 1;
    QTest::newRow("refused by the network")
        << "refuse=4915112345678:38" << int(sms_thread::TestOutcome::Refused)
        << "Test SMS to 4915112345678 refused by the network: \\+CMS ERROR: 38" << 0;
    QTest::newRow("modem not answering")
        << "mode=silent" << int(sms_thread::TestOutcome::Waiting)
        << "Test SMS to 4915112345678 waits for the modem: the modem does not answer its set-up" << -1;
    QTest::newRow("message never answered")
        << "pdudelay=never" << int(sms_thread::TestOutcome::Waiting)
        << "Test SMS to 4915112345678 waits for the modem: no answer from the modem to the message within 2 s"
        << -1;
}

// SMS Setting says what became of the test SMS, which goes ahead of the
// alarm SMS held in the queue.
void tst_SmsThread::testSmsOutcomeSaid()
{
    QFETCH(QString, control);
    QFETCH(int, stage);
    QFETCH(QString, said);
    QFETCH(int, flag);
    // With a 600 s pause, a held queue is not tried again within the case.
    OwnRetryPauses retry(600000, 600000);
    FakeModem modem(m_dir->path());
    modem.setControl(control);
    QVERIFY(modem.start());
    SmsSettings s;
    s.comName = modem.pty();
    s.phones = QStringList { QStringLiteral("12345") };
    s.queue = { queuedEntry(QStringLiteral("10.9.5.1"), QStringLiteral("UPS-1"), 2) };
    configureSms(s);
    sSend_Test_SMS(QStringLiteral("4915112345678"));
    // Before the thread runs, the outcome is Queued.
    QCOMPARE(sms_thread::testOutcome().stage, sms_thread::TestOutcome::Queued);
    QCOMPARE(SMSSetDialog::testStateText(sms_thread::testOutcome(), false),
             QStringLiteral("Test SMS to 4915112345678 queued"));
    RunningSmsThread thread;
    QTRY_COMPARE_WITH_TIMEOUT(int(sms_thread::testOutcome().stage), stage, kLongWait);
    const QString text = SMSSetDialog::testStateText(sms_thread::testOutcome(), false);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(said)).match(text).hasMatch(),
             qPrintable(text));
    if (flag >= 0) {
        // Ahead of the alarm SMS.
        QTRY_VERIFY_WITH_TIMEOUT(logRows().size() == 2, kLongWait);
        QCOMPARE(logRows().first().user, QStringLiteral("4915112345678"));
        QCOMPARE(logRows().first().flag, flag);
        QCOMPARE(logRows().last().user, QStringLiteral("12345"));
    } else {
        QVERIFY(logRows().isEmpty());
        // A waiting outcome leaves both SMS queued and nothing logged.
        QCOMPARE(queueSize(), 2);
    }
    // With its second argument true, testStateText begins "Test SMS not queued" in every row.
    QVERIFY(SMSSetDialog::testStateText(sms_thread::testOutcome(), true).startsWith("Test SMS not queued"));
}

QTEST_GUILESS_MAIN(tst_SmsThread)
#include "tst_smsthread.moc"
