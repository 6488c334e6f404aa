// 1000 devices lose communication at once and return with one alarm each:
// times the detection passes until every event is in its yearly file, then
// one data pass writing 1000 daily files. Counts every file's rows.

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QReadLocker>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWriteLocker>

#include "clock.h"
#include "data_thread.h"
#include "event_thread.h"
#include "inital.h"
#include "sqlconnectionguard.h"

namespace {

constexpr int kDevices = 1000;

QString deviceIp(int i)
{
    // Each index gets its own address; for example, i = 300 gives 10.0.1.45.
    return QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256 + 1);
}

void setLost(int lost)
{
    // All devices go lost or come back at once. A lost device's readings are cleared, and a
    // returning one gets status bit 2, the one alarm each device returns with.
    QWriteLocker locker(&data_lock);
    for (_UPS &u : ups_list) {
        u.comm_lost = static_cast<unsigned char>(lost);
        if (lost)
            u.clearReadings();
        else
            u.setStatusBit(2, true);
    }
}

int countRows(const QString &file, const QString &table)
{
    // Opens a named connection per call and gives -1 when the file cannot be opened or the count
    // query fails, which the callers count as wrong.
    SqlConnectionGuard guard(QStringLiteral("bench_count"), file);
    if (!guard.open())
        return -1;
    QSqlQuery q(guard.database());
    if (!q.exec(QStringLiteral("select count(*) from %1").arg(table)) || !q.next())
        return -1;
    const int n = q.value(0).toInt();
    q.finish();
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The run's files live in a fresh temporary directory under the first argument, else under the
    // system temp path, and are removed when dir goes out of scope.
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/storm-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/storm-XXXXXX"));
    if (!dir.isValid())
        return 1;
    fill_path(dir.path());
    creat_path();
    sEvent_Init_Font();
    info_init();
    // The fixed clock keeps every event and row in the same year and day, so each device has
    // exactly one event file and one daily data file to count.
    const QDateTime fixed(QDate(2024, 6, 1), QTime(12, 0, 0));
    Clock::setSource([fixed] { return fixed; });

    {
        QWriteLocker locker(&data_lock);
        for (int i = 0; i < kDevices; ++i) {
            _UPS u;
            u.ip = deviceIp(i);
            u.name = QStringLiteral("unit %1").arg(i);
            u.comm_lost = 0;
            u.prev_lost = 0;
            ups_list.append(u);
        }
    }

    event_thread engine;
    QElapsedTimer timer;

    // A pass writes for a bounded time; what is left goes out on later ticks.
    const auto passAndWrite = [&engine] {
        engine.sDetect_Pass();
        while (engine.writePending() > 0) {
        }
    };
    setLost(1);
    timer.start();
    passAndWrite();
    const qint64 lossMs = timer.elapsed();

    setLost(0);
    timer.restart();
    passAndWrite();
    const qint64 returnMs = timer.elapsed();

    // A pass with nothing changed gives nothing.
    passAndWrite();

    int wrong = 0;
    int events = 0;
    for (int i = 0; i < kDevices; ++i) {
        const int n = countRows(event_thread::eventFile(deviceIp(i), fixed), QStringLiteral("log"));
        events += qMax(n, 0);
        // Three rows are expected in each file: the loss and return events and the returning
        // alarm, with the third pass adding none.
        if (n != 3)
            ++wrong;
    }

    {
        QWriteLocker locker(&data_lock);
        for (_UPS &u : ups_list) {
            // Readings are filled in so the data pass has one row to write for every device.
            u.has_readings = 1;
            u.values[SLOT_INPUT_NUM_LINES] = 3;
            u.values[SLOT_INPUT_VOLTAGE] = 230;
        }
    }
    data_thread writer;
    timer.restart();
    // One direct data pass, timed alone, must leave exactly one row in each device's daily file.
    writer.ups_save_data();
    const qint64 dataMs = timer.elapsed();
    int dataWrong = 0;
    for (int i = 0; i < kDevices; ++i) {
        if (countRows(data_thread::dataFile(deviceIp(i), fixed.toString(QStringLiteral("yyyyMMdd"))),
                      QStringLiteral("data"))
            != 1)
            ++dataWrong;
    }

    std::printf("event storm: %d devices, loss pass %lld ms, return pass %lld ms, total %lld ms, "
                "%d events in files (expected %d), %d devices with a wrong count\n",
                kDevices, lossMs, returnMs, lossMs + returnMs, events, kDevices * 3, wrong);
    std::printf("data pass: %d files in %lld ms, %d files with a wrong row count\n", kDevices, dataMs,
                dataWrong);
    Clock::reset();
    // Exit code 2 marks a wrong count, 1 a missing temporary directory.
    return (wrong == 0 && dataWrong == 0) ? 0 : 2;
}
