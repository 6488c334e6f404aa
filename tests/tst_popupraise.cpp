// The alarm notice of the real program on an X server with a window manager:
// another program's window that comes up over it buries it; activating a
// station window brings it back on top.

#include <signal.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "api.h"
#include "devicedb.h"
#include "inital.h"
#include "netsnmppeer.h"
#include "passwordhash.h"
#include "peerprocess.h"
#include "programdir.h"
#include "stationini.h"
#include "xdisplay.h"

namespace {

const QString kNotice = QStringLiteral("New Event");
const QString kAlarmAdded = QStringLiteral("1.3.6.1.2.1.33.2.3");

// An alarm-entry-added inform for well-known alarm 5 from the device's address;
// answered once the station's trap listener is up.
int sendAlarm(const QString &from, quint16 port, const QString &dir)
{
    return runNetSnmpTool(QStringLiteral("/usr/bin/snmpinform"),
                          { QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public"),
                            QStringLiteral("-r"), QStringLiteral("0"), QStringLiteral("-t"),
                            QStringLiteral("2"), QStringLiteral("--clientaddr=") + from,
                            QStringLiteral("127.0.0.1:%1").arg(port), QString(), kAlarmAdded,
                            QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.1.9"), QStringLiteral("i"),
                            QStringLiteral("9"), QStringLiteral("1.3.6.1.2.1.33.1.6.2.1.2.9"),
                            QStringLiteral("o"), QStringLiteral("1.3.6.1.2.1.33.1.6.3.5") },
                          dir);
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(100);
    }
    return condition();
}

// The real program on the display, logged in, stopped by its PID.
class Station
{
public:
    Station(const QString &home, const QString &tmp, const XDisplay &display)
    {
        QProcessEnvironment env = display.environment();
        env.insert(QStringLiteral("QUORVALENT_HOME"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        PeerProcess::tieToTest(m_process);
        m_process.start(QStringLiteral(QV_PROGRAM), {});
        m_process.waitForStarted(10000);
    }
    ~Station()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    QByteArray said() { return m_process.readAll(); }

private:
    QProcess m_process;
};

} // namespace

class TestPopupRaise : public QObject
{
    Q_OBJECT

private slots:
    void noticeBackOnTopWhenTheStationIsActivated_data();
    void noticeBackOnTopWhenTheStationIsActivated();
};

void TestPopupRaise::noticeBackOnTopWhenTheStationIsActivated_data()
{
    QTest::addColumn<bool>("click");
    QTest::newRow("activated by the window manager") << false;
    QTest::newRow("clicked by the operator") << true;
}

void TestPopupRaise::noticeBackOnTopWhenTheStationIsActivated()
{
    QFETCH(bool, click);
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    XDisplay display;
    QVERIFY2(display.start(tmp.path()), "Xvfb or openbox did not start");

    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    writeQuietStationIni(home.path());
    {
        QSettings ini(home.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("snmp_port_trace"), trapPort);
        ini.setValue(QStringLiteral("snmp_community"), QStringLiteral("public"));
        ini.setValue(QStringLiteral("msgVersion"), 2);
    }
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    reset_shared_state();
    prepareProgramDir(home.path());
    user_init();
    set_auto_login(QStringLiteral("admin"),
                   PasswordHash::autoLoginToken(QStringLiteral("admin"), user_list.first().code), 2, 1);

    Station station(home.path(), tmp.path(), display);
    QByteArray said;
    QString mainWindow;
    QVERIFY2(waitUntil(
                 [&] {
                     said += station.said();
                     mainWindow
                         = QString::fromLatin1(
                               display.run(QStringLiteral("/usr/bin/xdotool"),
                                           { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^Quorvalent$") }))
                               .section(QLatin1Char('\n'), 0, 0)
                               .trimmed();
                     return !mainWindow.isEmpty() || !station.running();
                 },
                 60000)
                 && station.running(),
             said.constData());

    // The alarm's notice comes up over the station's window and stays on top.
    QDeadlineTimer up(60000);
    while (sendAlarm(ip, trapPort, tmp.path()) != 0)
        QVERIFY2(!up.hasExpired() && station.running(), station.said().constData());
    QVERIFY2(waitUntil([&] { return display.onTop(kNotice); }, 30000), station.said().constData());
    QThread::msleep(1000); // the slide ends

    // Another program's window comes up over the notice's corner, stacked on
    // top of everything (as a desktop's panel or notice is).
    PeerProcess other;
    const XDisplay::Window notice = display.find(kNotice);
    QVERIFY(!notice.id.isEmpty());
    other.setEnvironment(display.environment());
    QVERIFY(other.start(
        QStringLiteral("/usr/bin/xmessage"),
        { QStringLiteral("-xrm"), QStringLiteral("*overrideRedirect: True"), QStringLiteral("-geometry"),
          QStringLiteral("500x400+%1+%2").arg(notice.rect.x() - 200).arg(notice.rect.y() - 200),
          QStringLiteral("another program") }));
    QVERIFY(waitUntil([&] { return !display.onTop(kNotice); }, 20000));
    // The operator works in that other program: the station's window is no longer active.
    PeerProcess focused;
    focused.setEnvironment(display.environment());
    QVERIFY(focused.start(QStringLiteral("/usr/bin/xmessage"),
                          { QStringLiteral("-geometry"), QStringLiteral("300x100+600+20"),
                            QStringLiteral("-title"), QStringLiteral("other program"),
                            QStringLiteral("other program") }));
    QVERIFY(waitUntil(
        [&] {
            const QByteArray active
                = display.run(QStringLiteral("/usr/bin/xdotool"), { QStringLiteral("getactivewindow") })
                      .trimmed();
            return !active.isEmpty() && active != mainWindow.toLatin1()
                && QString::number(active.toULongLong()) != mainWindow;
        },
        20000));

    // The operator comes back to the station: the notice is on top again. A
    // window manager under load may drop a request: asked up to three times.
    bool back = false;
    for (int attempt = 0; attempt < 3 && !back; ++attempt) {
        // Again from the other program, so that the station is activated anew.
        if (attempt > 0)
            display.run(QStringLiteral("/usr/bin/xdotool"),
                        { QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^other program$"),
                          QStringLiteral("windowactivate"), QStringLiteral("--sync") });
        if (click) {
            display.run(QStringLiteral("/usr/bin/xdotool"),
                        { QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("150"),
                          QStringLiteral("200"), QStringLiteral("click"), QStringLiteral("1") });
        } else {
            display.run(QStringLiteral("/usr/bin/xdotool"),
                        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow });
        }
        back = waitUntil([&] { return display.onTop(kNotice); }, 10000);
    }
    QVERIFY2(back, station.said().constData());
    QVERIFY(station.running());
}

QTEST_MAIN(TestPopupRaise)
#include "tst_popupraise.moc"
