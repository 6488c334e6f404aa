// What `make demo` tells about the addresses and ports it uses, and that
// they can be set; it runs beside a station already running on the machine.

#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "peerprocess.h"
#include "stationini.h"
#include "stationprocess.h"

namespace {

const QString kSourceDir = QStringLiteral(QV_TEST_SOURCE_DIR "/..");

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    Run run;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(kSourceDir);
    PeerProcess::tieToTest(p);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// The PIDs of a process's children.
QList<qint64> childrenOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> pids;
    if (!f.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray &p : f.readAll().split(' ')) {
        if (!p.trimmed().isEmpty())
            pids << p.trimmed().toLongLong();
    }
    return pids;
}

QByteArray commandOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

} // namespace

class tst_Demo : public QObject
{
    Q_OBJECT

private slots:
    void makeVariablesReachTheScript();
    void saysAddressesAndRefusesATakenPort_data();
    void saysAddressesAndRefusesATakenPort();
    void runsBesideARunningStation();
};

void tst_Demo::makeVariablesReachTheScript()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const Run run
        = runProgram(QStringLiteral("make"),
                     { QStringLiteral("-n"), QStringLiteral("demo"), QStringLiteral("PROTOCOL=modbus"),
                       QStringLiteral("DEMO_BASE=127.77.52.1"), QStringLiteral("DEMO_UNITS=7"),
                       QStringLiteral("DEMO_SNMP_PORT=21161"), QStringLiteral("DEMO_TRAP_PORT=21162"),
                       QStringLiteral("DEMO_MODBUS_PORT=21020") },
                     env);
    QCOMPARE(run.exitCode, 0);
    // The demo's command, its continuation lines joined.
    const QString line = QString(run.out).replace(QStringLiteral("\\\n"), QStringLiteral(" "));
    for (const char *part : { "DEMO_BASE=127.77.52.1", "DEMO_UNITS=7", "DEMO_SNMP_PORT=21161",
                              "DEMO_TRAP_PORT=21162", "DEMO_MODBUS_PORT=21020", "bench/demo.sh modbus" })
        QVERIFY2(line.contains(QLatin1String(part)), qPrintable(run.out));
}

void tst_Demo::saysAddressesAndRefusesATakenPort_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("taken");
    QTest::newRow("snmp port of the third unit") << "snmp"
                                                 << "snmp";
    QTest::newRow("trap port") << "snmp"
                               << "trap";
    QTest::newRow("modbus port of the third unit") << "modbus"
                                                   << "modbus";
}

void tst_Demo::saysAddressesAndRefusesATakenPort()
{
    QFETCH(QString, protocol);
    QFETCH(QString, taken);
    const quint16 snmp = PeerProcess::freePort(false);
    const quint16 trap = PeerProcess::freePort(false);
    const quint16 modbus = PeerProcess::freePort(true);
    QVERIFY(snmp && trap && modbus);
    const QString base = QStringLiteral("127.77.53.1");
    const QHostAddress third(QStringLiteral("127.77.53.3"));

    QUdpSocket udp;
    QTcpServer tcp;
    QString var;
    quint16 port = 0;
    if (taken == QLatin1String("snmp")) {
        QVERIFY(udp.bind(third, snmp));
        var = QStringLiteral("DEMO_SNMP_PORT");
        port = snmp;
    } else if (taken == QLatin1String("trap")) {
        QVERIFY(udp.bind(QHostAddress(QStringLiteral("127.0.0.1")), trap));
        var = QStringLiteral("DEMO_TRAP_PORT");
        port = trap;
    } else {
        QVERIFY(tcp.listen(third, modbus));
        var = QStringLiteral("DEMO_MODBUS_PORT");
        port = modbus;
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No station or simulator is started: a port is taken, and there are none here.
    env.insert(QStringLiteral("BUILD"), dir.path());
    env.insert(QStringLiteral("DEMO_BASE"), base);
    env.insert(QStringLiteral("DEMO_UNITS"), QStringLiteral("5"));
    env.insert(QStringLiteral("DEMO_SNMP_PORT"), QString::number(snmp));
    env.insert(QStringLiteral("DEMO_TRAP_PORT"), QString::number(trap));
    env.insert(QStringLiteral("DEMO_MODBUS_PORT"), QString::number(modbus));
    const Run run = runProgram(QStringLiteral("bash"), { QStringLiteral("bench/demo.sh"), protocol }, env);

    // It says where it runs...
    QVERIFY2(
        run.out.contains(QStringLiteral("5 simulated units (%1) on addresses from %2").arg(protocol, base)),
        qPrintable(run.out));
    if (protocol == QLatin1String("snmp"))
        QVERIFY2(run.out.contains(QStringLiteral("SNMP on UDP port %1").arg(snmp)), qPrintable(run.out));
    else
        QVERIFY2(run.out.contains(QStringLiteral("Modbus/TCP on TCP port %1").arg(modbus)),
                 qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("UDP port %1").arg(trap)), qPrintable(run.out));
    // ...and stops before starting anything when one of its ports is taken, naming the variable.
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.err.contains(QString::number(port)) && run.err.contains(var), qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("missing")), qPrintable(run.err));
}

// A station runs with the test's temporary directory; the demo, started
// with the same one, runs its own station beside it and says how.
void tst_Demo::runsBesideARunningStation()
{
    QTemporaryDir holderHome;
    QVERIFY(holderHome.isValid());
    writeQuietStationIni(holderHome.path());
    StationProcess holder(holderHome.path());
    QVERIFY2(waitFor([&] { return QFile::exists(holderHome.path() + QStringLiteral("/device.db")); }),
             holder.said().constData());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUILD"), QStringLiteral(QV_TEST_BINARY_DIR "/.."));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DEMO_BASE"), QStringLiteral("127.77.54.1"));
    env.insert(QStringLiteral("DEMO_UNITS"), QStringLiteral("2"));
    env.insert(QStringLiteral("DEMO_SNMP_PORT"), QString::number(PeerProcess::freePort(false)));
    env.insert(QStringLiteral("DEMO_TRAP_PORT"), QString::number(PeerProcess::freePort(false)));
    env.insert(QStringLiteral("DEMO_MODBUS_PORT"), QString::number(PeerProcess::freePort(true)));
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.setWorkingDirectory(kSourceDir);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    PeerProcess::tieToTest(demo);
    demo.start(QStringLiteral("bash"), { QStringLiteral("bench/demo.sh"), QStringLiteral("snmp") });
    QVERIFY(demo.waitForStarted(10000));
    // The demo's station and simulator are its children: stopped by their
    // PIDs whatever happens.
    auto stop = qScopeGuard([&demo] {
        for (const qint64 child : childrenOf(demo.processId()))
            ::kill(pid_t(child), SIGTERM);
        if (!demo.waitForFinished(10000)) {
            for (const qint64 child : childrenOf(demo.processId()))
                ::kill(pid_t(child), SIGKILL);
            demo.kill();
            demo.waitForFinished(5000);
        }
    });
    QByteArray out;
    const auto station = [&demo] {
        for (const qint64 child : childrenOf(demo.processId())) {
            if (commandOf(child) == "quorvalent")
                return child;
        }
        return qint64(0);
    };
    static const QRegularExpression ownTmp(QStringLiteral("TMPDIR=(\\S+)/tmp\\b"));
    QString home;
    QVERIFY2(waitFor(
                 [&] {
                     demo.waitForReadyRead(50);
                     out += demo.readAll();
                     const QRegularExpressionMatch m = ownTmp.match(QString::fromLocal8Bit(out));
                     home = m.hasMatch() ? m.captured(1) : QString();
                     // Its station past the single-instance check.
                     return (!home.isEmpty() && station() != 0
                             && QFileInfo(home + QStringLiteral("/snmpv3_boot_counter")).size() > 0)
                         || demo.state() == QProcess::NotRunning;
                 },
                 60000),
             out.constData());
    QVERIFY2(demo.state() == QProcess::Running, out.constData());
    QThread::msleep(1000);
    out += demo.readAll();
    QVERIFY2(station() != 0, out.constData());
    QVERIFY2(!out.contains("in operation"), out.constData());
    QVERIFY2(out.contains("beside any other station"), out.constData());
    QVERIFY(holder.running());

    // Closing the demo's station ends the demo and removes its directory.
    QVERIFY(::kill(pid_t(station()), SIGTERM) == 0);
    QVERIFY2(demo.waitForFinished(20000), out.constData());
    QCOMPARE(demo.exitCode(), 0);
    QVERIFY(!QDir(home).exists());
    QVERIFY(holder.running());
}

QTEST_GUILESS_MAIN(tst_Demo)
#include "tst_demo.moc"
