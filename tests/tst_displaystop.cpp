// The display going away under the real program, polling a unit under a real
// window manager: the X server is killed or ends, and the station stops as at a
// signal, never by a crash. The pollers, the event engine, the mail and SMS
// senders and the row journal stop in order; the program says why and ends
// with a code below 128; the unit's rows are in its file, the events its
// held file could not take are spooled (and written first at the next
// start), and the mail and SMS that waited for their peers are kept in their
// queues.

#include <signal.h>
#include <sys/types.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "api.h"
#include "devicedb.h"
#include "event_thread.h"
#include "eventlog.h"
#include "fakemodem.h"
#include "foreignlock.h"
#include "mailworker.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "rowjournal.h"
#include "silentrelay.h"
#include "sms_thread.h"
#include "spoolfile.h"
#include "sqlconnectionguard.h"
#include "stationhome.h"
#include "stationprocess.h"
#include "stopthread.h"
#include "upsagent.h"
#include "xdisplay.h"

namespace {

const QString kMatchbox = QStringLiteral("/usr/bin/matchbox-window-manager");
const QString kOpenbox = QStringLiteral("/usr/bin/openbox");
constexpr int kLongWait = 120000;
const QStringList kMailTo { QStringLiteral("ops@example.org"), QStringLiteral("night@example.org"),
                            QStringLiteral("chief@example.org") };
const QStringList kPhones { QStringLiteral("12345"), QStringLiteral("67890") };
const QList<int> kAlarms { 5, 7 };
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// The times of a data file's rows, in the order written.
QStringList rowTimes(const QString &file)
{
    QStringList times;
    if (!QFile::exists(file))
        return times;
    SqlConnectionGuard guard(QStringLiteral("tst_displaystop_rows"), file);
    if (!guard.open())
        return times;
    QSqlQuery q(guard.database());
    q.exec(QStringLiteral("select time from data order by rowid"));
    while (q.next())
        times << q.value(0).toString();
    q.finish();
    return times;
}

// The newest row time of the unit's data files.
QString newestRow(const QString &dataDir, const QString &ip)
{
    QString newest;
    for (const QString &name : QDir(dataDir).entryList({ QStringLiteral("data%1*.db").arg(ip) }, QDir::Files))
        for (const QString &t : rowTimes(dataDir + QLatin1Char('/') + name))
            newest = std::max(newest, t);
    return newest;
}

// The event spool's records as "file<TAB>time<TAB>code".
QStringList spooledEvents()
{
    SpoolFile spool(event_thread::spoolFile(), "quorvalent event spool 2");
    if (spool.read() != SpoolFile::ReadStatus::Read)
        return {};
    QStringList lines;
    for (const SpoolFile::Record &r : spool.records())
        lines << QString::fromUtf8(r.fields.join('\t'));
    return lines;
}

// N of the first "N <what>" the station said; -1 when it said none.
int keptCount(const QByteArray &said, const QString &what)
{
    const QRegularExpression count(QStringLiteral("(\\d+) ") + QRegularExpression::escape(what));
    const QRegularExpressionMatch m = count.match(QString::fromUtf8(said));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The titles of the program's visible top-level windows.
QStringList visibleWindowTitles(const XDisplay &display, qint64 pid)
{
    const QString ids
        = QString::fromLatin1(display.run(QStringLiteral("/usr/bin/xdotool"),
                                          { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(pid) }));
    QStringList titles;
    for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        titles << QString::fromUtf8(display.run(QStringLiteral("/usr/bin/xdotool"),
                                                { QStringLiteral("getwindowname"), id }))
                      .trimmed();
    return titles;
}

} // namespace

class TstDisplayStop : public QObject
{
    Q_OBJECT

private slots:
    void displayKilledUnderAPollingStation_data();
    void displayKilledUnderAPollingStation();
};

void TstDisplayStop::displayKilledUnderAPollingStation_data()
{
    QTest::addColumn<QString>("windowManager");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("holdGui");
    QTest::addColumn<int>("serverSignal");
    // The ways the loss is caught (all when empty).
    QTest::addColumn<QString>("ways");
    // The server killed (a crash, a remote display dropped) or ended in order (a logout).
    QTest::newRow("openbox, main window, server killed")
        << kOpenbox << true << false << int(SIGKILL) << QString();
    QTest::newRow("matchbox, main window, server killed")
        << kMatchbox << true << false << int(SIGKILL) << QString();
    QTest::newRow("openbox, main window, server ended")
        << kOpenbox << true << false << int(SIGTERM) << QString();
    // The workers run while the login waits for a person.
    QTest::newRow("matchbox, login dialog, server ended")
        << kMatchbox << false << false << int(SIGTERM) << QString();
    // Each way alone: nothing on a held GUI thread notices, the connection's
    // own watch does; Qt's warning before its exit(); the exit guard.
    QTest::newRow("openbox, GUI thread held, only the watch")
        << kOpenbox << true << true << int(SIGKILL) << QStringLiteral("watch");
    QTest::newRow("openbox, main window, only Qt's warning")
        << kOpenbox << true << false << int(SIGKILL) << QStringLiteral("warning");
    QTest::newRow("matchbox, login dialog, only the exit guard")
        << kMatchbox << false << false << int(SIGKILL) << QStringLiteral("exit");
    QTest::newRow("openbox, main window, only the exit guard")
        << kOpenbox << true << false << int(SIGTERM) << QStringLiteral("exit");
}

void TstDisplayStop::displayKilledUnderAPollingStation()
{
    QFETCH(QString, windowManager);
    QFETCH(bool, loggedIn);
    QFETCH(bool, holdGui);
    QFETCH(int, serverSignal);
    QFETCH(QString, ways);

    QTemporaryDir home, tmp, agentDir, modemDir, xDir;
    QVERIFY(home.isValid() && tmp.isValid() && agentDir.isValid() && modemDir.isValid() && xDir.isValid());
    NetSnmpAgent agent;
    QVERIFY(agent.start(agentDir.path(), singleUpsAgentLines()));
    const quint16 trapPort = PeerProcess::freeUdpPort();
    prepareStationHome(home.path(), trapPort);
    if (!loggedIn)
        set_auto_login(QStringLiteral("admin"), QString(), 2, 0);
    {
        // A row a second from the unit.
        QSettings ini(home.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("snmp_port_poll"), agent.port);
        ini.setValue(QStringLiteral("timeout"), 2);
        ini.setValue(QStringLiteral("tcp_poll_sec"), 2);
        ini.setValue(QStringLiteral("data_save_time"), 0);
    }
    QVERIFY(
        writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { agent.ip, QStringLiteral("unit") } }));
    SilentRelay silent;
    QVERIFY(silent.start());
    FakeModem modem(modemDir.path());
    QVERIFY(modem.start());
    modem.setControl(QStringLiteral("mode=noprompt"));
    QVERIFY(configureStationNotifiers(home.path(), silent.port(), modem.pty(), kMailTo, kPhones));
    // Another program holds the unit's event file: its events wait for it.
    const QString eventFile = event_thread::eventFile(agent.ip, QDateTime::currentDateTime());
    ForeignLock lock;
    QVERIFY(lock.hold(eventFile));
    const QString holdFile = tmp.filePath(QStringLiteral("hold-the-gui"));
    const QString data = home.path() + QStringLiteral("/data");

    XDisplay display;
    QVERIFY2(display.start(xDir.path(), QSize(1024, 768), windowManager),
             "Xvfb or the window manager did not start");
    QMap<QString, QString> env { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                                 { QStringLiteral("TMPDIR"), tmp.path() } };
    if (holdGui)
        env.insert(QStringLiteral("QUORVALENT_TEST_HOLD_GUI"), holdFile);
    if (!ways.isEmpty())
        env.insert(QStringLiteral("QUORVALENT_TEST_DISPLAY_CATCH"), ways);
    StationProcess station(home.path(), display.environment(), env);
    const qint64 pid = station.process().processId();

    // The main window up (or the login dialog alone), rows coming.
    QVERIFY2(waitFor(
                 [&] {
                     const QStringList titles = visibleWindowTitles(display, pid);
                     return (loggedIn ? titles.contains(QStringLiteral("Quorvalent")) : !titles.isEmpty())
                         || !station.running();
                 },
                 60000)
                 && station.running(),
             station.said().constData());
    if (!loggedIn)
        QVERIFY(!visibleWindowTitles(display, pid).contains(QStringLiteral("Quorvalent")));
    QElapsedTimer shown;
    shown.start();
    QVERIFY2(waitFor([&] { return !newestRow(data, agent.ip).isEmpty() || !station.running(); }, 60000)
                 && station.running(),
             station.said().constData());
    QDeadlineTimer up(60000);
    for (const int alarm : kAlarms) {
        while (sendAlarmTrap(QStringLiteral("/usr/bin/snmpinform"), agent.ip, trapPort, alarm, tmp.path())
               != 0)
            QVERIFY2(!up.hasExpired() && station.running(), station.said().constData());
    }
    QVERIFY2(waitFor([&] { return silent.connections() >= 1; }, kLongWait), station.said().constData());
    QVERIFY2(
        waitFor([&] { return !modem.commands().filter(QStringLiteral("AT+CMGS=")).isEmpty(); }, kLongWait),
        station.said().constData());
    if (holdGui) {
        QFile hold(holdFile);
        QVERIFY(hold.open(QIODevice::WriteOnly));
        hold.close();
        QVERIFY2(waitFor([&] { return station.said().contains("the GUI thread is held"); }, 10000),
                 station.said().constData());
    }
    // Rows of this run up to the end.
    const QString before = newestRow(data, agent.ip);
    QVERIFY2(waitFor([&] { return newestRow(data, agent.ip) > before || !station.running(); }, 30000)
                 && station.running(),
             station.said().constData());

    // The exit guard alone holds for what the start made once it was put
    // again after it (the station's kExitGuardDelayMs, 5 s).
    if (ways == QLatin1String("exit") && shown.elapsed() < 6000)
        QThread::msleep(6000 - shown.elapsed());
    const QDateTime killedAt = QDateTime::currentDateTime();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(::kill(pid_t(display.serverPid()), serverSignal) == 0);
    QVERIFY2(station.process().waitForFinished(15000), station.said().constData());
    const qint64 ms = clock.elapsed();
    const QByteArray said = station.said();
    qInfo("stop after the display went: %lld ms", static_cast<long long>(ms));

    QVERIFY2(station.process().exitStatus() == QProcess::NormalExit, said.constData());
    QCOMPARE(station.process().exitCode(), StopThread::kDisplayLostExitCode);
    QVERIFY(StopThread::kDisplayLostExitCode < 128);
    QVERIFY2(said.contains("stop asked: the display went away"), said.constData());
    for (const char *crash : { "QWaitCondition", "malloc", "double free", "Segmentation", "Aborted" })
        QVERIFY2(!said.contains(crash), said.constData());
    QVERIFY2(ms < 5000, qPrintable(QStringLiteral("the stop took %1 ms").arg(ms)));

    // What was kept, as said: each alarm's mail to every address and SMS
    // (for every number), the events the held file could not take.
    const int mails = keptCount(said, QStringLiteral("alarm mails kept in"));
    const int sms = keptCount(said, QStringLiteral("alarm SMS kept in"));
    const int events = keptCount(said, QStringLiteral("events kept in"));
    QVERIFY2(mails >= int(kAlarms.size() * kMailTo.size()), said.constData());
    QVERIFY2(sms >= int(kAlarms.size()), said.constData());
    QVERIFY2(events >= int(kAlarms.size()), said.constData());
    QCOMPARE(queueRecords(MailWorker::queueFile(), "quorvalent mail queue 1"), mails);
    QCOMPARE(queueRecords(sms_thread::queueFile(), "quorvalent sms queue 1"), sms);
    const QStringList spooled = spooledEvents();
    QCOMPARE(spooled.size(), events);
    QList<EventRow> spooledRows;
    QList<int> codes;
    for (const QString &line : spooled) {
        QVERIFY2(line.startsWith(QFileInfo(eventFile).fileName() + QLatin1Char('\t')), qPrintable(line));
        spooledRows.append(
            { line.section(QLatin1Char('\t'), 1, 1), line.section(QLatin1Char('\t'), 2, 2).toInt() });
        codes << spooledRows.last().event;
    }
    for (const int alarm : kAlarms)
        QVERIFY2(codes.contains(alarm), qPrintable(spooled.join(QLatin1Char('\n'))));
    // The unit's rows are in its file up to the last passes; none waits in the journal.
    QVERIFY2(RowJournal::peek(data).isEmpty(), said.constData());
    QVERIFY2(QDateTime::fromString(newestRow(data, agent.ip), kTimeFormat) >= killedAt.addSecs(-3),
             qPrintable(newestRow(data, agent.ip)));

    // The next start (without a display) writes the spooled events first.
    lock.release();
    StationProcess again(home.path(), { { QStringLiteral("TMPDIR"), tmp.path() } });
    QVERIFY2(waitFor([&] { return eventRows(eventFile).size() >= spooledRows.size(); }, 60000),
             again.said().constData());
    QCOMPARE(eventRows(eventFile).mid(0, spooledRows.size()), spooledRows);
    QVERIFY2(waitFor([] { return !QFile::exists(event_thread::spoolFile()); }, 10000),
             again.said().constData());
    QVERIFY(again.stopBy(SIGTERM) >= 0);
    QCOMPARE(again.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TstDisplayStop)
#include "tst_displaystop.moc"
