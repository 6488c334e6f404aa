// Whole-station benchmark against the simulated fleet: the pollers and the
// event engine of the station against N units of upsfleet, one event storm,
// one data pass and one tree refresh, each beside the protocol's floor
// program run against the same fleet. Prints tables; asserts nothing.
//
// Usage: bench_fleet [--units N[,N...]] [--protocol snmp|modbus|both] [--cycles C]
//                    [--repeat R] [--poll-only] [--no-floor] [--followup bulk|get]
//                    [--seed S] [--base A.B.C.D] [--fleet PATH] [--data-every-second S]
//                    [--data-writers W] [--data-commit S]

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>

#include "fleetbench.h"

namespace {

// Line prefixes on a child's standard output: the parent parses lines with the figures tag and
// prints every other line, the error tag's included, as it comes.
const char kFiguresTag[] = "FLEET-FIGURES";
const char kErrorTag[] = "FLEET-ERROR";

void usage()
{
    std::fprintf(
        stderr,
        "usage: bench_fleet [--units N[,N...] (1000)] [--protocol snmp|modbus|both (both)] [--cycles C "
        "(10)]\n"
        "                   [--repeat R (1)] [--poll-only] [--no-floor] [--followup bulk|get (bulk)]\n"
        "                   [--seed S (1)] [--base A.B.C.D (127.40.0.1)] [--fleet PATH (../upsfleet)]\n"
        "                   [--data-every-second S (0: none)] [--data-writers W (data_thread's)]\n"
        "                   [--data-commit S (seconds between a day file's commits; 0: data_thread's)]\n");
}

// Runs this program again for one protocol and collects its figures; its
// details are passed through as they come.
bool runChild(const QStringList &args, const QString &protocol, QMap<QString, double> *figures)
{
    // Only standard output is captured; the child's standard error goes straight to this
    // process's, so its messages appear unparsed.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList childArgs = args;
    childArgs << QStringLiteral("--protocol") << protocol << QStringLiteral("--one");
    child.start(QCoreApplication::applicationFilePath(), childArgs);
    if (!child.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot run the %s part\n", qPrintable(protocol));
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray pending;
    bool ok = false;
    // Output arrives in arbitrary chunks, so bytes are kept in pending until a newline completes a
    // line. A trailing piece without a newline is never taken.
    auto takeLines = [&] {
        pending += child.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line.startsWith(kFiguresTag)) {
                // sizeof counts the terminating zero, so mid skips the 13-character tag plus the
                // space after it. Example: "FLEET-FIGURES units=1000.0000 cycles=10.0000" yields
                // units 1000 and cycles 10.
                for (const QByteArray &pair : line.mid(int(sizeof kFiguresTag)).split(' ')) {
                    const int eq = pair.indexOf('=');
                    // A piece with no '=', or with '=' first, has no key and is dropped.
                    if (eq > 0)
                        figures->insert(QString::fromLatin1(pair.left(eq)), pair.mid(eq + 1).toDouble());
                }
                // Success here only means that a figures line was seen; the child's exit code is
                // not read.
                ok = true;
            } else {
                std::printf("%s\n", line.constData());
                std::fflush(stdout);
            }
        }
    };
    // Bounded: a part that runs away is stopped by its process id.
    while (child.state() != QProcess::NotRunning && timer.elapsed() < 15 * 60 * 1000) {
        child.waitForReadyRead(1000);
        takeLines();
    }
    // Reached only after the 15-minute bound; kill ends the child, and the wait lets its last
    // output be read.
    if (child.state() != QProcess::NotRunning) {
        std::fprintf(stderr, "the %s part ran too long; stopped\n", qPrintable(protocol));
        child.kill();
        child.waitForFinished(5000);
    }
    // A final read takes the lines written between the last poll and the child's exit.
    takeLines();
    return ok;
}

QString num(double v, int decimals)
{
    // A negative value marks a missing figure, so it prints as "-" rather than as a number.
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals);
}

struct Run
{
    QString protocol;
    QMap<QString, double> figures;
};

double figure(const QMap<QString, double> &f, const char *key)
{
    // -1 is the missing marker that num, ratio and spread all test for.
    return f.value(QString::fromLatin1(key), -1);
}

// Station and floor time to the last reply: SNMP from the cycle start,
// Modbus/TCP per request tick; medians over the cycles.
double stationReply(const Run &r)
{
    // The two protocols measure different spans, so each reads a different figure: the cycle span
    // for SNMP, the request wave for Modbus/TCP.
    return figure(r.figures, r.protocol == QLatin1String("snmp") ? "cycle_span_median_ms" : "wave_median_ms");
}

double floorReply(const Run &r)
{
    return figure(r.figures,
                  r.protocol == QLatin1String("snmp") ? "floor_last_reply_median_ms"
                                                      : "floor_wave_median_ms");
}

double ratio(double a, double b)
{
    // Missing numerator or zero or missing denominator gives -1. Example: ratio(6, 2) is 3,
    // ratio(6, 0) is -1.
    return a < 0 || b <= 0 ? -1 : a / b;
}

void printAligned(const QStringList &head, const QList<QStringList> &cells)
{
    // Each column is as wide as its longest cell, header included. Every row must hold at least as
    // many cells as the header.
    QList<int> width;
    for (int c = 0; c < head.size(); ++c) {
        int w = int(head.at(c).size());
        for (const QStringList &r : cells)
            w = std::max(w, int(r.at(c).size()));
        width << w;
    }
    auto line = [&](const QStringList &r) {
        QString out;
        for (int c = 0; c < r.size(); ++c)
            out += (c ? QStringLiteral(" | ") : QString()) + r.at(c).leftJustified(width.at(c));
        std::printf("%s\n", qPrintable(out.trimmed()));
    };
    std::printf("\n");
    line(head);
    QStringList rule;
    // The rule row is a line of dashes as wide as each column and is printed through the same line
    // function.
    for (int w : width)
        rule << QString(w, QLatin1Char('-'));
    line(rule);
    for (const QStringList &r : cells)
        line(r);
}

void printTable(const QList<Run> &rows, int cycles, bool pollOnly)
{
    QStringList head = { QStringLiteral("protocol"),     QStringLiteral("N"),
                         QStringLiteral("last reply"),   QStringLiteral("answered"),
                         QStringLiteral("false losses"), QStringLiteral("CPU s/cycle"),
                         QStringLiteral("peak RSS") };
    // The storm, event, data and tree columns are added only when those phases ran. The row cells
    // below are added under the same condition so every row matches the header.
    if (!pollOnly)
        head << QStringLiteral("storm loss") << QStringLiteral("storm return")
             << QStringLiteral("events lost/doubled") << QStringLiteral("data pass")
             << QStringLiteral("tree refresh");
    QList<QStringList> cells;
    for (const Run &row : rows) {
        const QMap<QString, double> &f = row.figures;
        const bool snmp = row.protocol == QLatin1String("snmp");
        auto v = [&](const char *key) { return figure(f, key); };
        // This table shows the worst cycle (max); printRatios shows the median of the cycles
        // instead.
        const double reply = snmp ? v("cycle_span_max_ms") : v("wave_max_ms");
        const double units = v("units");
        QStringList r {
            row.protocol,
            num(units, 0),
            num(reply, 0) + QStringLiteral(" ms"),
            v("answered_min") < 0 ? QStringLiteral("no cycle")
                                  : QStringLiteral("%1/%2").arg(num(v("answered_min"), 0), num(units, 0)),
            QStringLiteral("%1 in %2").arg(num(v("false_losses"), 0), num(v("cycles"), 0)),
            num(v("cpu_per_cycle"), 3),
            num(v("rss_kb") / 1024.0, 1) + QStringLiteral(" MB"),
        };
        if (!pollOnly)
            r << QStringLiteral("%1 s (%2)")
                     .arg(num(v("storm_loss_s"), 1), num(v("storm_loss_after_detect_s"), 1))
              << QStringLiteral("%1 s (%2)")
                     .arg(num(v("storm_return_s"), 1), num(v("storm_return_after_detect_s"), 1))
              << QStringLiteral("%1/%2 of %3")
                     .arg(num(v("events_lost"), 0), num(v("events_doubled"), 0), num(v("events_expected"), 0))
              << QStringLiteral("%1 ms (%2)").arg(num(v("data_pass_ms"), 0), num(v("data_pass_idle_ms"), 0))
              << num(v("tree_ms"), 1) + QStringLiteral(" ms");
        cells << r;
    }
    printAligned(head, cells);
    std::printf(
        "\nlast reply: SNMP from the cycle's queueing to the last reply (main group and follow-up), worst of "
        "%d cycles;\n  Modbus/TCP from a tick's requests to their last reply (four request ticks a cycle), "
        "worst tick.\n",
        cycles);
    if (!pollOnly)
        std::printf("storm: from the fleet's \"all silent\" / \"all back\" to every event in its file; in "
                    "brackets the part after the\n  records showed every unit lost / answering.\n"
                    "data pass: with the pollers and the engine running; in brackets with them stopped.\n");
}

// "median [lowest-highest]" of the values, or the one value.
QString spread(std::vector<double> v, int decimals, const QString &unit = QString())
{
    // Missing figures (-1) are removed first, so they neither count toward the median nor stretch
    // the range.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty())
        return QStringLiteral("-");
    std::sort(v.begin(), v.end());
    // The median is the element at size/2, the upper of the two middle ones for an even count.
    // Example: {1, 2, 3, 4} prints "3 [1-4]", and {5} prints "5".
    QString text = QString::number(v[v.size() / 2], 'f', decimals) + unit;
    if (v.size() > 1)
        text += QStringLiteral(" [%1-%2]")
                    .arg(QString::number(v.front(), 'f', decimals), QString::number(v.back(), 'f', decimals));
    return text;
}

// Station against floor, one row per protocol and N over the repeated runs.
void printRatios(const QList<Run> &runs)
{
    // Keys keep the order in which runs first show a protocol and N, so rows follow the run order
    // from main.
    QList<QPair<QString, int>> keys;
    for (const Run &r : runs) {
        const QPair<QString, int> key { r.protocol, int(figure(r.figures, "units")) };
        if (!keys.contains(key))
            keys << key;
    }
    const QStringList head = { QStringLiteral("protocol"),
                               QStringLiteral("N"),
                               QStringLiteral("runs"),
                               QStringLiteral("station CPU s/cycle"),
                               QStringLiteral("floor CPU s/cycle"),
                               QStringLiteral("CPU station/floor"),
                               QStringLiteral("station last reply"),
                               QStringLiteral("floor last reply"),
                               QStringLiteral("last reply station/floor"),
                               QStringLiteral("false losses"),
                               QStringLiteral("peak RSS polling") };
    QList<QStringList> cells;
    for (const auto &key : std::as_const(keys)) {
        std::vector<double> cpu, floorCpu, cpuRatio, reply, floorReplyMs, replyRatio, rss;
        int losses = 0, cycles = 0;
        for (const Run &r : runs) {
            // Each key gathers every repeated run of its protocol and unit count, and the runs
            // count is the size of that group.
            if (r.protocol != key.first || int(figure(r.figures, "units")) != key.second)
                continue;
            const double c = figure(r.figures, "cpu_per_cycle");
            const double fc = figure(r.figures, "floor_cpu_per_cycle");
            cpu.push_back(c);
            floorCpu.push_back(fc);
            // Ratios are taken per run and then summarised, so the ratio column is the median of
            // the per-run ratios, not the ratio of the two medians.
            cpuRatio.push_back(ratio(c, fc));
            reply.push_back(stationReply(r));
            floorReplyMs.push_back(floorReply(r));
            replyRatio.push_back(ratio(stationReply(r), floorReply(r)));
            rss.push_back(figure(r.figures, "rss_poll_kb") / 1024.0);
            // max(0, ...) turns a missing figure (-1) into 0, so the loss and cycle totals stay
            // whole counts.
            losses += std::max(0, int(figure(r.figures, "false_losses")));
            cycles += std::max(0, int(figure(r.figures, "cycles")));
        }
        cells << QStringList { key.first,
                               QString::number(key.second),
                               QString::number(cpu.size()),
                               spread(cpu, 4),
                               spread(floorCpu, 4),
                               spread(cpuRatio, 2, QStringLiteral("x")),
                               spread(reply, 1, QStringLiteral(" ms")),
                               spread(floorReplyMs, 1, QStringLiteral(" ms")),
                               spread(replyRatio, 2, QStringLiteral("x")),
                               QStringLiteral("%1 in %2").arg(losses).arg(cycles),
                               spread(rss, 1, QStringLiteral(" MB")) };
    }
    printAligned(head, cells);
    std::printf(
        "\nmedian [range] over the runs; CPU is the mean of a run's cycles, a last reply the median of "
        "its cycles:\n  SNMP from the cycle start, Modbus/TCP from a tick's first request out "
        "(worst tick of the cycle).\n");
}

// The data pass every second (data_save_time 0) beside the pollers.
void printDataEverySecond(const QList<Run> &runs)
{
    const QStringList head = { QStringLiteral("protocol"),
                               QStringLiteral("N"),
                               QStringLiteral("seconds"),
                               QStringLiteral("data CPU s/cycle"),
                               QStringLiteral("station CPU s/cycle"),
                               QStringLiteral("rows/device/min"),
                               QStringLiteral("duplicate s"),
                               QStringLiteral("skipped s"),
                               QStringLiteral("said skipped"),
                               QStringLiteral("writers"),
                               QStringLiteral("commit s"),
                               QStringLiteral("delay mean/max s"),
                               QStringLiteral("waiting at stop"),
                               QStringLiteral("stop ms"),
                               QStringLiteral("peak RSS MB") };
    QList<QStringList> cells;
    // One row per run, not grouped: repeated runs of the same N appear as separate rows.
    for (const Run &r : runs) {
        auto v = [&](const char *key) { return figure(r.figures, key); };
        cells << QStringList { r.protocol,
                               num(v("units"), 0),
                               num(v("data1s_seconds"), 1),
                               num(v("data1s_cpu_per_cycle"), 3),
                               num(v("data1s_station_cpu_per_cycle"), 3),
                               num(v("data1s_rows_per_device_minute"), 1),
                               num(v("data1s_duplicate_seconds"), 0),
                               num(v("data1s_skipped_seconds"), 0),
                               num(v("data1s_said_skipped"), 0),
                               num(v("data1s_writers"), 0),
                               num(v("data1s_commit_seconds"), 0),
                               num(v("data1s_delay_mean_s"), 1) + QLatin1Char('/')
                                   + num(v("data1s_delay_max_s"), 0),
                               num(v("data1s_waiting_at_stop"), 0),
                               num(v("data1s_stop_ms"), 0),
                               num(v("data1s_rss_kb") / 1024.0, 1) };
    }
    printAligned(head, cells);
    std::printf(
        "\ndata CPU: data_thread and its writers per 5-s cycle; station: the whole station meanwhile, "
        "pollers included;\n  delay: how far each device's day file was behind the clock just before the "
        "stop; waiting at stop: rows\n  left in the journal by the stop (written by the next start, counted "
        "in the rows).\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Without a set platform, the offscreen one lets QApplication start with no display; a value
    // set by the caller is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    FleetOptions options;
    // Defaults resolve against this program's directory: the fleet program and the floor directory
    // are both looked for one level up.
    options.fleetProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/../upsfleet");
    options.floorDir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    QString protocol = QStringLiteral("both");
    QList<int> unitCounts = { 1000 };
    int repeat = 1;
    bool one = false;
    QStringList passOn;
    const QStringList args = app.arguments();
    // Options without a value are handled first. Every other option must be followed by a value,
    // so one given last prints usage and exits with 2; --help exits with 0.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--one")) {
            one = true;
            continue;
        }
        // Both flags are also handed on to the children, which parse them again in the --one run.
        if (a == QLatin1String("--poll-only") || a == QLatin1String("--no-floor")) {
            if (a == QLatin1String("--poll-only"))
                options.pollOnly = true;
            else
                options.floorDir.clear();
            passOn << a;
            continue;
        }
        if (a == QLatin1String("--help") || !hasValue) {
            usage();
            return a == QLatin1String("--help") ? 0 : 2;
        }
        // The value is consumed here, so the loop continues after it.
        const QString value = args.at(++i);
        bool ok = true;
        if (a == QLatin1String("--units")) {
            unitCounts.clear();
            for (const QString &part : value.split(QLatin1Char(','))) {
                const int n = part.toInt(&ok);
                // Any part outside 1 to 1000 or not a number rejects the whole list. Example:
                // "500,2000" fails at 2000.
                if (!ok || n < 1 || n > 1000) {
                    ok = false;
                    break;
                }
                unitCounts << n;
            }
            // The parent itself does not use this count; each child gets its own --units with one
            // count from the list.
            options.units = unitCounts.value(0, 0);
        } else if (a == QLatin1String("--cycles")) {
            options.cycles = value.toInt(&ok);
        } else if (a == QLatin1String("--repeat")) {
            repeat = value.toInt(&ok);
            ok = ok && repeat >= 1 && repeat <= 20;
        } else if (a == QLatin1String("--seed")) {
            options.seed = value.toInt(&ok);
        } else if (a == QLatin1String("--base")) {
            options.base = value;
        } else if (a == QLatin1String("--fleet")) {
            options.fleetProgram = QFileInfo(value).absoluteFilePath();
        } else if (a == QLatin1String("--followup")) {
            options.followUp = value;
            ok = value == QLatin1String("get") || value == QLatin1String("bulk");
        } else if (a == QLatin1String("--data-writers")) {
            options.dataWriters = value.toInt(&ok);
            ok = ok && options.dataWriters >= 0 && options.dataWriters <= 64;
        } else if (a == QLatin1String("--data-commit")) {
            options.dataCommit = value.toInt(&ok);
            ok = ok && options.dataCommit >= 0 && options.dataCommit <= 3600;
        } else if (a == QLatin1String("--data-every-second")) {
            options.dataSeconds = value.toInt(&ok);
            ok = ok && options.dataSeconds >= 0 && options.dataSeconds <= 3600;
        } else if (a == QLatin1String("--protocol")) {
            protocol = value;
        } else {
            ok = false;
        }
        // The check runs after every option, so a bad --cycles or --protocol is caught as soon as
        // it is read, even though both are also checked here for options that set neither.
        if (!ok || unitCounts.isEmpty() || options.cycles < 1 || options.cycles > 60
            || (protocol != QLatin1String("snmp") && protocol != QLatin1String("modbus")
                && protocol != QLatin1String("both"))) {
            usage();
            return 2;
        }
        // Protocol, units and repeat are chosen by the parent for each child and are left out. The
        // fleet path goes on absolute, so the child resolves the same file.
        if (a != QLatin1String("--protocol") && a != QLatin1String("--units")
            && a != QLatin1String("--repeat"))
            passOn << a << (a == QLatin1String("--fleet") ? options.fleetProgram : value);
    }

    // Child mode: one protocol, one bench, and its figures as one tagged line with four decimals
    // each. The error line, if any, comes before the figures line so the parent prints it as
    // detail.
    if (one) {
        options.protocol = protocol;
        FleetBench bench(options);
        const bool ok = bench.run();
        QByteArray line = kFiguresTag;
        const QMap<QString, double> figures = bench.figures();
        for (auto it = figures.cbegin(); it != figures.cend(); ++it)
            line += ' ' + it.key().toLatin1() + '=' + QByteArray::number(it.value(), 'f', 4);
        if (!ok)
            std::printf("%s [%s] %s\n", kErrorTag, qPrintable(protocol), qPrintable(bench.error()));
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
        // Exit status 1 on failure, though the figures line is still printed.
        return ok ? 0 : 1;
    }

    QStringList protocols;
    // "both" runs SNMP before Modbus/TCP for each unit count.
    if (protocol == QLatin1String("both"))
        protocols << QStringLiteral("snmp") << QStringLiteral("modbus");
    else
        protocols << protocol;
    QList<Run> rows;
    int wanted = 0;
    // Loops nest as unit count, protocol, repeat. Every run is a separate child process, so no run
    // shares process state with another.
    for (int n : std::as_const(unitCounts)) {
        for (const QString &p : std::as_const(protocols)) {
            for (int r = 0; r < repeat; ++r) {
                ++wanted;
                QMap<QString, double> figures;
                if (runChild(passOn + QStringList { QStringLiteral("--units"), QString::number(n) }, p,
                             &figures))
                    rows.append({ p, figures });
            }
        }
    }
    printTable(rows, options.cycles, options.pollOnly);
    // The data table appears only when the one-second data pass was asked for, and the ratio table
    // only when a floor directory is set, since only then do those figures exist.
    if (options.dataSeconds > 0)
        printDataEverySecond(rows);
    if (!options.floorDir.isEmpty())
        printRatios(rows);
    // Exit status is 0 only when every child produced figures.
    return rows.size() == wanted ? 0 : 1;
}
