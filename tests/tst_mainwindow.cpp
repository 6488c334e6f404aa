/*
 * Drives the main window through a Station fixture that writes a quiet station file and a device
 * database into a temporary directory, resets the shared state, sets the logged-in user and level
 * in Globa and calls initAllInfo, which leaves the worker threads running. Tests reach widgets by
 * object name and change the lock-guarded globals directly: ups_list under data_lock, real_log and
 * real_flag under real_log_lock, Globa under global_lock, and sms and smtp under their own locks.
 * They then call the window's refresh slots themselves, often with the tree or clock timer stopped
 * so that only those calls move the state. Modal dialogs and message boxes are answered by
 * handlers armed before the call that opens them, because that call does not return while the
 * dialog is open. Tests that change process-wide state, such as the trap-port state, the message
 * handler, the file chooser or the printer setup, undo it with scope guards so a failed check does
 * not leak into later tests.
 */
#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QHeaderView>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWriteLocker>
#include <QtTest>

#include "adddevdialog.h"
#include "adminfixture.h"
#include "alarmmsgform.h"
#include "brisvelhomemsg.h"
#include "brokenfile.h"
#include "childform.h"
#include "chinesetexts.h"
#include "curvechart.h"
#include "elidedlabel.h"
#include "datalogform.h"
#include "rtsinglegraphform.h"
#include "rtthreegraphform.h"
#include "devicedb.h"
#include "event_thread.h"
#include "filechooser.h"
#include "iconimage.h"
#include "inital.h"
#include "mainwindow.h"
#include "mapshowform.h"
#include "notifyfield.h"
#include "modalanswer.h"
#include "qcustlabel.h"
#include "reportoutput.h"
#include "reportprogress.h"
#include "setinfoform.h"
#include "sqlconnectionguard.h"
#include "stationini.h"
#include "statusbarfields.h"
#include "tablewidget.h"
#include "traplistenerstate.h"
#include "trapportnotice.h"

namespace {

using Device = DeviceRow;

// Addresses nobody answers on, polled on a port nobody listens on.
const QList<Device> kDevices = {
    { QStringLiteral("127.77.0.1"), QStringLiteral("ups-a") },
    { QStringLiteral("127.77.0.2"), QStringLiteral("ups-b <b>bold</b>") },
    { QStringLiteral("127.77.0.3"), QStringLiteral("ups-c") },
    { QStringLiteral("127.77.0.4"), QStringLiteral("ups-d") },
};

// Clears the log and lowers the flag under the write lock, so an alarm or pop-up trigger left by
// one test cannot reach the next one.
void clearRealLog()
{
    QWriteLocker locker(&real_log_lock);
    real_log.clear();
    real_flag = 0;
}

// One alarm event of the first device in the real-time log.
void logFirstDeviceAlarm()
{
    // The entry is prepended because the newest entry is taken from the front. real_flag is raised
    // to mark it as new, and the next tree refresh then brings up the pop-up.
    QWriteLocker locker(&real_log_lock);
    real_log.prepend({ QStringLiteral("2024-05-01 10:00:00"), kDevices.at(0).ip, kDevices.at(0).name, 2 });
    real_flag = 1;
}

// A program directory and a main window on it, threads running.
struct Station
{
    // Declared before window, so it is destroyed after it and the directory outlives the window
    // that uses it.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    // The markup in the default name lets tests check that labels show it as typed, not as rich
    // text.
    QString user = QStringLiteral("tester <i>x</i>");

    // The order matters: files first, then the shared state and real-time log cleared, then the
    // window, then the user and level written into Globa before initAllInfo builds the window for
    // them. Returns false only when the directory or the device database cannot be made.
    bool open(int level, const QList<Device> &devices = kDevices)
    {
        if (!dir.isValid())
            return false;
        writeQuietStationIni(dir.path());
        if (!writeDeviceDb(dir.path() + QStringLiteral("/device.db"), devices))
            return false;
        reset_shared_state();
        clearRealLog();
        window = std::make_unique<MainWindow>(nullptr, dir.path());
        {
            QWriteLocker locker(&global_lock);
            Globa.auto_name = user;
            Globa.auto_level = static_cast<unsigned char>(level);
        }
        window->initAllInfo();
        return true;
    }

    // Null when no child of type T has that object name; callers wrap it in QVERIFY where absence
    // should fail.
    template<typename T> T *find(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    // Makes the listed device the selected one; its address.
    QString select(int index) const
    {
        QWriteLocker locker(&global_lock);
        Globa.select_dev_ip = kDevices.at(index).ip;
        Globa.select_dev_index = index;
        return Globa.select_dev_ip;
    }
    QTreeWidget *tree() const { return find<QTreeWidget>("deviceTree"); }
    QTreeWidgetItem *root() const { return tree()->topLevelItem(0); }
    QString label(const char *name) const { return find<QLabel>(name)->text(); }
    // Shows the window, not maximised, at width x height; false when it does not show.
    bool show(int width, int height) const
    {
        // Leaves any maximised state first, since a resize has no effect on a maximised window.
        window->setWindowState(Qt::WindowNoState);
        window->resize(width, height);
        window->show();
        // Geometry read after this comes from a window the platform has actually exposed and laid
        // out.
        return QTest::qWaitForWindowExposed(window.get());
    }
    // The trap port refused: its notice says so, its box closed.
    void refuseTrapPort() const
    {
        // Marks port 162 as failed and refreshes the notice at once so its status-bar label shows
        // now. Any box the refresh opened is closed, so no modal box is left over for the checks
        // that follow.
        TrapListenerState::setFailed(162, QStringLiteral("Address already in use"));
        window->findChild<TrapPortNotice *>()->refresh();
        if (auto *box = window->findChild<QMessageBox *>(QStringLiteral("trapPortBox")))
            box->close();
    }
    // A command's result in the status bar.
    void showSelfTestDone() const
    {
        // The 15 s timeout keeps the message up for all the layout checks that follow it in one
        // test.
        window->statusBar()->showMessage(
            QStringLiteral("\"UPS Self-test for 10 seconds\" done by the device 127.77.0.1 (ups-a)"), 15000);
    }
};

// Effective state of an action: its own and that of every menu it sits in.
bool usable(QAction *action)
{
    // isEnabled already accounts for the action's own flag. The loop adds every menu the action
    // sits in, because an enabled item in a disabled menu cannot be reached.
    if (!action->isEnabled())
        return false;
    const QList<QObject *> holders = action->associatedObjects();
    for (QObject *o : holders) {
        if (auto *menu = qobject_cast<QMenu *>(o); menu && !menu->isEnabled())
            return false;
    }
    return true;
}

QStringList actionTexts(const QMenu *menu)
{
    // Separators become "|" so that a menu's whole layout, separators included, compares as one
    // list.
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return texts;
}

// English and Chinese at 800, 1024 and 1600 px, each without and with flag (its row name says
// suffix).
void languageWidthRows(const char *flag, const char *suffix)
{
    // Twelve rows come from two languages, three widths and the flag off and on; for example,
    // "Chinese, 1024 px, long names".
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>(flag);
    for (bool chinese : { false, true }) {
        for (int width : { 800, 1024, 1600 }) {
            for (bool on : { false, true })
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 px%3")
                                             .arg(chinese ? "Chinese" : "English")
                                             .arg(width)
                                             .arg(on ? suffix : "")))
                    << chinese << width << on;
        }
    }
}

using BoxAnswer = BoxSeen;

// Closes the next modal dialog and records its title and flags.
struct DialogSeen
{
    QString title;
    Qt::WindowFlags flags;
    // Set only when the handler caught a dialog; it stays false when nothing modal came up within
    // the give-up time.
    bool seen = false;
};

void closeNextDialog(DialogSeen *seen, int giveUpMs)
{
    // Arms a one-shot handler for the next modal widget: it copies the title and flags before
    // closing the widget, and returns true to mark it handled. giveUpMs bounds how long it waits.
    onNextModal(
        [seen](QWidget *w) {
            seen->title = w->windowTitle();
            seen->flags = w->windowFlags();
            seen->seen = true;
            w->close();
            return true;
        },
        giveUpMs);
}

void setDevice(int index, unsigned char lost, quint32 mask)
{
    // ups_list is shared with the worker threads, so it is written under data_lock. comm_lost and
    // prev_lost get the same value and the whole alarm mask is replaced.
    QWriteLocker locker(&data_lock);
    _UPS &ups = ups_list[index];
    ups.comm_lost = lost;
    ups.prev_lost = lost;
    // Only this one slot is set: 0 for a lost device, a reading otherwise.
    ups.alarm_mask = mask;
    // A device that answers has readings.
    ups.values[9] = lost ? 0 : 230;
}

// Filled by keepMessage while it is installed; cleared by the test before it installs the handler.
QStringList g_messages;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    // Keeps every Qt message, whatever its type, so a test can count one particular warning.
    g_messages << text;
}

// How often the offscreen platform was asked to raise a window.
int raiseCount()
{
    // The offscreen platform prints this warning once for each raise() call, so the count of the
    // warning is the count of raises.
    return int(g_messages.count(QStringLiteral("This plugin does not support raise()")));
}

// Pixels darker than grey 130 inside the frame: text drawn on a light button.
int darkPixels(QWidget *w)
{
    // A 4 px margin is skipped on every side so the frame is not counted; for example, a 100 × 30
    // button has 92 × 22 = 2024 pixels scanned.
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = 4; y < image.height() - 4; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            if (qGray(image.pixel(x, y)) < 130)
                ++n;
        }
    }
    return n;
}

QImage pictureOf(const QPixmap &p)
{
    // Both sides of a comparison are brought to one format, so equal pictures compare equal
    // whatever format they were loaded in.
    return p.toImage().convertToFormat(QImage::Format_ARGB32);
}

int deviceCountNow()
{
    // Taken under the read lock because the worker threads may change the list at any time.
    QReadLocker locker(&data_lock);
    return ups_list.size();
}

quint32 maskOf(int index)
{
    QReadLocker locker(&data_lock);
    return ups_list.at(index).alarm_mask;
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void runTimeText_data();
    void runTimeText();
    void smsStateTexts_data();
    void smsStateTexts();
    void levelTable_data();
    void levelTable();
    void treeContextMenuByLevel_data();
    void treeContextMenuByLevel();
    void privilegedSlotsCheckLevel();
    void launchersByLevel();
    void textsOfMenusAndToolBars();
    void statusBar();
    void notifyFieldTexts_data();
    void notifyFieldTexts();
    void notifyFieldsFitAt1024_data();
    void notifyFieldsFitAt1024();
    void fileNoticeHoldsBackNothing();
    void noBoxOwnedByAModalDialog_data();
    void noBoxOwnedByAModalDialog();
    void emptyDeviceList();
    void treeColoursAndIcons();
    void namesShownWhenFlagSet();
    void clickSelectsAndClearsMask();
    void rootClickAndMapShow_data();
    void rootClickAndMapShow();
    void mapDoubleClickSelects();
    void confirmedEvents();
    void popupShowsNewestEvent();
    void popupRaisedOnNewAlarm();
    void alarmListStaysOnEscape();
    void mapFollowsTheTreeOnTheTimer();
    void disabledButtonsKeepText();
    void exitQuestion();
    void questionsAnswerNoToKeys_data();
    void questionsAnswerNoToKeys();
    void longPrintKeepsTheWindowAlive();
    void destructorStopsThreadsInOrder();
    void rejectedLoginEndsCleanly();
    void trayExitAsksNothing();
    void mapShowShowsEveryDevice();
    void popupInSightOverADialog_data();
    void popupInSightOverADialog();
    void popupKeepsTheClockInSight();
    void toolBarMenuNamesEveryBar();
    void everyToolButtonInAMenu_data();
    void everyToolButtonInAMenu();
    void aboutBoxFramedWithVersion();
    void chartPageFitsTheWindow_data();
    void chartPageFitsTheWindow();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void toolBarsTakeBackARow();
    void statusBarGivesWayInOrder_data();
    void statusBarGivesWayInOrder();
};

// Without this, closing a dialog that is the last visible window could end the event loop that a
// test runs in.
void tst_MainWindow::initTestCase()
{
    // Only the tray's Exit may end an event loop here.
    qApp->setQuitOnLastWindowClosed(false);
}

// Below a day the text is hh:mm:ss; from a day on, the days come first with a dash. For example,
// 1000000 s is 11 days (950400 s) plus 49600 s, which gives 13:46:40. The largest unsigned value
// gives 49710 days plus 23295 s, which gives 06:28:15.
void tst_MainWindow::runTimeText_data()
{
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0u << "00:00:00";
    QTest::newRow("59") << 59u << "00:00:59";
    QTest::newRow("3600") << 3600u << "01:00:00";
    QTest::newRow("86399") << 86399u << "23:59:59";
    QTest::newRow("86400") << 86400u << "1-00:00:00";
    QTest::newRow("1000000") << 1000000u << "11-13:46:40";
    QTest::newRow("max") << 4294967295u << "49710-06:28:15";
}

void tst_MainWindow::runTimeText()
{
    QFETCH(uint, seconds);
    QFETCH(QString, text);
    // get_time_zdp is a free function, so no window is needed for these rows.
    QCOMPARE(get_time_zdp(seconds), text);
}

void tst_MainWindow::smsStateTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    // States 0 to 3 each have a text; 4 and -1 check that values on either side of that range give
    // an empty string.
    QTest::newRow("0") << 0 << "Serial port close";
    QTest::newRow("1") << 1 << "Serial port open failure";
    QTest::newRow("2") << 2 << "Modem connection failure";
    QTest::newRow("3") << 3 << "Modem connection is successful";
    QTest::newRow("4") << 4 << "";
    QTest::newRow("-1") << -1 << "";
}

void tst_MainWindow::smsStateTexts()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QCOMPARE(smsStateText(state), text);
}

void tst_MainWindow::levelTable_data()
{
    QTest::addColumn<int>("level");
    // Levels 0 to 3; the later data functions reuse these rows through levelTable_data.
    for (int level = 0; level <= 3; ++level)
        QTest::newRow(qPrintable(QStringLiteral("level %1").arg(level))) << level;
}

void tst_MainWindow::levelTable()
{
    QFETCH(int, level);
    Station st;
    QVERIFY(st.open(level));

    // For example, level 1 is a writer but not an administrator: the Device menu is on, the System
    // and User menus are off.
    const bool admin = level >= 2;
    const bool writer = level >= 1;
    struct Row
    {
        const char *name;
        bool expected;
    };
    // Each entry names an object and whether it should be usable at this level.
    const Row menus[] = {
        { "systemMenu", admin }, { "deviceMenu", writer }, { "userMenu", admin }, { "logMenu", true },
        { "displayMenu", true }, { "helpMenu", true },     { "alarmMenu", true },
    };
    for (const Row &r : menus) {
        auto *menu = st.find<QMenu>(r.name);
        QVERIFY2(menu, r.name);
        // Both the menu itself and the menu-bar action that opens it must agree with the level.
        QCOMPARE(menu->isEnabled() && menu->menuAction()->isEnabled(), r.expected);
    }
    // backgroundAct, volumeAct and smsEventAct are expected unusable at every level here: no map
    // is shown and SMS is off.
    const Row actions[] = {
        { "systemSetAct", admin }, { "emailSetAct", admin },   { "smsSetAct", admin },
        { "exitAct", admin },      { "addDevAct", writer },    { "modDevAct", writer },
        { "delDevAct", writer },   { "inputDevAct", writer },  { "outputDevAct", writer },
        { "changePwAct", admin },  { "userManageAct", admin }, { "dataLogAct", true },
        { "eventLogAct", true },   { "mapShowAct", true },     { "backgroundAct", false },
        { "aboutAct", true },      { "volumeAct", false },     { "smsEventAct", false },
        { "confirmAct", true },
    };
    for (const Row &r : actions) {
        auto *action = st.find<QAction>(r.name);
        QVERIFY2(action, r.name);
        QVERIFY2(usable(action) == r.expected, r.name);
    }
    const Row buttons[] = {
        { "systemSetButton", admin }, { "emailSetButton", admin }, { "smsSetButton", admin },
        { "addDevButton", writer },   { "modDevButton", writer },  { "delDevButton", writer },
        { "volumeButton", false },    { "smsEventButton", false }, { "confirmButton", true },
        { "dataLogButton", true },    { "eventLogButton", true },  { "exitButton", true },
    };
    for (const Row &r : buttons) {
        // Tool buttons are checked through their own enabled state; the bars are checked
        // separately below.
        auto *button = st.find<QToolButton>(r.name);
        QVERIFY2(button, r.name);
        QVERIFY2(button->isEnabled() == r.expected, r.name);
    }
    const Row bars[] = {
        { "toolBar1", admin }, { "toolBar2", writer }, { "toolBar3", true },
        { "toolBar4", true },  { "toolBar5", true },
    };
    // A disabled bar disables all its buttons, so each bar's own state is checked too.
    for (const Row &r : bars)
        QVERIFY2(st.find<QToolBar>(r.name)->isEnabled() == r.expected, r.name);
    // The tree's context menu is open to writers and above, like the Device menu.
    QCOMPARE(st.find<QMenu>("treeMenu")->isEnabled(), writer);

    // Selecting another device enables Modify/Delete, but not inside a disabled container.
    emit st.tree()->itemClicked(st.root()->child(2), 0);
    // Level 0 must stay off here even though a device is now selected.
    QCOMPARE(usable(st.find<QAction>("modDevAct")), writer);
    QCOMPARE(st.find<QToolButton>("delDevButton")->isEnabled(), writer);
}

void tst_MainWindow::treeContextMenuByLevel_data()
{
    levelTable_data();
}

void tst_MainWindow::treeContextMenuByLevel()
{
    QFETCH(int, level);
    Station st;
    QVERIFY(st.open(level));
    st.window->show();

    bool opened = false;
    // Parented to the test object, so the timer also lives through a nested event loop that the
    // context menu may start.
    auto *watch = new QTimer(this);
    watch->setInterval(20);
    // Every 20 ms the timer looks for an active popup. Finding one proves that the context menu
    // opened, so it records that, closes the popup (which ends the menu's own loop) and stops.
    connect(watch, &QTimer::timeout, [&opened, watch]() {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            opened = true;
            popup->close();
            watch->stop();
        }
    });
    watch->start();
    // With the menu refused the call returns at once; give the watcher time either way.
    QTimer::singleShot(level == 0 ? 0 : 30000, watch, &QTimer::stop);
    // Emitting the signal runs the window's slot as a right click on the tree would.
    emit st.tree()->customContextMenuRequested(QPoint(5, 5));
    if (level == 0)
        QTest::qWait(300);
    // Deleted here so the lambda, which refers to the local flag, cannot run after the function
    // returns.
    delete watch;
    // Only levels 1 and up may open the menu.
    QCOMPARE(opened, level >= 1);
}

void tst_MainWindow::privilegedSlotsCheckLevel()
{
    Station st;
    QVERIFY(st.open(0));
    st.window->show();
    // Level 0 calls every privileged slot directly: none opens a dialog.
    const QList<void (MainWindow::*)()> privileged = {
        &MainWindow::systemSet,     &MainWindow::emailSet,       &MainWindow::smsSet,
        &MainWindow::userMangement, &MainWindow::changePassword, &MainWindow::modBackgroundSet,
    };
    // Each slot is called through its member pointer. The handler gives up after 300 ms and the
    // 350 ms wait outlasts it, so seen is final when it is checked.
    for (auto slot : privileged) {
        DialogSeen seen;
        closeNextDialog(&seen, 300);
        (st.window.get()->*slot)();
        // Also waits out any modal widget that the handler did not catch before checking.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
        QTest::qWait(350);
        QVERIFY2(!seen.seen, qPrintable(seen.title));
    }
}

void tst_MainWindow::launchersByLevel()
{
    struct Launch
    {
        void (MainWindow::*slot)();
        QString title;
        Qt::WindowFlags flags;
    };
    // Settings windows get only a close button; the two log viewers also get minimise and
    // maximise.
    const Qt::WindowFlags closeOnly = Qt::WindowCloseButtonHint;
    const Qt::WindowFlags logFlags
        = Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    // For each launcher, the expected window title and the title-bar buttons it should have.
    const QList<Launch> launches = {
        { &MainWindow::systemSet, QStringLiteral("System Setting"), closeOnly },
        { &MainWindow::emailSet, QStringLiteral("Email Setting"), closeOnly },
        { &MainWindow::smsSet, QStringLiteral("SMS Setting"), closeOnly },
        { &MainWindow::smsEventSet, QStringLiteral("SMS Event"), closeOnly },
        { &MainWindow::eventLogSet, QStringLiteral("Event Log"), logFlags },
        { &MainWindow::dataLogSet, QStringLiteral("Data Log"), logFlags },
        { &MainWindow::modBackgroundSet, QStringLiteral("The Local Map"), closeOnly },
        { &MainWindow::userMangement, QStringLiteral("User Manage"), closeOnly },
        { &MainWindow::changePassword, QStringLiteral("Password manage"), closeOnly },
        // A dialog the window manager frames, with its title.
        { &MainWindow::about, QStringLiteral("About Quorvalent") + QString(12, QLatin1Char(' ')) + VerInfo,
          closeOnly },
    };
    // Level 2, so every launcher in the list is allowed to open its window.
    Station st;
    QVERIFY(st.open(2));
    st.window->show();
    for (const Launch &l : launches) {
        DialogSeen seen;
        closeNextDialog(&seen, 30000);
        (st.window.get()->*l.slot)();
        // Each launcher must bring up a modal window within 30 s; the handler records it and
        // closes it.
        QTRY_VERIFY_WITH_TIMEOUT(seen.seen, 30000);
        QCOMPARE(seen.title, l.title);
        // Qt adds a close button to a tool window of its own accord.
        const bool tool = (l.flags & Qt::Tool) == Qt::Tool;
        // Only these hints are compared: bypassing the window manager, staying on top and, for
        // non-tool windows, the three title-bar buttons. Other flags Qt sets are ignored.
        const Qt::WindowFlags hints = Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint
            | (tool
                   ? Qt::WindowFlags()
                   : Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
        QCOMPARE(seen.flags & hints, l.flags & hints);
        if (tool)
            QCOMPARE(seen.flags & Qt::WindowType_Mask, Qt::Tool);
    }
}

void tst_MainWindow::textsOfMenusAndToolBars()
{
    Station st;
    QVERIFY(st.open(3));
    // The title is the program name alone, with no version or user added.
    QCOMPARE(st.window->windowTitle(), QStringLiteral("Quorvalent"));

    QStringList bar;
    // The top-level texts of the menu bar, in order, with & marking each accelerator.
    for (QAction *a : st.window->menuBar()->actions())
        bar << a->text();
    QCOMPARE(bar,
             QStringList({ "System(&S)", "Device(&D)", "User(&U)", "Log(&L)", "Alarm(&A)", "Display Mode",
                           "Help(&H)" }));

    QCOMPARE(actionTexts(st.find<QMenu>("systemMenu")),
             QStringList({ "System Set", "|", "Email Set", "SMS Set", "|", "Exit System" }));
    QCOMPARE(actionTexts(st.find<QMenu>("deviceMenu")),
             QStringList(
                 { "Add Device", "Modify Device", "Delete Device", "|", "Import Device", "Export Device" }));
    QCOMPARE(actionTexts(st.find<QMenu>("userMenu")),
             QStringList({ "Change Password(&C)", "User Manage(&M)" }));
    QCOMPARE(actionTexts(st.find<QMenu>("logMenu")), QStringList({ "Data Log", "Event Log" }));
    QCOMPARE(actionTexts(st.find<QMenu>("alarmMenu")),
             QStringList({ "Volume Alarm", "SMS Event", "Confirmed Events" }));
    QCOMPARE(actionTexts(st.find<QMenu>("displayMenu")),
             QStringList({ "Map Show", "|", "Change Background" }));
    QCOMPARE(actionTexts(st.find<QMenu>("helpMenu")), QStringList({ "About" }));
    QCOMPARE(actionTexts(st.find<QMenu>("treeMenu")),
             QStringList({ "Add Device", "Modify Device", "Delete Device" }));
    // The tray menu is a top-level widget, not a child of the window, so it is searched for by
    // name among all top-levels.
    QMenu *tray = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("trayMenu"))
            tray = qobject_cast<QMenu *>(w);
    }
    QVERIFY(tray);
    QCOMPARE(actionTexts(tray),
             QStringList({ "Minimize(&N)", "Maximize(&X)", "Resume(&R)", "|", "Exit(&Q)" }));

    const QList<QStringList> bars = {
        { "System Set", "Email Set", "SMS Set" },
        { "Add Device", "Modify Device", "Delete Device" },
        { "Volume Alarm", "SMS Event", "Confirmed Events" },
        { "Data Log", "Event Log" },
        { "Exit System" },
    };
    // Exactly five bars. Each is found by the object name toolBar1 to toolBar5 and matched in that
    // order to the expected texts.
    const QList<QToolBar *> toolBars = st.window->findChildren<QToolBar *>();
    QCOMPARE(toolBars.size(), bars.size());
    for (int i = 0; i < bars.size(); ++i) {
        auto *tb = st.find<QToolBar>(qPrintable(QStringLiteral("toolBar%1").arg(i + 1)));
        QVERIFY(tb);
        QStringList texts;
        // Each action must be a raised tool button that shows its text under a non-null icon.
        for (QAction *a : tb->actions()) {
            auto *button = qobject_cast<QToolButton *>(tb->widgetForAction(a));
            QVERIFY(button);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QVERIFY(button->autoRaise());
            QVERIFY(!button->icon().isNull());
            texts << button->text();
        }
        QCOMPARE(texts, bars.at(i));
    }
    // Every action carries its picture, except the tray's Exit.
    for (QAction *a : st.window->findChildren<QAction *>()) {
        // Separators, unnamed actions and the tray's quit action are skipped.
        if (a->isSeparator() || a->objectName().isEmpty() || a->objectName() == QLatin1String("quitAction"))
            continue;
        QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
    }
    // The tree has one root item, expanded at start, whose children are the devices.
    QCOMPARE(st.tree()->headerItem()->text(0), QStringLiteral("Device Manage"));
    QCOMPARE(st.root()->text(0), QStringLiteral("Device"));
    QVERIFY(st.root()->isExpanded());
}

void tst_MainWindow::statusBar()
{
    Station st;
    QVERIFY(st.open(2));
    // The markup in the user name is shown as typed, which only a plain-text label does.
    QCOMPARE(st.label("userLabel"), QStringLiteral("User:tester <i>x</i>"));
    QCOMPARE(st.label("levelLabel"), QStringLiteral("User Level:Administrator"));
    QCOMPARE(st.label("spacerLabel"), QStringLiteral("   "));
    // The first device is selected at start, shown as its address and name joined by a dash.
    QCOMPARE(st.label("selectLabel"), QStringLiteral("Select Device:127.77.0.1-ups-a"));
    QCOMPARE(st.label("smsLabel"), QString());
    QVERIFY(QRegularExpression(QStringLiteral("^Time:\\d\\d:\\d\\d:\\d\\d$"))
                .match(st.label("timeLabel"))
                .hasMatch());
    // Before the first tick the run time reads a bare 0.
    QCOMPARE(st.label("runTimeLabel"), QStringLiteral("Run time:0"));
    // Every label that may carry a device or user name is plain text, so no name can inject
    // formatting.
    for (const char *name :
         { "userLabel", "levelLabel", "selectLabel", "smsLabel", "timeLabel", "runTimeLabel" })
        QVERIFY2(st.find<QLabel>(name)->textFormat() == Qt::PlainText, name);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.1"));
    QCOMPARE(Globa.select_dev_index, 0);
    QVERIFY(st.root()->child(0)->isSelected());

    // With the clock timer stopped, the run time moves only on the test's own calls: one call
    // gives 00:00:01, and three calls give 00:00:03.
    st.find<QTimer>("clockTimer")->stop();
    st.window->RefreshSystemTime();
    QCOMPARE(st.label("runTimeLabel"), QStringLiteral("Run time:00:00:01"));
    QCOMPARE(st.label("smsLabel"), QString());
    QVERIFY(!st.find<QToolButton>("smsEventButton")->isEnabled());

    // SMS on: the label shows the modem state, the SMS Event button follows the flag.
    {
        // The SMS flag is written under its own lock, as the window reads it on each refresh.
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
    }
    st.window->RefreshSystemTime();
    // In the same refresh the label gains its prefix and the SMS Event button follows the flag.
    QVERIFY(st.label("smsLabel").startsWith(QStringLiteral("SMS flag:")));
    QVERIFY(st.find<QToolButton>("smsEventButton")->isEnabled());
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
    }
    st.window->RefreshSystemTime();
    QCOMPARE(st.label("smsLabel"), QString());
    QVERIFY(!st.find<QToolButton>("smsEventButton")->isEnabled());
    QCOMPARE(st.label("runTimeLabel"), QStringLiteral("Run time:00:00:03"));
}

void tst_MainWindow::notifyFieldTexts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("events");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QString>("nextTry");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("text");

    // One realistic failure text is shared by the mail rows that need one.
    const QString fault = QStringLiteral(
        "Alarm mail to ops@example.org not sent yet: Connection refused by 127.0.0.1:2525 at the greeting");
    const int mail = NotifyField::Mail;
    const int sms = NotifyField::Sms;
    // A notifier that is off shows nothing, even with a failure, waiting messages and a next try
    // recorded.
    QTest::newRow("mail off") << mail << false << true << fault << 6 << "09:58:05" << QStringList() << false
                              << "";
    QTest::newRow("mail working") << mail << true << true << "" << 0 << "" << QStringList() << false
                                  << "Mail: OK";
    // Failing with a next try gives the state, the queue length and the time, in that order.
    QTest::newRow("mail failing") << mail << true << true << fault << 6 << "09:58:05" << QStringList()
                                  << false << "Mail: failing, 6 waiting, next try 09:58:05";
    // With no next try the text ends at the count; "paused" sends the user to the settings
    // instead.
    QTest::newRow("mail paused") << mail << true << true << "535 authentication failed" << 3 << ""
                                 << QStringList() << true << "Mail: paused, check Email Set, 3 waiting";
    QTest::newRow("mail no event selected")
        << mail << true << false << "" << 0 << "" << QStringList() << false << "Mail: no event selected";
    // One refused recipient is named; with two, the first is named and the rest counted, as in
    // "+1".
    QTest::newRow("mail one refused")
        << mail << true << true << "" << 0 << "" << QStringList { QStringLiteral("a@example.org") } << false
        << "Mail: refused a@example.org";
    QTest::newRow("mail two refused, failing")
        << mail << true << true << fault << 1 << ""
        << QStringList { QStringLiteral("a@example.org"), QStringLiteral("b@example.org") } << false
        << "Mail: failing, 1 waiting, refused a@example.org +1";
    QTest::newRow("sms working") << sms << true << true << "" << 0 << "" << QStringList() << false
                                 << "SMS: OK";
    QTest::newRow("sms failing") << sms << true << true << "the serial port /dev/ttyUSB0 cannot be opened"
                                 << 2 << "23:00:00" << QStringList() << false
                                 << "SMS: failing, 2 waiting, next try 23:00:00";
    QTest::newRow("sms no event selected")
        << sms << true << false << "" << 0 << "" << QStringList() << false << "SMS: no event selected";
    QTest::newRow("sms off") << sms << false << false << "" << 0 << "" << QStringList() << false << "";
}

// The state first and short; the full failure in the tool tip.
void tst_MainWindow::notifyFieldTexts()
{
    QFETCH(int, kind);
    QFETCH(bool, on);
    QFETCH(bool, events);
    QFETCH(QString, failure);
    QFETCH(int, waiting);
    QFETCH(QString, nextTry);
    QFETCH(QStringList, refused);
    QFETCH(bool, paused);
    QFETCH(QString, text);

    // Built from the row; nextTry is set only when a time is given, on today's date.
    NotifierStatus status;
    status.failure = failure;
    status.waiting = waiting;
    if (!nextTry.isEmpty())
        status.nextTry
            = QDateTime(QDate::currentDate(), QTime::fromString(nextTry, QStringLiteral("HH:mm:ss")));
    status.refused = refused;
    status.paused = paused;
    NotifyField field { NotifyField::Kind(kind) };
    // The field gets the status plus whether the notifier is on and whether any event is selected
    // for it.
    field.showStatus(status, on, events);
    QCOMPARE(field.text(), text);
    QCOMPARE(field.textFormat(), Qt::PlainText);
    // When off, both the text and the tool tip must be empty; nothing else is checked.
    if (!on) {
        QCOMPARE(field.toolTip(), QString());
        return;
    }
    // The tool tip starts with the short text, then adds the full failure, each refused address
    // and the no-event note.
    QVERIFY(field.toolTip().startsWith(text));
    if (!failure.isEmpty())
        QVERIFY2(field.toolTip().contains(failure), qPrintable(field.toolTip()));
    for (const QString &r : refused)
        QVERIFY2(field.toolTip().contains(r), qPrintable(field.toolTip()));
    if (!events)
        QVERIFY2(field.toolTip().contains(QStringLiteral("No event is selected")),
                 qPrintable(field.toolTip()));
}

void tst_MainWindow::notifyFieldsFitAt1024_data()
{
    QTest::addColumn<bool>("chinese");
    // 0 all working, 1 both failing, 2 both failing and the trap port refused.
    QTest::addColumn<int>("state");
    // A command's result shown in the message bar over the less urgent labels.
    QTest::addColumn<bool>("message");
    // Eight rows: two languages, each working, failing, failing with the trap port refused, and
    // failing with a message.
    for (bool chinese : { false, true }) {
        const char *language = chinese ? "Chinese" : "English";
        QTest::newRow(qPrintable(QStringLiteral("%1, working").arg(language))) << chinese << 0 << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, failing").arg(language))) << chinese << 1 << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, failing, trap port refused").arg(language)))
            << chinese << 2 << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, failing, with a message").arg(language)))
            << chinese << 1 << true;
    }
}

// The status bar at 1024 px: the Mail and SMS fields in their longest usual
// state, the clock and the run time of a day's run are whole, left to right;
// the user, level, selected-device and SMS modem labels give way first, the
// trap-port label only after them.
void tst_MainWindow::notifyFieldsFitAt1024()
{
    QFETCH(bool, chinese);
    QFETCH(int, state);
    QFETCH(bool, message);
    // Closes the trap-port state on every exit from the test, failed checks included, so later
    // tests start with it closed.
    auto closePort = qScopeGuard([] { TrapListenerState::setClosed(); });
    // The Chinese texts apply while this object lives; ready() fails the test when they could not
    // be loaded.
    ChineseTexts texts(chinese);
    QVERIFY(texts.ready());
    Station st;
    QVERIFY(st.open(2));
    // With the clock stopped, the run time shown is the one the test sets below.
    st.find<QTimer>("clockTimer")->stop();
    QVERIFY(st.show(1024, 700));

    auto *fields = st.window->findChild<StatusBarFields *>();
    QVERIFY(fields);
    NotifierStatus mailState;
    NotifierStatus smsState;
    if (state > 0) {
        // A long failure text proves that the field stays short while the tool tip keeps all of
        // it.
        mailState.failure
            = QStringLiteral("Alarm mail to operations.manager@example.org not sent yet: Connection "
                             "refused by 192.168.100.200:25 at the greeting; the server said nothing");
        mailState.waiting = 39;
        mailState.nextTry = QDateTime(QDate::currentDate(), QTime(12, 34, 56));
        // The SMS state copies the mail state's next try, then takes its own failure and count.
        smsState = mailState;
        smsState.failure = QStringLiteral("the serial port /dev/ttyUSB0 cannot be opened: Permission denied");
        smsState.waiting = 38;
    }
    fields->showMail(mailState, true, true);
    fields->showSms(smsState, true, true);
    // The modem's state is said while it fails.
    fields->showSmsState(state > 0, 2);
    // 86455 s is one day plus 55 s, shown as 1-00:00:55.
    fields->showTime(86455);
    if (state == 2) {
        st.refuseTrapPort();
    }
    if (message)
        st.showSelfTestDone();
    // Gives the status bar time to lay itself out after the changes.
    QTest::qWait(50);

    QStatusBar *bar = st.window->statusBar();
    QVERIFY(bar->width() <= 1024);
    QCOMPARE(bar->currentMessage().isEmpty(), !message);
    auto *mail = st.find<NotifyField>("mailFieldLabel");
    auto *sms = st.find<NotifyField>("smsFieldLabel");
    if (!chinese) {
        QCOMPARE(mail->text(),
                 state > 0 ? QStringLiteral("Mail: failing, 39 waiting, next try 12:34:56")
                           : QStringLiteral("Mail: OK"));
        QCOMPARE(st.label("runTimeLabel"), QStringLiteral("Run time:1-00:00:55"));
    }
    // "Whole" means the text's width fits in the contents rectangle and the label is at least as
    // wide as its size hint.
    auto whole = [](QLabel *label) {
        return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width()
            && label->width() >= label->sizeHint().width();
    };
    auto describe = [](QLabel *label) {
        return QStringLiteral("%1 \"%2\": %3 px for %4")
            .arg(label->objectName(), label->text())
            .arg(label->width())
            .arg(label->sizeHint().width());
    };
    // Mail, SMS, clock and run time must each be visible, inside the bar, whole, and placed left
    // to right without touching.
    const QList<QLabel *> row { mail, sms, st.find<QLabel>("timeLabel"), st.find<QLabel>("runTimeLabel") };
    for (int i = 0; i < row.size(); ++i) {
        QLabel *w = row.at(i);
        QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        const QRect r = w->geometry();
        QVERIFY2(r.left() >= 0 && r.right() < bar->width(), qPrintable(describe(w)));
        QVERIFY2(whole(w), qPrintable(describe(w)));
        if (i > 0)
            QVERIFY2(row.at(i - 1)->geometry().right() < r.left(), qPrintable(w->objectName()));
    }
    QVERIFY(mail->toolTip().contains(mailState.failure));

    auto *lessUrgent = st.find<QWidget>("lessUrgentFields");
    QVERIFY(lessUrgent);
    // A message has a slot of its own in the row, where the device was.
    QVERIFY(lessUrgent->isVisible());
    // The message label is visible exactly when a message was shown.
    auto *messageLabel = st.find<QLabel>("messageLabel");
    QCOMPARE(messageLabel->isVisible(), message);
    // The labels expected in the less urgent row: a message replaces the device label, and the
    // modem label is there only while SMS fails.
    QList<QLabel *> labels { st.find<QLabel>("userLabel"), st.find<QLabel>("levelLabel") };
    if (message) {
        labels << messageLabel;
        QVERIFY(!st.find<QLabel>("selectLabel")->isVisible());
    } else {
        labels << st.find<QLabel>("selectLabel");
        if (state > 0)
            labels << st.find<QLabel>("smsLabel");
    }
    for (QLabel *label : labels) {
        QVERIFY2(label->isVisibleTo(lessUrgent), qPrintable(label->objectName()));
        // A label squeezed to zero width has no position worth checking.
        if (label->width() > 0)
            QVERIFY2(label->geometry().translated(lessUrgent->pos()).right() < mail->geometry().left(),
                     qPrintable(describe(label)));
    }
    if (state == 0 && !message) {
        // With room enough every label is whole.
        for (QLabel *label : labels)
            QVERIFY2(whole(label), qPrintable(describe(label)));
    }
    if (state == 2) {
        auto *trap = st.find<QLabel>("trapPortLabel");
        QVERIFY(trap && trap->isVisible());
        QVERIFY(trap->geometry().left() > row.last()->geometry().right());
        QVERIFY(trap->geometry().right() < bar->width());
        QVERIFY(trap->toolTip().startsWith(QStringLiteral("Trap port 162")) || chinese);
        // Cut only once the less urgent labels have given all their room.
        if (!whole(trap))
            QVERIFY2(lessUrgent->width() == 0 || message, qPrintable(QString::number(lessUrgent->width())));
    }
}

// A notice about files is not modal: a new alarm's pop-up comes up while it
// is open, and the window takes input.
void tst_MainWindow::fileNoticeHoldsBackNothing()
{
    Station st;
    QVERIFY(st.open(2));
    // The tree timer is stopped so the pop-up can come only from the explicit refresh below.
    st.find<QTimer>("treeTimer")->stop();
    st.window->show();
    auto cleanup = qScopeGuard([] { clearRealLog(); });
    // A deep path makes a long notice text.
    const QString file = st.dir.path() + QStringLiteral("/data/2024/05/01/some/deeper/folder/127.77.0.1.db");
    // Records a file that was kept aside under the shown name, for the next showStartNotices to
    // report.
    BrokenFile::addNotice(
        { file, file + QStringLiteral(".broken-20240501-100000"), BrokenFile::Kind::KeptAside, QString() });
    st.window->showStartNotices();
    QMessageBox *notice = nullptr;
    // The notice is found among the window's boxes as the visible one whose text starts with the
    // file's path.
    for (QMessageBox *box : st.window->findChildren<QMessageBox *>()) {
        if (box->isVisible() && box->text().startsWith(file))
            notice = box;
    }
    QVERIFY(notice);
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    // No modal widget at all, so input still reaches the main window.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // A new alarm while the notice is open must still bring its pop-up.
    logFirstDeviceAlarm();
    st.window->RefreshTreeTimer();
    QTest::qWait(50);
    BrisvelHomeMsg *popup = st.window->currentAlarmPopup();
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    QVERIFY(notice->isVisible());
    // Closes the notice so it does not linger into later tests.
    notice->button(QMessageBox::Ok)->click();
}

void tst_MainWindow::noBoxOwnedByAModalDialog_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // An empty name and a malformed address each make the dialog refuse the OK click with a box.
    QTest::newRow("no name") << "10.1.1.1"
                             << ""
                             << "IP or UPS name can not be empty!";
    QTest::newRow("illegal address") << "10.1.1"
                                     << "x"
                                     << "Illegal format!";
}

// A box of the device dialog is modal but owned by no modal dialog: a box
// owned by one locks the focus of some window managers in a loop.
void tst_MainWindow::noBoxOwnedByAModalDialog()
{
    QFETCH(QString, ip);
    QFETCH(QString, name);
    QFETCH(QString, text);
    AddDevDialog dlg;
    // Made modal, as when the main window opens it.
    dlg.setModal(true);
    dlg.show();
    dlg.findChild<QLineEdit *>(QStringLiteral("lb_ipAddr"))->setText(ip);
    dlg.findChild<QLineEdit *>(QStringLiteral("lb_name"))->setText(name);
    QString seen;
    bool ownedByModal = true;
    QTimer watch;
    // The OK click opens the box inside a nested event loop, where this timer fires. It records
    // the box's text and whether its owner's window is modal, then clicks the box's first button
    // so the OK click can return.
    connect(&watch, &QTimer::timeout, &dlg, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = box->text();
        QWidget *owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        // A box with no parent counts as not owned by a modal dialog.
        ownedByModal = owner && owner->isModal();
        box->buttons().first()->click();
    });
    watch.start(20);
    dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
    watch.stop();
    QCOMPARE(seen, text);
    QVERIFY(!ownedByModal);
}

void tst_MainWindow::emptyDeviceList()
{
    Station st;
    // With no devices: the selection label shows "-", Modify and Delete are off, and a tree
    // refresh adds no items.
    QVERIFY(st.open(2, {}));
    QCOMPARE(st.label("selectLabel"), QStringLiteral("Select Device:-"));
    QVERIFY(!st.find<QAction>("modDevAct")->isEnabled());
    QVERIFY(!st.find<QAction>("delDevAct")->isEnabled());
    QVERIFY(!st.find<QToolButton>("modDevButton")->isEnabled());
    QVERIFY(!st.find<QToolButton>("delDevButton")->isEnabled());
    QCOMPARE(st.root()->childCount(), 0);
    st.window->RefreshTreeTimer();
    QCOMPARE(st.root()->childCount(), 0);
}

void tst_MainWindow::treeColoursAndIcons()
{
    Station st;
    QVERIFY(st.open(1));
    st.find<QTimer>("treeTimer")->stop();
    // One child per device in the database, in the same order.
    QCOMPARE(st.root()->childCount(), kDevices.size());

    // Loaded devices are communication-lost.
    for (int i = 0; i < kDevices.size(); ++i) {
        // Items show the address until the name display flag is set.
        QCOMPARE(st.root()->child(i)->text(0), kDevices.at(i).ip);
        // Freshly loaded devices count as lost until they answer, shown in red.
        QCOMPARE(st.root()->child(i)->foreground(0).color(), QColor(Qt::red));
    }

    struct Case
    {
        unsigned char lost;
        quint32 mask;
        Qt::GlobalColor colour;
        const char *icon;
    };
    // Case i applies to device i. Loss wins over the alarm mask: a lost device with mask 0x2 is
    // still red with the offline picture, while an answering device with mask 0x5 is dark yellow
    // with the alarm picture.
    const Case cases[] = {
        { 0, 0, Qt::black, ":/images/online.png" },
        { 0, 0x5, Qt::darkYellow, ":/images/alarm.png" },
        { 1, 0, Qt::red, ":/images/offline.png" },
        { 1, 0x2, Qt::red, ":/images/offline.png" },
    };
    for (int i = 0; i < 4; ++i)
        setDevice(i, cases[i].lost, cases[i].mask);
    // A single refresh recolours all four items.
    st.window->RefreshTreeTimer();
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem *item = st.root()->child(i);
        QCOMPARE(item->foreground(0).color(), QColor(cases[i].colour));
        QCOMPARE(iconImage(item->icon(0)), iconImage(QIcon(QString::fromLatin1(cases[i].icon))));
    }
    // The states change in place and back again.
    setDevice(0, 1, 0);
    // The states change on the same items and back again; the item count afterwards shows that
    // none was added.
    setDevice(1, 0, 0);
    setDevice(2, 0, 0x1);
    st.window->RefreshTreeTimer();
    QCOMPARE(st.root()->child(0)->foreground(0).color(), QColor(Qt::red));
    QCOMPARE(st.root()->child(1)->foreground(0).color(), QColor(Qt::black));
    QCOMPARE(iconImage(st.root()->child(1)->icon(0)),
             iconImage(QIcon(QStringLiteral(":/images/online.png"))));
    QCOMPARE(st.root()->child(2)->foreground(0).color(), QColor(Qt::darkYellow));
    QCOMPARE(st.root()->childCount(), kDevices.size());
}

void tst_MainWindow::namesShownWhenFlagSet()
{
    Station st;
    QVERIFY(st.open(1));
    {
        QWriteLocker locker(&global_lock);
        // The flag makes items show the device name instead of the address.
        Globa.name_display_flag = 1;
    }
    st.window->RefreshTreeTimer();
    for (int i = 0; i < kDevices.size(); ++i)
        QCOMPARE(st.root()->child(i)->text(0), kDevices.at(i).name);
    {
        QWriteLocker locker(&global_lock);
        Globa.name_display_flag = 0;
    }
    // Clearing the flag brings the address back on the next refresh.
    st.window->RefreshTreeTimer();
    QCOMPARE(st.root()->child(1)->text(0), kDevices.at(1).ip);
}

void tst_MainWindow::clickSelectsAndClearsMask()
{
    Station st;
    QVERIFY(st.open(1));
    // Two devices in alarm, so it can be seen that a click clears only the clicked one's mask.
    setDevice(1, 0, 0x8);
    setDevice(2, 0, 0x1);
    st.window->RefreshTreeTimer();
    QCOMPARE(st.root()->child(1)->foreground(0).color(), QColor(Qt::darkYellow));

    emit st.tree()->itemClicked(st.root()->child(1), 0);
    QCOMPARE(maskOf(1), 0u);
    QCOMPARE(maskOf(2), 0x1u);
    // The selection globals follow the clicked item, including the name with its markup and the
    // lost state.
    QCOMPARE(Globa.select_dev_index, 1);
    QCOMPARE(Globa.select_dev_ip, kDevices.at(1).ip);
    QCOMPARE(Globa.select_dev_name, kDevices.at(1).name);
    QCOMPARE(int(Globa.select_dev_lost), 0);
    QCOMPARE(st.label("selectLabel"), QStringLiteral("Select Device:127.77.0.2-ups-b <b>bold</b>"));
    QCOMPARE(st.root()->child(1)->foreground(0).color(), QColor(Qt::black));
    QCOMPARE(iconImage(st.root()->child(1)->icon(0)),
             iconImage(QIcon(QStringLiteral(":/images/online.png"))));
    // Page 0 is the device page, and the tree's timer keeps running after the click.
    QCOMPARE(st.find<QStackedWidget>("stackedView")->currentIndex(), 0);
    QVERIFY(st.find<QTimer>("treeTimer")->isActive());

    // The same device again changes nothing more.
    setDevice(1, 0, 0x8);
    // A second click on the device already selected leaves its new mask of 0x8 uncleared.
    emit st.tree()->itemClicked(st.root()->child(1), 0);
    QCOMPARE(maskOf(1), 0x8u);
}

void tst_MainWindow::rootClickAndMapShow_data()
{
    levelTable_data();
}

void tst_MainWindow::rootClickAndMapShow()
{
    QFETCH(int, level);
    Station st;
    QVERIFY(st.open(level));
    auto *stack = st.find<QStackedWidget>("stackedView");
    auto *background = st.find<QAction>("backgroundAct");

    // A click on the root shows the map on page 1. Change Background is allowed only at exactly
    // level 2, and Export stays enabled.
    emit st.tree()->itemClicked(st.root(), 0);
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(st.label("selectLabel"), QStringLiteral("Root Node"));
    QCOMPARE(background->isEnabled(), level == 2);
    QVERIFY(!st.find<QAction>("modDevAct")->isEnabled());
    QVERIFY(!st.find<QToolButton>("delDevButton")->isEnabled());
    QCOMPARE(st.find<QAction>("outputDevAct")->isEnabled(), true);

    // After the map a click on the selected device redoes the selection.
    setDevice(0, 0, 0x3);
    // Coming from the map, a click on the selected device counts as a new selection: page 0 and
    // mask cleared.
    emit st.tree()->itemClicked(st.root()->child(0), 0);
    QCOMPARE(stack->currentIndex(), 0);
    QVERIFY(!background->isEnabled());
    QCOMPARE(maskOf(0), 0u);
    QCOMPARE(st.label("selectLabel"), QStringLiteral("Select Device:127.77.0.1-ups-a"));

    // Map Show shows the same page and label as a root click, but also collapses the root.
    st.window->mapShowSet();
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(background->isEnabled(), level == 2);
    QCOMPARE(st.label("selectLabel"), QStringLiteral("Root Node"));
    QVERIFY(!st.root()->isExpanded());
    QVERIFY(st.find<QAction>("outputDevAct")->isEnabled());
    // Map Show leaves the map flag clear: the same device only returns to
    // page 0, and the status bar names it again.
    setDevice(0, 0, 0x3);
    emit st.tree()->itemClicked(st.root()->child(0), 0);
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(maskOf(0), 0x3u);
    QCOMPARE(st.label("selectLabel"), QStringLiteral("Select Device:127.77.0.1-ups-a"));
}

void tst_MainWindow::mapDoubleClickSelects()
{
    Station st;
    QVERIFY(st.open(2));
    setDevice(3, 0, 0x10);
    st.window->mapShowSet();
    // Selecting by address from the map works like a tree click: index and address set, mask
    // cleared, device page shown, only that item selected and the root expanded.
    st.window->deviceShowSet(kDevices.at(3).ip);
    QCOMPARE(Globa.select_dev_index, 3);
    QCOMPARE(Globa.select_dev_ip, kDevices.at(3).ip);
    QCOMPARE(maskOf(3), 0u);
    QCOMPARE(st.find<QStackedWidget>("stackedView")->currentIndex(), 0);
    QVERIFY(st.root()->child(3)->isSelected());
    QVERIFY(!st.root()->child(0)->isSelected());
    QVERIFY(!st.root()->isSelected());
    QVERIFY(st.root()->isExpanded());
    QCOMPARE(st.label("selectLabel"), QStringLiteral("Select Device:127.77.0.4-ups-d"));

    // An address no longer listed leaves the selection.
    st.window->deviceShowSet(QStringLiteral("127.77.9.9"));
    // An address not in the list leaves the previous selection as it was.
    QCOMPARE(Globa.select_dev_index, 3);
    QVERIFY(st.root()->child(3)->isSelected());
}

void tst_MainWindow::confirmedEvents()
{
    Station st;
    // Level 0 is used because confirming events is open to every level.
    QVERIFY(st.open(0));
    st.window->show();
    setDevice(1, 0, 0x3);
    setDevice(2, 1, 0x4);
    st.window->RefreshTreeTimer();

    BoxAnswer no;
    // No leaves both masks and colours as they were.
    answerNextBox(QMessageBox::No, &no);
    st.window->confirmEventSet();
    QVERIFY(no.seen);
    QCOMPARE(no.title, QStringLiteral("Confirmed Events"));
    QCOMPARE(no.text, QStringLiteral("Are you sure to confirmed all events?"));
    QCOMPARE(maskOf(1), 0x3u);
    QCOMPARE(maskOf(2), 0x4u);
    QCOMPARE(st.root()->child(1)->foreground(0).color(), QColor(Qt::darkYellow));

    BoxAnswer yes;
    // Yes, through the tool button, clears every mask. The lost device stays red because its loss
    // is not an event that can be confirmed.
    answerNextBox(QMessageBox::Yes, &yes);
    st.find<QToolButton>("confirmButton")->click();
    QVERIFY(yes.seen);
    QCOMPARE(maskOf(1), 0u);
    QCOMPARE(maskOf(2), 0u);
    QCOMPARE(st.root()->child(1)->foreground(0).color(), QColor(Qt::black));
    QCOMPARE(iconImage(st.root()->child(1)->icon(0)),
             iconImage(QIcon(QStringLiteral(":/images/online.png"))));
    QCOMPARE(st.root()->child(2)->foreground(0).color(), QColor(Qt::red));
    // The tree timer is running again after the question.
    QVERIFY(st.find<QTimer>("treeTimer")->isActive());
}

void tst_MainWindow::popupShowsNewestEvent()
{
    Station st;
    QVERIFY(st.open(1));
    st.window->RefreshTreeTimer();
    // No pop-up while nothing is flagged.
    QVERIFY(!st.window->currentAlarmPopup());

    // Flag set before any entry: no pop-up yet.
    {
        QWriteLocker locker(&real_log_lock);
        real_flag = 1;
    }
    // A raised flag with an empty log still makes no pop-up.
    st.window->RefreshTreeTimer();
    QVERIFY(!st.window->currentAlarmPopup());

    auto push = [](const QString &time, const QString &ip, const QString &name, int code) {
        QWriteLocker locker(&real_log_lock);
        real_log.prepend({ time, ip, name, code });
        real_flag = 1;
    };
    // Each push prepends, so the 10:00:03 event ends up first and is the one shown.
    push(QStringLiteral("2024-05-01 10:00:00"), kDevices.at(0).ip, kDevices.at(0).name, 2);
    push(QStringLiteral("2024-05-01 10:00:03"), kDevices.at(1).ip, kDevices.at(1).name, 49);
    st.window->RefreshTreeTimer();
    BrisvelHomeMsg *popup = st.window->currentAlarmPopup();
    QVERIFY(popup);
    QCOMPARE(popup->windowTitle(), QStringLiteral("New Event"));
    QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("label_title"))->text(), QStringLiteral("New Event"));
    auto *context = popup->findChild<QLabel *>(QStringLiteral("label_context"));
    QCOMPARE(context->textFormat(), Qt::PlainText);
    // Four plain-text lines; code 49 reads as "Communications fault with the agent", and the
    // name's markup stays as typed.
    QCOMPARE(context->text(),
             QStringLiteral("Device IP:127.77.0.2\nDevice Name:ups-b <b>bold</b>\n"
                            "Date/Time:2024-05-01 10:00:03\nEvent:Communications fault with the agent"));
    // Exactly one pop-up among the top-level widgets.
    QCOMPARE(QApplication::topLevelWidgets().count(popup), 1);

    // A newer event replaces the text of the same pop-up; an unknown code gives an empty event text.
    push(QStringLiteral("2024-05-01 10:00:09"), kDevices.at(2).ip, kDevices.at(2).name, 500);
    // A newer event rewrites the same pop-up rather than opening a second one.
    st.window->RefreshTreeTimer();
    QCOMPARE(st.window->currentAlarmPopup(), popup);
    QCOMPARE(context->text(),
             QStringLiteral("Device IP:127.77.0.3\nDevice Name:ups-c\n"
                            "Date/Time:2024-05-01 10:00:09\nEvent:"));

    // Dismissed: flag cleared, pop-up released; the next event brings a new one.
    QPointer<BrisvelHomeMsg> old(popup);
    // Ignore releases the pop-up at once and lowers the flag. The object is deleted later, so the
    // QPointer is polled until it becomes null.
    popup->findChild<QToolButton *>(QStringLiteral("tb_ignore"))->click();
    QVERIFY(!st.window->currentAlarmPopup());
    {
        QReadLocker locker(&real_log_lock);
        QCOMPARE(int(real_flag), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 30000);
    // With the flag lowered, the same log brings no pop-up back.
    st.window->RefreshTreeTimer();
    QVERIFY(!st.window->currentAlarmPopup());
    push(QStringLiteral("2024-05-01 10:01:00"), kDevices.at(3).ip, kDevices.at(3).name, 52);
    st.window->RefreshTreeTimer();
    QVERIFY(st.window->currentAlarmPopup());

    clearRealLog();
}

void tst_MainWindow::popupRaisedOnNewAlarm()
{
    Station st;
    QVERIFY(st.open(1));
    st.find<QTimer>("treeTimer")->stop();
    st.window->show();
    auto push = [](const QString &time, int code) {
        QWriteLocker locker(&real_log_lock);
        real_log.prepend({ time, kDevices.at(0).ip, kDevices.at(0).name, code });
        real_flag = 1;
    };
    // Restores the default message handler and empties the log however the test ends.
    auto cleanup = qScopeGuard([]() {
        qInstallMessageHandler(nullptr);
        clearRealLog();
    });
    g_messages.clear();
    qInstallMessageHandler(keepMessage);
    push(QStringLiteral("2024-05-01 10:00:00"), 2);
    st.window->RefreshTreeTimer();
    BrisvelHomeMsg *popup = st.window->currentAlarmPopup();
    QVERIFY(popup);
    // A baseline, since showing the pop-up may itself raise it.
    const int first = raiseCount();
    // The same event again: left where it is.
    st.window->RefreshTreeTimer();
    // Refreshing with no new event must not raise again.
    QCOMPARE(raiseCount(), first);
    // Buried under another window, a new alarm brings it up again.
    push(QStringLiteral("2024-05-01 10:00:07"), 49);
    st.window->RefreshTreeTimer();
    QCOMPARE(st.window->currentAlarmPopup(), popup);
    QVERIFY(popup->isVisible());
    // Each new alarm raises the existing pop-up exactly once.
    QCOMPARE(raiseCount(), first + 1);
    push(QStringLiteral("2024-05-01 10:00:09"), 3);
    st.window->RefreshTreeTimer();
    QCOMPARE(raiseCount(), first + 2);
}

void tst_MainWindow::alarmListStaysOnEscape()
{
    Station st;
    QVERIFY(st.open(0));
    st.window->show();
    auto *list = st.find<alarmMsgForm>("alarmMsgForm");
    QVERIFY(list);
    QVERIFY(list->isVisible());
    // Escape on the form and on its table, and reject(), would close an ordinary dialog; the event
    // list must stay open through all three.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Escape);
    QTest::keyClick(list->findChild<QWidget *>(QStringLiteral("tableView")), Qt::Key_Escape);
    QVERIFY(list->isVisible());
    list->reject();
    QVERIFY(list->isVisible());
}

void tst_MainWindow::mapFollowsTheTreeOnTheTimer()
{
    Station st;
    QVERIFY(st.open(2));
    st.find<QTimer>("treeTimer")->stop();
    auto *map = st.find<MapShowForm>("mapShowForm");
    // Clicking the root builds the map's icons, one per device.
    emit st.tree()->itemClicked(st.root(), 0); // builds the icons
    // Returns the picture of the icon with that address, or a null image when no icon has it.
    auto iconPicture = [map](const QString &ip) {
        for (QCustLabel *icon : map->findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly)) {
            if (icon->ip == ip)
                return pictureOf(icon->pixmap());
        }
        return QImage();
    };
    const QImage online = pictureOf(QPixmap(QStringLiteral(":/images/online.png")));
    const QImage offline = pictureOf(QPixmap(QStringLiteral(":/images/offline.png")));
    const QImage alarm = pictureOf(QPixmap(QStringLiteral(":/images/alarm.png")));
    // Every device starts lost, so every icon starts offline.
    for (const Device &d : kDevices)
        QCOMPARE(iconPicture(d.ip), offline);

    setDevice(0, 0, 0);
    setDevice(1, 0, 0x4);
    setDevice(2, 1, 0x4);
    setDevice(3, 0, 0);
    // The tree's timer moves the map along with the tree.
    QTimer *timer = st.find<QTimer>("treeTimer");
    // A 10 ms interval; the wait ends once the alarm picture appears on the map without any direct
    // refresh.
    timer->start(10);
    QTRY_COMPARE_WITH_TIMEOUT(iconPicture(kDevices.at(1).ip), alarm, 30000);
    timer->stop();
    // Online without a mask, offline for a lost device whatever its mask.
    QCOMPARE(iconPicture(kDevices.at(0).ip), online);
    QCOMPARE(iconPicture(kDevices.at(2).ip), offline);
    QCOMPARE(iconPicture(kDevices.at(3).ip), online);

    // Confirmed events: the map turns normal with the tree; a lost unit never shows on.
    BoxSeen yes;
    answerNextBox(QMessageBox::Yes, &yes);
    // Confirming updates the map at once, without the timer, which is stopped again.
    st.window->confirmEventSet();
    QVERIFY(yes.seen);
    QCOMPARE(iconPicture(kDevices.at(1).ip), online);
    QCOMPARE(iconPicture(kDevices.at(2).ip), offline);
    // A device lost after the confirmation turns offline on the map and red in the tree.
    setDevice(0, 1, 0);
    st.window->RefreshTreeTimer();
    QCOMPARE(iconPicture(kDevices.at(0).ip), offline);
    QCOMPARE(st.root()->child(0)->foreground(0).color(), QColor(Qt::red));
}

void tst_MainWindow::disabledButtonsKeepText()
{
    // Disabled buttons on the light gradient keep readable text, in the main
    // window and in the windows it opens (the log viewers' paging buttons).
    Station st;
    QVERIFY(st.open(0));
    st.window->resize(1200, 800);
    st.window->show();
    auto *child = st.find<ChildForm>("childForm");
    // The tab widget is enabled and page 4 chosen so the control page's OK button is laid out; at
    // level 0 that button stays disabled.
    child->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setEnabled(true);
    child->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(4);
    auto *ok = child->controlTab()->findChild<QPushButton *>(QStringLiteral("DevTest_OK"));
    QVERIFY(!ok->isEnabled());
    // More than 20 dark pixels means the disabled button's text is still drawn readably.
    QVERIFY2(darkPixels(ok) > 20, qPrintable(QString::number(darkPixels(ok))));

    // A standalone paging table with no data, so all its tool buttons are disabled and each must
    // keep some dark text.
    TableWidget pages;
    pages.resize(600, 400);
    pages.show();
    for (QToolButton *button : pages.findChildren<QToolButton *>()) {
        QVERIFY(!button->isEnabled());
        QVERIFY2(darkPixels(button) > 3, qPrintable(button->text()));
    }
}

void tst_MainWindow::exitQuestion()
{
    Station st;
    QVERIFY(st.open(2));
    st.window->show();
    // An alarm pop-up is up before the question, so its fate after each answer can be checked.
    logFirstDeviceAlarm();
    st.window->RefreshTreeTimer();
    QPointer<BrisvelHomeMsg> popup(st.window->currentAlarmPopup());
    QVERIFY(popup);

    BoxAnswer no;
    answerNextBox(QMessageBox::No, &no);
    // No keeps the window visible, the pop-up alive and every worker thread running.
    st.find<QToolButton>("exitButton")->click();
    QVERIFY(no.seen);
    QCOMPARE(no.title, QStringLiteral("Exit"));
    QCOMPARE(no.text, QStringLiteral("Do you want to exit Quorvalent?"));
    QVERIFY(st.window->isVisible());
    QVERIFY(popup);
    for (QThread *t : st.window->workerThreads())
        QVERIFY(t->isRunning());

    // The settings dialog's restart request: pop-up gone, then the same question.
    BoxAnswer again;
    answerNextBox(QMessageBox::No, &again);
    // forCloseWnd deletes the pop-up before it asks.
    st.window->forCloseWnd();
    QVERIFY(again.seen);
    QCOMPARE(again.text, QStringLiteral("Do you want to exit Quorvalent?"));
    QVERIFY(popup.isNull());
    QVERIFY(st.window->isVisible());
    // The flag is still raised, so a refresh brings the pop-up back.
    st.window->RefreshTreeTimer();
    popup = st.window->currentAlarmPopup();
    QVERIFY(popup);

    BoxAnswer yes;
    answerNextBox(QMessageBox::Yes, &yes);
    // With Yes, close() succeeds: the window hides and the pop-up is deleted.
    QVERIFY(st.window->close());
    QVERIFY(yes.seen);
    QVERIFY(!st.window->isVisible());
    QVERIFY(popup.isNull());
    QVERIFY(!st.window->currentAlarmPopup());
    {
        // Closing deletes the pop-up but leaves the flag.
        QWriteLocker locker(&real_log_lock);
        // The flag is still raised after closing; the test clears the log itself.
        QCOMPARE(int(real_flag), 1);
        real_log.clear();
        real_flag = 0;
    }
}

void tst_MainWindow::questionsAnswerNoToKeys_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("key");
    // Eight rows: four questions, each answered by Return and by Escape.
    for (const char *question : { "delete device", "import", "exit", "confirm all" }) {
        QTest::addRow("%s, Return", question) << QString::fromLatin1(question) << int(Qt::Key_Return);
        QTest::addRow("%s, Escape", question) << QString::fromLatin1(question) << int(Qt::Key_Escape);
    }
}

// A question whose Yes deletes, replaces or stops: Return and Escape both answer No, and nothing
// is deleted, replaced or stopped.
void tst_MainWindow::questionsAnswerNoToKeys()
{
    QFETCH(QString, question);
    QFETCH(int, key);
    Station st;
    QVERIFY(st.open(2));
    st.window->show();
    // Device 0 is selected and one event is written to its event file, so a deletion would remove
    // that file.
    const QString ip = st.select(0);
    event_thread engine;
    const QString events = event_thread::eventFile(ip, QDateTime::currentDateTime());
    // insert_log is expected to report one row written.
    QCOMPARE(engine.insert_log(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss"), events, 1), 1);
    QVERIFY(QFileInfo::exists(events));
    setDevice(1, 0, 0x3);
    bool chooserAsked = false;
    // Records any request for a file; declining the import must stop before a file is chosen.
    FileChooser::setProvider([&chooserAsked](const QString &, const QString &, const QString &, bool) {
        chooserAsked = true;
        return QString();
    });
    // Removes the provider however the test ends.
    auto resetChooser = qScopeGuard([]() { FileChooser::setProvider(nullptr); });

    BoxSeen box;
    // Presses the row's key on the next box and records its texts.
    pressOnNextBox(Qt::Key(key), &box);
    if (question == "delete device")
        st.window->delDevice();
    else if (question == "import")
        st.window->inputDevice();
    else if (question == "exit")
        QVERIFY(!st.window->close());
    else
        st.window->confirmEventSet();
    QVERIFY(box.seen);
    // Both the default and the escape button are No, so Return and Escape both decline.
    QCOMPARE(box.defaultButton, QMessageBox::tr("&No"));
    QCOMPARE(box.escapeButton, QMessageBox::tr("&No"));

    // Nothing changed in memory, in the tree, on disk or in the database. Threads still run and
    // the mask stays 0x3.
    QCOMPARE(deviceCountNow(), kDevices.size());
    QCOMPARE(st.root()->childCount(), kDevices.size());
    QVERIFY(QFileInfo::exists(events));
    {
        // A separate named connection counts the rows written in device.db.
        SqlConnectionGuard guard(QStringLiteral("count_devices"),
                                 st.dir.filePath(QStringLiteral("device.db")));
        QVERIFY(guard.open());
        QSqlQuery rows(guard.database());
        QVERIFY(rows.exec(QStringLiteral("select count(*) from device")));
        QVERIFY(rows.next());
        QCOMPARE(rows.value(0).toInt(), int(kDevices.size()));
    }
    QVERIFY(!chooserAsked);
    QVERIFY(st.window->isVisible());
    for (QThread *t : st.window->workerThreads())
        QVERIFY(t->isRunning());
    QCOMPARE(maskOf(1), 0x3u);
}

// While a long print runs from the data log, the window's clock goes on and a new alarm brings its
// pop-up (waiting for the dialogs to close); Cancel then ends the print without a file.
void tst_MainWindow::longPrintKeepsTheWindowAlive()
{
    Station st;
    QVERIFY(st.open(2));
    st.window->show();
    const QString ip = st.select(0);
    // Fills today's data for the selected device; an empty result fails the test.
    QVERIFY(!AdminFixture::fillDataDay(ip, QDate::currentDate(), 40000).isEmpty());
    const QString pdf = st.dir.filePath(QStringLiteral("report.pdf"));
    // The printer writes a PDF into the station directory, so the absence of that file afterwards
    // shows that the print was cancelled.
    ReportOutput::setPrinterSetup([&pdf](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    });
    // The show-after value for the progress dialog is set to 0 here and set back to -1 by the
    // guard below.
    ReportProgress::setShowAfter(0);
    auto restore = qScopeGuard([]() {
        ReportOutput::setPrinterSetup({});
        ReportProgress::setShowAfter(-1);
        clearRealLog();
    });
    // The window's timers at a pace the test need not wait for.
    st.find<QTimer>("treeTimer")->setInterval(20);
    // With both timers at 20 ms, the clock and the pop-up can show up during the print within the
    // handlers' waits.
    st.find<QTimer>("clockTimer")->setInterval(20);
    auto *clock = st.find<QLabel>("timeLabel");

    bool printing = false;
    bool clockRan = false;
    bool popupShown = false;
    bool cancelled = false;
    QObject owner;
    // Each handler is offered modal widgets and returns false for those that are not its own, so
    // the four handlers wait side by side.
    onNextModal(
        [](QWidget *w) {
            auto *form = qobject_cast<DataLogForm *>(w);
            if (!form)
                return false;
            // A queued click, so the print starts after this handler returns rather than inside
            // it.
            QMetaObject::invokeMethod(form->findChild<QPushButton *>(QStringLiteral("Data_Print")), "click",
                                      Qt::QueuedConnection);
            return true;
        },
        30000, &owner);
    onNextModal(
        [](QWidget *w) {
            auto *dialog = qobject_cast<QPrintDialog *>(w);
            if (dialog)
                dialog->accept();
            return dialog != nullptr;
        },
        30000, &owner);
    // On first sight of the progress dialog the handler empties the clock and logs an alarm, then
    // returns false to be called again. Later calls wait for the clock text to come back and for
    // the pop-up to be wanted and visible, and only then press Cancel.
    onNextModal(
        [&](QWidget *w) {
            auto *progress = qobject_cast<QProgressDialog *>(w);
            if (!progress)
                return false;
            if (!printing) {
                printing = true;
                clock->clear();
                logFirstDeviceAlarm();
                return false;
            }
            clockRan = clockRan || !clock->text().isEmpty();
            // Over a dialog the pop-up is in sight.
            BrisvelHomeMsg *popup = st.window->currentAlarmPopup();
            popupShown = popupShown || (popup && popup->wanted() && popup->isVisible());
            if (!clockRan || !popupShown)
                return false;
            cancelled = true;
            progress->findChild<QPushButton *>()->click();
            return true;
        },
        120000, &owner);
    // The log form is closed only after the cancel; earlier sightings of it return false.
    onNextModal(
        [&cancelled](QWidget *w) {
            auto *form = qobject_cast<DataLogForm *>(w);
            if (!form || !cancelled)
                return false;
            form->reject();
            return true;
        },
        120000, &owner);
    // dataLogSet returns only once the last handler has rejected the form, so every flag is final
    // here.
    st.window->dataLogSet();
    QVERIFY(printing);
    QVERIFY(clockRan);
    QVERIFY(popupShown);
    QVERIFY(cancelled);
    // The cancelled print left no file.
    QVERIFY(!QFileInfo::exists(pdf));
}

void tst_MainWindow::destructorStopsThreadsInOrder()
{
    Station st;
    QVERIFY(st.open(2));
    // finished is emitted in each worker's own thread, and the direct connection runs the slot
    // there, so the list is guarded.
    QMutex mutex;
    QList<int> order;
    const QList<QThread *> threads = st.window->workerThreads();
    // Five worker threads, all running after initAllInfo.
    QCOMPARE(threads.size(), 5);
    for (int i = 0; i < threads.size(); ++i) {
        QVERIFY(threads.at(i)->isRunning());
        // With a direct connection the index is appended as each thread finishes, so the list
        // records the order in which they stopped.
        connect(
            threads.at(i), &QThread::finished, threads.at(i),
            [&mutex, &order, i]() {
                QMutexLocker locker(&mutex);
                order << i;
            },
            Qt::DirectConnection);
    }
    QElapsedTimer clock;
    clock.start();
    st.window.reset();
    const qint64 ms = clock.elapsed();
    // Stopped in creation order, 0 to 4.
    QCOMPARE(order, QList<int>({ 0, 1, 2, 3, 4 }));
    // The whole destruction must take less than two minutes.
    QVERIFY2(ms < 120000, qPrintable(QString::number(ms)));
    QReadLocker locker(&data_lock);
    // Destroying the window also empties the shared device list.
    QVERIFY(ups_list.isEmpty());
}

void tst_MainWindow::rejectedLoginEndsCleanly()
{
    // Constructed but never logged in: nothing runs, nothing is left behind.
    QTemporaryDir dir;
    // No station file and no initAllInfo, as after a refused login.
    QVERIFY(writeDeviceDb(dir.path() + QStringLiteral("/device.db"), kDevices));
    reset_shared_state();
    auto window = std::make_unique<MainWindow>(nullptr, dir.path());
    // Constructing the window starts no thread, opens no pop-up and builds no tree.
    for (QThread *t : window->workerThreads())
        QVERIFY(!t->isRunning());
    QVERIFY(!window->currentAlarmPopup());
    QVERIFY(!window->findChild<QTreeWidget *>());
    window.reset();
    QReadLocker locker(&data_lock);
    QVERIFY(ups_list.isEmpty());
}

void tst_MainWindow::trayExitAsksNothing()
{
    Station st;
    QVERIFY(st.open(2));
    st.window->show();
    // No tray icon object exists, so only the quit action can be triggered here.
    QVERIFY(!st.window->findChild<QSystemTrayIcon *>());

    bool asked = false;
    QTimer watch;
    watch.setInterval(20);
    // Any box that comes up is answered No and recorded as a question asked.
    connect(&watch, &QTimer::timeout, [&asked]() {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            asked = true;
            if (QAbstractButton *no = box->button(QMessageBox::No))
                no->click();
        }
    });
    watch.start();
    QTimer guard;
    guard.setSingleShot(true);
    // After 60 s the loop ends with 1, so a hang fails the test instead of stalling it.
    connect(&guard, &QTimer::timeout, qApp, []() { QCoreApplication::exit(1); });
    guard.start(60000);
    auto *quit = st.window->findChild<QAction *>(QStringLiteral("quitAction"));
    QVERIFY(quit);
    // Triggered from inside exec, so the quit action runs in the event loop it is meant to end.
    QTimer::singleShot(0, quit, &QAction::trigger);
    // exec returning 0 means the quit action ended the loop; the guard still being active shows
    // that it did not fire.
    QCOMPARE(qApp->exec(), 0);
    QVERIFY(guard.isActive());
    QVERIFY(!asked);
    // The window is still visible: Exit ended the loop without hiding anything or asking.
    QVERIFY(st.window->isVisible());
}

void tst_MainWindow::mapShowShowsEveryDevice()
{
    Station st;
    QVERIFY(st.open(1));
    st.find<QTimer>("treeTimer")->stop();
    auto *map = st.find<MapShowForm>("mapShowForm");
    // The addresses of the icons that are not hidden, sorted for comparison.
    auto icons = [map]() {
        QStringList ips;
        for (QCustLabel *icon : map->findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly)) {
            if (!icon->isHidden())
                ips << icon->ip;
        }
        ips.sort();
        return ips;
    };
    QStringList all;
    for (const Device &d : kDevices)
        all << d.ip;
    all.sort();
    // Straight after the start, from the menu, without a click on the root item.
    st.window->show();
    // Map Show from the menu, right after the start and without a root click, must still show an
    // icon for every device.
    st.find<QAction>("mapShowAct")->trigger();
    QCOMPARE(st.find<QStackedWidget>("stackedView")->currentIndex(), 1);
    QCOMPARE(icons(), all);
    // Every icon lies in the pane the map is seen in, or can be scrolled to.
    auto *area = st.find<QScrollArea>("mapArea");
    QVERIFY(area);
    QCOMPARE(area->widget(), map);
    // Each icon lies inside the map widget, which the scroll area can bring into view.
    for (QCustLabel *icon : map->findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly))
        QVERIFY(map->rect().contains(icon->geometry()));

    // A device the icons do not know yet (a list changed behind the map): the tree's
    // refresh brings its icon.
    {
        QWriteLocker locker(&data_lock);
        // A device appended to the list without the map being told about it.
        _UPS u;
        u.ip = QStringLiteral("127.77.0.9");
        u.name = QStringLiteral("late");
        ups_list.append(u);
    }
    // Map Show brings an icon for the late device too.
    st.window->mapShowSet();
    QVERIFY(icons().contains(QStringLiteral("127.77.0.9")));
}

void tst_MainWindow::popupInSightOverADialog_data()
{
    QTest::addColumn<int>("dialog");
    QTest::addColumn<bool>("popupFirst");
    // The pop-up's Close is clicked while the dialog is open.
    QTest::addColumn<bool>("closeOverDialog");
    // 0 the Delete question, 1 System Setting, 2 Confirmed Events.
    QTest::newRow("delete question, event while open") << 0 << false << false;
    // Six rows: each dialog with the pop-up before it and with the event while it is open, Close
    // clicked over the dialog in half of them.
    QTest::newRow("delete question, pop-up already up") << 0 << true << true;
    QTest::newRow("system setting, event while open") << 1 << false << true;
    QTest::newRow("system setting, pop-up already up") << 1 << true << false;
    QTest::newRow("confirmed events, pop-up already up") << 2 << true << false;
    QTest::newRow("confirmed events, event while open") << 2 << false << true;
}

// An alarm while a dialog is open: the pop-up is in sight over it, covers
// none of its buttons, leaves it the focus, and its own Close answers.
void tst_MainWindow::popupInSightOverADialog()
{
    QFETCH(int, dialog);
    QFETCH(bool, popupFirst);
    QFETCH(bool, closeOverDialog);
    Station st;
    QVERIFY(st.open(2));
    st.find<QTimer>("treeTimer")->stop();
    st.window->show();
    auto cleanup = qScopeGuard(clearRealLog);
    logFirstDeviceAlarm();
    if (popupFirst) {
        st.window->RefreshTreeTimer();
        QVERIFY(st.window->currentAlarmPopup()->isVisible());
    }

    bool seen = false;
    bool shownOverDialog = false;
    QStringList covered;
    bool dialogActive = false;
    bool closedOverDialog = false;
    bool dialogStillOpen = false;
    int calls = 0;
    MainWindow *window = st.window.get();
    onNextModal(
        [&](QWidget *w) {
            ++calls;
            // The handler is offered the open dialog repeatedly. The first call makes the new
            // event, calls two and three are skipped so the pop-up can show and settle, and the
            // fourth inspects.
            if (calls == 1) {
                // A new event while the dialog is open.
                window->RefreshTreeTimer();
                return false;
            }
            if (calls < 4)
                return false;
            BrisvelHomeMsg *popup = window->currentAlarmPopup();
            seen = popup != nullptr;
            shownOverDialog = popup && popup->isVisible() && popup->wanted();
            if (popup) {
                const QRect notice = popup->frameGeometry();
                // Any visible button of the dialog under the pop-up's frame is recorded, and so is
                // a pop-up that leaves the screen.
                for (QAbstractButton *b : w->findChildren<QAbstractButton *>()) {
                    if (b->isVisible() && notice.intersects(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())))
                        covered << b->objectName() + QLatin1Char(' ') + b->text();
                }
                if (!QApplication::screens().first()->availableGeometry().contains(notice))
                    covered << QStringLiteral("off the screen");
            }
            // The dialog must still be the active modal widget with the pop-up up.
            dialogActive = QApplication::activeModalWidget() == w;
            if (popup && closeOverDialog) {
                // As the window system gives it, which the dialog would block.
                auto *close = popup->findChild<QToolButton *>(QStringLiteral("tb_ignore"));
                // The click goes through the pop-up's window handle, as the window system delivers
                // it.
                QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  close->mapTo(popup, close->rect().center()));
                QApplication::processEvents();
                // Posted events and deferred deletions are run so the pop-up is gone before the
                // handler checks.
                QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                closedOverDialog = !window->currentAlarmPopup();
                dialogStillOpen = w->isVisible() && QApplication::activeModalWidget() == w;
            }
            // Closing the dialog and returning true lets the call below return.
            w->close();
            return true;
        },
        30000);
    // Each branch opens its dialog and returns only after the handler has closed it.
    switch (dialog) {
    case 0:
        st.window->delDevice();
        break;
    case 1:
        st.window->systemSet();
        break;
    default:
        st.window->confirmEventSet();
        break;
    }
    QVERIFY(seen);
    QVERIFY(shownOverDialog);
    QVERIFY2(covered.isEmpty(), qPrintable(covered.join(QStringLiteral(", "))));
    QVERIFY(dialogActive);
    if (closeOverDialog) {
        QVERIFY(closedOverDialog);
        QVERIFY(dialogStillOpen);
    } else {
        // Closed: the pop-up is still up, and closing it works as before.
        QVERIFY(st.window->currentAlarmPopup()->isVisible());
        st.window->currentAlarmPopup()->findChild<QToolButton *>(QStringLiteral("tb_ignore"))->click();
    }
    QVERIFY(!st.window->currentAlarmPopup());
    // No device was deleted, whichever dialog was open.
    QCOMPARE(deviceCountNow(), kDevices.size());
}

void tst_MainWindow::popupKeepsTheClockInSight()
{
    Station st;
    QVERIFY(st.open(1));
    st.find<QTimer>("treeTimer")->stop();
    // The window's bottom right corner, where its clock is, in the screen's:
    // as a maximised window has it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is shown first so its frame size is known before it is placed.
    st.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(st.window.get()));
    // The window is made at least as large as the screen, then moved so its frame's bottom-right
    // corner sits on the screen's. For example, with a right edge of 1023 and a 1024 px frame, x
    // is 1023 - 1024 + 1 = 0.
    st.window->resize(st.window->size().expandedTo(screen.size()));
    st.window->move(screen.right() - st.window->frameGeometry().width() + 1,
                    screen.bottom() - st.window->frameGeometry().height() + 1);
    QTRY_COMPARE(st.window->frameGeometry().bottomRight(), screen.bottomRight());
    // The clock's corner lies on the screen.
    QVERIFY(screen.contains(st.find<QLabel>("timeLabel")->mapToGlobal(QPoint(0, 0))));
    auto cleanup = qScopeGuard(clearRealLog);
    logFirstDeviceAlarm();
    st.window->RefreshTreeTimer();
    BrisvelHomeMsg *popup = st.window->currentAlarmPopup();
    QVERIFY(popup);
    // The slide deletes itself when it stops.
    const QPointer<QPropertyAnimation> slide
        = popup->findChild<QPropertyAnimation *>(QStringLiteral("slideAnimation"));
    // Waits until the slide animation has stopped or deleted itself, which leaves the QPointer
    // null.
    QTRY_VERIFY_WITH_TIMEOUT(!slide || slide->state() != QAbstractAnimation::Running, 10000);
    QTest::qWait(50);
    const QRect notice = popup->frameGeometry();
    for (const char *name : { "timeLabel", "runTimeLabel" }) {
        auto *label = st.find<QLabel>(name);
        // Each label's global rectangle, compared with the pop-up's final frame.
        const QRect clock(label->mapToGlobal(QPoint(0, 0)), label->size());
        QVERIFY2(!notice.intersects(clock), name);
    }
    // Still in the corner above it, whole on the screen.
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(notice));
    // The pop-up's right edge is the screen's.
    QCOMPARE(notice.right(), QGuiApplication::primaryScreen()->availableGeometry().right());
}

void tst_MainWindow::everyToolButtonInAMenu_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("smsOn");
    // An administrator with SMS off and on, and a viewer.
    QTest::newRow("administrator, SMS off") << 2 << false;
    QTest::newRow("administrator, SMS on") << 2 << true;
    QTest::newRow("viewer") << 0 << false;
}

// Each tool button's command is in a menu of the menu bar too, with its text
// and picture, usable exactly when the button is.
void tst_MainWindow::everyToolButtonInAMenu()
{
    QFETCH(int, level);
    QFETCH(bool, smsOn);
    Station st;
    QVERIFY(st.open(level));
    {
        QWriteLocker locker(&sms.lock);
        // The flag is set before RefreshSystemTime, which enables SMS Event to match it.
        sms.sms_flag = smsOn;
    }
    auto restore = qScopeGuard([] {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
    });
    st.window->resize(1024, 768);
    st.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(st.window.get()));
    st.window->RefreshSystemTime();
    QHash<QString, QAction *> inMenus;
    // Every item of every menu in the bar, keyed by text; the tool buttons are matched to items by
    // their text.
    for (QAction *top : st.window->menuBar()->actions()) {
        if (QMenu *menu = top->menu()) {
            for (QAction *a : menu->actions())
                inMenus.insert(a->text(), a);
        }
    }
    int hidden = 0;
    for (QToolBar *bar : st.window->findChildren<QToolBar *>()) {
        for (QAction *a : bar->actions()) {
            auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(a));
            QVERIFY(button);
            // An item with the button's text must exist and show the same icon.
            QAction *item = inMenus.value(button->text());
            QVERIFY2(item, qPrintable(button->text()));
            QCOMPARE(iconImage(item->icon()), iconImage(button->icon()));
            // Exit keeps its tool bar at every level; its menu, System, is an administrator's.
            if (level >= 2 || button->objectName() != QLatin1String("exitButton"))
                QVERIFY2(usable(item) == (button->isEnabled() && bar->isEnabled()),
                         qPrintable(button->text()));
            // Buttons pushed into a bar's extension menu count as hidden.
            if (!button->isVisible())
                ++hidden;
        }
    }
    // The bars take a second row rather than hide a button.
    QCOMPARE(hidden, 0);
    // SMS Event is enabled exactly when SMS is on.
    QCOMPARE(st.find<QAction>("smsEventAct")->isEnabled(), smsOn);

    // Confirmed Events from the menu asks as the button does.
    BoxSeen no;
    answerNextBox(QMessageBox::No, &no);
    // Confirmed Events from the menu asks the same question as the tool button.
    st.find<QAction>("confirmAct")->trigger();
    QVERIFY(no.seen);
    QCOMPARE(no.title, QStringLiteral("Confirmed Events"));
}

void tst_MainWindow::toolBarMenuNamesEveryBar()
{
    Station st;
    QVERIFY(st.open(2));
    // createPopupMenu builds the menu for toggling bars and docks; the caller owns it, so
    // unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(st.window->createPopupMenu());
    QVERIFY(menu);
    QStringList texts;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        QVERIFY2(!a->text().trimmed().isEmpty(), "blank entry");
        texts << a->text();
    }
    // Five entries, none blank and all different, one for each tool bar.
    QCOMPARE(texts.size(), 5);
    QCOMPARE(QSet<QString>(texts.begin(), texts.end()).size(), 5);
}

void tst_MainWindow::aboutBoxFramedWithVersion()
{
    Station st;
    QVERIFY(st.open(1));
    st.window->show();
    QString title;
    Qt::WindowFlags flags;
    QImage picture;
    QString version;
    onNextModal(
        [&](QWidget *w) {
            title = w->windowTitle();
            flags = w->windowFlags();
            // The picture is grabbed before the dialog closes, in RGB32 so pixel colours compare
            // directly.
            picture = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The version is taken only from a visible label.
            if (auto *label = w->findChild<QLabel *>(QStringLiteral("lb_verinfo"));
                label && label->isVisible())
                version = label->text();
            w->close();
            return true;
        },
        30000);
    st.window->about();
    QVERIFY(!picture.isNull());
    // Framed and titled by the window manager, named and versioned in its title.
    QVERIFY(!(flags & Qt::X11BypassWindowManagerHint));
    QVERIFY(!(flags & Qt::FramelessWindowHint));
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(title.startsWith(QStringLiteral("About Quorvalent")));
    QVERIFY(title.endsWith(VerInfo));
    QCOMPARE(version, VerInfo);
    // A border of its own around the light page.
    const QColor page(205, 240, 255);
    // Counts edge pixels that differ from the page colour. For example, a 400 × 300 picture has 2
    // × 700 = 1400 edge samples and needs more than 1260 of them to differ.
    int border = 0;
    for (int x = 0; x < picture.width(); ++x) {
        border += QColor(picture.pixel(x, 0)) != page;
        border += QColor(picture.pixel(x, picture.height() - 1)) != page;
    }
    for (int y = 0; y < picture.height(); ++y) {
        border += QColor(picture.pixel(0, y)) != page;
        border += QColor(picture.pixel(picture.width() - 1, y)) != page;
    }
    QVERIFY(border > (picture.width() + picture.height()) * 2 * 9 / 10);
}

void tst_MainWindow::chartPageFitsTheWindow_data()
{
    QTest::addColumn<bool>("three");
    QTest::addColumn<int>("width");
    // The start window, and a 1024-px screen.
    QTest::newRow("single-phase, 1070") << false << 1070;
    // Each phase page at two window widths.
    QTest::newRow("single-phase, 1024") << false << 1024;
    QTest::newRow("three-phase, 1070") << true << 1070;
    QTest::newRow("three-phase, 1024") << true << 1024;
}

void tst_MainWindow::chartPageFitsTheWindow()
{
    QFETCH(bool, three);
    QFETCH(int, width);
    Station st;
    QVERIFY(st.open(2));
    st.find<QTimer>("treeTimer")->stop();
    {
        // The first device answers with fixed readings; slot 8 gets 3 or 1 to match the page the
        // row checks.
        QWriteLocker locker(&data_lock);
        _UPS &u = ups_list[0];
        u.comm_lost = 0;
        u.values[8] = three ? 3 : 1;
        u.values[4] = 2164;
        for (int slot : { 9, 10, 11, 27, 28, 29, 44, 45, 46 })
            u.values[slot] = 230;
        for (int slot : { 15, 16, 17, 25, 42 })
            u.values[slot] = 499;
    }
    st.window->resize(width, 740);
    st.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(st.window.get()));
    auto *child = st.find<ChildForm>("childForm");
    child->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    // Three refreshes, each followed by event processing, so the chart page fills and lays itself
    // out.
    for (int i = 0; i < 3; ++i) {
        st.window->RefreshTreeTimer();
        QCoreApplication::processEvents();
    }
    // The window keeps the width asked for: nothing forces it wider.
    QVERIFY2(st.window->width() <= width, qPrintable(QString::number(st.window->width())));

    // The page for the row's phase type.
    QWidget *page = three ? static_cast<QWidget *>(child->findChild<RTThreeGraphForm *>())
                          : static_cast<QWidget *>(child->findChild<RTSingleGraphForm *>());
    QVERIFY(page && page->isVisible());
    const QRect windowRect(st.window->mapToGlobal(QPoint(0, 0)), st.window->size());
    // A page taller than its pane scrolls.
    auto *area = child->findChild<QScrollArea *>(QStringLiteral("ChartFormArea"));
    QVERIFY(area && area->isAncestorOf(page));
    QCoreApplication::processEvents();
    int values = 0;
    // Legend value labels start with '('. Each must hold "Current Value:", be at least as wide as
    // its size hint and, once scrolled into view, lie inside both the window and the viewport.
    for (QLabel *label : page->findChildren<QLabel *>()) {
        if (!label->isVisible() || !label->text().startsWith(QLatin1Char('(')))
            continue;
        ++values;
        // The legend keeps its values whole, in sight inside the window once scrolled to.
        QVERIFY2(label->text().contains(QStringLiteral("Current Value:")), qPrintable(label->text()));
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
        area->ensureWidgetVisible(label, 0, 0);
        QCoreApplication::processEvents();
        const QRect r(label->mapToGlobal(QPoint(0, 0)), label->size());
        const QRect pane(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
        QVERIFY2(windowRect.contains(r) && pane.contains(r),
                 qPrintable(QStringLiteral("%1 at %2, %3 in %4")
                                .arg(label->objectName())
                                .arg(r.right())
                                .arg(r.bottom())
                                .arg(pane.bottom())));
    }
    // Six legend values on the three-phase page, four on the single-phase page.
    QCOMPARE(values, three ? 6 : 4);
    // The time labels are whole under the plot.
    for (CurveChart *chart : page->findChildren<CurveChart *>()) {
        if (!chart->isVisible())
            continue;
        // The chart is painted once before its time ticks are read.
        chart->grab();
        int labelled = 0;
        for (const CurveChart::TimeTick &tick : chart->timeTicks()) {
            if (tick.label.isEmpty())
                continue;
            ++labelled;
            QVERIFY(chart->rect().contains(chart->timeLabelRect(tick)));
        }
        QVERIFY(labelled > 0);
    }
}

void tst_MainWindow::fitsTheScreen_data()
{
    // longNames: a long device name and a long user name.
    languageWidthRows("longNames", ", long names");
}

// On a 768-px high screen the window keeps every tool-bar button in sight
// (none in a bar's extension menu), an event list of six rows or more, a
// whole command result on the Remote Control page and the user and level
// whole in the status bar; the device label is the one that gives way.
void tst_MainWindow::fitsTheScreen()
{
    QFETCH(bool, chinese);
    QFETCH(int, width);
    QFETCH(bool, longNames);
    ChineseTexts texts(chinese);
    QVERIFY(texts.ready());
    // A copy, so a long name changes only this test's devices.
    QList<Device> devices = kDevices;
    Station st;
    if (longNames) {
        devices[0].name = QStringLiteral("ups-machine-room-north-wing-rack-17-position-3-battery-cabinet");
        st.user = QStringLiteral("operations-supervisor-north");
    }
    QVERIFY(st.open(2, devices));
    st.find<QTimer>("treeTimer")->stop();
    st.find<QTimer>("clockTimer")->stop();
    {
        QWriteLocker locker(&real_log_lock);
        // Twenty events cycling through the four devices, with seconds padded to two digits; for
        // example, i = 7 gives 10:00:07 for the fourth device.
        for (int i = 0; i < 20; ++i)
            real_log.append({ QStringLiteral("2024-05-01 10:00:%1").arg(i, 2, 10, QLatin1Char('0')),
                              devices.at(i % 4).ip, devices.at(i % 4).name, 2 });
    }
    QVERIFY(st.show(width, 768));
    QCoreApplication::processEvents();
    // Nothing makes the window larger than the screen.
    QVERIFY2(st.window->height() <= 768 && st.window->width() <= width,
             qPrintable(QStringLiteral("%1 x %2").arg(st.window->width()).arg(st.window->height())));

    // Distinct bar y positions; each one is a row of bars.
    QSet<int> rows;
    for (QToolBar *bar : st.window->findChildren<QToolBar *>()) {
        QVERIFY2(bar->isVisible(), qPrintable(bar->objectName()));
        QVERIFY2(bar->geometry().left() >= 0 && bar->geometry().right() < st.window->width(),
                 qPrintable(bar->objectName()));
        rows << bar->y();
        for (QAction *a : bar->actions()) {
            QWidget *w = bar->widgetForAction(a);
            QVERIFY(w);
            const QString what = static_cast<QToolButton *>(w)->text();
            QVERIFY2(w->isVisible(), qPrintable(what));
            QVERIFY2(bar->rect().contains(w->geometry()), qPrintable(what));
        }
        // The bar's extension button stays hidden, so no button is pushed into a menu.
        if (auto *more = bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button")))
            QVERIFY2(!more->isVisible(), qPrintable(bar->objectName()));
    }
    // One row at 1600 px, at most two below that.
    QVERIFY2(rows.size() <= (width >= 1600 ? 1 : 2), qPrintable(QString::number(rows.size())));

    auto *list = st.find<alarmMsgForm>("alarmMsgForm");
    // Refreshes the list from the real-time log just filled.
    list->RefreshlistTimer();
    auto *view = list->findChild<QTableView *>();
    QVERIFY(view && view->isVisible());
    int whole = 0;
    // Counts rows whose first cell lies wholly inside the viewport.
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 0))))
            ++whole;
    }
    QVERIFY2(whole >= 6, qPrintable(QString::number(whole)));

    auto *mail = st.find<NotifyField>("mailFieldLabel");
    auto *select = st.find<ElidedLabel>("selectLabel");
    const QList<ElidedLabel *> kept { st.find<ElidedLabel>("userLabel"), st.find<ElidedLabel>("levelLabel") };
    auto describe = [](QLabel *label) {
        return QStringLiteral("%1 \"%2\": %3 px for %4")
            .arg(label->objectName(), label->text())
            .arg(label->width())
            .arg(label->sizeHint().width());
    };
    // The user and level labels must be visible, unelided, whole and left of the mail field. Under
    // 1024 px, with a message up, only their visibility is checked.
    auto checkRow = [&](bool message) {
        for (ElidedLabel *label : kept) {
            QVERIFY2(label->isVisible(), qPrintable(label->objectName()));
            if (message && width < 1024)
                continue;
            QVERIFY2(!label->isElided() && label->width() >= label->sizeHint().width(),
                     qPrintable(describe(label)));
            QVERIFY2(label->mapTo(st.window.get(), QPoint(label->width(), 0)).x()
                         < mail->mapTo(st.window.get(), QPoint(0, 0)).x(),
                     qPrintable(describe(label)));
        }
    };
    checkRow(false);
    QVERIFY(select->isVisible());
    // The device label is elided only with the long names, and only below 1600 px.
    QCOMPARE(select->isElided(), longNames && width < 1600);
    QVERIFY(select->mapTo(st.window.get(), QPoint(select->width(), 0)).x()
            < mail->mapTo(st.window.get(), QPoint(0, 0)).x());

    // A command's result, whole on its page and, cut to its slot, in the status bar.
    auto *child = st.find<ChildForm>("childForm");
    auto *tabs = child->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    tabs->setEnabled(true);
    tabs->setCurrentIndex(4);
    QCoreApplication::processEvents();
    // The test command's result names the selected device.
    child->controlTab()->findChild<QPushButton *>(QStringLiteral("DevTest_OK"))->click();
    QCoreApplication::processEvents();
    auto *result = child->controlTab()->findChild<QLabel *>(QStringLiteral("commandStatus"));
    QVERIFY(result->isVisible());
    QVERIFY(result->text().contains(devices.at(0).name));
    // The height the result needs for its wrapped text at its current width.
    const int needed = result->heightForWidth(result->width());
    QVERIFY2(result->height() >= needed,
             qPrintable(QStringLiteral("%1 px for %2").arg(result->height()).arg(needed)));
    // With long names at 1024 px or less, the result wraps onto at least two lines.
    if (longNames && width <= 1024)
        QVERIFY2(needed >= 2 * result->fontMetrics().height(), "the result wraps");
    const QRect shown(result->mapTo(tabs, QPoint(0, 0)), result->size());
    QVERIFY2(tabs->rect().contains(shown),
             qPrintable(QStringLiteral("%1 in %2").arg(QString::number(shown.bottom())).arg(tabs->height())));

    QStatusBar *bar = st.window->statusBar();
    // The bar's message is the result; the message label shows it, with the full text in its tool
    // tip.
    QCOMPARE(bar->currentMessage(), result->text());
    auto *message = st.find<ElidedLabel>("messageLabel");
    QVERIFY(message->isVisible() && message->width() > 0);
    QCOMPARE(message->text(), result->text());
    QCOMPARE(message->toolTip(), result->text());
    QVERIFY(message->mapTo(st.window.get(), QPoint(message->width(), 0)).x()
            < mail->mapTo(st.window.get(), QPoint(0, 0)).x());
    // The message stands where the device was.
    QVERIFY(!select->isVisible());
    // User and level are checked again with the message taking the device's place.
    checkRow(true);
    bar->clearMessage();
    // Clearing the message gives the slot back to the device label.
    QVERIFY(!message->isVisible());
    QVERIFY(select->isVisible());
}

// A bar the operator hides gives its room back: the others close up into
// one row where they fit, and take two again when it comes back.
void tst_MainWindow::toolBarsTakeBackARow()
{
    Station st;
    QVERIFY(st.open(2));
    QVERIFY(st.show(1024, 768));
    // Counts distinct y positions among the visible bars.
    auto rows = [&] {
        QSet<int> y;
        for (QToolBar *bar : st.window->findChildren<QToolBar *>()) {
            if (bar->isVisible())
                y << bar->y();
        }
        return y.size();
    };
    // Two rows at 1024 px.
    QTRY_COMPARE(rows(), 2);
    auto *alarms = st.find<QToolBar>("toolBar3");
    alarms->hide();
    QTRY_COMPARE(rows(), 1);
    alarms->show();
    QTRY_COMPARE(rows(), 2);
    for (QAction *a : alarms->actions())
        QVERIFY(alarms->widgetForAction(a)->isVisible());
    // The bar that starts the second row hidden: the rest close up too.
    QToolBar *second = nullptr;
    // The leftmost bar below the alarm bar, which starts the second row.
    for (QToolBar *bar : st.window->findChildren<QToolBar *>()) {
        if (bar->y() > alarms->y() && (!second || bar->x() < second->x()))
            second = bar;
    }
    QVERIFY(second);
    second->hide();
    QTRY_COMPARE(rows(), 1);
    second->show();
    QTRY_COMPARE(rows(), 2);
    // Every button is visible again on every bar.
    for (QToolBar *bar : st.window->findChildren<QToolBar *>()) {
        for (QAction *a : bar->actions())
            QVERIFY2(bar->widgetForAction(a)->isVisible(), qPrintable(bar->objectName()));
    }
}

void tst_MainWindow::statusBarGivesWayInOrder_data()
{
    languageWidthRows("message", ", with a message");
}

// Both notifiers failing and the trap port refused with traps dropped: the
// fields never overlap; the device and the modem state give way before the
// level, the level before the user. Last of the run: the system's count of
// dropped traps cannot be taken back.
void tst_MainWindow::statusBarGivesWayInOrder()
{
    QFETCH(bool, chinese);
    QFETCH(int, width);
    QFETCH(bool, message);
    // Closes the trap-port state however the test ends.
    auto closePort = qScopeGuard([] { TrapListenerState::setClosed(); });
    ChineseTexts texts(chinese);
    QVERIFY(texts.ready());
    QList<Device> devices = kDevices;
    // A long device name, so the device label has to give way.
    devices[0].name = QStringLiteral("ups-machine-room-north-wing-rack-17-position-3-battery-cabinet");
    Station st;
    QVERIFY(st.open(2, devices));
    st.find<QTimer>("clockTimer")->stop();
    QVERIFY(st.show(width, 768));

    auto *fields = st.window->findChild<StatusBarFields *>();
    NotifierStatus failing;
    failing.failure = QStringLiteral("Connection refused by 192.168.100.200:25 at the greeting");
    failing.waiting = 39;
    failing.nextTry = QDateTime(QDate::currentDate(), QTime(12, 34, 56));
    fields->showMail(failing, true, true);
    fields->showSms(failing, true, true);
    fields->showSmsState(true, 2);
    fields->showTime(86455);
    // Seven dropped traps are added to the system count, which cannot be undone; this is why the
    // test runs last.
    TrapListenerState::addSystemDrops(7);
    st.refuseTrapPort();
    if (message)
        st.showSelfTestDone();
    QTest::qWait(50);

    QStatusBar *bar = st.window->statusBar();
    auto *trap = st.find<QLabel>("trapPortLabel");
    auto *drops = st.find<QLabel>("trapDropLabel");
    QVERIFY(trap && trap->isVisible());
    QVERIFY(drops && drops->isVisible());
    QList<QWidget *> shown;
    // Direct children of the bar that take up room, leaving out the size grip.
    for (QWidget *w : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible() && w->width() > 0 && !qobject_cast<QSizeGrip *>(w))
            shown << w;
    }
    // Each shown widget lies inside the bar and overlaps no other.
    for (QWidget *w : shown) {
        QVERIFY2(w->geometry().left() >= 0 && w->geometry().right() < bar->width(),
                 qPrintable(w->objectName()));
        for (QWidget *other : shown) {
            if (other != w)
                QVERIFY2(!w->geometry().intersects(other->geometry()),
                         qPrintable(w->objectName() + QLatin1Char('/') + other->objectName()));
        }
    }
    auto *row = st.find<QWidget>("lessUrgentFields");
    QVERIFY(row->isVisible());
    auto *user = st.find<ElidedLabel>("userLabel");
    auto *level = st.find<ElidedLabel>("levelLabel");
    auto *select = st.find<ElidedLabel>("selectLabel");
    auto *modem = st.find<ElidedLabel>("smsLabel");
    auto *text = st.find<ElidedLabel>("messageLabel");
    QCOMPARE(text->isVisible(), message);
    QCOMPARE(select->isVisible(), !message);
    for (QLabel *label :
         { static_cast<QLabel *>(user), static_cast<QLabel *>(level), static_cast<QLabel *>(select),
           static_cast<QLabel *>(modem), static_cast<QLabel *>(text) }) {
        // Every shown label ends inside the less urgent row.
        if (label->isVisible() && label->width() > 0)
            QVERIFY2(label->geometry().right() < row->width(), qPrintable(label->objectName()));
    }
    // Once the level label is cut, the device and modem labels must have given all their width.
    if (level->width() < level->sizeHint().width()) {
        QCOMPARE(select->isVisible() ? select->width() : 0, 0);
        QCOMPARE(modem->isVisible() ? modem->width() : 0, 0);
    }
    // Once the user label is cut, the level label must be at zero width.
    if (user->width() < user->sizeHint().width())
        QCOMPARE(level->width(), 0);
    // With no message and the device label whole, neither user nor level is elided.
    if (!message && !select->isElided())
        QVERIFY(!user->isElided() && !level->isElided());
    // The message keeps a part of its text before the user gives way.
    if (message && row->width() > 0 && user->width() < user->sizeHint().width())
        QVERIFY(text->width() > 0);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
