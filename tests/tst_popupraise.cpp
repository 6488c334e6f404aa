// The alarm notice of the real program on an X server with a window manager:
// another program's window that comes up over it buries it; activating a
// station window brings it back on top; another program's window that comes
// up elsewhere and keeps the focus never puts a station window over it.

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "devicedb.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "stationhome.h"
#include "stationprocess.h"
#include "xdisplay.h"

namespace {

const QString kNotice = QStringLiteral("New Event");

// The child of the root window that holds window id (its frame, or itself).
QString topOf(const XDisplay &display, QString id)
{
    static const QRegularExpression parent(
        QStringLiteral("Parent window id: (0x[0-9a-f]+)( \\(the root window\\))?"));
    for (int depth = 0; depth < 16; ++depth) {
        const QRegularExpressionMatch m = parent.match(
            QString::fromLatin1(display.run(QStringLiteral("/usr/bin/xwininfo"),
                                            { QStringLiteral("-children"), QStringLiteral("-id"), id })));
        if (!m.hasMatch())
            return QString();
        if (!m.captured(2).isEmpty())
            return id;
        id = m.captured(1);
    }
    return QString();
}

// Where window id stands in the stack of the root's children, 0 topmost; -1 not found.
int stackIndex(const XDisplay &display, const QString &id)
{
    const QList<XDisplay::Window> stack = display.stack();
    for (int i = 0; i < stack.size(); ++i) {
        if (stack.at(i).id.toULongLong(nullptr, 16) == id.toULongLong(nullptr, 16))
            return i;
    }
    return -1;
}

// The first visible window named name, as "0x..."; empty when none.
QString windowNamed(const XDisplay &display, const QString &name)
{
    const QString found
        = QString::fromLatin1(display.run(QStringLiteral("/usr/bin/xdotool"),
                                          { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), name }))
              .section(QLatin1Char('\n'), 0, 0)
              .trimmed();
    return found.isEmpty() ? QString() : QStringLiteral("0x%1").arg(found.toULongLong(), 0, 16);
}

} // namespace

class TestPopupRaise : public QObject
{
    Q_OBJECT

private slots:
    void noticeBackOnTopWhenTheStationIsActivated_data();
    void noticeBackOnTopWhenTheStationIsActivated();
    void noticeAboveTheStationWhileAnotherProgramHasTheFocus_data();
    void noticeAboveTheStationWhileAnotherProgramHasTheFocus();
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
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    prepareStationHome(home.path(), trapPort);

    StationProcess station(home.path(), display.environment(),
                           { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                             { QStringLiteral("TMPDIR"), tmp.path() } });
    QByteArray said;
    QString mainWindow;
    QVERIFY2(waitFor(
                 [&] {
                     said = station.said();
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
    while (sendAlarmTrap(QStringLiteral("/usr/bin/snmpinform"), ip, trapPort, 5, tmp.path()) != 0)
        QVERIFY2(!up.hasExpired() && station.running(), station.said().constData());
    QVERIFY2(waitFor([&] { return display.onTop(kNotice); }, 30000), station.said().constData());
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
    QVERIFY(waitFor([&] { return !display.onTop(kNotice); }, 20000));
    // The operator works in that other program: the station's window is no longer active.
    PeerProcess focused;
    focused.setEnvironment(display.environment());
    QVERIFY(focused.start(QStringLiteral("/usr/bin/xmessage"),
                          { QStringLiteral("-geometry"), QStringLiteral("300x100+600+20"),
                            QStringLiteral("-title"), QStringLiteral("other program"),
                            QStringLiteral("other program") }));
    QVERIFY(waitFor(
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
                        { QStringLiteral("search"), QStringLiteral("--name"),
                          QStringLiteral("^other program$"), QStringLiteral("windowactivate"),
                          QStringLiteral("--sync") });
        if (click) {
            display.run(QStringLiteral("/usr/bin/xdotool"),
                        { QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("150"),
                          QStringLiteral("200"), QStringLiteral("click"), QStringLiteral("1") });
        } else {
            display.run(QStringLiteral("/usr/bin/xdotool"),
                        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow });
        }
        back = waitFor([&] { return display.onTop(kNotice); }, 10000);
    }
    QVERIFY2(back, station.said().constData());
    QVERIFY(station.running());
}

void TestPopupRaise::noticeAboveTheStationWhileAnotherProgramHasTheFocus_data()
{
    QTest::addColumn<QString>("windowManager");
    QTest::newRow("openbox") << QStringLiteral("/usr/bin/openbox");
    QTest::newRow("matchbox") << QStringLiteral("/usr/bin/matchbox-window-manager");
}

void TestPopupRaise::noticeAboveTheStationWhileAnotherProgramHasTheFocus()
{
    QFETCH(QString, windowManager);
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    XDisplay display;
    QVERIFY2(display.start(tmp.path(), QSize(1024, 768), windowManager),
             "Xvfb or the window manager did not start");

    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    prepareStationHome(home.path(), trapPort);
    StationProcess station(home.path(), display.environment(),
                           { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                             { QStringLiteral("TMPDIR"), tmp.path() } });
    QString mainWindow;
    QVERIFY2(waitFor(
                 [&] {
                     mainWindow = windowNamed(display, QStringLiteral("^Quorvalent$"));
                     return !mainWindow.isEmpty() || !station.running();
                 },
                 60000)
                 && station.running(),
             station.said().constData());
    QDeadlineTimer up(60000);
    while (sendAlarmTrap(QStringLiteral("/usr/bin/snmpinform"), ip, trapPort, 5, tmp.path()) != 0)
        QVERIFY2(!up.hasExpired() && station.running(), station.said().constData());
    QVERIFY2(waitFor([&] { return display.onTop(kNotice); }, 30000), station.said().constData());
    QThread::msleep(1000); // the slide ends
    const XDisplay::Window notice = display.find(kNotice);
    QVERIFY(!notice.id.isEmpty());
    auto noticeAboveStation = [&] {
        const QString frame = topOf(display, mainWindow);
        const int n = stackIndex(display, notice.id);
        const int m = stackIndex(display, frame);
        return n >= 0 && m >= 0 && n < m;
    };
    QVERIFY(noticeAboveStation());

    // Another program's window comes up away from the notice and keeps the focus.
    PeerProcess other;
    other.setEnvironment(display.environment());
    QVERIFY(
        other.start(QStringLiteral("/usr/bin/xmessage"),
                    { QStringLiteral("-geometry"), QStringLiteral("300x100+20+20"), QStringLiteral("-title"),
                      QStringLiteral("other program"), QStringLiteral("other program") }));
    QVERIFY(
        waitFor([&] { return !windowNamed(display, QStringLiteral("^other program$")).isEmpty(); }, 20000));
    const QString otherWindow = windowNamed(display, QStringLiteral("^other program$"));
    display.run(QStringLiteral("/usr/bin/xdotool"),
                { QStringLiteral("windowactivate"), QStringLiteral("--sync"), otherWindow });
    // The window manager restacks as it likes; the notice stays over the station's window.
    for (int look = 0; look < 6; ++look) {
        QThread::msleep(500);
        QVERIFY2(waitFor(noticeAboveStation, 2000),
                 qPrintable(QStringLiteral("look %1: the station's window is over the notice").arg(look)));
    }
    QVERIFY(station.running());
}

QTEST_MAIN(TestPopupRaise)
#include "tst_popupraise.moc"
