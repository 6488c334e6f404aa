// The alarm notice of the real program on an X server with a window manager:
// another program's window that comes up over it buries it; activating a
// station window brings it back on top; another program's window that comes
// up elsewhere and keeps the focus never puts a station window over it; an
// alarm while a dialog is open is seen over the dialog, clear of its buttons
// and its title bar (beside it where the screen has room), and the dialog
// keeps the focus, its clicks and its keys. The box that tells of a held trap
// port holds no window.

#include <cstdlib>

#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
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

// The whole screen as it is shown now; a null image when it cannot be read.
QImage grabScreen(const XDisplay &display)
{
    xcb_connection_t *c = xcb_connect(display.name().toLatin1().constData(), nullptr);
    QImage image;
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return image;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_image_reply_t *reply
        = xcb_get_image_reply(c,
                              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                            screen->width_in_pixels, screen->height_in_pixels, ~0u),
                              nullptr);
    if (reply && reply->depth == 24
        && xcb_get_image_data_length(reply) >= screen->width_in_pixels * screen->height_in_pixels * 4) {
        image = QImage(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                       screen->width_in_pixels * 4, QImage::Format_RGB32)
                    .copy();
    }
    free(reply);
    xcb_disconnect(c);
    return image;
}

// The station's push buttons inside rect, found by their blue-to-white
// face; each widened to its white end.
QList<QRect> pushButtonsIn(const QImage &screen, const QRect &rect)
{
    auto blue = [&](int x, int y) {
        const QRgb p = screen.pixel(x, y);
        return qBlue(p) >= 245 && qGreen(p) - qRed(p) >= 10 && qRed(p) < 200;
    };
    const QRect area = rect.intersected(screen.rect());
    QList<QRect> found;
    QSet<qint64> seen;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (seen.contains(qint64(y) << 32 | x) || !blue(x, y))
                continue;
            // One button: the pixels of that face joined to this one.
            QRect box(x, y, 1, 1);
            QList<QPoint> todo { QPoint(x, y) };
            seen.insert(qint64(y) << 32 | x);
            while (!todo.isEmpty()) {
                const QPoint p = todo.takeLast();
                box |= QRect(p, QSize(1, 1));
                for (const QPoint &d : { QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1) }) {
                    const QPoint n = p + d;
                    if (area.contains(n) && !seen.contains(qint64(n.y()) << 32 | n.x())
                        && blue(n.x(), n.y())) {
                        seen.insert(qint64(n.y()) << 32 | n.x());
                        todo.append(n);
                    }
                }
            }
            if (box.width() >= 8 && box.height() >= 8)
                found.append(box.adjusted(-2, -2, box.width() / 5 + 2, 2));
        }
    }
    return found;
}

// Where window id is on the screen, without its frame.
QRect windowRect(const XDisplay &display, const QString &id)
{
    const QString info = QString::fromLatin1(
        display.run(QStringLiteral("/usr/bin/xwininfo"), { QStringLiteral("-id"), id }));
    auto value = [&](const char *key) {
        const QRegularExpression re(QLatin1String(key) + QStringLiteral(":\\s+(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                 value("Height"));
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// The station's main window once it shows; empty when the station ended first
// or a minute passed.
QString waitForMainWindow(const XDisplay &display, const StationProcess &station)
{
    QString mainWindow;
    waitFor(
        [&] {
            mainWindow = windowNamed(display, QStringLiteral("^Quorvalent$"));
            return !mainWindow.isEmpty() || !station.running();
        },
        60000);
    return station.running() ? mainWindow : QString();
}

// The window named name once it shows, within timeoutMs; empty when it does not.
QString waitForWindow(const XDisplay &display, const QString &name, int timeoutMs)
{
    QString id;
    waitFor(
        [&] {
            id = windowNamed(display, name);
            return !id.isEmpty();
        },
        timeoutMs);
    return id;
}

// Sends an alarm inform until the station's trap listener answers one (it is
// up), within a minute and while the station runs.
bool informUntilAnswered(const StationProcess &station, const QString &ip, quint16 trapPort, int code,
                         const QString &tmp)
{
    QDeadlineTimer up(60000);
    while (sendAlarmTrap(QStringLiteral("/usr/bin/snmpinform"), ip, trapPort, code, tmp) != 0) {
        if (up.hasExpired() || !station.running())
            return false;
    }
    return true;
}

// The window managers the notice is tried under.
void windowManagerRows()
{
    QTest::addColumn<QString>("windowManager");
    QTest::newRow("openbox") << QStringLiteral("/usr/bin/openbox");
    QTest::newRow("matchbox") << QStringLiteral("/usr/bin/matchbox-window-manager");
}

// A home watching one unit at ip that sends its traps to trapPort.
bool prepareUnitHome(const QTemporaryDir &home, const QString &ip, quint16 trapPort)
{
    if (!writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }))
        return false;
    prepareStationHome(home.path(), trapPort);
    return true;
}

// The station's environment on the test display, with its own TMPDIR.
QMap<QString, QString> onDisplay(const QTemporaryDir &tmp)
{
    return { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
             { QStringLiteral("TMPDIR"), tmp.path() } };
}

void clickAt(const XDisplay &display, const QPoint &at)
{
    display.run(QStringLiteral("/usr/bin/xdotool"),
                { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                  QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1") });
}

void activate(const XDisplay &display, const QString &window)
{
    display.run(QStringLiteral("/usr/bin/xdotool"),
                { QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
}

void pressKey(const XDisplay &display, const QString &key)
{
    display.run(QStringLiteral("/usr/bin/xdotool"), { QStringLiteral("key"), key });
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
    void noticeInSightOverADialog_data();
    void noticeInSightOverADialog();
    void noticeBesideOrClearOfADialog_data();
    void noticeBesideOrClearOfADialog();
    void trapPortBoxHoldsNoWindow_data();
    void trapPortBoxHoldsNoWindow();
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
    QVERIFY(prepareUnitHome(home, ip, trapPort));

    StationProcess station(home.path(), display.environment(), onDisplay(tmp));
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
    QVERIFY2(informUntilAnswered(station, ip, trapPort, 5, tmp.path()), station.said().constData());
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
            clickAt(display, QPoint(150, 200));
        } else {
            activate(display, mainWindow);
        }
        back = waitFor([&] { return display.onTop(kNotice); }, 10000);
    }
    QVERIFY2(back, station.said().constData());
    QVERIFY(station.running());
}

void TestPopupRaise::noticeAboveTheStationWhileAnotherProgramHasTheFocus_data()
{
    windowManagerRows();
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
    QVERIFY(prepareUnitHome(home, ip, trapPort));
    StationProcess station(home.path(), display.environment(), onDisplay(tmp));
    const QString mainWindow = waitForMainWindow(display, station);
    QVERIFY2(!mainWindow.isEmpty(), station.said().constData());
    QVERIFY2(informUntilAnswered(station, ip, trapPort, 5, tmp.path()), station.said().constData());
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
    activate(display, otherWindow);
    // The window manager restacks as it likes; the notice stays over the station's window.
    for (int look = 0; look < 6; ++look) {
        QThread::msleep(500);
        QVERIFY2(waitFor(noticeAboveStation, 2000),
                 qPrintable(QStringLiteral("look %1: the station's window is over the notice").arg(look)));
    }
    QVERIFY(station.running());
}

void TestPopupRaise::noticeInSightOverADialog_data()
{
    QTest::addColumn<QString>("windowManager");
    // The dialog is ended by a click on its Cancel button, or by Escape.
    QTest::addColumn<bool>("click");
    for (const char *wm : { "openbox", "matchbox-window-manager" }) {
        const QString program = QStringLiteral("/usr/bin/") + QLatin1String(wm);
        const QString name = QString::fromLatin1(wm).section(QLatin1Char('-'), 0, 0);
        QTest::newRow(qPrintable(name + QStringLiteral(", Cancel clicked"))) << program << true;
        QTest::newRow(qPrintable(name + QStringLiteral(", Escape pressed"))) << program << false;
    }
}

void TestPopupRaise::noticeInSightOverADialog()
{
    QFETCH(QString, windowManager);
    QFETCH(bool, click);
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    XDisplay display;
    QVERIFY2(display.start(tmp.path(), QSize(1024, 768), windowManager),
             "Xvfb or the window manager did not start");

    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    QVERIFY(prepareUnitHome(home, ip, trapPort));
    StationProcess station(home.path(), display.environment(), onDisplay(tmp));
    const QString mainWindow = waitForMainWindow(display, station);
    QVERIFY2(!mainWindow.isEmpty(), station.said().constData());
    // The trap listener is up before the dialog opens: an inform is answered.
    QVERIFY2(informUntilAnswered(station, ip, trapPort, 7, tmp.path()), station.said().constData());
    QVERIFY2(waitFor([&] { return !display.find(kNotice).id.isEmpty(); }, 30000), station.said().constData());
    // Closed for now: the next alarm brings it while the dialog is open.
    QThread::msleep(1000);
    const XDisplay::Window first = display.find(kNotice);
    const QList<QRect> closeButton = pushButtonsIn(grabScreen(display), first.rect);
    QVERIFY2(closeButton.size() == 1, qPrintable(QString::number(closeButton.size())));
    clickAt(display, closeButton.first().center());
    QVERIFY2(waitFor([&] { return display.find(kNotice).id.isEmpty(); }, 20000), "the notice did not close");

    // System Setting from the System menu, by its keys.
    QString dialog;
    for (int attempt = 0; attempt < 3 && dialog.isEmpty(); ++attempt) {
        activate(display, mainWindow);
        pressKey(display, QStringLiteral("alt+s"));
        QThread::msleep(500);
        pressKey(display, QStringLiteral("Return"));
        dialog = waitForWindow(display, QStringLiteral("^System Setting$"), 10000);
    }
    QVERIFY2(!dialog.isEmpty(), station.said().constData());
    QThread::msleep(1000); // drawn
    auto focused = [&] {
        const qulonglong id
            = display.run(QStringLiteral("/usr/bin/xdotool"), { QStringLiteral("getwindowfocus") })
                  .trimmed()
                  .toULongLong();
        return id == dialog.toULongLong(nullptr, 16);
    };
    QVERIFY2(waitFor(focused, 10000), "the dialog does not have the focus");
    const QRect dialogRect = windowRect(display, dialog);
    QVERIFY(dialogRect.isValid());
    const QImage before = grabScreen(display);
    QVERIFY(!before.isNull());
    const QList<QRect> buttons = pushButtonsIn(before, dialogRect);
    // OK and Cancel at least.
    QVERIFY2(buttons.size() >= 2, qPrintable(QString::number(buttons.size())));

    // An alarm while the dialog is open.
    QVERIFY(sendAlarmTrap(QStringLiteral("/usr/bin/snmpinform"), ip, trapPort, 5, tmp.path()) == 0);
    QVERIFY2(waitFor([&] { return display.onTop(kNotice); }, 30000), station.said().constData());
    QThread::msleep(1500); // settled
    const XDisplay::Window notice = display.find(kNotice);
    QVERIFY(!notice.id.isEmpty());
    QVERIFY2(display.onTop(kNotice), "the notice is covered");
    QVERIFY2(QRect(0, 0, 1024, 768).contains(notice.rect), qPrintable(rectText(notice.rect)));
    for (const QRect &b : buttons)
        QVERIFY2(!notice.rect.intersects(b),
                 qPrintable(QStringLiteral("the notice at %1 covers a button at %2")
                                .arg(rectText(notice.rect), rectText(b))));
    QVERIFY2(focused(), "the notice took the focus");

    // The dialog still takes its clicks and keys.
    if (click) {
        // Cancel: the rightmost of the lowest buttons.
        QRect cancel = buttons.first();
        for (const QRect &b : buttons) {
            if (b.bottom() > cancel.bottom() + 4
                || (qAbs(b.bottom() - cancel.bottom()) <= 4 && b.x() > cancel.x()))
                cancel = b;
        }
        clickAt(display, cancel.center());
    } else {
        pressKey(display, QStringLiteral("Escape"));
    }
    QVERIFY2(
        waitFor([&] { return windowNamed(display, QStringLiteral("^System Setting$")).isEmpty(); }, 10000),
        "the dialog did not take its click or key");
    // The notice stays up once the dialog is gone.
    QVERIFY2(waitFor([&] { return display.onTop(kNotice); }, 10000), station.said().constData());
    QVERIFY(!display.find(kNotice).id.isEmpty());
    QVERIFY(station.running());
}

void TestPopupRaise::noticeBesideOrClearOfADialog_data()
{
    QTest::addColumn<QString>("windowManager");
    QTest::addColumn<QSize>("screen");
    // The dialog's title, and the keys that open it from the main window.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("keys");
    // Where the dialog is moved to, its frame's top left corner; none: where it opened.
    QTest::addColumn<QPoint>("moveTo");
    QTest::newRow("openbox, Email Setting over the notice's corner, 1600x1000")
        << QStringLiteral("/usr/bin/openbox") << QSize(1600, 1000) << QStringLiteral("Email Setting")
        << QStringList { QStringLiteral("alt+s"), QStringLiteral("Down"), QStringLiteral("Return") }
        << QPoint(1600 - 470, 1000 - 500);
    QTest::newRow("openbox, Data Log, 1024x768")
        << QStringLiteral("/usr/bin/openbox") << QSize(1024, 768) << QStringLiteral("Data Log")
        << QStringList { QStringLiteral("alt+l"), QStringLiteral("Return") } << QPoint(-1, -1);
    // The window manager gives the dialog the whole screen, its title bar at the top.
    QTest::newRow("matchbox, User Manage, 1024x768")
        << QStringLiteral("/usr/bin/matchbox-window-manager") << QSize(1024, 768)
        << QStringLiteral("User Manage")
        << QStringList { QStringLiteral("alt+u"), QStringLiteral("Down"), QStringLiteral("Return") }
        << QPoint(-1, -1);
}

// An alarm while a dialog is open: the notice stands beside the dialog
// where the screen has room, and over neither its buttons nor its title
// bar where it has none.
void TestPopupRaise::noticeBesideOrClearOfADialog()
{
    QFETCH(QString, windowManager);
    QFETCH(QSize, screen);
    QFETCH(QString, title);
    QFETCH(QStringList, keys);
    QFETCH(QPoint, moveTo);
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    XDisplay display;
    QVERIFY2(display.start(tmp.path(), screen, windowManager), "Xvfb or the window manager did not start");

    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    QVERIFY(prepareUnitHome(home, ip, trapPort));
    StationProcess station(home.path(), display.environment(), onDisplay(tmp));
    const QString mainWindow = waitForMainWindow(display, station);
    QVERIFY2(!mainWindow.isEmpty(), station.said().constData());
    QVERIFY2(informUntilAnswered(station, ip, trapPort, 7, tmp.path()), station.said().constData());

    QString dialog;
    for (int attempt = 0; attempt < 3 && dialog.isEmpty(); ++attempt) {
        activate(display, mainWindow);
        for (const QString &key : std::as_const(keys)) {
            pressKey(display, key);
            QThread::msleep(300);
        }
        dialog = waitForWindow(display, QLatin1Char('^') + title + QLatin1Char('$'), 10000);
    }
    QVERIFY2(!dialog.isEmpty(), station.said().constData());
    if (moveTo.x() >= 0) {
        display.run(QStringLiteral("/usr/bin/xdotool"),
                    { QStringLiteral("windowmove"), QStringLiteral("--sync"), dialog,
                      QString::number(moveTo.x()), QString::number(moveTo.y()) });
    }
    QThread::msleep(1000); // placed and drawn
    const QRect client = windowRect(display, dialog);
    QRect frame;
    const QString frameId = topOf(display, dialog);
    for (const XDisplay::Window &w : display.stack()) {
        if (w.id.toULongLong(nullptr, 16) == frameId.toULongLong(nullptr, 16))
            frame = w.rect;
    }
    QVERIFY2(frame.isValid() && frame.contains(client),
             qPrintable(rectText(frame) + QLatin1Char(' ') + rectText(client)));
    const QList<QRect> buttons = pushButtonsIn(grabScreen(display), client);
    QVERIFY2(buttons.size() >= 2, qPrintable(QString::number(buttons.size())));

    QVERIFY(sendAlarmTrap(QStringLiteral("/usr/bin/snmpinform"), ip, trapPort, 5, tmp.path()) == 0);
    QVERIFY2(waitFor([&] { return display.onTop(kNotice); }, 30000), station.said().constData());
    QThread::msleep(1500); // settled
    const QRect notice = display.find(kNotice).rect;
    QVERIFY(notice.isValid());
    QVERIFY2(QRect(QPoint(0, 0), screen).contains(notice), qPrintable(rectText(notice)));
    const QRect visible = frame.intersected(QRect(QPoint(0, 0), screen));
    const bool room = visible.left() >= 252 || screen.width() - visible.right() - 1 >= 252
        || visible.top() >= 172 || screen.height() - visible.bottom() - 1 >= 172 + 22;
    if (room)
        QVERIFY2(!notice.intersects(frame),
                 qPrintable(QStringLiteral("the notice at %1 is over the dialog at %2 with room beside it")
                                .arg(rectText(notice), rectText(frame))));
    const QRect titleBar(frame.left(), frame.top(), frame.width(), client.top() - frame.top());
    QVERIFY2(!notice.intersects(titleBar),
             qPrintable(QStringLiteral("the notice at %1 is over the title bar at %2")
                            .arg(rectText(notice), rectText(titleBar))));
    for (const QRect &b : buttons)
        QVERIFY2(
            !notice.intersects(b),
            qPrintable(
                QStringLiteral("the notice at %1 covers a button at %2").arg(rectText(notice), rectText(b))));
    QVERIFY(station.running());
}

void TestPopupRaise::trapPortBoxHoldsNoWindow_data()
{
    windowManagerRows();
}

// The box that says the trap port is held by another program: a click on the
// main window (which may bury the box) leaves the window answering its menus.
void TestPopupRaise::trapPortBoxHoldsNoWindow()
{
    QFETCH(QString, windowManager);
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    XDisplay display;
    QVERIFY2(display.start(tmp.path(), QSize(1024, 768), windowManager),
             "Xvfb or the window manager did not start");

    QUdpSocket holder;
    quint16 trapPort = 0;
    do
        trapPort = PeerProcess::freeUdpPort();
    while (!holder.bind(QHostAddress::AnyIPv4, trapPort, QAbstractSocket::DontShareAddress));
    const QString ip = randomLoopbackAddress();
    QVERIFY(prepareUnitHome(home, ip, trapPort));
    StationProcess station(home.path(), display.environment(), onDisplay(tmp));
    const QString mainWindow = waitForMainWindow(display, station);
    QVERIFY2(!mainWindow.isEmpty(), station.said().constData());
    QVERIFY2(waitFor([&] { return !windowNamed(display, QStringLiteral("^Warnning$")).isEmpty(); }, 30000),
             station.said().constData());

    // A click on the main window's device tree, then its Help menu by the keys.
    QString about;
    for (int attempt = 0; attempt < 3 && about.isEmpty(); ++attempt) {
        clickAt(display, QPoint(120, 400));
        QThread::msleep(500);
        pressKey(display, QStringLiteral("alt+h"));
        QThread::msleep(500);
        pressKey(display, QStringLiteral("Return"));
        about = waitForWindow(display, QStringLiteral("^About Quorvalent"), 5000);
    }
    QVERIFY2(!about.isEmpty(), "the main window does not answer while the trap-port box is up");
    // The box is still there, to be read and closed.
    QVERIFY(!windowNamed(display, QStringLiteral("^Warnning$")).isEmpty());
    QVERIFY(station.running());
}

QTEST_MAIN(TestPopupRaise)
#include "tst_popupraise.moc"
