#include "data_thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QReadLocker>

#include "clock.h"
#include "inital.h"
#include "recordfile.h"

namespace {

constexpr qint64 kTickMs = 1000;

const QString kCreateData = QStringLiteral(
    "create table if not exists data(time varchar,input_v varchar,input_f varchar,bypass_v varchar,bypass_f "
    "varchar,output_v varchar,output_c varchar,output_p varchar,output_l varchar,output_f INTEGER,output_s "
    "INTEGER,bat_r INTEGER,bat_v varchar,bat_c varchar,bat_t INTEGER,bat_s INTEGER)");

const QString kInsertData = QStringLiteral(
    "insert into data(time,input_v,input_f,bypass_v,bypass_f,output_v,output_c,output_p,output_l,output_f,"
    "output_s,bat_r,bat_v,bat_c,bat_t,bat_s) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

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
    const QDateTime now = Clock::now();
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

    QList<Row> rows;
    rows.reserve(qsizetype(online.size()));
    for (const Readings &r : online)
        rows.append({ dataFile(r.ip, day), dataRow(time, r.values.data()) });
    writeRows(rows);
    return true;
}

// Each file is opened once; several are written at once, since each commit
// waits for the disk.
void data_thread::writeRows(const QList<Row> &rows)
{
    std::atomic<int> next { 0 };
    const auto writer = [this, &rows, &next](int n) {
        const QString connection = QStringLiteral("data%1_%2").arg(quintptr(this), 0, 16).arg(n);
        for (int i = next++; i < rows.size() && !stop_flag; i = next++) {
            // A file another program holds locked skips this row; the next
            // pass writes a new one.
            RecordFile target(connection, rows.at(i).file, kCreateData, kInsertData);
            target.append({ rows.at(i).values });
        }
    };
    const int count = int(std::min<qsizetype>(kWriters, rows.size()));
    std::vector<std::thread> threads;
    threads.reserve(count > 0 ? count - 1 : 0);
    for (int n = 1; n < count; ++n)
        threads.emplace_back(writer, n);
    if (count > 0)
        writer(0);
    for (std::thread &t : threads)
        t.join();
}

bool data_thread::tick()
{
    int minutes = 0;
    {
        QReadLocker locker(&global_lock);
        minutes = Globa.data_save_time;
    }
    ++second_count;
    // In 64 bits: a period of years must not wrap to a pass every second.
    if (second_count < qint64(minutes) * 60)
        return false;
    // A pass held back by the clock stays due for the next tick.
    if (!ups_save_data())
        return false;
    second_count = 0;
    return true;
}

void data_thread::run()
{
    QElapsedTimer clock;
    clock.start();
    qint64 next = 0;
    while (!stop_flag) {
        next += kTickMs;
        if (next < clock.elapsed() - kTickMs)
            next = clock.elapsed();
        while (!stop_flag && clock.elapsed() < next)
            stop_flag.sleepFor(next - clock.elapsed());
        if (!stop_flag)
            tick();
    }
}
