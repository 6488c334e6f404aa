#pragma once

#include <QDeadlineTimer>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include "data_thread.h"
#include "event_thread.h"
#include "net_thread.h"
#include "sms_thread.h"
#include "snmp_thread.h"
#include "statusbarfields.h"

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class BrisvelHomeMsg;
class ChildForm;
class FileNotices;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // baseDir: program directory for the files (the executable's directory when empty).
    explicit MainWindow(QWidget *parent = nullptr, const QString &baseDir = QString());
    ~MainWindow() override;

    void initAllInfo();
    // Starts the pollers, the event engine and the notifiers (once): at
    // start before the login, whatever the state of the list files.
    void startWorkers();
    // Stops the worker threads in start order, waiting for each until
    // deadline (each keeps what it holds: spools, journal). Safe from any
    // thread, also while the GUI thread does not answer; false when one
    // still runs.
    bool stopWorkers(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Opens the boxes of the start (the SNMP manager, the station's files)
    // without waiting for them to be answered.
    void showStartNotices();
    void ShowLevelView();

    // Start-up routines, run by the constructor in this order.
    void system_init(const QString &baseDir = QString());
    void sEvent_Init_Font();
    void info_init();
    void param_init();
    void device_init();
    void user_init();
    void creat_path();
    void sSNMP_init();
    void sSMS_User_Init();
    void sSmtp_User_Init();

    // The worker threads in start order (data, event, net, SMS, SNMP).
    QList<QThread *> workerThreads();
    BrisvelHomeMsg *currentAlarmPopup() const { return alarmPopup; }

signals:
    void refreshMapView();

public slots:
    void deviceShowSet(const QString &ip);
    void addDeviceSlots();
    void deleteDevSlots(const QString &ip, const QString &name);

    void TrayMessageClicked();
    void RefreshTreeTimer();
    void RefreshSystemTime();
    void dataLogSet();
    void eventLogSet();
    void newEventSet();
    void smsEventSet();
    void confirmEventSet();
    void systemSet();
    void emailSet();
    void smsSet();
    void about();
    void mapShowSet();
    void modBackgroundSet();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void addDevice();
    void delDevice();
    void modDevice();
    void inputDevice();
    void outputDevice();
    void exitSystem();
    void changePassword();
    void userMangement();
    void showSelected(QTreeWidgetItem *item, int column);
    void showRightMenufor(const QPoint &pos);
    void forCloseWnd();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void createMainView();
    void createActions();
    void createTreeNavigation();
    void createMenus();
    void CreatTrayIcon();
    void CreatTrayMenu();
    void createToolBars();
    void createStatusBar();
    void sInitDeviceTree();
    void createDockWindows();
    void AlarmDialogshow(const QString &text);
    // Tells the operator of files kept aside as unreadable, in windows that
    // block nothing, and shows which held files are still awaited.
    void showBrokenFileNotices();
    // A warning in a window of its own that blocks nothing.
    void openWarning(const QString &title, const QString &text);
    // The device list held at start came in: the tree and the map show it.
    void deviceListLoaded();
    void applyApplicationStyle();
    void deleteDevice(const QString &ip);

    bool levelAtLeast(int level) const;
    int deviceCount() const;
    void setDeviceEditEnabled(bool on);
    // Modify and Delete as the selected device and the user's level allow.
    void followSelection();
    void updateSelectLabel();
    void refreshTreeNow();
    void showMapPage();
    // The status-bar fields of alarm mail and SMS delivery.
    void refreshNotifyFields();
    QToolButton *makeToolButton(const QString &name, const QString &text, const QString &icon);
    // Tool bars that do not fit beside each other start a new row, so that
    // no button goes into a bar's extension menu.
    void arrangeToolBars();

    data_thread m_dataThread;
    event_thread m_eventThread;
    net_thread m_netThread;
    sms_thread m_smsThread;
    snmp_thread m_snmpThread;

    QTimer *treeTimer = nullptr;
    FileNotices *fileNotices = nullptr;
    StatusBarFields *statusFields = nullptr;
    bool workersStarted = false;
    bool snmpFailed = false;
    QTimer *clockTimer = nullptr;
    ChildForm *childForm = nullptr;
    QTreeWidgetItem *rootItem = nullptr;
    QIcon rootIcon;
    QIcon onlineIcon;
    QIcon offlineIcon;
    QIcon alarmIcon;
    bool mapFlag = false;

    QMenu *systemMenu = nullptr;
    QMenu *deviceMenu = nullptr;
    QMenu *userMenu = nullptr;
    QMenu *logMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QMenu *displayMenu = nullptr;
    QMenu *alarmMenu = nullptr;

    QToolBar *toolBar1 = nullptr;
    QToolBar *toolBar2 = nullptr;
    QToolBar *toolBar3 = nullptr;
    QToolBar *toolBar4 = nullptr;
    QToolBar *toolBar5 = nullptr;

    QToolButton *systemSetButton = nullptr;
    QToolButton *smsSetButton = nullptr;
    QToolButton *emailSetButton = nullptr;
    QToolButton *addDevButton = nullptr;
    QToolButton *modDevButton = nullptr;
    QToolButton *delDevButton = nullptr;
    QToolButton *dataLogButton = nullptr;
    QToolButton *eventLogButton = nullptr;
    QToolButton *exitButton = nullptr;

    QAction *dataLogAct = nullptr;
    QAction *eventLogAct = nullptr;
    QAction *systemSetAct = nullptr;
    QAction *emailSetAct = nullptr;
    QAction *smsSetAct = nullptr;
    QAction *addDevAct = nullptr;
    QAction *modDevAct = nullptr;
    QAction *delDevAct = nullptr;
    QAction *inputDevAct = nullptr;
    QAction *outputDevAct = nullptr;
    QAction *exitAct = nullptr;
    QAction *changePwAct = nullptr;
    QAction *userManageAct = nullptr;
    QAction *mapShowAct = nullptr;
    QAction *backgroundAct = nullptr;
    QAction *aboutAct = nullptr;
    QAction *volumeAct = nullptr;
    QAction *smsEventAct = nullptr;
    QAction *confirmAct = nullptr;

    QMenu *trayMenu = nullptr;
    QAction *minimizeAction = nullptr;
    QAction *maximizeAction = nullptr;
    QAction *restoreAction = nullptr;
    QAction *quitAction = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;

    QToolButton *volumeButton = nullptr;
    QToolButton *smsEventButton = nullptr;
    QToolButton *confirmButton = nullptr;

    QStackedWidget *stackedView = nullptr;
    QMenu *treeMenu = nullptr;
    QTreeWidget *deviceTree = nullptr;
    BrisvelHomeMsg *alarmPopup = nullptr;
    bool reselectFlag = false;
};
