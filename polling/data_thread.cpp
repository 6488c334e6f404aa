#include "data_thread.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QReadLocker>

#include "brokenfile.h"
#include "clock.h"
#include "inital.h"

namespace {

constexpr qint64 kTickMs = 1000;
// A tick runs this far into its second: the clock shows that second.
constexpr qint64 kTickMarginMs = 2;
constexpr qint64 kTellSkippedMs = 60000;

// Tests: the seconds a minute of the data period lasts (not visible to users).
qint64 minuteSeconds()
{
    static const qint64 seconds = [] {
        bool ok = false;
        const int n = qEnvironmentVariableIntValue("QUORVALENT_TEST_DATA_MINUTE_SECONDS", &ok);
        return ok && n >= 1 && n <= 60 ? qint64(n) : qint64(60);
    }();
    return seconds;
}

quint32 u32(qint32 v)
{
    return static_cast<quint32>(v);
}

QString whole(qint32 v)
{
    return QString::number(u32(v));
}

// Tenths of a unit with one decimal, the reading taken unsigned.
QString tenths(qint32 v)
{
    const quint32 u = u32(v);
    return QStringLiteral("%1.%2").arg(u / 10).arg(u % 10);
}

// Tenths of a unit with one decimal, the reading taken signed.
QString signedTenths(qint32 v)
{
    const qint64 s = v;
    const qint64 a = s < 0 ? -s : s;
    return QStringLiteral("%1%2.%3").arg(s < 0 ? QStringLiteral("-") : QString()).arg(a / 10).arg(a % 10);
}

QString pairAt(const qint32 *v, int k)
{
    return QString::number(pairValue(v, k));
}

QString joined(const QString &a, const QString &b, const QString &c)
{
    return a + QLatin1Char('/') + b + QLatin1Char('/') + c;
}

// One value, or three joined by "/" when the group is three-phase.
template<typename F> QString group(const qint32 *v, int lineCountSlot, int first, int step, F format)
{
    if (!isThreePhase(v, lineCountSlot))
        return format(v, first);
    return joined(format(v, first), format(v, first + step), format(v, first + 2 * step));
}

QString wholeAt(const qint32 *v, int k)
{
    return whole(v[k]);
}

QString tenthsAt(const qint32 *v, int k)
{
    return tenths(v[k]);
}

qint64 codeOf(qint32 v, int count)
{
    return (v >= 1 && v <= count) ? v - 1 : 0;
}

} // namespace

data_thread::data_thread(QObject *parent)
    : QThread(parent)
{
}

data_thread::~data_thread()
{
    closeFiles();
}

void data_thread::closeFiles()
{
    m_writers.reset();
    m_journalWriters.reset();
}

DataWriters &data_thread::writers()
{
    // The running loop never writes a day file itself: a file held by another
    // program must not hold its ticks.
    if (!m_writers)
        m_writers = std::make_unique<DataWriters>(m_writerCount, !m_waitForWrites);
    return *m_writers;
}

DataWriters &data_thread::journalWriters()
{
    if (!m_journalWriters)
        m_journalWriters = std::make_unique<DataWriters>(m_journalWriterCount, !m_waitForWrites);
    return *m_journalWriters;
}

void data_thread::openJournal(bool beside)
{
    if (m_journal)
        return;
    m_journal = std::make_unique<RowJournal>(path.data_dir);
    m_journal->setCommitSeconds(m_commitSecs);
    m_journal->setSegmentSeconds(m_segmentSecs);
    // Rows only for the devices in the list; all while the list is held by
    // another program (not loaded yet).
    RowJournal::Filter filter;
    filter.today = Clock::now().date();
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &u : std::as_const(ups_list))
            filter.devices.insert(u.ip);
    }
    const bool listKnown = !BrokenFile::isHeld(path.device_file);
    m_journal->beginLoad(listKnown ? &filter : nullptr, beside);
    if (!beside)
        loadJournal(-1);
}

void data_thread::loadJournal(qint64 ms)
{
    if (!m_journal->loading() || !m_journal->loadSome(ms))
        return;
    // A device's next row never repeats the second of one still waiting.
    const QHash<QString, QString> last = m_journal->loadedLastTimes();
    for (auto it = last.begin(); it != last.end(); ++it)
        if (m_lastRowTime.value(it.key()) < it.value())
            m_lastRowTime.insert(it.key(), it.value());
}

void data_thread::flushJournal(bool all, DataWriters &to)
{
    const QList<RowJournal::Batch> due = m_journal->takeDue(m_second, all);
    if (!due.isEmpty())
        to.flush(due, *m_journal, stop_flag, m_waitForWrites);
    m_journal->maintain(m_second);
}

void data_thread::writeWaitingRows()
{
    openJournal();
    flushJournal(true, journalWriters());
}

int data_thread::openFiles() const
{
    return (m_writers ? m_writers->openFiles() : 0) + (m_journalWriters ? m_journalWriters->openFiles() : 0);
}

void data_thread::stop()
{
    stop_flag.raise();
}

QString data_thread::dataFile(const QString &ip, const QString &day)
{
    return QStringLiteral("%1/data%2%3.db").arg(path.data_dir, ip, day);
}

QVariantList data_thread::dataRow(const QString &time, const qint32 *v)
{
    QVariantList row;
    row << time;
    row << group(v, SLOT_INPUT_NUM_LINES, SLOT_INPUT_VOLTAGE, 1, wholeAt);
    row << group(v, SLOT_INPUT_NUM_LINES, SLOT_INPUT_FREQUENCY, 1, tenthsAt);
    row << group(v, SLOT_BYPASS_NUM_LINES, SLOT_BYPASS_VOLTAGE, 1, wholeAt);
    row << tenths(v[SLOT_BYPASS_FREQUENCY]);
    row << group(v, SLOT_OUTPUT_NUM_LINES, SLOT_OUTPUT_VOLTAGE, 1, wholeAt);
    row << group(v, SLOT_OUTPUT_NUM_LINES, SLOT_OUTPUT_CURRENT, 1, tenthsAt);
    row << group(v, SLOT_OUTPUT_NUM_LINES, SLOT_OUTPUT_POWER, 2, pairAt);
    row << group(v, SLOT_OUTPUT_NUM_LINES, SLOT_OUTPUT_LOAD, 1, wholeAt);
    row << static_cast<qint64>(u32(v[SLOT_OUTPUT_FREQUENCY]));
    row << codeOf(v[SLOT_OUTPUT_SOURCE], 7);
    row << static_cast<qint64>(u32(v[SLOT_CHARGE_REMAINING]));
    row << tenths(v[SLOT_BATTERY_VOLTAGE]);
    // Battery current and temperature are signed readings.
    row << signedTenths(v[SLOT_BATTERY_CURRENT]);
    row << static_cast<qint64>(v[SLOT_BATTERY_TEMPERATURE]);
    row << codeOf(v[SLOT_BATTERY_STATUS], 4);
    return row;
}

bool data_thread::ups_save_data()
{
    return ups_save_data(Clock::now());
}

bool data_thread::ups_save_data(const QDateTime &now)
{
    openJournal();
    int minutes = 0;
    {
        QReadLocker locker(&global_lock);
        minutes = Globa.data_save_time;
    }
    const QString time = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString day = now.toString(QStringLiteral("yyyyMMdd"));

    struct Readings
    {
        QString ip;
        std::array<qint32, UPS_VALUE_COUNT> values;
    };
    std::vector<Readings> online;
    int repeated = 0;
    QHash<QString, QString> lastTimes;
    {
        QReadLocker locker(&data_lock);
        online.reserve(ups_list.size());
        lastTimes.reserve(ups_list.size());
        for (const _UPS &u : std::as_const(ups_list)) {
            const QString last = m_lastRowTime.value(u.ip);
            // No row before the first readings: the record holds zeros.
            if (u.comm_lost != 0 || u.has_readings == 0) {
                if (!last.isEmpty())
                    lastTimes.insert(u.ip, last);
                continue;
            }
            // Never two rows of one device with the same time.
            if (last == time) {
                ++repeated;
                lastTimes.insert(u.ip, last);
                continue;
            }
            lastTimes.insert(u.ip, time);
            Readings &r = online.emplace_back();
            r.ip = u.ip;
            std::copy(u.values, u.values + UPS_VALUE_COUNT, r.values.begin());
        }
    }
    m_lastRowTime = lastTimes;
    // The clock still shows the second of the rows already written.
    if (online.empty() && repeated > 0)
        return false;
    tellClockBack(time);

    // Every pass is kept in the journal before a file is written: a file
    // held by another program, a stop or a crash costs no row.
    QList<RowJournal::Row> rows;
    rows.reserve(qsizetype(online.size()));
    for (const Readings &r : online)
        rows.append({ dataFile(r.ip, day), dataRow(time, r.values.data()) });
    m_journal->append(rows);
    // Passes faster than a file's commits are written by turns; a pass of
    // the period goes to its files at once.
    if (qint64(qMax(0, minutes)) * 60 < (m_commitSecs > 0 ? m_commitSecs : RowJournal::kCommitSeconds)) {
        if (!m_byTurns)
            flushJournal(true, journalWriters());
    } else {
        flushJournal(true, writers());
    }
    return true;
}

void data_thread::tellClockBack(const QString &time)
{
    const QString before = std::exchange(m_lastPassTime, time);
    if (before.isEmpty() || time >= before)
        return;
    std::fprintf(stderr,
                 "data files: the clock went back from %s to %s; rows keep the local time: the readings of "
                 "the repeated time are written after the rows already in the day files, so until the clock "
                 "passes %s again a time may have two rows\n",
                 qPrintable(before), qPrintable(time), qPrintable(before));
    // The times of the step in the places of the file names.
    BrokenFile::addNotice({ before, time, BrokenFile::Kind::ClockBack, QString() });
}

bool data_thread::tick()
{
    const qint64 now = Clock::now().toMSecsSinceEpoch();
    return tickAt(now / 1000, now);
}

bool data_thread::tickAt(qint64 second, qint64 nowMs)
{
    int minutes = 0;
    {
        QReadLocker locker(&global_lock);
        minutes = Globa.data_save_time;
    }
    ++second_count;
    ++m_second;
    // In 64 bits: a period of years must not wrap to a pass every second.
    const qint64 period = qMax<qint64>(1, qint64(qMax(0, minutes)) * minuteSeconds());
    bool ran = false;
    const PassSchedule::Pass pass = m_schedule.due(second, nowMs, period);
    // A pass held back by the clock (its second written already) stays due.
    if (pass.second >= 0 && ups_save_data(QDateTime::fromSecsSinceEpoch(pass.second))) {
        m_schedule.made(pass.second);
        m_skippedTotal += pass.skipped;
        m_skippedUntold += pass.skipped;
        second_count = 0;
        ran = true;
    }
    tellSkipped(period);
    // The files whose turn it is (a direct call's pass wrote its own).
    openJournal();
    if (!(ran && !m_byTurns))
        flushJournal(!m_byTurns, journalWriters());
    // What an earlier run left is read beside the passes, taken once read.
    loadJournal(0);
    return ran;
}

void data_thread::tellSkipped(qint64 period)
{
    if (m_skippedUntold <= 0)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_skippedToldMs >= 0 && now >= m_skippedToldMs && now - m_skippedToldMs < kTellSkippedMs)
        return;
    std::fprintf(stderr,
                 "data files: %lld passes not made (one every %lld s): the data thread was held up for a "
                 "period or more, or the clock moved on\n",
                 static_cast<long long>(m_skippedUntold), static_cast<long long>(period));
    m_skippedUntold = 0;
    m_skippedToldMs = now;
}

bool data_thread::waitForSecond(qint64 second)
{
    if (m_tickWait) {
        m_tickWait(second);
        return true;
    }
    // Never two ticks within half a second, whatever the clock does: a tick
    // late by up to a period is still in its second.
    if (m_sinceTick.isValid() && m_sinceTick.elapsed() < kTickMs / 2)
        stop_flag.sleepFor(kTickMs / 2 - m_sinceTick.elapsed());
    QElapsedTimer waited;
    waited.start();
    while (!stop_flag) {
        const qint64 left = second * 1000 + kTickMarginMs - Clock::now().toMSecsSinceEpoch();
        if (left <= 0)
            return true;
        // The clock went back, or stands still.
        if (left > 2 * kTickMs || waited.elapsed() >= 2 * kTickMs)
            return false;
        stop_flag.sleepFor(left);
    }
    return true;
}

void data_thread::run()
{
    // A pass slower than a second delays no tick: its writers take the
    // next rows with the ones still waiting.
    m_waitForWrites = false;
    m_byTurns = true;
    // Rows an earlier run left in the journal are read beside the passes.
    openJournal(true);
    qint64 second = Clock::now().toMSecsSinceEpoch() / 1000;
    m_schedule.start(second);
    while (!stop_flag) {
        ++second;
        const bool reached = waitForSecond(second);
        if (stop_flag)
            break;
        m_sinceTick.start();
        const qint64 now = Clock::now().toMSecsSinceEpoch();
        if (!reached || now < second * 1000) {
            // The clock is behind the schedule (it went back or stands
            // still): the passes start again from the clock's second.
            second = now / 1000;
            m_schedule.start(second - 1);
        } else if (now >= (second + 1) * 1000) {
            // Ticks late by a second or more: the schedule counts the passes
            // they were due for; the files' turns move on with the clock.
            m_second += now / 1000 - second;
            second = now / 1000;
        }
        tickAt(second, now);
    }
    writeAtStop();
    // The day's files are closed by the thread that wrote them; rows not in
    // them yet stay in the journal for the next start.
    closeFiles();
}

void data_thread::writeAtStop()
{
    if (!m_journal)
        return;
    // What an earlier run left and is still being read stays for the next start.
    m_journal->endLoad();
    QElapsedTimer spent;
    spent.start();
    // The batches under way (a pass's, or the files' turns) are written
    // within the stop's time too; what is left waits in the journal.
    journalWriters().writeUntil(m_stopWriteMs);
    if (m_writers)
        m_writers->writeUntil(m_stopWriteMs);
    int before = m_journal->waitingRows();
    while (before > 0 && spent.elapsed() < m_stopWriteMs) {
        const QList<RowJournal::Batch> due = m_journal->takeDue(m_second, true);
        if (!due.isEmpty())
            journalWriters().flush(due, *m_journal, stop_flag, false);
        // A file whose batch was under way gets its newer rows in the next
        // round, once that batch is done.
        if (m_writers && !m_writers->waitFor(m_stopWriteMs - spent.elapsed()))
            break;
        if (!journalWriters().waitFor(m_stopWriteMs - spent.elapsed()))
            break;
        const int after = m_journal->waitingRows();
        // Nothing went in (a file held by another program): the rest waits
        // for the next start.
        if (after >= before)
            break;
        before = after;
    }
    m_journal->maintain(m_second);
    m_journal->keepAtStop();
}
