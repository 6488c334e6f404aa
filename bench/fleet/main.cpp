// Whole-station benchmark against the simulated fleet: the pollers and the
// event engine of the station against N units of upsfleet, one event storm,
// one data pass and one tree refresh. Prints one table; asserts nothing.
//
// Usage: bench_fleet [--units N] [--protocol snmp|modbus|both] [--cycles C]
//                    [--seed S] [--base A.B.C.D] [--fleet PATH]

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>

#include "fleetbench.h"

namespace {

const char kFiguresTag[] = "FLEET-FIGURES";
const char kErrorTag[] = "FLEET-ERROR";

void usage()
{
    std::fprintf(
        stderr,
        "usage: bench_fleet [--units N (1000)] [--protocol snmp|modbus|both (both)] [--cycles C (10)]\n"
        "                   [--seed S (1)] [--base A.B.C.D (127.40.0.1)] [--fleet PATH (../upsfleet)]\n");
}

// Runs this program again for one protocol and collects its figures; its
// details are passed through as they come.
bool runChild(const QStringList &args, const QString &protocol, QMap<QString, double> *figures)
{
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
    auto takeLines = [&] {
        pending += child.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line.startsWith(kFiguresTag)) {
                for (const QByteArray &pair : line.mid(int(sizeof kFiguresTag)).split(' ')) {
                    const int eq = pair.indexOf('=');
                    if (eq > 0)
                        figures->insert(QString::fromLatin1(pair.left(eq)), pair.mid(eq + 1).toDouble());
                }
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
    if (child.state() != QProcess::NotRunning) {
        std::fprintf(stderr, "the %s part ran too long; stopped\n", qPrintable(protocol));
        child.kill();
        child.waitForFinished(5000);
    }
    takeLines();
    return ok;
}

QString num(double v, int decimals)
{
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals);
}

void printTable(const QList<QPair<QString, QMap<QString, double>>> &rows, int cycles)
{
    const QStringList head = { QStringLiteral("protocol"),     QStringLiteral("N"),
                               QStringLiteral("last reply"),   QStringLiteral("answered"),
                               QStringLiteral("false losses"), QStringLiteral("CPU s/cycle"),
                               QStringLiteral("peak RSS"),     QStringLiteral("storm loss"),
                               QStringLiteral("storm return"), QStringLiteral("events lost/doubled"),
                               QStringLiteral("data pass"),    QStringLiteral("tree refresh") };
    QList<QStringList> cells;
    for (const auto &row : rows) {
        const QMap<QString, double> &f = row.second;
        const bool snmp = row.first == QLatin1String("snmp");
        auto v = [&](const char *key) { return f.value(QString::fromLatin1(key), -1); };
        const double reply = snmp ? v("cycle_span_max_ms") : v("wave_max_ms");
        const double units = v("units");
        cells << QStringList {
            row.first,
            num(units, 0),
            num(reply, 0) + QStringLiteral(" ms"),
            QStringLiteral("%1/%2").arg(num(v("answered_min"), 0), num(units, 0)),
            QStringLiteral("%1 in %2").arg(num(v("false_losses"), 0), num(v("cycles"), 0)),
            num(v("cpu_per_cycle"), 3),
            num(v("rss_kb") / 1024.0, 1) + QStringLiteral(" MB"),
            QStringLiteral("%1 s (%2)")
                .arg(num(v("storm_loss_s"), 1), num(v("storm_loss_after_detect_s"), 1)),
            QStringLiteral("%1 s (%2)")
                .arg(num(v("storm_return_s"), 1), num(v("storm_return_after_detect_s"), 1)),
            QStringLiteral("%1/%2 of %3")
                .arg(num(v("events_lost"), 0), num(v("events_doubled"), 0), num(v("events_expected"), 0)),
            QStringLiteral("%1 ms (%2)").arg(num(v("data_pass_ms"), 0), num(v("data_pass_idle_ms"), 0)),
            num(v("tree_ms"), 1) + QStringLiteral(" ms"),
        };
    }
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
        std::printf("%s\n", qPrintable(out));
    };
    std::printf("\n");
    line(head);
    QStringList rule;
    for (int w : width)
        rule << QString(w, QLatin1Char('-'));
    line(rule);
    for (const QStringList &r : cells)
        line(r);
    std::printf(
        "\nlast reply: SNMP from the cycle's queueing to the last reply (main group and follow-up), worst of "
        "%d cycles;\n  Modbus/TCP from a tick's requests to their last reply (four request ticks a cycle), "
        "worst tick.\nstorm: from the fleet's \"all silent\" / \"all back\" to every event in its file; in "
        "brackets the part after the\n  records showed every unit lost / answering.\n"
        "data pass: with the pollers and the engine running; in brackets with them stopped.\n",
        cycles);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    FleetOptions options;
    options.fleetProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/../upsfleet");
    QString protocol = QStringLiteral("both");
    bool one = false;
    QStringList passOn;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--one")) {
            one = true;
            continue;
        }
        if (a == QLatin1String("--help") || !hasValue) {
            usage();
            return a == QLatin1String("--help") ? 0 : 2;
        }
        const QString value = args.at(++i);
        bool ok = true;
        if (a == QLatin1String("--units"))
            options.units = value.toInt(&ok);
        else if (a == QLatin1String("--cycles"))
            options.cycles = value.toInt(&ok);
        else if (a == QLatin1String("--seed"))
            options.seed = value.toInt(&ok);
        else if (a == QLatin1String("--base"))
            options.base = value;
        else if (a == QLatin1String("--fleet"))
            options.fleetProgram = QFileInfo(value).absoluteFilePath();
        else if (a == QLatin1String("--protocol"))
            protocol = value;
        else
            ok = false;
        if (!ok || options.units < 1 || options.units > 1000 || options.cycles < 1 || options.cycles > 60
            || (protocol != QLatin1String("snmp") && protocol != QLatin1String("modbus")
                && protocol != QLatin1String("both"))) {
            usage();
            return 2;
        }
        if (a != QLatin1String("--protocol"))
            passOn << a << (a == QLatin1String("--fleet") ? options.fleetProgram : value);
    }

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
        return ok ? 0 : 1;
    }

    QStringList protocols;
    if (protocol == QLatin1String("both"))
        protocols << QStringLiteral("snmp") << QStringLiteral("modbus");
    else
        protocols << protocol;
    QList<QPair<QString, QMap<QString, double>>> rows;
    for (const QString &p : std::as_const(protocols)) {
        QMap<QString, double> figures;
        if (runChild(passOn, p, &figures))
            rows.append({ p, figures });
    }
    printTable(rows, options.cycles);
    return rows.size() == protocols.size() ? 0 : 1;
}
