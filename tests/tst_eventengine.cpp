/*
 * Exercises the event engine (event_thread) in two ways: by calling its detection pass, trap
 * parsing and event saving directly, or by running its thread. It works against the shared device
 * list, trap queue, real_log list and mail and SMS settings, and each helper changes these only
 * under the lock the engine itself takes. init gives every test function a fresh program directory
 * and pins the clock at kNow, and cleanup undoes both, so event times and the yearly file names
 * are fixed. Results are read back from the per-device event files, real_log, the SMS queue and
 * local mail peers. In the tests a rise is logged as its bit, a fall as the bit plus 50, a loss as
 * 49 and a return as 99.
 */
#include <atomic>

#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWriteLocker>
#include <QtTest>

#include "clock.h"
#include "damagedfile.h"
#include "event_thread.h"
#include "eventlog.h"
#include "foreignlock.h"
#include "inital.h"
#include "mailpeer.h"
#include "peerprocess.h"
#include "programdir.h"
#include "sqlconnectionguard.h"
#include "trapqueue.h"

namespace {

// The account and password that setMail stores and that each MailPeer is started with, so the peer
// accepts the engine's login.
const QString kUser = QStringLiteral("station");
const QString kPass = QStringLiteral("s3cret-pass");
const QString kFrom = QStringLiteral("station@example.org");
// The time Clock returns during each test: events with no time of their own are stamped
// "2024-03-05 08:30:15" and go to the 2024 files.
const QDateTime kNow(QDate(2024, 3, 5), QTime(8, 30, 15));

using Row = EventRow;

QString logFile(const QString &ip, int year = 2024)
{
    return QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ip).arg(year);
}

// The device's index is its place in ups_list; the append is made under data_lock, which the
// engine also takes to read the list.
void addDevice(const QString &ip, const QString &name)
{
    _UPS u;
    u.ip = ip;
    u.name = name;
    QWriteLocker locker(&data_lock);
    ups_list.append(u);
}

// Sets what a poller would have stored: communication flag and status bits.
void setState(int index, int lost, const QList<int> &bits)
{
    QWriteLocker locker(&data_lock);
    _UPS &u = ups_list[index];
    u.comm_lost = static_cast<unsigned char>(lost);
    // Every status byte is zeroed first, so bits not listed are cleared and an empty list means no
    // alarm bit is set.
    std::fill(u.status_bits, u.status_bits + UPS_STATUS_BYTES, 0);
    for (int b : bits)
        u.setStatusBit(b, true);
}

// Returns a copy taken under the read lock, so the test can inspect a record while the engine
// thread runs.
_UPS device(int index)
{
    QReadLocker locker(&data_lock);
    return ups_list.at(index);
}

// Codes in real_log's own order, which the tests expect newest first.
QList<int> realCodes()
{
    QReadLocker locker(&real_log_lock);
    QList<int> codes;
    for (const _REAL_LOG &e : real_log)
        codes << e.event;
    return codes;
}

// A copy of the SMS queue taken under sms.lock.
QList<_SMS_BUF> smsQueue()
{
    QReadLocker locker(&sms.lock);
    return sms.sms_queue;
}

// Resets each shared block the engine reads, each under its own lock, so no test sees events,
// traps or mail and SMS settings left by another. Mail and SMS end up off and the SMTP port back
// at 25.
void clearEngineState()
{
    {
        QWriteLocker locker(&real_log_lock);
        real_log.clear();
        real_flag = 0;
    }
    {
        QWriteLocker locker(&trap_lock);
        trap_que.clear();
    }
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 0;
        smtp.smtp_addr.clear();
        smtp.smtp_account.clear();
        smtp.smtp_code.clear();
        smtp.smtp_server.clear();
        smtp.smtp_port = 25;
        smtp.smtp_log_choose = 0;
        smtp.smtp_list.clear();
    }
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
        sms.sms_log_choose = 0;
        sms.sms_queue.clear();
    }
    {
        QWriteLocker locker(&control.lock);
        control.test_flag = 0;
        control.test_day = 0;
        control.test_time.clear();
        control.changed = 0;
    }
}

// Queues a trap as the trap callback would: an index into ups_list, the IP it had, the alarm bit,
// 1 for raised or 0 for cleared, and the arrival time that the event is stamped with.
void queueTrap(int index, const QString &ip, int bit, bool active, const QDateTime &when)
{
    _TRAP t;
    t.ups_index = index;
    t.ip = ip;
    t.alarm_bit = bit;
    t.active = active ? 1 : 0;
    t.time = when;
    QWriteLocker locker(&trap_lock);
    trap_que.enqueue(t);
}

int trapCount()
{
    QReadLocker locker(&trap_lock);
    return trap_que.size();
}

// Turns mail on towards a local server. smtp_log_choose is the mask of events to mail, and
// smtp_changed set to 1 makes the engine take the new settings, as mailClientRebuiltWhenChanged
// checks.
void setMail(quint16 port, const QStringList &to, quint64 mask)
{
    QWriteLocker locker(&smtp.lock);
    smtp.smtp_flag = 1;
    smtp.smtp_addr = kFrom;
    smtp.smtp_account = kUser;
    smtp.smtp_code = kPass;
    smtp.smtp_server = QStringLiteral("127.0.0.1");
    smtp.smtp_port = port;
    smtp.smtp_log_choose = mask;
    smtp.smtp_list = to;
    smtp.smtp_changed = 1;
}

// Everything after the first CRLF CRLF, trimmed; an empty array when the message has no blank
// line.
QByteArray bodyOf(const QByteArray &message)
{
    const int at = message.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : message.mid(at + 4).trimmed();
}

} // namespace

using Steps = QList<QPair<int, QList<int>>>;

// Each slot builds its own engine on the stack; data-driven slots take their rows from the
// matching _data function.
class TstEventEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void detection_data();
    void detection();
    void maskSelection_data();
    void maskSelection();
    void realLog_data();
    void realLog();
    void burstKeepsTheNewest();
    void trapStampedAndNotRepeated();
    void trapOrderAndBadIndex();
    void trapIgnoredInModbusMode();
    void yearFromEventTime();
    void brokenEventFile_data();
    void brokenEventFile();
    void lockedEventFileKeepsEvents();
    void oneReportPerChange_data();
    void oneReportPerChange();
    void trapQueueBound();
    void stopDuringTrapStorm();
    void trapForMovedDevice();
    void passForDeviceDeletedDuringMail();
    void mailOnePerRecipient();
    void mailClientRebuiltWhenChanged();
    void stopDuringMailToSilentServer();
    void runningThread();
    void passEveryTick();

private:
    // Owned here: made in init and deleted in cleanup, which removes the directory, so each test
    // function writes into a new one.
    QTemporaryDir *m_dir = nullptr;
};

// Qt Test calls this before each test function.
void TstEventEngine::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    prepareProgramDir(m_dir->path());
    clearEngineState();
    Clock::setSource([] { return kNow; });
}

// The clock returns to its real source and the shared state is cleared before the directory and
// its files are deleted.
void TstEventEngine::cleanup()
{
    Clock::reset();
    reset_shared_state();
    clearEngineState();
    delete m_dir;
    m_dir = nullptr;
}

// Each step: the state a poller leaves (communication flag, status bits),
// then one detection pass; the codes of the pass must follow.
void TstEventEngine::detection_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<QList<int>>>("expected");
    QTest::addColumn<quint32>("finalMask");

    QTest::newRow("never answers") << Steps { { 1, {} }, { 1, { 3 } } } << QList<QList<int>> { {}, {} } << 0u;
    // Bits 25, 3 and 0 at the first reply give the return 99, then the bits in rising order. Only
    // bits 0 and 3 enter the mask (0x9), because 25 is above 23.
    QTest::newRow("first reply reports set bits in order")
        << Steps { { 0, { 25, 3, 0 } } } << QList<QList<int>> { { 99, 0, 3, 25 } } << 0x9u;
    QTest::newRow("rise then fall") << Steps { { 0, {} }, { 0, { 2 } }, { 0, {} } }
                                    << QList<QList<int>> { { 99 }, { 2 }, { 52 } } << 0u;
    // Traced: the first reply gives 99, 1, 5; the loss gives 49 once; another lost pass with no
    // bits gives nothing. The return gives 99 with the bits now set, 5 and 31, and the mask ends
    // at 0x22, which is bits 1 and 5.
    QTest::newRow("loss gives one event, return repeats set bits")
        << Steps { { 0, { 1, 5 } }, { 1, { 1, 5 } }, { 1, {} }, { 0, { 5, 31 } } }
        << QList<QList<int>> { { 99, 1, 5 }, { 49 }, {}, { 99, 5, 31 } } << 0x22u;
    QTest::newRow("bits 32-47 give nothing") << Steps { { 0, { 32, 40, 47 } }, { 0, { 33 } }, { 0, {} } }
                                             << QList<QList<int>> { { 99 }, {}, {} } << 0u;
    // Bit 24 is reported but not masked. When 23 clears and 24 stays, the pass gives 73 (23 plus
    // 50) and the mask is 0.
    QTest::newRow("mask only below 24")
        << Steps { { 0, { 23, 24 } }, { 0, { 24 } } } << QList<QList<int>> { { 99, 23, 24 }, { 73 } } << 0u;
}

void TstEventEngine::detection()
{
    QFETCH(Steps, steps);
    QFETCH(QList<QList<int>>, expected);
    QFETCH(quint32, finalMask);

    addDevice(QStringLiteral("10.0.0.7"), QStringLiteral("ups"));
    event_thread engine;
    QList<int> all;
    for (int s = 0; s < steps.size(); ++s) {
        setState(0, steps[s].first, steps[s].second);
        // The file is counted before the pass so that only that pass's codes are compared.
        const int before = eventCodes(logFile(QStringLiteral("10.0.0.7"))).size();
        engine.sDetect_Pass();
        const QList<int> codes = eventCodes(logFile(QStringLiteral("10.0.0.7"))).mid(before);
        QCOMPARE(codes, expected[s]);
        all += codes;
    }
    const _UPS u = device(0);
    // The last step's mask must equal finalMask, and prev_lost must have taken the current
    // communication flag.
    QCOMPARE(u.alarm_mask, finalMask);
    QCOMPARE(u.prev_lost, u.comm_lost);
    // Previous bits are compared only when on line. prev_status_bits holds bit b in byte b/8 at
    // position b%8, so bit 31 is byte 3, bit 7.
    if (u.comm_lost == 0) {
        for (int b = 0; b < 32; ++b)
            QCOMPARE(bool((u.prev_status_bits[b / 8] >> (b % 8)) & 1), u.statusBit(b));
    }
    // Every event also reached real_log, with the clock's time.
    for (const Row &r : eventRows(logFile(QStringLiteral("10.0.0.7"))))
        QCOMPARE(r.time, QStringLiteral("2024-03-05 08:30:15"));
    // real_log keeps at most ten entries, so it holds every code only while there are ten or
    // fewer.
    QCOMPARE(realCodes().size(), qMin(10, int(all.size())));
}

void TstEventEngine::maskSelection_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<quint64>("mask");
    QTest::addColumn<bool>("queued");

    // A rise is selected by its own bit, a fall by its code minus 50, and both the loss (49) and
    // the return (99) by bit 49.
    QTest::newRow("rise, own bit") << 5 << (quint64(1) << 5) << true;
    QTest::newRow("fall, bit minus 50") << 55 << (quint64(1) << 5) << true;
    // Bit 55 alone does not select code 55, because that fall is looked up under bit 5.
    QTest::newRow("fall, bit 55 alone") << 55 << (quint64(1) << 55) << false;
    QTest::newRow("loss, bit 49") << 49 << (quint64(1) << 49) << true;
    QTest::newRow("return, bit 49") << 99 << (quint64(1) << 49) << true;
    QTest::newRow("return, other bits") << 99 << ~(quint64(1) << 49) << false;
    QTest::newRow("bit 31") << 81 << (quint64(1) << 31) << true;
    QTest::newRow("mask empty") << 0 << quint64(0) << false;
    // A code outside the event table is neither queued, written nor listed, even with every mask
    // bit set.
    QTest::newRow("code outside the table") << 102 << ~quint64(0) << false;
}

void TstEventEngine::maskSelection()
{
    QFETCH(int, code);
    QFETCH(quint64, mask);
    QFETCH(bool, queued);
    {
        // SMS is turned on with the row's mask; the save then queues at most one entry, stamped
        // with the clock's time.
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
        sms.sms_log_choose = mask;
    }
    event_thread engine;
    engine.sSave_log(QStringLiteral("10.0.0.9"), QStringLiteral("north"), code);
    const QList<_SMS_BUF> q = smsQueue();
    QCOMPARE(q.size(), queued ? 1 : 0);
    if (queued) {
        QCOMPARE(q[0].time, QStringLiteral("2024-03-05 08:30:15"));
        QCOMPARE(q[0].ip, QStringLiteral("10.0.0.9"));
        QCOMPARE(q[0].name, QStringLiteral("north"));
        QCOMPARE(q[0].event, code);
    }
    // The event file and real_log get every event of the table, selected or not.
    const bool inTable = code < EVENT_COUNT;
    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.9"))), inTable ? QList<int> { code } : QList<int> {});
    QCOMPARE(realCodes(), inTable ? QList<int> { code } : QList<int> {});

    // SMS off: nothing queued whatever the mask.
    {
        // SMS is turned off and the queue emptied, so any entry seen afterwards could only come
        // from the second save.
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
        sms.sms_queue.clear();
    }
    engine.sSave_log(QStringLiteral("10.0.0.9"), QStringLiteral("north"), code);
    QVERIFY(smsQueue().isEmpty());
}

// Entries as (time, code) in insertion order; the codes of real_log after.
void TstEventEngine::realLog_data()
{
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<bool>("lastTaken");

    // Codes are the insertion indexes. Times 01, 03, 02 leave 1 (08:00:03) first, then 2, then 0.
    QTest::newRow("newest first") << QStringList { "2024-03-05 08:00:01", "2024-03-05 08:00:03",
                                                   "2024-03-05 08:00:02" }
                                  << QList<int> { 1, 2, 0 } << true;
    QTest::newRow("equal times: the last to arrive on top")
        << QStringList { "2024-03-05 08:00:01", "2024-03-05 08:00:01", "2024-03-05 08:00:01" }
        << QList<int> { 2, 1, 0 } << true;
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QStringLiteral("2024-03-05 08:00:%1").arg(i, 2, 10, QLatin1Char('0'));
    // Twelve entries one second apart, with room for ten: codes 0 and 1, the oldest, fall out.
    QTest::newRow("full list drops the oldest")
        << twelve << QList<int> { 11, 10, 9, 8, 7, 6, 5, 4, 3, 2 } << true;
    QStringList same(15, QStringLiteral("2024-03-05 08:00:07"));
    QTest::newRow("fifteen in one second keep the last ten")
        << same << QList<int> { 14, 13, 12, 11, 10, 9, 8, 7, 6, 5 } << true;
    QStringList old = twelve.mid(0, 10);
    old << QStringLiteral("2023-12-31 23:59:59");
    // Ten entries from 08:00:00 to 08:00:09 fill the list. One from the year before is older than
    // all of them, so it is not taken and real_flag stays 0.
    QTest::newRow("an event older than the ten is not among them")
        << old << QList<int> { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 } << false;
}

void TstEventEngine::realLog()
{
    QFETCH(QStringList, times);
    QFETCH(QList<int>, expected);
    QFETCH(bool, lastTaken);
    event_thread engine;
    for (int i = 0; i < times.size(); ++i) {
        {
            QWriteLocker locker(&real_log_lock);
            // real_flag is cleared before each insert, so the check after it shows whether that
            // insert alone set it.
            real_flag = 0;
        }
        engine.sInsert_Real(times[i], QStringLiteral("10.0.0.1"), QStringLiteral("n"), i);
        QReadLocker locker(&real_log_lock);
        QCOMPARE(real_flag, (unsigned char)(i + 1 < times.size() || lastTaken ? 1 : 0));
    }
    QCOMPARE(realCodes(), expected);
}

// 200 alarm traps from 20 units in one second: the list holds the last ten
// to arrive, the very last on top (the entry the pop-up shows).
void TstEventEngine::burstKeepsTheNewest()
{
    constexpr int kUnits = 20;
    for (int d = 0; d < kUnits; ++d)
        addDevice(QStringLiteral("10.0.1.%1").arg(d + 1), QStringLiteral("ups%1").arg(d + 1));
    event_thread engine;
    struct Sent
    {
        QString ip;
        int code;
    };
    QList<Sent> sent;
    for (int i = 0; i < 200; ++i) {
        const int d = i % kUnits;
        const int bit = i / kUnits;
        const QString ip = QStringLiteral("10.0.1.%1").arg(d + 1);
        queueTrap(d, ip, bit, true, kNow);
        sent.append({ ip, bit });
    }
    engine.sTrap_Prasing();
    // A single sTrap_Prasing call takes all 200 traps off the queue.
    QCOMPARE(trapCount(), 0);
    QReadLocker locker(&real_log_lock);
    QCOMPARE(real_flag, (unsigned char)1);
    QCOMPARE(real_log.size(), 10);
    for (int k = 0; k < 10; ++k) {
        // All carry kNow, so entry k is the trap sent k places before the last: arrival order
        // reversed.
        const Sent &want = sent.at(199 - k);
        QCOMPARE(real_log.at(k).ip, want.ip);
        QCOMPARE(real_log.at(k).event, want.code);
        QCOMPARE(real_log.at(k).time, kNow.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    }
}

void TstEventEngine::trapStampedAndNotRepeated()
{
    addDevice(QStringLiteral("10.0.0.7"), QStringLiteral("ups"));
    event_thread engine;
    // A first pass on line writes only the return, 99, so later passes start from no alarms.
    setState(0, 0, {});
    engine.sDetect_Pass();
    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.7"))), QList<int> { 99 });

    // The trap callback has set the bit already; the trap arrived earlier.
    const QDateTime arrived(QDate(2024, 3, 5), QTime(8, 29, 58));
    setState(0, 0, { 4 });
    queueTrap(0, QStringLiteral("10.0.0.7"), 4, true, arrived);
    engine.sTrap_Prasing();
    QCOMPARE(trapCount(), 0);
    const QList<Row> rows = eventRows(logFile(QStringLiteral("10.0.0.7")));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].event, 4);
    // The row takes the trap's arrival time, 08:29:58, rather than the clock's 08:30:15, and the
    // mask gains bit 4 (0x10).
    QCOMPARE(rows[1].time, QStringLiteral("2024-03-05 08:29:58"));
    QCOMPARE(device(0).alarm_mask, 0x10u);
    {
        QReadLocker locker(&real_log_lock);
        QCOMPARE(real_log[0].event, 99); // newer by time than the trap
        QCOMPARE(real_log[1].event, 4);
    }

    // The pass after the trap finds bit 4 already recorded and writes nothing new.
    engine.sDetect_Pass();
    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.7"))).size(), 2);

    // The clearing trap.
    setState(0, 0, {});
    queueTrap(0, QStringLiteral("10.0.0.7"), 4, false, arrived.addSecs(1));
    engine.sTrap_Prasing();
    engine.sDetect_Pass();
    // The clearing trap writes 54 (4 plus 50), and the pass that follows does not write it again.
    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.7"))), (QList<int> { 99, 4, 54 }));
    QCOMPARE(device(0).alarm_mask, 0u);
}

void TstEventEngine::trapOrderAndBadIndex()
{
    addDevice(QStringLiteral("10.0.0.1"), QStringLiteral("a"));
    addDevice(QStringLiteral("10.0.0.2"), QStringLiteral("b"));
    event_thread engine;
    queueTrap(1, QStringLiteral("10.0.0.2"), 2, true, kNow);
    queueTrap(0, QStringLiteral("10.0.0.1"), 6, true, kNow);
    queueTrap(5, QStringLiteral("10.0.0.9"), 1, true, kNow); // beyond the list
    queueTrap(1, QStringLiteral("10.0.0.2"), 2, false, kNow);
    engine.sTrap_Prasing();

    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.2"))), QList<int> { 2 });
    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.1"))), QList<int> { 6 });
    QCOMPARE(realCodes(), (QList<int> { 6, 2 })); // the last to arrive on top
    QCOMPARE(trapCount(), 1); // waits for the next tick

    engine.sTrap_Prasing();
    QCOMPARE(trapCount(), 0);
    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.2"))), (QList<int> { 2, 52 }));
}

void TstEventEngine::trapIgnoredInModbusMode()
{
    addDevice(QStringLiteral("10.0.0.1"), QStringLiteral("a"));
    {
        QWriteLocker locker(&global_lock);
        // With Globa.protocol_type set to 1, the parse leaves the trap queued and creates no event
        // file.
        Globa.protocol_type = 1;
    }
    queueTrap(0, QStringLiteral("10.0.0.1"), 2, true, kNow);
    event_thread engine;
    engine.sTrap_Prasing();
    QCOMPARE(trapCount(), 1);
    QVERIFY(!QFile::exists(logFile(QStringLiteral("10.0.0.1"))));
}

void TstEventEngine::yearFromEventTime()
{
    addDevice(QStringLiteral("10.0.0.1"), QStringLiteral("a"));
    event_thread engine;
    Clock::setSource([] { return QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)); });
    // The file's year comes from the event's time: 23:59:59 on 31 December goes to the 2024 file,
    // one second past midnight to the 2025 file.
    engine.sSave_log(QStringLiteral("10.0.0.1"), QStringLiteral("a"), 3);
    Clock::setSource([] { return QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1)); });
    engine.sSave_log(QStringLiteral("10.0.0.1"), QStringLiteral("a"), 53);
    // A trap goes by the time it arrived, not by the clock.
    queueTrap(0, QStringLiteral("10.0.0.1"), 7, true, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)));
    // The trap at 23:59:58 joins the 2024 file after code 3, although the clock already reads
    // 2025.
    engine.sTrap_Prasing();

    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.1"), 2024)), (QList<int> { 3, 7 }));
    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.1"), 2025)), QList<int> { 53 });
    QCOMPARE(eventRows(logFile(QStringLiteral("10.0.0.1"), 2025))[0].time,
             QStringLiteral("2025-01-01 00:00:01"));
}

void TstEventEngine::brokenEventFile_data()
{
    addDamageRows();
}

void TstEventEngine::brokenEventFile()
{
    QFETCH(QByteArray, setupSql);
    QFETCH(int, damage);
    const QString file = logFile(QStringLiteral("10.0.0.3"));
    QByteArray before;
    // Damage::None leaves an empty file of zero bytes. Any other kind comes from makeDamagedFile,
    // whose returned bytes are compared with the kept file afterwards.
    if (Damage(damage) == Damage::None) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else {
        before = makeDamagedFile(file, Damage(damage),
                                 QStringLiteral("create table log(time varchar,event INTEGER)"));
    }
    // Optional SQL from the row, run on the file before the engine opens it.
    if (!setupSql.isEmpty()) {
        SqlConnectionGuard guard(QStringLiteral("tst_setup"), file);
        QVERIFY(guard.open());
        QSqlQuery q(guard.database());
        QVERIFY(q.exec(QString::fromLatin1(setupSql)));
    }
    event_thread engine;
    engine.sSave_log(QStringLiteral("10.0.0.3"), QStringLiteral("c"), 1);
    engine.sSave_log(QStringLiteral("10.0.0.3"), QStringLiteral("c"), 51);
    // Either way both events, a rise and its fall, reach a file at that path, and nothing is left
    // pending.
    QCOMPARE(eventCodes(file), (QList<int> { 1, 51 }));
    QCOMPARE(engine.pendingEvents(), 0);

    // A damaged file is kept aside untouched; a usable one stays in place.
    const QString aside = keptAsideFile(file);
    QCOMPARE(aside.isEmpty(), Damage(damage) == Damage::None);
    // A directory in the file's place is moved aside as a directory; any other damaged file keeps
    // its exact bytes.
    if (Damage(damage) == Damage::Directory)
        QVERIFY(QFileInfo(aside).isDir());
    else if (Damage(damage) != Damage::None)
        QCOMPARE(fileBytes(aside), before);
}

// Another program holds a write transaction on the event file: the events
// wait, in order, and reach the file once it is free.
void TstEventEngine::lockedEventFileKeepsEvents()
{
    const QString ip = QStringLiteral("10.0.0.4");
    addDevice(ip, QStringLiteral("d"));
    const QString file = logFile(ip);
    event_thread engine;
    // The first event creates the file, so the lock has a file to hold.
    engine.sSave_log(ip, QStringLiteral("d"), 49);
    QCOMPARE(eventCodes(file), QList<int> { 49 });

    ForeignLock lock;
    QVERIFY(lock.hold(file));
    setState(0, 0, { 3 });
    engine.sDetect_Pass();
    // The pass makes two events, the return 99 and bit 3, and both wait because the file is
    // locked.
    QCOMPARE(engine.pendingEvents(), 2);
    engine.sSave_log(ip, QStringLiteral("d"), 53);
    // writePending returns how many still wait: the two from the pass plus 53 from the save.
    QCOMPARE(engine.writePending(), 3);
    QCOMPARE(realCodes(), (QList<int> { 53, 3, 99, 49 })); // notified at once, newest on top
    QVERIFY(keptAsideFile(file).isEmpty());

    // Once the lock is released, one writePending call writes all three in the order they were
    // made, after the 49 written earlier.
    lock.release();
    QCOMPARE(engine.writePending(), 0);
    QCOMPARE(eventCodes(file), (QList<int> { 49, 99, 3, 53 }));
    QCOMPARE(realCodes().size(), 4);
}

// Steps on one on-line device known to the engine: "state B..." is what a
// poll or the trap callback leaves in the record, "trap B on|off" a queued
// trap handled at a tick, "pass" a detection pass. Every change is reported
// once, by whichever path sees it first.
void TstEventEngine::oneReportPerChange_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("pass first, then its trap")
        << QStringList { "state 23", "pass", "trap 23 on", "pass" } << QList<int> { 23 };
    QTest::newRow("trap sent twice") << QStringList { "state 23", "trap 23 on", "trap 23 on", "pass" }
                                     << QList<int> { 23 };
    // Traced: the pass reports 23; the traps and the second state with 23 still set add nothing;
    // after the cleared state, the pass reports the fall 73.
    QTest::newRow("test completed while the test bit is set")
        << QStringList { "state 23", "pass", "trap 23 on", "state 23", "trap 23 on", "state", "pass" }
        << QList<int> { 23, 73 };
    QTest::newRow("fall seen by the pass, then its trap")
        << QStringList { "state 21", "pass", "state", "pass", "trap 21 off", "pass" }
        << QList<int> { 21, 71 };
    QTest::newRow("removed trap between the poll and the pass")
        << QStringList { "state 21", "trap 21 on", "pass", "state", "pass", "trap 21 off", "trap 21 off" }
        << QList<int> { 21, 71 };
    // A clearing trap for a bit that never rose writes nothing.
    QTest::newRow("removed without a rise") << QStringList { "trap 21 off", "pass" } << QList<int> {};
    QTest::newRow("rise and fall by traps between passes")
        << QStringList { "state 5", "trap 5 on", "state", "trap 5 off", "pass" } << QList<int> { 5, 55 };
    QTest::newRow("poll clears a trap's alarm")
        << QStringList { "state 5", "trap 5 on", "state", "pass", "pass" } << QList<int> { 5, 55 };
    QTest::newRow("pass reports, the trap comes late")
        << QStringList { "state 5", "pass", "state", "trap 5 on", "trap 5 off", "pass" }
        << QList<int> { 5, 55 };
}

void TstEventEngine::oneReportPerChange()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, expected);
    const QString ip = QStringLiteral("10.0.0.6");
    addDevice(ip, QStringLiteral("f"));
    {
        QWriteLocker locker(&data_lock);
        // Both flags are set to on line, so no pass writes a return (99) and only the listed
        // changes count.
        ups_list[0].comm_lost = 0;
        ups_list[0].prev_lost = 0;
    }
    event_thread engine;
    for (const QString &step : steps) {
        // A step is split at spaces; "trap 21 off" queues a clearing trap of bit 21 and parses it
        // at once.
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("state")) {
            QList<int> bits;
            for (int k = 1; k < w.size(); ++k)
                bits << w[k].toInt();
            setState(0, 0, bits);
        } else if (w[0] == QLatin1String("trap")) {
            queueTrap(0, ip, w[1].toInt(), w[2] == QLatin1String("on"), kNow);
            engine.sTrap_Prasing();
        } else {
            engine.sDetect_Pass();
        }
    }
    QCOMPARE(eventCodes(logFile(ip)), expected);
    // real_log has one entry per reported change, since every expected list is under ten.
    QCOMPARE(realCodes().size(), expected.size());
}

void TstEventEngine::trapQueueBound()
{
    // dropped() is a running total across tests, so only its growth from here is compared.
    const qint64 droppedBefore = TrapQueue::dropped();
    QList<_TRAP> storm;
    // kBound plus 7 traps with distinct indexes, so the kept order can be checked.
    for (int i = 0; i < TrapQueue::kBound + 7; ++i) {
        _TRAP t;
        t.ups_index = i;
        t.alarm_bit = i % 24;
        t.active = 1;
        storm.append(t);
    }
    QCOMPARE(TrapQueue::push(storm.mid(0, 10)), 0);
    // The first 10 fit. Of the rest, the 7 beyond the bound are dropped, and push returns how many
    // it dropped.
    QCOMPARE(TrapQueue::push(storm.mid(10)), 7);
    QCOMPARE(trapCount(), TrapQueue::kBound);
    QCOMPARE(TrapQueue::dropped() - droppedBefore, qint64(7));
    {
        // The oldest are kept, in order.
        QReadLocker locker(&trap_lock);
        QCOMPARE(trap_que.first().ups_index, 0);
        QCOMPARE(trap_que.last().ups_index, TrapQueue::kBound - 1);
    }
    // Reported once, then not again within the minute.
    QVERIFY(TrapQueue::reportDrops());
    // The queue is full, so a single further trap is dropped.
    QCOMPARE(TrapQueue::push(storm.mid(0, 1)), 1);
    QVERIFY(!TrapQueue::reportDrops());
    // take(3) removes the three oldest, indexes 0 to 2.
    QCOMPARE(TrapQueue::take(3).last().ups_index, 2);
    QCOMPARE(trapCount(), TrapQueue::kBound - 3);
}

// 20,000 queued traps for 500 devices: the running engine works them off in
// bounded ticks and a stop in the middle ends the thread at once, turning
// the traps left into events.
void TstEventEngine::stopDuringTrapStorm()
{
    constexpr int kDevices = 500;
    constexpr int kTraps = 20000;
    // Device i is 10.9.(i/200).(i%200+1); for example, 450 is 10.9.2.51.
    for (int i = 0; i < kDevices; ++i)
        addDevice(QStringLiteral("10.9.%1.%2").arg(i / 200).arg(i % 200 + 1), QStringLiteral("u%1").arg(i));
    QList<_TRAP> storm;
    for (int n = 0; n < kTraps; ++n) {
        // Each device gets 40 traps. Round r raises bit (r/2)%20 when r is even and clears it when
        // odd: round 0 raises bit 0, round 1 clears it, round 2 raises bit 1.
        const int i = n % kDevices;
        const int round = n / kDevices;
        _TRAP t;
        t.ups_index = i;
        t.ip = QStringLiteral("10.9.%1.%2").arg(i / 200).arg(i % 200 + 1);
        t.alarm_bit = (round / 2) % 20;
        t.active = round % 2 == 0 ? 1 : 0;
        t.time = kNow;
        storm.append(t);
    }
    QCOMPARE(TrapQueue::push(storm), 0);

    event_thread engine;
    engine.start();
    // If a check returns early, the guard stops the thread and waits for it, so the thread never
    // outlives engine. It is dismissed once the stop itself has been checked.
    auto stopEngine = qScopeGuard([&engine] {
        engine.stop();
        engine.wait(60000);
    });
    // This waits only until the thread has taken some traps, so the stop lands in the middle of
    // the storm.
    QTRY_VERIFY_WITH_TIMEOUT(trapCount() < kTraps, 30000);
    engine.stop();
    QVERIFY(engine.wait(20000));
    stopEngine.dismiss();
    // The traps still queued became events; what no file took is spooled.
    QCOMPARE(trapCount(), 0);
    // Events may still be pending only if the spool file exists.
    QVERIFY(engine.pendingEvents() == 0 || QFile::exists(event_thread::spoolFile()));

    // What reached the files alternates rise and fall for every device.
    for (int i = 0; i < kDevices; i += 50) {
        // Every 50th device is read back.
        const QList<int> codes
            = eventCodes(logFile(QStringLiteral("10.9.%1.%2").arg(i / 200).arg(i % 200 + 1)));
        // Even positions are rises and odd ones the matching falls 50 higher: 0, 50, 1, 51, and so
        // on.
        for (int k = 0; k < codes.size(); ++k)
            QCOMPARE(codes[k], k % 2 == 0 ? (k / 2) % 20 : (k / 2) % 20 + 50);
    }
}

void TstEventEngine::trapForMovedDevice()
{
    addDevice(QStringLiteral("10.0.0.1"), QStringLiteral("a"));
    addDevice(QStringLiteral("10.0.0.2"), QStringLiteral("b"));
    // Trap for device 0 (10.0.0.1), which is deleted before the tick.
    queueTrap(0, QStringLiteral("10.0.0.1"), 2, true, kNow);
    queueTrap(1, QStringLiteral("10.0.0.2"), 3, true, kNow); // index 1 now past the end
    {
        QWriteLocker locker(&data_lock);
        ups_list.removeFirst();
    }
    event_thread engine;
    engine.sTrap_Prasing();
    const _UPS b = device(0);
    QCOMPARE(b.alarm_mask, 0u);
    QCOMPARE(int(b.prev_status_bits[0]), 0);
    QVERIFY(!QFile::exists(logFile(QStringLiteral("10.0.0.2"))));
    QVERIFY(!QFile::exists(logFile(QStringLiteral("10.0.0.1"))));
    QVERIFY(realCodes().isEmpty());
    QCOMPARE(trapCount(), 0);
}

// The pass mails the first of two rises; while the mail is in progress the
// device is deleted and another takes its index. The second rise lands nowhere.
void TstEventEngine::passForDeviceDeletedDuringMail()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // Only bit 1 is mailed, so of the two rises only the first opens a mail.
    setMail(server.serverPort(), { QStringLiteral("ops@example.org") }, quint64(1) << 1);

    addDevice(QStringLiteral("10.0.0.1"), QStringLiteral("a"));
    setState(0, 0, {});
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].prev_lost = 0;
    }
    // prev_lost is set to 0 between the two setState calls, so the pass sees an on-line device
    // raising bits 1 and 2 and writes no return.
    setState(0, 0, { 1, 2 });

    event_thread engine;
    // The pass runs on its own thread because it blocks in the mail dialogue; the server accepting
    // a connection shows the pass has reached the mail.
    QThread *worker = QThread::create([&engine] { engine.sDetect_Pass(); });
    worker->start();
    QVERIFY(server.waitForNewConnection(60000));
    QTcpSocket *peer = server.nextPendingConnection();
    {
        // The list is replaced while the pass is blocked, under the lock the engine also takes.
        QWriteLocker locker(&data_lock);
        ups_list.clear();
        _UPS other;
        other.ip = QStringLiteral("10.0.0.2");
        other.name = QStringLiteral("b");
        other.comm_lost = 0;
        other.prev_lost = 0;
        ups_list.append(other);
    }
    // Aborting the connection ends the mail so the pass can finish.
    peer->abort();
    QVERIFY(worker->wait(60000));
    delete worker;

    // The pass wrote both of the device's events before its mail began;
    // the device now at its place is left alone.
    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.1"))), (QList<int> { 1, 2 }));
    QVERIFY(!QFile::exists(logFile(QStringLiteral("10.0.0.2"))));
    const _UPS other = device(0);
    QCOMPARE(other.alarm_mask, 0u);
    QCOMPARE(int(other.prev_status_bits[0]), 0);
}

void TstEventEngine::mailOnePerRecipient()
{
    MailPeer peer(kUser, kPass);
    QVERIFY(peer.start());
    const QStringList to { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org") };
    setMail(peer.port(), to, quint64(1) << 49);

    event_thread engine;
    // The name holds HTML characters, which the body carries as entities.
    engine.sSave_log(QStringLiteral("10.0.0.5"), QStringLiteral("Hall <A> & \"B\""), 49);
    // Two recipients give two messages, each addressed to one of them in list order.
    QTRY_COMPARE_WITH_TIMEOUT(peer.count(), 2, 30000);
    const QByteArray expected
        = "Device IP:10.0.0.5<br/>Device Name:Hall &lt;A&gt; &amp; &quot;B&quot;<br/>Date/Time:2024-03-05 "
          "08:30:15<br/>event:Communications fault with the agent";
    for (int n = 1; n <= 2; ++n) {
        const QByteArray m = peer.content(n);
        // The subject line is accepted after CRLF or after a bare LF.
        QVERIFY2(m.contains("\r\nSubject: Quorvalent Event\r\n") || m.contains("\nSubject: Quorvalent Event"),
                 m.constData());
        QCOMPARE(bodyOf(m), expected);
        QCOMPARE(peer.recipients(n), QStringList { to[n - 1] });
    }

    // The mask bit clear: no mail; bit 49 also covers the return (99).
    engine.sSave_log(QStringLiteral("10.0.0.5"), QStringLiteral("x"), 1);
    // Code 1 is not in the mask, so the count stays at 2.
    QCOMPARE(peer.count(), 2);
    engine.sSave_log(QStringLiteral("10.0.0.5"), QStringLiteral("x"), 99);
    QTRY_COMPARE_WITH_TIMEOUT(peer.count(), 4, 30000);

    // No recipients: no mail.
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_list.clear();
    }
    engine.sSave_log(QStringLiteral("10.0.0.5"), QStringLiteral("x"), 49);
    QCOMPARE(peer.count(), 4);
}

void TstEventEngine::mailClientRebuiltWhenChanged()
{
    MailPeer first(kUser, kPass);
    MailPeer second(kUser, kPass);
    QVERIFY(first.start());
    QVERIFY(second.start());
    setMail(first.port(), { QStringLiteral("ops@example.org") }, quint64(1) << 2);
    event_thread engine;
    engine.sSave_log(QStringLiteral("10.0.0.5"), QStringLiteral("x"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(first.count(), 1, 30000);

    // Saved settings point to the second server; an event that is not mailed
    // still takes them over.
    setMail(second.port(), { QStringLiteral("ops@example.org") }, quint64(1) << 2);
    // smtp_changed reads 0 right after this unmailed save, which shows the new settings were taken
    // during it.
    engine.sSave_log(QStringLiteral("10.0.0.5"), QStringLiteral("x"), 3);
    {
        QReadLocker locker(&smtp.lock);
        QCOMPARE(smtp.smtp_changed, (unsigned char)0);
    }
    // 52 is the fall of bit 2, selected by the same mask bit, and goes only to the second server.
    engine.sSave_log(QStringLiteral("10.0.0.5"), QStringLiteral("x"), 52);
    QTRY_COMPARE_WITH_TIMEOUT(second.count(), 1, 30000);
    QCOMPARE(first.count(), 1);

    // E-mail switched off: nothing sent.
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 0;
    }
    engine.sSave_log(QStringLiteral("10.0.0.5"), QStringLiteral("x"), 2);
    QCOMPARE(second.count(), 1);
}

// An alarm mail to a server that accepts and never answers, three
// recipients: the event is in its file before its mail begins; a stop ends
// the mail at once and mails no one else.
void TstEventEngine::stopDuringMailToSilentServer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    setMail(server.serverPort(),
            { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org"),
              QStringLiteral("chief@example.org") },
            quint64(1) << 6);
    addDevice(QStringLiteral("10.0.0.9"), QStringLiteral("ups"));
    setState(0, 0, { 6 });
    {
        // On line before the trap: no restored event.
        QWriteLocker locker(&data_lock);
        ups_list[0].prev_lost = 0;
    }
    queueTrap(0, QStringLiteral("10.0.0.9"), 6, true, kNow);

    event_thread engine;
    engine.start();
    auto stopEngine = qScopeGuard([&engine] {
        engine.stop();
        engine.wait(60000);
    });
    // The server accepts but never reads or answers, so the first recipient's mail blocks.
    QVERIFY(server.waitForNewConnection(30000));
    // The mail went to its queue with the SMS, before the file's write:
    // the event reaches its file while the server holds the mail.
    QTRY_COMPARE_WITH_TIMEOUT(eventCodes(logFile(QStringLiteral("10.0.0.9"))), QList<int> { 6 }, 5000);
    // The thread is left 300 ms longer in the blocked mail before the stop is timed.
    QTest::qWait(300);
    QElapsedTimer timer;
    timer.start();
    engine.stop();
    QVERIFY(engine.wait(60000));
    const qint64 elapsed = timer.elapsed();
    stopEngine.dismiss();
    // The stop must end the blocked mail and the thread within 2 seconds.
    QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));

    QCOMPARE(eventCodes(logFile(QStringLiteral("10.0.0.9"))), QList<int> { 6 });
    // Only the first recipient's dialogue was begun.
    QVERIFY(server.nextPendingConnection());
    // No second connection arrives within 300 ms, so the two other recipients are never tried.
    QVERIFY(!server.waitForNewConnection(300));
}

void TstEventEngine::runningThread()
{
    // The engine's thread reads this clock; the test moves it on.
    static std::atomic<qint64> seconds { 0 };
    // Being static and atomic lets the capture-free lambda below read the value from the engine's
    // thread while the test changes it.
    seconds = kNow.toSecsSinceEpoch();
    Clock::setSource([] { return QDateTime::fromSecsSinceEpoch(seconds); });
    MailPeer peer(kUser, kPass);
    QVERIFY(peer.start());
    setMail(peer.port(), { QStringLiteral("ops@example.org") }, quint64(1) << 6);
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
        sms.sms_log_choose = quint64(1) << 6;
    }
    // The device starts on line with no bits, so the running engine's first pass writes the return
    // 99.
    addDevice(QStringLiteral("127.0.0.1"), QStringLiteral("loop"));
    setState(0, 0, {});

    event_thread engine;
    engine.start();
    auto stopEngine = qScopeGuard([&engine] {
        engine.stop();
        engine.wait(60000);
    });
    const QString file = logFile(QStringLiteral("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(eventCodes(file), QList<int> { 99 }, 60000);
    seconds += 5; // the alarm comes at a later second than the return
    // Bit 6 is the one selected for both mail and SMS.
    setState(0, 0, { 6 });
    QTRY_COMPARE_WITH_TIMEOUT(eventCodes(file), (QList<int> { 99, 6 }), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(peer.count(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(smsQueue().size(), 1, 60000);
    QCOMPARE(smsQueue()[0].event, 6);
    {
        QReadLocker locker(&real_log_lock);
        QCOMPARE(real_log.size(), 2);
        // The alarm, at the later second, sits on top of the return.
        QCOMPARE(real_log[0].event, 6);
        QCOMPARE(real_flag, (unsigned char)1);
    }
    // The body ends with the text for code 6.
    QVERIFY(bodyOf(peer.content(1)).endsWith("event:Input fault"));
    stopEngine.dismiss();
    engine.stop();
    QVERIFY(engine.wait(60000));
}

// A poll's change reaches its file at the engine's next one-second tick,
// not at the end of a longer pass period: five changes, each in its file
// within three seconds.
void TstEventEngine::passEveryTick()
{
    addDevice(QStringLiteral("10.0.0.11"), QStringLiteral("ups"));
    setState(0, 0, {});
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].prev_lost = 0;
    }
    event_thread engine;
    engine.start();
    auto stopEngine = qScopeGuard([&engine] {
        engine.stop();
        engine.wait(60000);
    });
    // Clock::now() is kNow here, set in init, so this names the 2024 file.
    const QString file = event_thread::eventFile(QStringLiteral("10.0.0.11"), Clock::now());
    QList<int> expected;
    for (int k = 0; k < 5; ++k) {
        // The delays are 0, 700, 1400, 200 and 900 ms for k = 0 to 4, which spreads the changes
        // over the tick.
        QTest::qWait(700 * k % 1900); // at different moments of the tick
        const bool on = k % 2 == 0;
        // Even k raises bit 3 and odd k clears it, so the file grows as 3, 53, 3, 53, 3.
        setState(0, 0, on ? QList<int> { 3 } : QList<int> {});
        expected << (on ? 3 : 53);
        QElapsedTimer seen;
        seen.start();
        QTRY_COMPARE_WITH_TIMEOUT(eventCodes(file), expected, 30000);
        // However long QTRY waited, each change must have appeared within 3 s of being set.
        QVERIFY2(seen.elapsed() < 3000, qPrintable(QString::number(seen.elapsed())));
    }
}

QTEST_GUILESS_MAIN(TstEventEngine)
#include "tst_eventengine.moc"
