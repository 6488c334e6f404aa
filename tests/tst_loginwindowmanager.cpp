// The login of the real program on an X server under a real window manager:
// a wrong password is said in the dialog itself, the dialog takes the next
// try and logs in, and SIGTERM ends the program at any point of it.

#include <csignal>

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "api.h"
#include "buildconfig.h"
#include "inital.h"
#include "stationhome.h"
#include "stationprocess.h"
#include "xdisplay.h"

namespace {

const QString kMatchbox = QStringLiteral("/usr/bin/matchbox-window-manager");
const QString kOpenbox = QStringLiteral("/usr/bin/openbox");

// The visible top-level windows of the program, by their X ids.
QStringList visibleWindows(const XDisplay &display, qint64 pid)
{
    const QString out
        = QString::fromLatin1(display.run(QStringLiteral("/usr/bin/xdotool"),
                                          { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(pid) }));
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString windowName(const XDisplay &display, const QString &id)
{
    return QString::fromUtf8(
               display.run(QStringLiteral("/usr/bin/xdotool"), { QStringLiteral("getwindowname"), id }))
        .trimmed();
}

void typeText(const XDisplay &display, const QString &text)
{
    display.run(QStringLiteral("/usr/bin/xdotool"),
                { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text });
}

void key(const XDisplay &display, const QString &name)
{
    display.run(QStringLiteral("/usr/bin/xdotool"), { QStringLiteral("key"), name });
}

} // namespace

class TestLoginWindowManager : public QObject
{
    Q_OBJECT

private slots:
    void wrongPasswordThenNextTry_data();
    void wrongPasswordThenNextTry();
};

void TestLoginWindowManager::wrongPasswordThenNextTry_data()
{
    QTest::addColumn<QString>("windowManager");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("logIn");

    for (const QString &wm : { kMatchbox, kOpenbox }) {
        const QString name = wm == kMatchbox ? QStringLiteral("matchbox") : QStringLiteral("openbox");
        for (const char *language : { "C.UTF-8", "zh_CN.UTF-8" }) {
            QTest::newRow(
                qPrintable(QStringLiteral("%1, %2, then logs in").arg(name, QLatin1String(language))))
                << wm << QString::fromLatin1(language) << true;
            QTest::newRow(qPrintable(
                QStringLiteral("%1, %2, then SIGTERM at the dialog").arg(name, QLatin1String(language))))
                << wm << QString::fromLatin1(language) << false;
        }
    }
}

void TestLoginWindowManager::wrongPasswordThenNextTry()
{
    QFETCH(QString, windowManager);
    QFETCH(QString, language);
    QFETCH(bool, logIn);

    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    XDisplay display;
    QVERIFY2(display.start(tmp.path(), QSize(1024, 768), windowManager),
             "Xvfb or the window manager did not start");

    // The dialog with the administrator's name filled in and the focus in the password.
    prepareStationHome(home.path());
    set_auto_login(QStringLiteral("admin"), QString(), 2, 0);

    StationProcess station(home.path(), display.environment(),
                           { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb") },
                             { QStringLiteral("TMPDIR"), tmp.path() },
                             { QStringLiteral("LANG"), language },
                             { QStringLiteral("LC_ALL"), language } });
    const qint64 pid = station.process().processId();
    QString login;
    QVERIFY2(waitFor(
                 [&] {
                     const QStringList windows = visibleWindows(display, pid);
                     login = windows.isEmpty() ? QString() : windows.first();
                     return !login.isEmpty() || !station.running();
                 },
                 60000)
                 && station.running(),
             station.said().constData());
    QThread::msleep(500);
    display.run(QStringLiteral("/usr/bin/xdotool"),
                { QStringLiteral("windowactivate"), QStringLiteral("--sync"), login });
    display.run(QStringLiteral("/usr/bin/xdotool"),
                { QStringLiteral("windowfocus"), QStringLiteral("--sync"), login });

    typeText(display, QStringLiteral("wrong1"));
    key(display, QStringLiteral("Return"));
    // The refusal stays in the dialog: no other window of the program comes up.
    QThread::msleep(1500);
    const QStringList afterWrong = visibleWindows(display, pid);
    QVERIFY2(afterWrong == QStringList { login },
             qPrintable(QStringLiteral("windows after the wrong password: %1 (%2)")
                            .arg(afterWrong.join(QLatin1Char(' ')),
                                 afterWrong.isEmpty() ? QString() : windowName(display, afterWrong.last()))));

    if (logIn) {
        // Both fields were cleared and the focus is in the name.
        typeText(display, QStringLiteral("admin"));
        key(display, QStringLiteral("Tab"));
        typeText(display, QStringLiteral(QV_ADMIN_PASSWORD));
        key(display, QStringLiteral("Return"));
        QVERIFY2(waitFor(
                     [&] {
                         for (const QString &id : visibleWindows(display, pid)) {
                             if (windowName(display, id) == QLatin1String("Quorvalent"))
                                 return true;
                         }
                         return !station.running();
                     },
                     30000)
                     && station.running(),
                 station.said().constData());
    }
    QVERIFY2(station.stopBy(SIGTERM, 10000) >= 0, station.said().constData());
}

QTEST_MAIN(TestLoginWindowManager)
#include "tst_loginwindowmanager.moc"
