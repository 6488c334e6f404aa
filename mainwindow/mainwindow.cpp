/*
 * Main station window. The constructor loads translations and the application style, runs
 * system_init and starts the background retries of held list files. initAllInfo, called later,
 * starts the five worker threads and builds views, actions, menus, tray icon, tool bars, status
 * bar and the device tree, in an order in which each step uses what the one before made. A 5 s
 * timer copies device states from ups_list under data_lock into tree items and map icons and
 * raises the alarm pop-up from real_log; a 1 s timer refreshes clock and notification fields. The
 * selected device lives in the Globa.select_dev_* fields, read by tree, map, status bar and
 * childForm alike.
 */
#include "mainwindow.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QReadLocker>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>
#include <QVector>
#include <QWriteLocker>

#include "aboutdialog.h"
#include "adddevdialog.h"
#include "alarmmsgform.h"
#include "api.h"
#include "brisvelhomemsg.h"
#include "brokenfile.h"
#include "changepwdialog.h"
#include "childform.h"
#include "datalogform.h"
#include "devicefiletransfer.h"
#include "emailsetdialog.h"
#include "eventlogform.h"
#include "filechooser.h"
#include "filenotices.h"
#include "inital.h"
#include "mapsetdialog.h"
#include "mapshowform.h"
#include "setinfoform.h"
#include "smseventdialog.h"
#include "smssetdialog.h"
#include "statusbarfields.h"
#include "systemsetdialog.h"
#include "trapportnotice.h"
#include "userlanguage.h"
#include "usercontrolform.h"
#include "userlist.h"

namespace {

// Window title and tray tool tip.
const QString nameInfo = QStringLiteral("Quorvalent");
// Seconds counter: reset by initAllInfo, raised on each 1 s clock tick and passed to the status
// bar's time field.
unsigned int time_count = 0;

// Background shared by the message boxes and dialogs opened from this window.
const char *const kLightBlue = "background-color: rgb(205, 240, 255);";

// What a tree item shows of its device, copied under data_lock.
struct TreeState
{
    QString ip;
    QString name;
    unsigned char protocol = 1;
    // Defaults read as lost: a state filled with only address and name, as addDevice builds, makes
    // itemState return ItemLost.
    unsigned char comm_lost = 1;
    quint32 alarm_mask = 0;
};

// Device state of a tree item: colour and icon.
enum ItemState
{
    ItemNormal = 0,
    ItemLost = 1,
    ItemAlarm = 2
};

// Snapshot of ups_list taken under the read lock. Widgets are then updated without holding
// data_lock while worker threads go on changing the list. Entry i matches tree row i, which
// RefreshTreeTimer relies on.
QVector<TreeState> copyTreeStates()
{
    QVector<TreeState> states;
    QReadLocker locker(&data_lock);
    states.reserve(ups_list.size());
    for (const _UPS &ups : ups_list) {
        TreeState s;
        s.ip = ups.ip;
        s.name = ups.name;
        s.protocol = ups.protocol;
        s.comm_lost = ups.comm_lost;
        s.alarm_mask = ups.alarm_mask;
        states.append(s);
    }
    return states;
}

// Lost outranks alarm: comm_lost 1 with alarm_mask 0x4 gives ItemLost. Only comm_lost == 1 counts
// as lost.
ItemState itemState(const TreeState &s)
{
    if (s.comm_lost == 1)
        return ItemLost;
    if (s.alarm_mask != 0)
        return ItemAlarm;
    return ItemNormal;
}

MapIconState::State mapIconState(ItemState state)
{
    switch (state) {
    case ItemLost:
        return MapIconState::Lost;
    case ItemAlarm:
        return MapIconState::Alarm;
    case ItemNormal:
        break;
    }
    return MapIconState::Normal;
}

// Non-zero flag: tree rows show device names; zero: their addresses.
bool showNames()
{
    QReadLocker locker(&global_lock);
    return Globa.name_display_flag != 0;
}

// Read under global_lock. Level 0 and 1 restrict menus in ShowLevelView; level 2 alone unlocks the
// background and settings dialogs.
int loggedInLevel()
{
    QReadLocker locker(&global_lock);
    return Globa.auto_level;
}

// Translates in the "MainWindow" context, the one QT_TRANSLATE_NOOP marks the action texts with,
// so they are found at run time like this class's tr() strings.
QString trMain(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

MainWindow::MainWindow(QWidget *parent, const QString &baseDir)
    : QMainWindow(parent)
{
    // Each translator is installed only when its file loads. language records the choice either
    // way.
    if (UserLanguage() == QLatin1String("zh")) {
        translator = new QTranslator(this);
        if (translator->load(QStringLiteral(":/zh.qm")))
            qApp->installTranslator(translator);
        qtGloble = new QTranslator(this);
        if (qtGloble->load(QStringLiteral(":/qt_zh_CN.qm")))
            qApp->installTranslator(qtGloble);
        language = true;
    } else {
        language = false;
    }
    applyApplicationStyle();
    system_init(baseDir);
    // List files another program holds are tried again in the background
    // from now on, before and after the login alike.
    fileNotices = new FileNotices(this);
    // When the held device list finally loads, the tree is rebuilt (once it exists).
    connect(fileNotices, &FileNotices::deviceListLoaded, this, &MainWindow::deviceListLoaded);
    fileNotices->startRetries();
}

// The style sheet holds for the whole application: its gradient rule only
// inside the main window, its rule for disabled buttons in every window, so
// that a disabled button on a light gradient keeps readable text.
void MainWindow::applyApplicationStyle()
{
    // The rules are appended, not set, so earlier application-wide rules stay. The contains check
    // keeps a second call from adding them twice. A missing resource leaves the style as it was.
    QFile qss(QStringLiteral(":/style.qss"));
    if (!qss.open(QIODevice::ReadOnly))
        return;
    const QString rules = QString::fromLatin1(qss.readAll());
    const QString current = qApp->styleSheet();
    if (!current.contains(rules))
        qApp->setStyleSheet(current + QLatin1Char('\n') + rules);
}

MainWindow::~MainWindow()
{
    // Retries stop first, so no background load touches the device list while it is torn down.
    fileNotices->stop();
    delete trayIcon;
    trayIcon = nullptr;

    // Workers end before ups_list is cleared, so none reads a list being emptied.
    stopWorkers();
    {
        QWriteLocker locker(&data_lock);
        ups_list.clear();
    }

    delete rootItem;
    rootItem = nullptr;
    delete alarmPopup;
    alarmPopup = nullptr;
    delete trayMenu;
    trayMenu = nullptr;
    // The map widget goes with this window's children; only the pointer is dropped.
    if (mapForm && mapForm->window() == this)
        mapForm = nullptr;
}

QList<QThread *> MainWindow::workerThreads()
{
    // The five workers in the order startWorkers starts them.
    return { &m_dataThread, &m_eventThread, &m_netThread, &m_smsThread, &m_snmpThread };
}

bool MainWindow::stopWorkers(QDeadlineTimer deadline)
{
    // In start order, each ended before the next is asked (data, event, net,
    // SMS, SNMP); none waits past the deadline.
    m_dataThread.stop();
    m_dataThread.exit(0);
    bool ended = m_dataThread.wait(deadline);
    m_eventThread.stop();
    m_eventThread.exit(0);
    ended = m_eventThread.wait(deadline) && ended;
    m_netThread.exit(0);
    ended = m_netThread.wait(deadline) && ended;
    m_smsThread.stop();
    m_smsThread.exit(0);
    ended = m_smsThread.wait(deadline) && ended;
    m_snmpThread.stop();
    m_snmpThread.exit(0);
    ended = m_snmpThread.wait(deadline) && ended;
    return ended;
}

void MainWindow::initAllInfo()
{
    childForm = nullptr;
    mapFlag = false;
    // The clock count starts from zero at each login.
    time_count = 0;

    // Needed before createStatusBar installs it and before updateSelectLabel writes to it.
    statusFields = new StatusBarFields(this);

    startWorkers();

    // The first timeout comes 5 s later, after the rest of this method has built the tree it
    // updates.
    treeTimer = new QTimer(this);
    treeTimer->setObjectName(QStringLiteral("treeTimer"));
    treeTimer->start(5000);
    connect(treeTimer, &QTimer::timeout, this, &MainWindow::RefreshTreeTimer);

    // Order matters: the actions exist before the menus, tree menu and tool bars take them, and
    // the tree exists before sInitDeviceTree fills it. The stacked view and tree exist before
    // createDockWindows puts them in the splitters.
    createMainView();
    createActions();
    createTreeNavigation();
    createMenus();
    CreatTrayIcon();
    createToolBars();
    createStatusBar();
    new TrapPortNotice(this);
    sInitDeviceTree();
    createDockWindows();

    setWindowTitle(nameInfo);
    setWindowIcon(QIcon(QStringLiteral(":/images/Home.png")));

    // Shows the device sInitDeviceTree selected, or the one already selected.
    childForm->ShowPointDevInfo();
    updateSelectLabel();

    clockTimer = new QTimer(this);
    clockTimer->setObjectName(QStringLiteral("clockTimer"));
    clockTimer->start(1000);
    connect(clockTimer, &QTimer::timeout, this, &MainWindow::RefreshSystemTime);

    // Last, so the restrictions fall on menus and bars already built.
    ShowLevelView();
}

void MainWindow::startWorkers()
{
    // A second call starts nothing.
    if (workersStarted)
        return;
    workersStarted = true;
    m_dataThread.start(QThread::InheritPriority);
    m_eventThread.start(QThread::InheritPriority);
    m_netThread.start(QThread::InheritPriority);
    m_smsThread.start(QThread::InheritPriority);
    m_snmpThread.start(QThread::InheritPriority);
}

void MainWindow::ShowLevelView()
{
    // Only disables: level 0 loses every editing menu, bar and action; level 1 loses system and
    // user menus and the system bar. Other levels keep the defaults set at creation.
    const int level = loggedInLevel();
    if (level == 0) {
        systemMenu->setEnabled(false);
        deviceMenu->setEnabled(false);
        userMenu->setEnabled(false);
        toolBar1->setEnabled(false);
        toolBar2->setEnabled(false);
        addDevAct->setEnabled(false);
        modDevAct->setEnabled(false);
        delDevAct->setEnabled(false);
        modDevButton->setEnabled(false);
        delDevButton->setEnabled(false);
        treeMenu->setEnabled(false);
    } else if (level == 1) {
        systemMenu->setEnabled(false);
        userMenu->setEnabled(false);
        toolBar1->setEnabled(false);
    }
}

bool MainWindow::levelAtLeast(int level) const
{
    return loggedInLevel() >= level;
}

int MainWindow::deviceCount() const
{
    QReadLocker locker(&data_lock);
    return ups_list.size();
}

// Modify and delete, in action and button form; Add is left as it is.
void MainWindow::setDeviceEditEnabled(bool on)
{
    modDevAct->setEnabled(on);
    delDevAct->setEnabled(on);
    modDevButton->setEnabled(on);
    delDevButton->setEnabled(on);
}

void MainWindow::followSelection()
{
    bool selected = false;
    {
        QReadLocker locker(&data_lock);
        // Looked up under data_lock: editing is enabled only while the selected address is still
        // in the list and the level is at least 1.
        selected = deviceIndexOf(Globa.select_dev_ip) >= 0;
    }
    setDeviceEditEnabled(selected && levelAtLeast(1));
}

void MainWindow::updateSelectLabel()
{
    statusFields->setSelectText(tr("Select Device:") + Globa.select_dev_ip + QLatin1Char('-')
                                + Globa.select_dev_name);
}

void MainWindow::refreshTreeNow()
{
    // Restarting gives the next tick a full 5 s after this refresh.
    treeTimer->stop();
    RefreshTreeTimer();
    treeTimer->start();
}

void MainWindow::createMainView()
{
    // Page 0 of the stack is childForm and page 1 the scrolled map; the other methods switch pages
    // by these indexes.
    childForm = new ChildForm(this);
    childForm->setObjectName(QStringLiteral("childForm"));
    auto *map = new MapShowForm(this);
    map->setObjectName(QStringLiteral("mapShowForm"));
    mapForm = map;
    connect(map, &MapShowForm::doubleClickDev, this, &MainWindow::deviceShowSet);
    connect(map, &MapShowForm::addDeviceSignals, this, &MainWindow::addDeviceSlots);
    connect(map, &MapShowForm::deleteDevSignals, this, &MainWindow::deleteDevSlots);
    // refreshMapView makes the map rebuild after any device add, change or delete.
    connect(this, &MainWindow::refreshMapView, map, &MapShowForm::isRefreshMapView);
    connect(childForm->controlTab(), &SetInfoForm::commandSent, this,
            [this](const QString &text) { statusBar()->showMessage(text, 15000); });

    stackedView = new QStackedWidget(this);
    stackedView->setObjectName(QStringLiteral("stackedView"));
    // A map larger than its pane scrolls.
    auto *mapArea = new QScrollArea(this);
    mapArea->setObjectName(QStringLiteral("mapArea"));
    mapArea->setFrameShape(QFrame::NoFrame);
    mapArea->setWidgetResizable(true);
    mapArea->setWidget(map);
    stackedView->addWidget(childForm);
    stackedView->addWidget(mapArea);
    stackedView->setCurrentIndex(0);
    stackedView->setStyleSheet(QStringLiteral("background-color: rgb(205, 240, 255)"));
}

void MainWindow::createActions()
{
    auto make = [this](const char *name, const char *text, const char *icon, void (MainWindow::*slot)()) {
        // Texts are translated once, when the action is made.
        auto *action = new QAction(QIcon(QString::fromLatin1(icon)), trMain(text), this);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    dataLogAct = make("dataLogAct", QT_TRANSLATE_NOOP("MainWindow", "Data Log"), ":/images/datalog.png",
                      &MainWindow::dataLogSet);
    eventLogAct = make("eventLogAct", QT_TRANSLATE_NOOP("MainWindow", "Event Log"), ":/images/eventlog.png",
                       &MainWindow::eventLogSet);
    systemSetAct = make("systemSetAct", QT_TRANSLATE_NOOP("MainWindow", "System Set"), ":/images/img103.png",
                        &MainWindow::systemSet);
    emailSetAct = make("emailSetAct", QT_TRANSLATE_NOOP("MainWindow", "Email Set"), ":/images/email.png",
                       &MainWindow::emailSet);
    smsSetAct = make("smsSetAct", QT_TRANSLATE_NOOP("MainWindow", "SMS Set"), ":/images/img38.png",
                     &MainWindow::smsSet);
    addDevAct = make("addDevAct", QT_TRANSLATE_NOOP("MainWindow", "Add Device"), ":/images/plus.png",
                     &MainWindow::addDevice);
    modDevAct = make("modDevAct", QT_TRANSLATE_NOOP("MainWindow", "Modify Device"), ":/images/options.png",
                     &MainWindow::modDevice);
    // Modify and Delete start disabled and are enabled at the end when the list holds devices.
    modDevAct->setEnabled(false);
    delDevAct = make("delDevAct", QT_TRANSLATE_NOOP("MainWindow", "Delete Device"), ":/images/minus.png",
                     &MainWindow::delDevice);
    delDevAct->setEnabled(false);
    inputDevAct = make("inputDevAct", QT_TRANSLATE_NOOP("MainWindow", "Import Device"),
                       ":/images/scroll right.png", &MainWindow::inputDevice);
    outputDevAct = make("outputDevAct", QT_TRANSLATE_NOOP("MainWindow", "Export Device"),
                        ":/images/scroll left.png", &MainWindow::outputDevice);
    exitAct = make("exitAct", QT_TRANSLATE_NOOP("MainWindow", "Exit System"), ":/images/error.png",
                   &MainWindow::exitSystem);
    changePwAct = make("changePwAct", QT_TRANSLATE_NOOP("MainWindow", "Change Password(&C)"),
                       ":/images/img35.png", &MainWindow::changePassword);
    userManageAct = make("userManageAct", QT_TRANSLATE_NOOP("MainWindow", "User Manage(&M)"),
                         ":/images/img23.png", &MainWindow::userMangement);
    mapShowAct = make("mapShowAct", QT_TRANSLATE_NOOP("MainWindow", "Map Show"), ":/images/world.png",
                      &MainWindow::mapShowSet);
    backgroundAct = make("backgroundAct", QT_TRANSLATE_NOOP("MainWindow", "Change Background"),
                         ":/images/img25.png", &MainWindow::modBackgroundSet);
    // Enabled only on the map page at level 2 (showSelected, mapShowSet).
    backgroundAct->setEnabled(false);
    aboutAct = make("aboutAct", QT_TRANSLATE_NOOP("MainWindow", "About"), ":/images/img23.png",
                    &MainWindow::about);
    // The alarm tool bar's commands, in a menu too: a narrow window hides tool buttons.
    volumeAct = make("volumeAct", QT_TRANSLATE_NOOP("MainWindow", "Volume Alarm"), ":/images/volume.png",
                     &MainWindow::newEventSet);
    smsEventAct = make("smsEventAct", QT_TRANSLATE_NOOP("MainWindow", "SMS Event"), ":/images/Chat.png",
                       &MainWindow::smsEventSet);
    confirmAct = make("confirmAct", QT_TRANSLATE_NOOP("MainWindow", "Confirmed Events"), ":/images/Task.png",
                      &MainWindow::confirmEventSet);

    if (deviceCount() > 0) {
        modDevAct->setEnabled(true);
        delDevAct->setEnabled(true);
    }
}

void MainWindow::createMenus()
{
    // The same action objects serve menus, tool bar and tree menu, so enabling or disabling one
    // changes it everywhere.
    systemMenu = menuBar()->addMenu(tr("System(&S)"));
    systemMenu->setObjectName(QStringLiteral("systemMenu"));
    systemMenu->addAction(systemSetAct);
    systemMenu->addSeparator();
    systemMenu->addAction(emailSetAct);
    systemMenu->addAction(smsSetAct);
    systemMenu->addSeparator();
    systemMenu->addAction(exitAct);

    deviceMenu = menuBar()->addMenu(tr("Device(&D)"));
    deviceMenu->setObjectName(QStringLiteral("deviceMenu"));
    deviceMenu->addAction(addDevAct);
    deviceMenu->addAction(modDevAct);
    deviceMenu->addAction(delDevAct);
    deviceMenu->addSeparator();
    deviceMenu->addAction(inputDevAct);
    deviceMenu->addAction(outputDevAct);

    userMenu = menuBar()->addMenu(tr("User(&U)"));
    userMenu->setObjectName(QStringLiteral("userMenu"));
    userMenu->addAction(changePwAct);
    userMenu->addAction(userManageAct);

    logMenu = menuBar()->addMenu(tr("Log(&L)"));
    logMenu->setObjectName(QStringLiteral("logMenu"));
    logMenu->addAction(dataLogAct);
    logMenu->addAction(eventLogAct);

    alarmMenu = menuBar()->addMenu(tr("Alarm(&A)"));
    alarmMenu->setObjectName(QStringLiteral("alarmMenu"));
    alarmMenu->addAction(volumeAct);
    alarmMenu->addAction(smsEventAct);
    alarmMenu->addAction(confirmAct);

    displayMenu = menuBar()->addMenu(tr("Display Mode"));
    displayMenu->setObjectName(QStringLiteral("displayMenu"));
    displayMenu->addAction(mapShowAct);
    displayMenu->addSeparator();
    displayMenu->addAction(backgroundAct);

    helpMenu = menuBar()->addMenu(tr("Help(&H)"));
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    helpMenu->addAction(aboutAct);
}

void MainWindow::CreatTrayMenu()
{
    // Tray commands act on this window even while it is hidden.
    minimizeAction = new QAction(QIcon(QStringLiteral(":/images/gtk-remove.png")), tr("Minimize(&N)"), this);
    minimizeAction->setObjectName(QStringLiteral("minimizeAction"));
    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);
    maximizeAction = new QAction(QIcon(QStringLiteral(":/images/gtk-add.png")), tr("Maximize(&X)"), this);
    maximizeAction->setObjectName(QStringLiteral("maximizeAction"));
    connect(maximizeAction, &QAction::triggered, this, &QWidget::showMaximized);
    restoreAction = new QAction(QIcon(QStringLiteral(":/images/gtk-fullscreen.png")), tr("Resume(&R)"), this);
    restoreAction->setObjectName(QStringLiteral("restoreAction"));
    connect(restoreAction, &QAction::triggered, this, &QWidget::showNormal);
    quitAction = new QAction(tr("Exit(&Q)"), this);
    quitAction->setObjectName(QStringLiteral("quitAction"));
    // exit(), not quit(): quit() first closes every window, which would ask the exit question.
    connect(quitAction, &QAction::triggered, qApp, []() { QCoreApplication::exit(0); });

    // A top-level menu: it is not a child of the window, which may be hidden.
    trayMenu = new QMenu();
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayMenu->addAction(minimizeAction);
    trayMenu->addAction(maximizeAction);
    trayMenu->addAction(restoreAction);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);
}

void MainWindow::CreatTrayIcon()
{
    // The menu is built even without a system tray; trayIcon then stays null, which changeEvent
    // checks.
    CreatTrayMenu();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setObjectName(QStringLiteral("trayIcon"));
    trayIcon->setIcon(QIcon(QStringLiteral(":/images/Home.png")));
    trayIcon->setToolTip(nameInfo);
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setVisible(true);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
}

QToolButton *MainWindow::makeToolButton(const QString &name, const QString &text, const QString &icon)
{
    // Raised only under the pointer, with the text under the icon.
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setText(text);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    return button;
}

void MainWindow::createToolBars()
{
    systemSetButton = makeToolButton(QStringLiteral("systemSetButton"), tr("System Set"),
                                     QStringLiteral(":/images/img103.png"));
    connect(systemSetButton, &QToolButton::clicked, this, &MainWindow::systemSet);
    emailSetButton = makeToolButton(QStringLiteral("emailSetButton"), tr("Email Set"),
                                    QStringLiteral(":/images/email.png"));
    connect(emailSetButton, &QToolButton::clicked, this, &MainWindow::emailSet);
    smsSetButton
        = makeToolButton(QStringLiteral("smsSetButton"), tr("SMS Set"), QStringLiteral(":/images/img38.png"));
    connect(smsSetButton, &QToolButton::clicked, this, &MainWindow::smsSet);

    addDevButton = makeToolButton(QStringLiteral("addDevButton"), tr("Add Device"),
                                  QStringLiteral(":/images/plus.png"));
    connect(addDevButton, &QToolButton::clicked, this, &MainWindow::addDevice);
    modDevButton = makeToolButton(QStringLiteral("modDevButton"), tr("Modify Device"),
                                  QStringLiteral(":/images/options.png"));
    // Disabled like their actions until the list holds devices.
    modDevButton->setEnabled(false);
    connect(modDevButton, &QToolButton::clicked, this, &MainWindow::modDevice);
    delDevButton = makeToolButton(QStringLiteral("delDevButton"), tr("Delete Device"),
                                  QStringLiteral(":/images/minus.png"));
    delDevButton->setEnabled(false);
    connect(delDevButton, &QToolButton::clicked, this, &MainWindow::delDevice);

    volumeButton = makeToolButton(QStringLiteral("volumeButton"), tr("Volume Alarm"),
                                  QStringLiteral(":/images/volume.png"));
    connect(volumeButton, &QToolButton::clicked, this, &MainWindow::newEventSet);
    smsEventButton = makeToolButton(QStringLiteral("smsEventButton"), tr("SMS Event"),
                                    QStringLiteral(":/images/Chat.png"));
    connect(smsEventButton, &QToolButton::clicked, this, &MainWindow::smsEventSet);
    confirmButton = makeToolButton(QStringLiteral("confirmButton"), tr("Confirmed Events"),
                                   QStringLiteral(":/images/Task.png"));
    connect(confirmButton, &QToolButton::clicked, this, &MainWindow::confirmEventSet);

    dataLogButton = makeToolButton(QStringLiteral("dataLogButton"), tr("Data Log"),
                                   QStringLiteral(":/images/datalog.png"));
    connect(dataLogButton, &QToolButton::clicked, this, &MainWindow::dataLogSet);
    eventLogButton = makeToolButton(QStringLiteral("eventLogButton"), tr("Event Log"),
                                    QStringLiteral(":/images/eventlog.png"));
    connect(eventLogButton, &QToolButton::clicked, this, &MainWindow::eventLogSet);

    exitButton = makeToolButton(QStringLiteral("exitButton"), tr("Exit System"),
                                QStringLiteral(":/images/error.png"));
    connect(exitButton, &QToolButton::clicked, this, &MainWindow::exitSystem);

    auto makeBar = [this](const char *name, const QString &title,
                          std::initializer_list<QToolButton *> buttons) {
        // Each bar is a child of the window and placed in the top area.
        auto *bar = new QToolBar(this);
        bar->setObjectName(QString::fromLatin1(name));
        // Named in the window's menu of tool bars.
        bar->setWindowTitle(title);
        for (QToolButton *b : buttons)
            bar->addWidget(b);
        addToolBar(bar);
        // A bar hidden, shown, docked or undocked by the operator takes
        // or gives room in the rows.
        connect(bar, &QToolBar::visibilityChanged, this, &MainWindow::arrangeToolBars, Qt::QueuedConnection);
        connect(bar, &QToolBar::topLevelChanged, this, &MainWindow::arrangeToolBars, Qt::QueuedConnection);
        return bar;
    };
    toolBar1 = makeBar("toolBar1", tr("System Tool Bar"), { systemSetButton, emailSetButton, smsSetButton });
    toolBar2 = makeBar("toolBar2", tr("Device Tool Bar"), { addDevButton, modDevButton, delDevButton });
    toolBar3 = makeBar("toolBar3", tr("Alarm Tool Bar"), { volumeButton, smsEventButton, confirmButton });
    toolBar4 = makeBar("toolBar4", tr("Log Tool Bar"), { dataLogButton, eventLogButton });
    toolBar5 = makeBar("toolBar5", tr("Exit Tool Bar"), { exitButton });

    // The SMS flags are read under sms.lock. The SMS event commands follow sms_flag, kept current
    // each second by RefreshSystemTime; volume follows sms_soundActive, which newEventSet clears.
    bool smsOn = false;
    bool soundActive = false;
    {
        QReadLocker locker(&sms.lock);
        smsOn = sms.sms_flag;
        soundActive = sms.sms_soundActive;
    }
    smsEventButton->setEnabled(smsOn);
    smsEventAct->setEnabled(smsOn);
    volumeButton->setEnabled(soundActive);
    volumeAct->setEnabled(soundActive);
    if (deviceCount() > 0) {
        modDevButton->setEnabled(true);
        delDevButton->setEnabled(true);
    }
}

void MainWindow::createStatusBar()
{
    // The user name is copied under global_lock; the level comes from loggedInLevel.
    QString userName;
    {
        QReadLocker locker(&global_lock);
        userName = Globa.auto_name;
    }
    statusFields->install(statusBar(), userName, userLevelText(loggedInLevel()));
}

void MainWindow::createDockWindows()
{
    // Tree on the left; on the right the stacked device/map view above the alarm list.
    auto *outer = new QSplitter(Qt::Horizontal, this);
    outer->setObjectName(QStringLiteral("outerSplitter"));
    outer->addWidget(deviceTree);
    auto *inner = new QSplitter(Qt::Vertical, outer);
    inner->setObjectName(QStringLiteral("innerSplitter"));
    inner->addWidget(stackedView);
    auto *alarmList = new alarmMsgForm(this);
    alarmList->setObjectName(QStringLiteral("alarmMsgForm"));
    inner->addWidget(alarmList);
    outer->addWidget(inner);

    outer->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: rgb(236,233,216) }"));
    outer->setHandleWidth(1);
    outer->setAutoFillBackground(true);
    // The device pages keep their width at 1024 px beside a tree of a
    // quarter of the window; start in these proportions whatever the panes
    // ask for.
    outer->setStretchFactor(0, 1);
    outer->setStretchFactor(1, 3);
    // 250:750 gives the tree a quarter of the width at the start.
    outer->setSizes({ 250, 750 });

    inner->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: rgb(70,163,255) }"));
    inner->setHandleWidth(1);
    // The event list keeps six rows or more in sight on a 768-px screen;
    // a device page taller than its share scrolls.
    inner->setStretchFactor(0, 3);
    inner->setStretchFactor(1, 2);
    // 600:400 gives the pages 3/5 of the height and the alarm list 2/5.
    inner->setSizes({ 600, 400 });

    setCentralWidget(outer);
}

void MainWindow::createTreeNavigation()
{
    rootItem = nullptr;
    // The icons are members: every DeviceItem keeps pointers to them, so they outlive the items.
    rootIcon = QIcon(QStringLiteral(":/images/world.png"));
    onlineIcon = QIcon(QStringLiteral(":/images/online.png"));
    offlineIcon = QIcon(QStringLiteral(":/images/offline.png"));
    alarmIcon = QIcon(QStringLiteral(":/images/alarm.png"));

    deviceTree = new QTreeWidget(this);
    deviceTree->setObjectName(QStringLiteral("deviceTree"));
    deviceTree->setHeaderLabels({ tr("Device Manage") });
    deviceTree->setStyleSheet(QStringLiteral(
        "background-color:rgb(205, 240, 255);QTreeView::item:selected{background-color:rgb(49,106,197)}"));
    deviceTree->setContextMenuPolicy(Qt::CustomContextMenu);

    // A child of the tree, and it holds the same three device actions as the Device menu.
    treeMenu = new QMenu(deviceTree);
    treeMenu->setObjectName(QStringLiteral("treeMenu"));
    treeMenu->addAction(addDevAct);
    treeMenu->addAction(modDevAct);
    treeMenu->addAction(delDevAct);

    connect(deviceTree, &QTreeWidget::itemClicked, this, &MainWindow::showSelected);
    connect(deviceTree, &QTreeWidget::customContextMenuRequested, this, &MainWindow::showRightMenufor);
}

namespace {

// A device row whose colour and icon follow one stored state, so that a
// change of state costs a single update of the view.
class DeviceItem : public QTreeWidgetItem
{
public:
    // UserType marks these rows, so RefreshTreeTimer casts only them. State starts as lost with
    // the default colour, so the first setState(ItemLost, true) changes nothing and emits nothing.
    DeviceItem(QTreeWidgetItem *parent, const QIcon *online, const QIcon *offline, const QIcon *alarm)
        : QTreeWidgetItem(parent, QTreeWidgetItem::UserType)
        , m_online(online)
        , m_offline(offline)
        , m_alarm(alarm)
    {
    }

    // defaultColour: a normal device keeps the tree's own text colour.
    void setState(ItemState state, bool defaultColour)
    {
        // Unchanged state: no dataChanged and no repaint.
        if (state == m_state && defaultColour == m_defaultColour)
            return;
        m_state = state;
        m_defaultColour = defaultColour;
        emitDataChanged();
    }

    // Icon and text colour come from m_state. A normal row with the default colour falls through
    // to the base data, i.e. the tree's own colour.
    QVariant data(int column, int role) const override
    {
        if (column == 0 && role == Qt::DecorationRole) {
            switch (m_state) {
            case ItemLost:
                return *m_offline;
            case ItemAlarm:
                return *m_alarm;
            case ItemNormal:
                return *m_online;
            }
        }
        if (column == 0 && role == Qt::ForegroundRole) {
            switch (m_state) {
            case ItemLost:
                return QBrush(Qt::red);
            case ItemAlarm:
                return QBrush(Qt::darkYellow);
            case ItemNormal:
                if (!m_defaultColour)
                    return QBrush(Qt::black);
                break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    const QIcon *m_online;
    const QIcon *m_offline;
    const QIcon *m_alarm;
    ItemState m_state = ItemLost;
    bool m_defaultColour = true;
};

} // namespace

void MainWindow::sInitDeviceTree()
{
    // Copied before the rebuild; deleting the old root removes all its rows too.
    const QVector<TreeState> states = copyTreeStates();

    delete rootItem;
    rootItem = new QTreeWidgetItem(deviceTree);
    rootItem->setText(0, tr("Device"));
    rootItem->setIcon(0, rootIcon);
    rootItem->setExpanded(true);

    if (states.isEmpty())
        return;

    const bool names = showNames();
    for (int i = 0; i < states.size(); ++i) {
        const TreeState &s = states.at(i);
        // With no selection yet, the first device becomes the selected one and its page and status
        // label follow. Once set, later rows skip this step.
        if (Globa.select_dev_ip.isEmpty()) {
            const TreeState &first = states.first();
            Globa.select_dev_ip = first.ip;
            Globa.select_dev_protocol = first.protocol;
            Globa.select_dev_lost = first.comm_lost;
            Globa.select_dev_name = first.name;
            childForm->ShowPointDevInfo();
            updateSelectLabel();
        }
        auto *item = new DeviceItem(rootItem, &onlineIcon, &offlineIcon, &alarmIcon);
        // Default colour on the first build; refreshes pass false, so from the next tick normal
        // rows are painted black.
        item->setState(itemState(s), true);
        item->setText(0, names ? s.name : s.ip);
        // The selected device's row is marked and childForm refreshes its info.
        if (s.ip == Globa.select_dev_ip) {
            item->setSelected(true);
            childForm->RefreshInfoTimer();
        }
    }
}

void MainWindow::RefreshTreeTimer()
{
    // Data and event files are kept aside by the worker threads.
    showBrokenFileNotices();
    // The pop-up text is built under real_log_lock, and the pop-up is shown after the lock is
    // released. It takes the first entry, and only while real_flag is 1; TrayMessageClicked clears
    // the flag.
    QString popupText;
    {
        QReadLocker locker(&real_log_lock);
        if (real_flag == 1 && !real_log.isEmpty()) {
            const _REAL_LOG &entry = real_log.first();
            popupText = QStringLiteral("%1:%2\n%3:%4\n%5:%6\n%7:%8")
                            .arg(tr("Device IP"), entry.ip, tr("Device Name"), entry.name, tr("Date/Time"),
                                 entry.time, tr("Event"), eventText(entry.event));
        }
    }
    if (!popupText.isEmpty())
        AlarmDialogshow(popupText);

    const QVector<TreeState> states = copyTreeStates();
    if (states.isEmpty())
        return;
    // Rows are matched to the list by index. If the tree's row count differs from the list,
    // nothing is updated until they agree again, e.g. after sInitDeviceTree or addDevice.
    if (!rootItem || rootItem->childCount() != states.size())
        return;

    const bool names = showNames();
    QVector<MapIconState> icons;
    icons.reserve(states.size());
    for (int i = 0; i < states.size(); ++i) {
        const TreeState &s = states.at(i);
        icons.append({ s.ip, s.name, mapIconState(itemState(s)) });
        QTreeWidgetItem *item = rootItem->child(i);
        // Set by deviceShowSet and deleteDevice. Rows before the selected address are deselected
        // and its row is selected, which clears the flag. Without a match all rows are deselected
        // and the flag stays set for the next tick.
        if (reselectFlag) {
            if (s.ip == Globa.select_dev_ip) {
                reselectFlag = false;
                item->setSelected(true);
            } else {
                item->setSelected(false);
            }
        }
        const QString &text = names ? s.name : s.ip;
        if (item->text(0) != text)
            item->setText(0, text);
        // Only DeviceItem rows can take a state.
        if (item->type() == QTreeWidgetItem::UserType)
            static_cast<DeviceItem *>(item)->setState(itemState(s), false);
    }
    // The map shows the same states as the tree.
    if (auto *map = qobject_cast<MapShowForm *>(mapForm))
        map->updateIconStates(icons);

    // The selected device's page refreshes on the same 5 s beat.
    if (childForm)
        childForm->RefreshInfoTimer();
}

void MainWindow::AlarmDialogshow(const QString &text)
{
    // One pop-up at a time. The same text does not raise it again every 5 s; a new event puts it
    // back on top.
    if (alarmPopup) {
        // A newer event brings the notice back above other windows.
        if (alarmPopup->context() != text) {
            alarmPopup->setContext(text);
            alarmPopup->show();
            alarmPopup->raise();
        }
        return;
    }
    // No parent: it stands alone and is deleted by TrayMessageClicked, forCloseWnd, closeEvent or
    // the destructor.
    auto *popup = new BrisvelHomeMsg(tr("New Event"));
    popup->setObjectName(QStringLiteral("alarmPopup"));
    popup->setContext(text);
    popup->setWindowTitle(tr("New Event"));
    connect(popup, &BrisvelHomeMsg::CloseBtn_clicked, this, &MainWindow::TrayMessageClicked);
    // The status bar and its clock stay in sight.
    if (isVisible())
        popup->setClearArea(QRect(statusBar()->mapToGlobal(QPoint(0, 0)), statusBar()->size()));
    popup->setVisible(true);
    alarmPopup = popup;
}

void MainWindow::TrayMessageClicked()
{
    {
        // real_flag back to 0 under the write lock: no pop-up comes back until a new event sets
        // it.
        QWriteLocker locker(&real_log_lock);
        real_flag = 0;
    }
    if (alarmPopup) {
        // deleteLater, since this call comes from the pop-up's own signal.
        alarmPopup->deleteLater();
        alarmPopup = nullptr;
    }
}

void MainWindow::showSelected(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column);
    if (!item || !rootItem)
        return;
    if (item->parent()) {
        backgroundAct->setEnabled(false);
        stackedView->setCurrentIndex(0);

        // The row in the tree equals the index in ups_list as long as both are in step.
        const int row = rootItem->indexOfChild(item);
        // Example: clicking row 2 while select_dev_index is 2 and the device page is shown reloads
        // nothing.
        if (Globa.select_dev_index == row && !mapFlag) {
            // Shown selected already (also by a late load): its actions and
            // the status bar follow, also back from Map Show.
            followSelection();
            updateSelectLabel();
            return;
        }

        bool found = false;
        if (deviceCount() > 0) {
            setDeviceEditEnabled(true);
            QWriteLocker locker(&data_lock);
            if (row >= 0 && row < ups_list.size()) {
                _UPS &ups = ups_list[row];
                Globa.select_dev_ip = ups.ip;
                Globa.select_dev_name = ups.name;
                Globa.select_dev_protocol = ups.protocol;
                Globa.select_dev_lost = ups.comm_lost;
                // Selecting a device clears its alarm mask, so the next refresh shows it as normal
                // unless it is lost.
                ups.alarm_mask = 0;
                found = true;
            }
        }
        // Tree and list out of step: keep the current selection.
        if (!found)
            return;
        Globa.select_dev_index = row;
        mapFlag = false;

        updateSelectLabel();
        childForm->ShowPointDevInfo();
        refreshTreeNow();
    } else {
        // Root node: map page, background change at level 2 only, no device editing.
        backgroundAct->setEnabled(loggedInLevel() == 2);
        setDeviceEditEnabled(false);
        statusFields->setSelectText(tr("Root Node"));
        mapFlag = true;
        showMapPage();
    }
}

void MainWindow::showRightMenufor(const QPoint &pos)
{
    Q_UNUSED(pos);
    // A disabled menu still opens: the level decides.
    if (!levelAtLeast(1) || !treeMenu || !treeMenu->isEnabled())
        return;
    // Opens at the cursor; pos, in viewport coordinates, is not used.
    treeMenu->exec(QCursor::pos());
}

void MainWindow::mapShowSet()
{
    backgroundAct->setEnabled(loggedInLevel() == 2);
    // Unlike a click on the root node, the tree is collapsed; mapFlag is not changed here.
    deviceTree->collapseAll();
    setDeviceEditEnabled(false);
    statusFields->setSelectText(tr("Root Node"));
    showMapPage();
}

// The map page, laid out at once and rebuilt: it shows every device of the list.
void MainWindow::showMapPage()
{
    stackedView->setCurrentIndex(1);
    // Sized to the pane before the rebuild, so ForTimerRefresh works with the pane's present size.
    if (QWidget *page = stackedView->currentWidget())
        page->setGeometry(stackedView->contentsRect());
    if (auto *map = qobject_cast<MapShowForm *>(mapForm))
        map->ForTimerRefresh();
}

void MainWindow::deviceShowSet(const QString &ip)
{
    // Reached by a double click on a map icon. reselectFlag makes the refresh below mark the
    // device's tree row.
    mapFlag = false;
    reselectFlag = true;
    if (rootItem)
        rootItem->setSelected(false);
    backgroundAct->setEnabled(false);
    deviceTree->expandAll();

    bool found = false;
    {
        QWriteLocker locker(&data_lock);
        const int i = deviceIndexOf(ip);
        if (i >= 0) {
            _UPS &ups = ups_list[i];
            Globa.select_dev_ip = ups.ip;
            Globa.select_dev_name = ups.name;
            Globa.select_dev_index = i;
            Globa.select_dev_protocol = ups.protocol;
            // Showing the device from the map clears its alarm mask, as a tree click does.
            ups.alarm_mask = 0;
            found = true;
        }
    }
    // An address not in the list changes neither selection nor page; the tree is refreshed either
    // way.
    if (found) {
        statusFields->setSelectText(tr("Select Device:") + ip + QLatin1Char('-') + Globa.select_dev_name);
        childForm->ShowPointDevInfo();
        stackedView->setCurrentIndex(0);
    }
    RefreshTreeTimer();
}

void MainWindow::confirmEventSet()
{
    QMessageBox box(QMessageBox::Information, tr("Confirmed Events"),
                    tr("Are you sure to confirmed all events?"), QMessageBox::Yes | QMessageBox::No, nullptr);
    box.setObjectName(QStringLiteral("confirmEventsBox"));
    // Yes takes every alarm off the list: a stray Return or Escape keeps them.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowIcon(QIcon(QStringLiteral(":/images/Task.png")));
    box.setWindowFlags(Qt::WindowCloseButtonHint);
    box.setStyleSheet(QString::fromLatin1(kLightBlue));
    if (box.exec() != QMessageBox::Yes)
        return;
    {
        QWriteLocker locker(&data_lock);
        // Every device's alarm mask is cleared under one write lock; the tree and map recolour at
        // once through refreshTreeNow.
        for (_UPS &ups : ups_list)
            ups.alarm_mask = 0;
    }
    refreshTreeNow();
}

void MainWindow::refreshNotifyFields()
{
    bool mailOn = false;
    bool mailEvents = false;
    {
        QReadLocker locker(&smtp.lock);
        mailOn = smtp.smtp_flag == 1;
        mailEvents = smtp.smtp_log_choose != 0;
    }
    // Mail and SMS each show the worker's status together with their on and per-event flags, read
    // under each settings lock.
    statusFields->showMail(m_eventThread.mailWorker().status(), mailOn, mailEvents);

    bool smsOn = false;
    bool smsEvents = false;
    {
        QReadLocker locker(&sms.lock);
        smsOn = sms.sms_flag;
        smsEvents = sms.sms_log_choose != 0;
    }
    statusFields->showSms(m_smsThread.status(), smsOn, smsEvents);
}

void MainWindow::RefreshSystemTime()
{
    bool smsOn = false;
    int state = 0;
    {
        QReadLocker locker(&sms.lock);
        smsOn = sms.sms_flag;
        state = sms.sms_state;
    }
    // The SMS state field, the notification fields and the clock all refresh each second.
    statusFields->showSmsState(smsOn, state);
    refreshNotifyFields();

    ++time_count;
    statusFields->showTime(time_count);

    // SMS event commands follow sms_flag within a second of a settings change.
    smsEventButton->setEnabled(smsOn);
    smsEventAct->setEnabled(smsOn);
}

void MainWindow::newEventSet()
{
    {
        QWriteLocker locker(&sms.lock);
        // Mutes the alarm sound. Nothing in this file enables the volume commands again after
        // createToolBars.
        sms.sms_soundActive = false;
    }
    volumeButton->setEnabled(false);
    volumeAct->setEnabled(false);
}

void MainWindow::exitSystem()
{
    // Goes through closeEvent and its question.
    close();
}

// Connected to the system settings' restartSystem. The parentless pop-up is deleted first; close
// still asks.
void MainWindow::forCloseWnd()
{
    delete alarmPopup;
    alarmPopup = nullptr;
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // No is the default and the Escape answer, so only an explicit Yes exits.
    QMessageBox box(QMessageBox::Warning, tr("Exit"), tr("Do you want to exit Quorvalent?"),
                    QMessageBox::Yes | QMessageBox::No, nullptr);
    box.setObjectName(QStringLiteral("exitBox"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setStyleSheet(QString::fromLatin1(kLightBlue));
    box.setWindowFlags(Qt::WindowCloseButtonHint);
    box.setWindowIcon(QIcon(QStringLiteral(":/images/Home.png")));
    if (box.exec() == QMessageBox::Yes) {
        // The pop-up has no parent, so it is deleted here rather than left open after the window.
        delete alarmPopup;
        alarmPopup = nullptr;
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::changeEvent(QEvent *event)
{
    // Minimized while active with a visible tray icon: the window is hidden and reached again from
    // the tray. The hide runs after this event is done, and the base handler is skipped.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isActiveWindow()) {
        if (trayIcon && trayIcon->isVisible()) {
            QTimer::singleShot(0, this, &QWidget::hide);
            event->ignore();
            return;
        }
        event->accept();
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Tool bar rows are worked out again for the new width.
    arrangeToolBars();
}

void MainWindow::arrangeToolBars()
{
    QList<QToolBar *> bars;
    for (QToolBar *bar : { toolBar1, toolBar2, toolBar3, toolBar4, toolBar5 }) {
        // Floating bars and bars outside the top area take no part in the rows.
        if (!bar || bar->isFloating() || toolBarArea(bar) != Qt::TopToolBarArea)
            continue;
        if (!bar->isHidden())
            bars << bar;
        else if (toolBarBreak(bar))
            // A hidden bar starts no row of its own.
            removeToolBarBreak(bar);
    }
    // In the order the operator left them in: row by row, left to right.
    std::stable_sort(bars.begin(), bars.end(), [](const QToolBar *a, const QToolBar *b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    // Greedy wrapping. Example: width 800, bars of 300, 250, 200 and 150 px: 300+250+200 = 750 fit
    // in row one; +150 = 900 > 800, so the fourth starts row two with used 150. A break is added
    // or removed only when it differs from the wanted one, and the first bar never gets one.
    const int room = width();
    int used = 0;
    for (int i = 0; i < bars.size(); ++i) {
        QToolBar *bar = bars.at(i);
        const int need = bar->sizeHint().width();
        const bool newRow = i > 0 && used + need > room;
        used = newRow ? need : used + need;
        if (i == 0 || toolBarBreak(bar) == newRow)
            continue;
        if (newRow)
            insertToolBarBreak(bar);
        else
            removeToolBarBreak(bar);
    }
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Single or double click restores the window; the context menu reason is served by the tray
    // menu itself.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        showNormal();
        break;
    default:
        break;
    }
}

void MainWindow::emailSet()
{
    // Settings dialogs need level 2; each runs modal and is destroyed on return.
    if (!levelAtLeast(2))
        return;
    EmailSetDialog dlg;
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("Email Setting"));
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/email.png")));
    dlg.exec();
}

void MainWindow::smsSet()
{
    if (!levelAtLeast(2))
        return;
    SMSSetDialog dlg;
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("SMS Setting"));
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/img38.png")));
    dlg.exec();
}

void MainWindow::systemSet()
{
    if (!levelAtLeast(2))
        return;
    SystemSetDialog dlg;
    connect(&dlg, &SystemSetDialog::restartSystem, this, &MainWindow::forCloseWnd);
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("System Setting"));
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/img103.png")));
    dlg.exec();
}

void MainWindow::smsEventSet()
{
    SMSEventDialog dlg;
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/Chat.png")));
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("SMS Event"));
    dlg.exec();
}

void MainWindow::eventLogSet()
{
    // Deleted when closed (WA_DeleteOnClose), after the modal exec returns.
    auto *form = new EventLogForm;
    form->setWindowTitle(tr("Event Log"));
    form->setWindowIcon(QIcon(QStringLiteral(":/images/eventlog.png")));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                         | Qt::WindowMaximizeButtonHint);
    form->exec();
}

void MainWindow::dataLogSet()
{
    auto *form = new DataLogForm;
    form->setWindowTitle(tr("Data Log"));
    form->setWindowIcon(QIcon(QStringLiteral(":/images/datalog.png")));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                         | Qt::WindowMaximizeButtonHint);
    form->exec();
}

void MainWindow::modBackgroundSet()
{
    // Exactly level 2, like the action's enabling.
    if (loggedInLevel() != 2)
        return;
    MapSetDialog dlg;
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("The Local Map"));
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/img25.png")));
    dlg.exec();
}

void MainWindow::userMangement()
{
    if (!levelAtLeast(2))
        return;
    UserControlForm dlg;
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/img23.png")));
    dlg.setStyleSheet(QString::fromLatin1(kLightBlue));
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("User Manage"));
    dlg.exec();
}

void MainWindow::changePassword()
{
    if (!levelAtLeast(2))
        return;
    ChangePWDialog dlg;
    dlg.setStyleSheet(QString::fromLatin1(kLightBlue));
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/img35.png")));
    // Changes the logged-in user's own password.
    dlg.ownAccount = true;
    dlg.exec();
}

void MainWindow::about()
{
    AboutDialog dlg;
    // Twelve spaces separate the title from the version text.
    dlg.setWindowTitle(tr("About Quorvalent") + QString(12, QLatin1Char(' ')) + VerInfo);
    // Framed and titled by the window manager like every other dialog.
    dlg.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dlg.setStyleSheet(QString::fromLatin1(kLightBlue));
    dlg.exec();
}

namespace {

// Message box of the device edits: information icon, no parent, close button only.
int deviceEditBox(const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
                  const QString &icon = QString())
{
    // Returns the button exec reports. No is default and Escape answer only when the box offers
    // No.
    QMessageBox box(QMessageBox::Information, title, text, buttons, nullptr);
    box.setObjectName(QStringLiteral("deviceEditBox"));
    // The questions delete or replace devices and their history: No unless Yes is chosen.
    if (buttons.testFlag(QMessageBox::No)) {
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    if (!icon.isEmpty())
        box.setWindowIcon(QIcon(icon));
    box.setWindowFlags(Qt::WindowCloseButtonHint);
    box.setStyleSheet(QString::fromLatin1(kLightBlue));
    return box.exec();
}

} // namespace

void MainWindow::addDevice()
{
    if (!levelAtLeast(1))
        return;
    // Refused while the device list is held, before any dialog opens.
    if (BrokenFile::isHeld(path.device_file)) {
        QMessageBox::warning(this, tr("Warning"),
                             tr("%1 is held by another program and not loaded yet. Devices can be added "
                                "once it is loaded.")
                                 .arg(path.device_file));
        return;
    }
    AddDevDialog dlg;
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("Add Device"));
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/plus.png")));
    if (dlg.exec() != QDialog::Accepted)
        return;
    emit refreshMapView();

    // The tree's row count marks where new devices start. Example: 3 rows and 4 devices give one
    // new row, for index 3.
    const int n = rootItem ? rootItem->childCount() : 0;
    QVector<TreeState> added;
    TreeState first;
    bool haveFirst = false;
    {
        QReadLocker locker(&data_lock);
        for (int i = n; i < ups_list.size(); ++i) {
            TreeState s;
            s.ip = ups_list.at(i).ip;
            s.name = ups_list.at(i).name;
            added.append(s);
        }
        if (n == 0 && !ups_list.isEmpty()) {
            const _UPS &ups = ups_list.first();
            first.ip = ups.ip;
            first.name = ups.name;
            first.protocol = ups.protocol;
            first.comm_lost = ups.comm_lost;
            haveFirst = true;
        }
    }

    const bool names = showNames();
    for (const TreeState &s : added) {
        auto *item = new DeviceItem(rootItem, &onlineIcon, &offlineIcon, &alarmIcon);
        // New rows read as lost until the refresh below sets their real state.
        item->setState(ItemLost, true);
        item->setText(0, names ? s.name : s.ip);
    }
    // The first device added to an empty list becomes the selected one.
    if (n == 0 && haveFirst && rootItem->childCount() > 0) {
        rootItem->setSelected(false);
        rootItem->child(0)->setSelected(true);
        Globa.select_dev_index = 0;
        Globa.select_dev_ip = first.ip;
        Globa.select_dev_name = first.name;
        Globa.select_dev_protocol = first.protocol;
        Globa.select_dev_lost = first.comm_lost;
    }
    updateSelectLabel();
    childForm->ShowPointDevInfo();
    // Set so that a click on the selected row reloads its page instead of returning early in
    // showSelected.
    mapFlag = true;
    refreshTreeNow();
}

void MainWindow::modDevice()
{
    if (!levelAtLeast(1))
        return;
    AddDevDialog dlg;
    dlg.setWindowFlags(Qt::WindowCloseButtonHint);
    dlg.setWindowTitle(tr("Modify Equipment"));
    dlg.setWindowIcon(QIcon(QStringLiteral(":/images/options.png")));
    // The dialog starts filled with the selected device's address and name.
    dlg.forModDevShow(Globa.select_dev_ip, Globa.select_dev_name);
    if (dlg.exec() != QDialog::Accepted)
        return;
    emit refreshMapView();
    // Header, status bar and the command questions show the new name.
    refreshTreeNow();
    updateSelectLabel();
}

void MainWindow::delDevice()
{
    deleteDevice(Globa.select_dev_ip);
}

// Deletes the device with this address after a question. The selection
// changes only when a device is deleted: it stays on the selected device, or,
// when that one went, moves to the device now at its row (the new last one).
void MainWindow::deleteDevice(const QString &ip)
{
    if (!levelAtLeast(1))
        return;
    if (deviceEditBox(tr("Delete Device"), tr("Are you sure to delete device:") + ip + QLatin1Char('?'),
                      QMessageBox::Yes | QMessageBox::No, QStringLiteral(":/images/minus.png"))
        != QMessageBox::Yes)
        return;
    if (ip.isEmpty())
        return;

    // Looked up before deleting, since afterwards the address is gone and the tree row must be
    // removed by position.
    int row = -1;
    {
        QReadLocker locker(&data_lock);
        row = deviceIndexOf(ip);
    }
    // LIST_HELD, -1 and 1 each get their message; any other result counts as deleted.
    const int result = delete_device(ip);
    if (result == LIST_HELD) {
        deviceEditBox(tr("Delete"), AddDevDialog::heldText(), QMessageBox::Ok);
        return;
    }
    if (result == -1) {
        deviceEditBox(tr("Delete"), tr("Delete the device failed!"), QMessageBox::Ok);
        return;
    }
    if (result == 1) {
        deviceEditBox(tr("Delete"), tr("The device does not exist!"), QMessageBox::Ok);
        return;
    }
    if (!rootItem)
        return;
    if (row >= 0 && row < rootItem->childCount())
        delete rootItem->takeChild(row);

    backgroundAct->setEnabled(false);
    stackedView->setCurrentIndex(0);

    if (deviceCount() == 0) {
        Globa.select_dev_ip.clear();
        Globa.select_dev_name.clear();
        Globa.select_dev_index = 0;
        Globa.select_dev_lost = 1;
        setDeviceEditEnabled(false);
    } else {
        setDeviceEditEnabled(true);
        QReadLocker locker(&data_lock);
        // Example: list A, B, C with C selected at index 2. Deleting C gives kept -1; index 2 is
        // past the new size 2, so B at index 1 becomes selected. Deleting A instead keeps C, now
        // at index 1.
        const int kept = ip == Globa.select_dev_ip ? -1 : deviceIndexOf(Globa.select_dev_ip);
        if (kept >= 0)
            Globa.select_dev_index = kept;
        else if (Globa.select_dev_index >= ups_list.size())
            Globa.select_dev_index = ups_list.size() - 1;
        if (Globa.select_dev_index >= 0 && Globa.select_dev_index < ups_list.size()) {
            const _UPS &ups = ups_list.at(Globa.select_dev_index);
            Globa.select_dev_ip = ups.ip;
            Globa.select_dev_name = ups.name;
            Globa.select_dev_protocol = ups.protocol;
            Globa.select_dev_lost = ups.comm_lost;
        }
    }
    updateSelectLabel();
    childForm->ShowPointDevInfo();
    // The tree marks the selected device's item at the refresh.
    reselectFlag = true;
    refreshTreeNow();
    emit refreshMapView();
}

void MainWindow::inputDevice()
{
    if (!levelAtLeast(1))
        return;
    if (deviceEditBox(
            tr("Import Devices"),
            tr("Do you want to import devices.All the old data will be lost, and restart the currently "
               "running application, whether to continue?"),
            QMessageBox::Yes | QMessageBox::No, QStringLiteral(":/images/scroll right.png"))
        != QMessageBox::Yes)
        return;
    // Cancelling the file dialog ends here without change.
    const QString file = FileChooser::openFile(this, tr("Excel file"), path.app_dir, tr("Files (device.db)"));
    if (file.isEmpty())
        return;
    // The imported list is read at the next start.
    switch (DeviceFileTransfer::importFile(file)) {
    case DeviceFileTransfer::Done:
    case DeviceFileTransfer::Unchanged:
        break;
    case DeviceFileTransfer::Held:
        deviceEditBox(tr("Import Devices"), AddDevDialog::heldText(), QMessageBox::Ok);
        break;
    case DeviceFileTransfer::Refused:
        deviceEditBox(tr("Import Devices"),
                      tr("%1 holds an address that is not valid: nothing was imported.").arg(file),
                      QMessageBox::Ok);
        break;
    case DeviceFileTransfer::Failed:
        deviceEditBox(tr("Import Devices"), tr("The devices could not be imported."), QMessageBox::Ok);
        break;
    }
}

void MainWindow::outputDevice()
{
    if (!levelAtLeast(1))
        return;
    const QString file = FileChooser::saveFile(this, tr("Save As"), QStringLiteral("device.db"), QString());
    if (file.isEmpty())
        return;
    // Only a failure is reported, with DeviceFileTransfer's last error.
    if (DeviceFileTransfer::exportFile(file) == DeviceFileTransfer::Failed)
        deviceEditBox(tr("Export Device"),
                      tr("The devices could not be exported: %1").arg(DeviceFileTransfer::lastError()),
                      QMessageBox::Ok);
}

void MainWindow::addDeviceSlots()
{
    // The map's add command goes through the same level and held-file checks.
    addDevice();
}

void MainWindow::deleteDevSlots(const QString &ip, const QString &name)
{
    Q_UNUSED(name);
    deleteDevice(ip);
}

void MainWindow::system_init(const QString &baseDir)
{
    // The failure is kept for showStartNotices, since fileNotices does not exist yet at this point
    // in the constructor.
    snmpFailed = !::system_init(baseDir);
}

void MainWindow::showStartNotices()
{
    if (snmpFailed) {
        // Cleared so the SNMP warning shows only once.
        snmpFailed = false;
        openWarning(tr("Warnning"), tr("SNMP Create Fail!"));
    }
    showBrokenFileNotices();
}

void MainWindow::openWarning(const QString &title, const QString &text)
{
    // Goes through FileNotices, which shows a window that is not modal.
    fileNotices->showNotice(title, text);
}

void MainWindow::showBrokenFileNotices()
{
    fileNotices->showPending();
}

void MainWindow::deviceListLoaded()
{
    // Before initAllInfo there is no tree, and initAllInfo builds it from the loaded list.
    if (!rootItem)
        return;
    sInitDeviceTree();
    // The device the tree now shows selected can be changed.
    if (!mapFlag)
        followSelection();
    emit refreshMapView();
}

void MainWindow::sEvent_Init_Font()
{
    ::sEvent_Init_Font();
}

void MainWindow::info_init()
{
    ::info_init();
}

void MainWindow::param_init()
{
    ::param_init();
}

void MainWindow::device_init()
{
    ::device_init();
}

void MainWindow::user_init()
{
    ::user_init();
}

void MainWindow::creat_path()
{
    ::creat_path();
}

void MainWindow::sSNMP_init()
{
    // Unlike system_init, this reports a failure through the notices at once.
    if (!::sSNMP_init())
        openWarning(tr("Warnning"), tr("SNMP Create Fail!"));
}

void MainWindow::sSMS_User_Init()
{
    ::sSMS_User_Init();
}

void MainWindow::sSmtp_User_Init()
{
    ::sSmtp_User_Init();
}
