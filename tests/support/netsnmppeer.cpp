/*
 * Runs snmpd on a random loopback address and port, and runs Net-SNMP tools in isolation. start
 * picks the address and port once. restart keeps them and gives the agent a new directory. run
 * writes the configuration, points the persistent directory at it, and starts the agent.
 * runNetSnmpTool gives each tool a separate environment whose state and configuration paths lie
 * under dir.
 */
#include "netsnmppeer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

namespace {

QProcessEnvironment toolEnvironment(const QString &dir)
{
    // Starts from the test's environment and overrides the state and configuration paths, so no
    // configuration outside dir is read. MIBS is set empty.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir(dir).mkpath(QStringLiteral("tool-state"));
    QDir(dir).mkpath(QStringLiteral("tool-conf"));
    env.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), dir + QStringLiteral("/tool-state"));
    env.insert(QStringLiteral("SNMPCONFPATH"), dir + QStringLiteral("/tool-conf"));
    env.insert(QStringLiteral("MIBS"), QString());
    return env;
}

} // namespace

QString randomLoopbackAddress()
{
    auto *random = QRandomGenerator::global();
    // bounded's upper bound is exclusive, so each octet lies in 2..249, for example 127.37.5.201.
    return QStringLiteral("127.%1.%2.%3")
        .arg(random->bounded(2, 250))
        .arg(random->bounded(2, 250))
        .arg(random->bounded(2, 250));
}

bool NetSnmpAgent::start(const QString &dir, const QStringList &configLines)
{
    ip = randomLoopbackAddress();
    port = PeerProcess::freeUdpPort(ip);
    return run(dir + QStringLiteral("/snmpd-%1-%2").arg(ip).arg(port), configLines);
}

bool NetSnmpAgent::restart(const QString &dir, const QStringList &configLines, const QString &state)
{
    peer.stop();
    return run(dir + QStringLiteral("/snmpd-%1-%2-%3").arg(ip).arg(port).arg(state), configLines);
}

bool NetSnmpAgent::run(const QString &base, const QStringList &configLines)
{
    QDir().mkpath(base);
    stateDir = base;
    QFile conf(base + QStringLiteral("/snmpd.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    conf.write(configLines.join(QLatin1Char('\n')).toUtf8() + '\n');
    conf.close();
    // Set in the test process's own environment, so snmpd inherits it at start.
    qputenv("SNMP_PERSISTENT_DIR", QFile::encodeName(base));
    qputenv("MIBS", "");
    // -f keeps snmpd in the foreground and -Lo logs to stdout. -C skips the default configuration
    // files, so only the file given with -c applies. -p writes the pid file into base.
    const bool started
        = peer.start(QStringLiteral("/usr/sbin/snmpd"),
                     { QStringLiteral("-f"), QStringLiteral("-Lo"), QStringLiteral("-C"),
                       QStringLiteral("-c"), conf.fileName(), QStringLiteral("-p"),
                       base + QStringLiteral("/snmpd.pid"), QStringLiteral("udp:%1:%2").arg(ip).arg(port) });
    // The version banner on stdout is taken as the sign that the agent is up.
    return started && peer.waitForOutput("NET-SNMP version", 20000);
}

int runNetSnmpTool(const QString &program, const QStringList &args, const QString &dir, QByteArray *output)
{
    QProcess process;
    process.setProcessEnvironment(toolEnvironment(dir));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    // A tool still running after 60 s is killed, and the note appended to output says so.
    const bool finished = process.waitForFinished(60000);
    if (!finished) {
        process.kill();
        process.waitForFinished(3000);
    }
    if (output) {
        *output = process.readAll();
        if (!finished)
            output->append("\n(killed: still running after 60 s)\n");
    }
    // -1 covers a start failure, a timeout and a crash. Otherwise the tool's own exit code is
    // returned.
    return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
