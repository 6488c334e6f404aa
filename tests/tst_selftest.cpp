/*
 * These tests check the scheduled self-test decision made by event_thread::sControl_Judge, driven
 * by a fake clock. Clock::setSource makes the engine read g_now, which each test steps across the
 * 08:30 minute of chosen days. The schedule is written into control under control.lock, devices
 * into ups_list under data_lock, and queued commands are drained from set_buf under set_lock. init
 * gives each test a fresh program directory. cleanup restores the clock, shared state and schedule
 * so no test sees another's devices or settings.
 */
#include <QReadLocker>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "clock.h"
#include "event_thread.h"
#include "inital.h"
#include "programdir.h"

namespace {

QDateTime g_now;

// Stores the schedule with the booleans as 0 or 1. changed set to true stands for a schedule saved
// just now.
void setSchedule(bool on, int days, const QString &time, bool changed)
{
    QWriteLocker locker(&control.lock);
    control.test_flag = on ? 1 : 0;
    control.test_day = days;
    control.test_time = time;
    control.changed = changed ? 1 : 0;
}

void addDevice(const QString &ip)
{
    _UPS u;
    u.ip = ip;
    QWriteLocker locker(&data_lock);
    ups_list.append(u);
}

// Drains set_buf in queue order and leaves it empty, so each call returns only the commands queued
// since the previous one.
QList<_SET_BUFF> takeCommands()
{
    QWriteLocker locker(&set_lock);
    QList<_SET_BUFF> out;
    while (!set_buf.isEmpty())
        out << set_buf.dequeue();
    return out;
}

// Ticks around the test minute of one day; returns the commands queued.
QList<_SET_BUFF> runDay(event_thread &engine, const QDate &day)
{
    // Ticks one second before the minute, three times inside it, and once just after it. Because
    // the minute is ticked three times, a day that queues more than once shows up as extra
    // commands.
    for (const QTime &t :
         { QTime(8, 29, 59), QTime(8, 30, 0), QTime(8, 30, 1), QTime(8, 30, 59), QTime(8, 31, 0) }) {
        g_now = QDateTime(day, t);
        engine.sControl_Judge();
    }
    return takeCommands();
}

} // namespace

class TstSelfTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dayCounting_data();
    void dayCounting();
    void emptyDeviceList();
    void savedDuringTestMinute();

private:
    // Created in init and deleted in cleanup, so each test function gets its own directory.
    QTemporaryDir *m_dir = nullptr;
};

void TstSelfTest::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    prepareProgramDir(m_dir->path());
    Clock::setSource([] { return g_now; });
}

void TstSelfTest::cleanup()
{
    Clock::reset();
    reset_shared_state();
    setSchedule(false, 0, QString(), false);
    delete m_dir;
    m_dir = nullptr;
}

void TstSelfTest::dayCounting_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("testDay");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QList<int>>("missed");
    QTest::addColumn<QList<int>>("expected");

    // testDay is the number of skipped days between tests. For example, testDay 2 over days 0 to 6
    // tests days 0, 3 and 6.
    QTest::newRow("every day") << true << 0 << "08:30:00" << QList<int> {}
                               << QList<int> { 0, 1, 2, 3, 4, 5, 6 };
    QTest::newRow("every other day") << true << 1 << "08:30:00" << QList<int> {} << QList<int> { 0, 2, 4, 6 };
    QTest::newRow("two days between") << true << 2 << "08:30:00" << QList<int> {} << QList<int> { 0, 3, 6 };
    QTest::newRow("time without seconds")
        << true << 1 << "08:30" << QList<int> {} << QList<int> { 0, 2, 4, 6 };
    // runDay never ticks 08:32, so this schedule never queues.
    QTest::newRow("other minute") << true << 0 << "08:32:00" << QList<int> {} << QList<int> {};
    QTest::newRow("switched off") << false << 0 << "08:30:00" << QList<int> {} << QList<int> {};
    // Days without a tick do not count toward the gap. After day 0, day 1 is missed, so day 2 is
    // the one skipped day and day 3 tests. Day 4 is missed, day 5 is skipped, and day 6 tests.
    QTest::newRow("missed minute is not counted")
        << true << 1 << "08:30:00" << QList<int> { 1, 4 } << QList<int> { 0, 3, 6 };
}

void TstSelfTest::dayCounting()
{
    QFETCH(bool, on);
    QFETCH(int, testDay);
    QFETCH(QString, time);
    QFETCH(QList<int>, missed);
    QFETCH(QList<int>, expected);

    addDevice(QStringLiteral("10.0.0.1"));
    addDevice(QStringLiteral("10.0.0.2"));
    setSchedule(on, testDay, time, false);
    event_thread engine;

    QList<int> tested;
    const QDate first(2024, 3, 5);
    for (int d = 0; d < 7; ++d) {
        if (missed.contains(d))
            continue; // no tick runs during that test minute
        const QList<_SET_BUFF> cmds = runDay(engine, first.addDays(d));
        if (cmds.isEmpty())
            continue;
        tested << d;
        // One command is queued per device, in ups_list order.
        QCOMPARE(cmds.size(), 2);
        QCOMPARE(cmds[0].ip, QStringLiteral("10.0.0.1"));
        QCOMPARE(cmds[1].ip, QStringLiteral("10.0.0.2"));
        for (const _SET_BUFF &c : cmds) {
            QCOMPARE(int(c.cmd), 1);
            QCOMPARE(int(c.value), 0xFFFF);
        }
    }
    QCOMPARE(tested, expected);
}

void TstSelfTest::emptyDeviceList()
{
    setSchedule(true, 1, QStringLiteral("08:30:00"), false);
    event_thread engine;
    const QDate first(2024, 3, 5);
    // With no devices, day 0 queues nothing but still uses up the test day. Day 1 is then the
    // skipped day, and day 2 queues for the one device added.
    QVERIFY(runDay(engine, first).isEmpty()); // counts as the test day
    addDevice(QStringLiteral("10.0.0.1"));
    QVERIFY(runDay(engine, first.addDays(1)).isEmpty());
    QCOMPARE(runDay(engine, first.addDays(2)).size(), 1);
}

void TstSelfTest::savedDuringTestMinute()
{
    addDevice(QStringLiteral("10.0.0.1"));
    setSchedule(true, 3, QStringLiteral("08:30:00"), false);
    event_thread engine;
    g_now = QDateTime(QDate(2024, 3, 5), QTime(8, 30, 0));
    engine.sControl_Judge();
    QCOMPARE(takeCommands().size(), 1);
    g_now = g_now.addSecs(20);
    // At 08:30:20 the minute has already been handled today, so nothing more is queued.
    engine.sControl_Judge();
    QVERIFY(takeCommands().isEmpty());

    // Saving the schedule restarts the count and queues at once.
    setSchedule(true, 3, QStringLiteral("08:30:00"), true);
    g_now = g_now.addSecs(1);
    engine.sControl_Judge();
    QCOMPARE(takeCommands().size(), 1);
    {
        QReadLocker locker(&control.lock);
        // The engine clears changed once it has acted on the saved schedule.
        QCOMPARE(int(control.changed), 0);
    }
    // Next day is within the three days without a test.
    QVERIFY(runDay(engine, QDate(2024, 3, 6)).isEmpty());
}

// Runs without a GUI application, since only the engine and shared state are exercised.
QTEST_GUILESS_MAIN(TstSelfTest)
#include "tst_selftest.moc"
