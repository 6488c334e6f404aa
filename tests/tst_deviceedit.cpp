/*
 * Drives the station's device list editing through its real dialogs and main window: adding one
 * device or a run of addresses, modifying, deleting from the tree and from the map, importing and
 * exporting device.db, and what happens when another program holds a write transaction on that
 * file. Each test builds a fresh program directory in a QTemporaryDir, either list-only through
 * openList or with a full MainWindow through Station::open. It then compares views that must
 * agree: the shared in-memory list and selection (listIps, Globa, ups_list), the tree or map
 * widgets, and the rows read back from device.db by readDeviceDb. Modal boxes and dialogs are
 * answered through onNextModal, answerNextBox or fillNextDialog, armed before the call that opens
 * them. cleanup waits for any modal to close and resets the shared state between tests.
 */
#include <memory>

#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QDataStream>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QReadLocker>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QWriteLocker>
#include <QtTest>

#include "adddevdialog.h"
#include "api.h"
#include "brokenfile.h"
#include "childform.h"
#include "damagedfile.h"
#include "dynamicchart.h"
#include "rtdataform.h"
#include "devicedb.h"
#include "deviceips.h"
#include "devicefiletransfer.h"
#include "filechooser.h"
#include "foreignlock.h"
#include "iconimage.h"
#include "inital.h"
#include "mainwindow.h"
#include "mapshowform.h"
#include "qcustlabel.h"
#include "modalanswer.h"
#include "netsnmppeer.h"
#include "peerprocess.h"
#include "peerscript.h"
#include "setinfoform.h"
#include "stationini.h"

namespace {

using Device = DeviceRow;

// Three devices on consecutive loopback addresses. This is Station::open's default list, and many
// tests expect exactly these three IPs in this order before their own change.
const QList<Device> kDevices = {
    { QStringLiteral("127.77.0.1"), QStringLiteral("ups-a") },
    { QStringLiteral("127.77.0.2"), QStringLiteral("ups-b") },
    { QStringLiteral("127.77.0.3"), QStringLiteral("ups-c") },
};

// Reads ip and name from every row of the device table, in the order the query returns them,
// through a connection of its own named "tst_deviceedit". A file that does not open gives an empty
// list rather than a failure.
QList<Device> readDeviceDb(const QString &file)
{
    QList<Device> rows;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst_deviceedit"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("select ip,name from device"));
            while (q.next())
                rows.append({ q.value(0).toString(), q.value(1).toString() });
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tst_deviceedit"));
    return rows;
}

// Only the ip column, in file order, so it can be compared directly with listIps() and with the
// tree texts.
QStringList fileIps(const QString &file)
{
    QStringList ips;
    for (const Device &d : readDeviceDb(file))
        ips << d.ip;
    return ips;
}

// A program directory with its device list loaded, no window.
bool openList(QTemporaryDir &dir, const QList<Device> &devices)
{
    // Order matters: the shared state is reset, device.db is written, then fill_path, creat_path
    // and device_init run on that directory. Returns false on an invalid directory or a failed
    // write.
    if (!dir.isValid())
        return false;
    reset_shared_state();
    if (!writeDeviceDb(dir.path() + QStringLiteral("/device.db"), devices))
        return false;
    fill_path(dir.path());
    creat_path();
    device_init();
    return true;
}

// A program directory and a main window on it, threads running.
struct Station
{
    // The window is declared after dir, so it is destroyed first and never outlives the directory
    // it works in.
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;

    // modbusPort: not 0, the station speaks Modbus/TCP on that port.
    bool open(int level, const QList<Device> &devices = kDevices, int nameFlag = 0, quint16 modbusPort = 0,
              quint16 snmpPort = 0)
    {
        if (!dir.isValid())
            return false;
        writeQuietStationIni(dir.path());
        {
            // QSettings writes out when it is destroyed, so this scope ends before the window
            // reads param.ini.
            QSettings ini(dir.path() + QStringLiteral("/param.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("name_display_flag"), nameFlag);
            if (modbusPort != 0) {
                ini.setValue(QStringLiteral("protocol_type"), 1);
                ini.setValue(QStringLiteral("tcp_port"), modbusPort);
                ini.setValue(QStringLiteral("tcp_poll_sec"), 5);
            }
            // A non-zero snmpPort sets the port polled for SNMP, the community, version, timeout
            // and poll interval that returnShowsReadingsNotZeros relies on.
            if (snmpPort != 0) {
                ini.setValue(QStringLiteral("snmp_port_poll"), snmpPort);
                ini.setValue(QStringLiteral("snmp_community"), QStringLiteral("public"));
                ini.setValue(QStringLiteral("msgVersion"), 2);
                ini.setValue(QStringLiteral("timeout"), 2);
                ini.setValue(QStringLiteral("tcp_poll_sec"), 10);
            }
        }
        if (!writeDeviceDb(dir.path() + QStringLiteral("/device.db"), devices))
            return false;
        // Reset after the files are written and before the window is built, so the window starts
        // from empty shared state.
        reset_shared_state();
        window = std::make_unique<MainWindow>(nullptr, dir.path());
        {
            // The login values go in under global_lock after construction and before initAllInfo,
            // which builds the tree and pages from them.
            QWriteLocker locker(&global_lock);
            Globa.auto_name = QStringLiteral("tester");
            Globa.auto_level = static_cast<unsigned char>(level);
            Globa.name_display_flag = nameFlag;
        }
        window->initAllInfo();
        return true;
    }

    // The single top-level item of deviceTree; its children are the devices in list order.
    QTreeWidgetItem *root() const
    {
        return window->findChild<QTreeWidget *>(QStringLiteral("deviceTree"))->topLevelItem(0);
    }
    QStringList treeTexts() const
    {
        QStringList texts;
        for (int i = 0; i < root()->childCount(); ++i)
            texts << root()->child(i)->text(0);
        return texts;
    }
    QString selectLabel() const { return window->findChild<QLabel *>(QStringLiteral("selectLabel"))->text(); }
    QString file(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

// Fills the next add/modify dialog and presses OK; boxes it shows are answered by the caller.
struct DialogRun
{
    QString title;
    bool ipEnabled = true;
    bool checkVisible = true;
    QString ipShown;
    QString nameShown;
    bool seen = false;
};

// A run below 0 adds a single device; 0 or more ticks checkBox_add and sets that count. more runs
// after the fields are filled and before OK. The lambda copies the seen pointer, so the DialogRun
// must stay alive until the dialog has run.
void fillNextDialog(const QString &ip, const QString &name, int run, DialogRun *seen,
                    std::function<void(AddDevDialog *)> more = nullptr)
{
    onNextModal([=](QWidget *w) {
        auto *dlg = qobject_cast<AddDevDialog *>(w);
        // Any other modal widget is left alone by returning false.
        if (!dlg)
            return false;
        seen->seen = true;
        seen->title = dlg->windowTitle();
        auto *ipEdit = dlg->findChild<QLineEdit *>(QStringLiteral("lb_ipAddr"));
        auto *nameEdit = dlg->findChild<QLineEdit *>(QStringLiteral("lb_name"));
        seen->ipEnabled = ipEdit->isEnabled();
        seen->checkVisible = !dlg->findChild<QCheckBox *>(QStringLiteral("checkBox_add"))->isHidden();
        seen->ipShown = ipEdit->text();
        seen->nameShown = nameEdit->text();
        // In modify mode the ip field is disabled, so only the name is written and the ip argument
        // is ignored.
        if (ipEdit->isEnabled())
            ipEdit->setText(ip);
        nameEdit->setText(name);
        if (run >= 0) {
            dlg->findChild<QCheckBox *>(QStringLiteral("checkBox_add"))->click();
            dlg->findChild<QSpinBox *>(QStringLiteral("spinBox_devices"))->setValue(run);
        }
        if (more)
            more(dlg);
        dlg->findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
        // Still open (a refused entry): give up with Cancel.
        if (dlg->isVisible())
            dlg->findChild<QPushButton *>(QStringLiteral("bt_cancel"))->click();
        return true;
    });
}

// The map with its drop handler reachable; its drops count as its own drags.
class DropMap : public MapShowForm
{
public:
    void drop(QDropEvent *event) { dropEvent(event); }

protected:
    bool dragStartedHere(const QDropEvent *) const override { return true; }
};

// The reason shown whenever ForeignLock holds device.db; tests match it exactly, after the run
// prefix, or inside a longer text.
const QString kHeldText = QStringLiteral("device.db is held by another program: try again.");

} // namespace

// Needed so QList<Device> can be a QTest data column in importDevices_data.
Q_DECLARE_METATYPE(QList<Device>)

class TestDeviceEdit : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void addDialogChecks_data();
    void addDialogChecks();
    void addDialogAtTheLimit();
    void addRun_data();
    void addRun();
    void addFirstDeviceSelectsIt();
    void addRunAppendsTreeItems();
    void addingKeepsTheShownCurves();
    void modifyDevice();
    void renamedDeviceShownEverywhere();
    void deleteDevice_data();
    void deleteDevice();
    void deleteUnknownDevice();
    void deleteFromTheMap();
    void commandsGoToTheShownDevice();
    void returnShowsReadingsNotZeros();
    void mapFollowsEdits();
    void backgroundByLevel_data();
    void backgroundByLevel();
    void importDevices_data();
    void importDevices();
    void exportDevices();
    void editDialogsUnderForeignLock_data();
    void editDialogsUnderForeignLock();
    void deleteUnderForeignLock();
    void dropUnderForeignLock();
    void importUnderForeignLock();
    void actionsFollowSelectionAfterLateLoad();
};

// Runs after every test: drops the file chooser stub, waits up to 30 s until no modal widget is
// open so none carries over, and resets the shared state.
void TestDeviceEdit::cleanup()
{
    FileChooser::setProvider(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 30000);
    reset_shared_state();
}

void TestDeviceEdit::addDialogChecks_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ipAfter");
    QTest::addColumn<QStringList>("listAfter");

    const QStringList before = { "127.77.0.1", "127.77.0.2", "127.77.0.3" };
    QTest::newRow("empty ip") << ""
                              << "n" << int(QMessageBox::Ok) << "Warnning"
                              << "IP or UPS name can not be empty!"
                              << "" << before;
    QTest::newRow("empty name") << "127.77.0.9"
                                << "" << int(QMessageBox::Ok) << "Warnning"
                                << "IP or UPS name can not be empty!"
                                << "127.77.0.9" << before;
    QTest::newRow("octet too big") << "300.1.1.1"
                                   << "n" << int(QMessageBox::Yes) << "Warning"
                                   << "Illegal format!"
                                   << "127.0.0.1" << before;
    QTest::newRow("three octets") << "192.168.1"
                                  << "n" << int(QMessageBox::Yes) << "Warning"
                                  << "Illegal format!"
                                  << "127.0.0.1" << before;
    QTest::newRow("exists") << "127.77.0.2"
                            << "n" << int(QMessageBox::Ok) << "Save"
                            << "Ip already exists!"
                            << "" << before;
    QTest::newRow("exists with zeros") << "127.077.000.002"
                                       << "n" << int(QMessageBox::Ok) << "Save"
                                       << "Ip already exists!"
                                       << "" << before;
    QTest::newRow("leading zeros") << "010.001.000.255"
                                   << "n" << -1 << ""
                                   << ""
                                   << "010.001.000.255" << (before + QStringList { "10.1.0.255" });
}

// The dialog runs on a list-only directory with no main window, and its result is checked in both
// the list and the file.
void TestDeviceEdit::addDialogChecks()
{
    QFETCH(QString, ip);
    QFETCH(QString, name);
    QFETCH(int, button);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, ipAfter);
    QFETCH(QStringList, listAfter);

    QTemporaryDir dir;
    QVERIFY(openList(dir, kDevices));
    AddDevDialog dlg;
    dlg.show();
    dlg.findChild<QLineEdit *>(QStringLiteral("lb_ipAddr"))->setText(ip);
    dlg.findChild<QLineEdit *>(QStringLiteral("lb_name"))->setText(name);
    BoxSeen box;
    // The answer is armed before OK because the box opens inside the click.
    if (button >= 0)
        answerNextBox(QMessageBox::StandardButton(button), &box);
    dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();

    // A refused entry keeps the dialog open; an accepted one hides it with the Accepted result.
    if (button >= 0) {
        QVERIFY(box.seen);
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QVERIFY(dlg.isVisible());
    } else {
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    QCOMPARE(dlg.findChild<QLineEdit *>(QStringLiteral("lb_ipAddr"))->text(), ipAfter);
    QCOMPARE(listIps(), listAfter);
    QCOMPARE(fileIps(dir.path() + QStringLiteral("/device.db")), listAfter);
}

void TestDeviceEdit::addDialogAtTheLimit()
{
    QList<Device> full;
    for (int i = 0; i < MAX_DEVICES; ++i)
        full.append({ QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), QStringLiteral("u%1").arg(i) });
    QTemporaryDir dir;
    QVERIFY(openList(dir, full));
    QCOMPARE(listIps().size(), MAX_DEVICES);

    {
        // A single add at the limit shows a box titled Save and closes the dialog as Rejected.
        AddDevDialog dlg;
        dlg.show();
        dlg.findChild<QLineEdit *>(QStringLiteral("lb_ipAddr"))->setText(QStringLiteral("10.9.9.9"));
        BoxSeen box;
        answerNextBox(QMessageBox::Ok, &box);
        dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Save"));
        QCOMPARE(box.text, QStringLiteral("The device exceeds the maximal allow units!"));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }
    {
        // A run at the limit says that none went in, and closes.
        AddDevDialog dlg;
        dlg.show();
        dlg.findChild<QLineEdit *>(QStringLiteral("lb_ipAddr"))->setText(QStringLiteral("10.9.9.9"));
        dlg.findChild<QCheckBox *>(QStringLiteral("checkBox_add"))->click();
        dlg.findChild<QSpinBox *>(QStringLiteral("spinBox_devices"))->setValue(5);
        BoxSeen box;
        answerNextBox(QMessageBox::Ok, &box);
        dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
        QVERIFY(box.seen);
        QCOMPARE(box.text, QStringLiteral("Devices added: 0. The device exceeds the maximal allow units!"));
        // The run closes as Accepted even though nothing went in.
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    // Neither attempt changed the list in memory or in the file.
    QCOMPARE(listIps().size(), MAX_DEVICES);
    QCOMPARE(fileIps(dir.path() + QStringLiteral("/device.db")).size(), MAX_DEVICES);
}

void TestDeviceEdit::addRun_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("added");

    QTest::newRow("three") << "127.77.0.250" << 3
                           << QStringList { "127.77.0.250", "127.77.0.251", "127.77.0.252" };
    QTest::newRow("skips existing") << "127.77.0.2" << 3 << QStringList { "127.77.0.4" };
    QTest::newRow("across an octet") << "127.77.0.255" << 2 << QStringList { "127.77.0.255", "127.77.1.0" };
    QTest::newRow("none") << "127.77.0.9" << 0 << QStringList {};
}

void TestDeviceEdit::addRun()
{
    QFETCH(QString, start);
    QFETCH(int, count);
    QFETCH(QStringList, added);

    QTemporaryDir dir;
    QVERIFY(openList(dir, kDevices));
    AddDevDialog dlg;
    dlg.show();
    auto *spin = dlg.findChild<QSpinBox *>(QStringLiteral("spinBox_devices"));
    // The count box is enabled only while checkBox_add is ticked.
    QVERIFY(!spin->isEnabled());
    dlg.findChild<QCheckBox *>(QStringLiteral("checkBox_add"))->click();
    QVERIFY(spin->isEnabled());
    spin->setValue(count);
    dlg.findChild<QLineEdit *>(QStringLiteral("lb_ipAddr"))->setText(start);
    dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    const QStringList expected = QStringList { "127.77.0.1", "127.77.0.2", "127.77.0.3" } + added;
    QCOMPARE(listIps(), expected);
    QCOMPARE(fileIps(dir.path() + QStringLiteral("/device.db")), expected);
}

void TestDeviceEdit::addFirstDeviceSelectsIt()
{
    Station st;
    // An empty list: the first device added becomes the selection.
    QVERIFY(st.open(1, {}));
    QCOMPARE(st.root()->childCount(), 0);
    // Counts refreshMapView emissions; one is expected for each change that is saved.
    QSignalSpy mapRefresh(st.window.get(), &MainWindow::refreshMapView);

    DialogRun run;
    fillNextDialog(QStringLiteral("127.77.0.5"), QStringLiteral("first"), -1, &run);
    st.window->addDevice();
    QVERIFY(run.seen);
    QCOMPARE(run.title, QStringLiteral("Add Device"));
    QCOMPARE(mapRefresh.count(), 1);

    QCOMPARE(st.treeTexts(), QStringList { "127.77.0.5" });
    QVERIFY(st.root()->child(0)->isSelected());
    QVERIFY(!st.root()->isSelected());
    // The selection globals describe the new device: index 0, its ip and name, protocol 1 and
    // select_dev_lost 1.
    QCOMPARE(Globa.select_dev_index, 0);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.5"));
    QCOMPARE(Globa.select_dev_name, QStringLiteral("first"));
    QCOMPARE(Globa.select_dev_protocol, 1);
    QCOMPARE(int(Globa.select_dev_lost), 1);
    QCOMPARE(st.selectLabel(), QStringLiteral("Select Device:127.77.0.5-first"));

    // A cancelled dialog changes nothing.
    onNextModal([](QWidget *w) {
        auto *dlg = qobject_cast<AddDevDialog *>(w);
        if (dlg)
            dlg->findChild<QPushButton *>(QStringLiteral("bt_cancel"))->click();
        // True only when the modal was the dialog, so other modals stay unanswered by this
        // handler.
        return dlg != nullptr;
    });
    st.window->addDevice();
    // Still one: a cancelled dialog emits no map refresh.
    QCOMPARE(mapRefresh.count(), 1);
    QCOMPARE(st.treeTexts(), QStringList { "127.77.0.5" });
}

void TestDeviceEdit::addRunAppendsTreeItems()
{
    Station st;
    // Name display on, so the tree shows names. A run of 3 from .3 skips .3 and adds .4 and .5,
    // both named "run".
    QVERIFY(st.open(1, kDevices, 1));
    DialogRun run;
    fillNextDialog(QStringLiteral("127.77.0.3"), QStringLiteral("run"), 3, &run);
    st.window->addDevice();
    QVERIFY(run.seen);
    QCOMPARE(st.treeTexts(), QStringList({ "ups-a", "ups-b", "ups-c", "run", "run" }));
    QCOMPARE(listIps(),
             QStringList({ "127.77.0.1", "127.77.0.2", "127.77.0.3", "127.77.0.4", "127.77.0.5" }));
    // The selection stays where it was.
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.1"));
}

void TestDeviceEdit::addingKeepsTheShownCurves()
{
    Station st;
    QVERIFY(st.open(1));
    // The tree timer is stopped so only the explicit RefreshTreeTimer calls below add curve
    // samples.
    st.window->findChild<QTimer *>(QStringLiteral("treeTimer"))->stop();
    {
        QWriteLocker locker(&data_lock);
        // Device 0 is set answering with a non-zero reading so the curve has values to plot.
        ups_list[0].comm_lost = 0;
        ups_list[0].values[9] = 230;
    }
    st.window->resize(1070, 740);
    st.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(st.window.get()));
    auto *child = st.window->findChild<ChildForm *>(QStringLiteral("childForm"));
    child->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    auto *curve = child->findChild<DynamicChart *>(QStringLiteral("widget_single"));
    QVERIFY(curve && curve->isVisible());
    curve->grab();
    // Four refreshes are expected to give at least four samples on curve 0.
    for (int i = 0; i < 4; ++i)
        st.window->RefreshTreeTimer();
    const int before = curve->curveSamples(0).size();
    QVERIFY(before >= 4);

    // Another device joins the list: the history on screen stays.
    DialogRun run;
    fillNextDialog(QStringLiteral("127.77.0.9"), QStringLiteral("joined"), -1, &run);
    st.window->addDevice();
    QVERIFY(run.seen);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.1"));
    // At least as many samples as before: the add must not clear the history shown.
    QVERIFY2(curve->curveSamples(0).size() >= before,
             qPrintable(QString::number(curve->curveSamples(0).size())));
}

void TestDeviceEdit::modifyDevice()
{
    Station st;
    QVERIFY(st.open(1, kDevices, 1));
    st.window->showSelected(st.root()->child(1), 0);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.2"));
    QSignalSpy mapRefresh(st.window.get(), &MainWindow::refreshMapView);

    // An empty name is refused and the old name put back.
    DialogRun refused;
    QString nameAfter;
    BoxSeen box;
    // Inside more: the box is armed, OK is clicked with the empty name, the name field then holds
    // ups-b again, and the marked-up name is typed for fillNextDialog's own OK click to save.
    fillNextDialog(QString(), QString(), -1, &refused, [&](AddDevDialog *dlg) {
        answerNextBox(QMessageBox::Ok, &box);
        dlg->findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
        nameAfter = dlg->findChild<QLineEdit *>(QStringLiteral("lb_name"))->text();
        dlg->findChild<QLineEdit *>(QStringLiteral("lb_name"))->setText(QStringLiteral("renamed <b>x</b>"));
    });
    st.window->modDevice();
    QVERIFY(refused.seen);
    QCOMPARE(refused.title, QStringLiteral("Modify Equipment"));
    QVERIFY(!refused.ipEnabled);
    QVERIFY(!refused.checkVisible);
    QCOMPARE(refused.ipShown, QStringLiteral("127.77.0.2"));
    QCOMPARE(refused.nameShown, QStringLiteral("ups-b"));
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("Warnning"));
    QCOMPARE(box.text, QStringLiteral("UPS name can not be empty!"));
    QCOMPARE(nameAfter, QStringLiteral("ups-b"));

    // One refresh for the saved rename. The markup stays literal text in the selection, the tree
    // and the file.
    QCOMPARE(mapRefresh.count(), 1);
    QCOMPARE(Globa.select_dev_name, QStringLiteral("renamed <b>x</b>"));
    QCOMPARE(st.treeTexts(), QStringList({ "ups-a", "renamed <b>x</b>", "ups-c" }));
    QCOMPARE(readDeviceDb(st.file("device.db")).at(1).name, QStringLiteral("renamed <b>x</b>"));

    // The same name again succeeds and closes.
    DialogRun same;
    // The empty ip is ignored because the field is disabled in modify mode; the unchanged name is
    // accepted.
    fillNextDialog(QString(), QStringLiteral("renamed <b>x</b>"), -1, &same);
    st.window->modDevice();
    QVERIFY(same.seen);
    QCOMPARE(mapRefresh.count(), 2);
}

void TestDeviceEdit::renamedDeviceShownEverywhere()
{
    Station st;
    QVERIFY(st.open(1, kDevices, 1));
    st.window->showSelected(st.root()->child(1), 0);
    {
        // Answering, with readings: the remote-control page can be used.
        QWriteLocker locker(&data_lock);
        // Device 1 answering with a reading, which the comment above needs for the remote-control
        // page.
        ups_list[1].comm_lost = 0;
        ups_list[1].values[9] = 230;
    }
    st.window->RefreshTreeTimer();
    auto *child = st.window->findChild<ChildForm *>(QStringLiteral("childForm"));
    auto *nameLine = child->findChild<QLineEdit *>(QStringLiteral("lineEdit_name"));
    QCOMPARE(nameLine->text(), QStringLiteral("ups-b"));

    DialogRun run;
    fillNextDialog(QString(), QStringLiteral("renamed"), -1, &run);
    st.window->modDevice();
    QVERIFY(run.seen);
    // At once, without another selection.
    QCOMPARE(nameLine->text(), QStringLiteral("renamed"));
    QCOMPARE(st.window->findChild<QLabel *>(QStringLiteral("selectLabel"))->text(),
             QStringLiteral("Select Device:127.77.0.2-renamed"));
    QCOMPARE(st.treeTexts(), QStringList({ "ups-a", "renamed", "ups-c" }));

    // The question before an output command names the device by its new name.
    auto *tabs = child->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QVERIFY(tabs->isEnabled());
    // Tab 4 is the remote-control page. The question before the command is answered No, so nothing
    // is sent.
    tabs->setCurrentIndex(4);
    SetInfoForm *control = child->controlTab();
    control->findChild<QRadioButton *>(QStringLiteral("OffSet_0"))->setChecked(true);
    BoxSeen question;
    answerNextBox(QMessageBox::No, &question);
    control->findChild<QPushButton *>(QStringLiteral("Offset_OK"))->click();
    QVERIFY(question.seen);
    QVERIFY2(question.text.contains(QStringLiteral("127.77.0.2 (renamed)")), qPrintable(question.text));
}

void TestDeviceEdit::deleteDevice_data()
{
    // Columns: device count, row selected, answer to the question, tree afterwards, selected ip
    // and index afterwards. Deleting row 1 of 3 moves the selection to the new row 1 (.3);
    // deleting row 2 moves it to row 1 (.2); deleting the only device leaves no ip and index 0.
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("select");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("treeAfter");
    QTest::addColumn<QString>("selectedAfter");
    QTest::addColumn<int>("indexAfter");

    QTest::newRow("middle") << 3 << 1 << int(QMessageBox::Yes) << QStringList { "127.77.0.1", "127.77.0.3" }
                            << "127.77.0.3" << 1;
    QTest::newRow("last") << 3 << 2 << int(QMessageBox::Yes) << QStringList { "127.77.0.1", "127.77.0.2" }
                          << "127.77.0.2" << 1;
    QTest::newRow("only") << 1 << 0 << int(QMessageBox::Yes) << QStringList {} << "" << 0;
    QTest::newRow("answered no") << 3 << 1 << int(QMessageBox::No)
                                 << QStringList { "127.77.0.1", "127.77.0.2", "127.77.0.3" } << "127.77.0.2"
                                 << 1;
}

void TestDeviceEdit::deleteDevice()
{
    QFETCH(int, devices);
    QFETCH(int, select);
    QFETCH(int, answer);
    QFETCH(QStringList, treeAfter);
    QFETCH(QString, selectedAfter);
    QFETCH(int, indexAfter);

    Station st;
    QVERIFY(st.open(1, kDevices.mid(0, devices)));
    st.window->showSelected(st.root()->child(select), 0);
    // Taken before deleting, for the expected question text.
    const QString victim = Globa.select_dev_ip;
    QSignalSpy mapRefresh(st.window.get(), &MainWindow::refreshMapView);

    BoxSeen box;
    answerNextBox(QMessageBox::StandardButton(answer), &box);
    st.window->delDevice();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("Delete Device"));
    QCOMPARE(box.text, QStringLiteral("Are you sure to delete device:") + victim + QLatin1Char('?'));

    QCOMPARE(st.treeTexts(), treeAfter);
    QCOMPARE(listIps(), treeAfter);
    QCOMPARE(fileIps(st.file("device.db")), treeAfter);
    QCOMPARE(Globa.select_dev_ip, selectedAfter);
    QCOMPARE(Globa.select_dev_index, indexAfter);
    // A refresh only when the deletion was confirmed.
    QCOMPARE(mapRefresh.count(), answer == QMessageBox::Yes ? 1 : 0);
    auto *modify = st.window->findChild<QToolButton *>(QStringLiteral("modDevButton"));
    // With the list empty, the name is cleared, the lost flag is 1 and the modify button, if
    // present, is disabled.
    if (treeAfter.isEmpty()) {
        QCOMPARE(Globa.select_dev_name, QString());
        QCOMPARE(int(Globa.select_dev_lost), 1);
        if (modify)
            QVERIFY(!modify->isEnabled());
    }
    if (answer == QMessageBox::Yes)
        QCOMPARE(st.selectLabel(),
                 QStringLiteral("Select Device:") + Globa.select_dev_ip + QLatin1Char('-')
                     + Globa.select_dev_name);
}

void TestDeviceEdit::deleteUnknownDevice()
{
    Station st;
    QVERIFY(st.open(1));
    BoxSeen question;
    BoxSeen failure;
    answerNextBox(QMessageBox::Yes, &question);
    onNextModal([&](QWidget *w) {
        // The second box, after the question.
        auto *box = qobject_cast<QMessageBox *>(w);
        // This handler waits until the question has been answered, so it takes only the second
        // box.
        if (!box || !question.seen)
            return false;
        failure.title = box->windowTitle();
        failure.text = box->text();
        failure.seen = true;
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    st.window->deleteDevSlots(QStringLiteral("127.77.9.9"), QStringLiteral("ghost"));
    QVERIFY(question.seen);
    QCOMPARE(question.text, QStringLiteral("Are you sure to delete device:127.77.9.9?"));
    QVERIFY(failure.seen);
    QCOMPARE(failure.title, QStringLiteral("Delete"));
    QCOMPARE(failure.text, QStringLiteral("The device does not exist!"));
    QCOMPARE(st.treeTexts().size(), 3);
    QCOMPARE(listIps().size(), 3);
}

void TestDeviceEdit::deleteFromTheMap()
{
    Station st;
    // Level 2 and name display on; deletion here comes through the map's signal, emitted directly
    // as the map would.
    QVERIFY(st.open(2, kDevices, 1));
    st.window->showSelected(st.root()->child(0), 0);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.1"));
    auto *map = st.window->findChild<MapShowForm *>(QStringLiteral("mapShowForm"));
    QVERIFY(map);

    BoxSeen box;
    answerNextBox(QMessageBox::Yes, &box);
    emit map->deleteDevSignals(QStringLiteral("127.77.0.3"), QStringLiteral("ups-c"));
    QVERIFY(box.seen);
    QCOMPARE(box.text, QStringLiteral("Are you sure to delete device:127.77.0.3?"));
    QCOMPARE(listIps(), QStringList({ "127.77.0.1", "127.77.0.2" }));
    QCOMPARE(st.treeTexts(), QStringList({ "ups-a", "ups-b" }));
    // The selection is the device at the tree's selected row.
    QCOMPARE(Globa.select_dev_index, 0);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.1"));

    // Deleting a device before the selected one keeps the selected device.
    st.window->showSelected(st.root()->child(1), 0);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.2"));
    BoxSeen first;
    answerNextBox(QMessageBox::Yes, &first);
    emit map->deleteDevSignals(QStringLiteral("127.77.0.1"), QStringLiteral("ups-a"));
    QVERIFY(first.seen);
    QCOMPARE(listIps(), QStringList({ "127.77.0.2" }));
    QCOMPARE(Globa.select_dev_index, 0);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.2"));
    QCOMPARE(Globa.select_dev_name, QStringLiteral("ups-b"));
    QVERIFY(st.root()->child(0)->isSelected());
    QCOMPARE(st.selectLabel(), QStringLiteral("Select Device:127.77.0.2-ups-b"));
}

void TestDeviceEdit::commandsGoToTheShownDevice()
{
    // Two Modbus/TCP units on their own loopback addresses, one peer process.
    const int net = 20 + ::getpid() % 200;
    const QString five = QStringLiteral("127.%1.78.5").arg(net);
    const QString six = QStringLiteral("127.%1.78.6").arg(net);
    quint16 port = 0;
    {
        // The probe finds a free port on .5 and is closed at the end of its scope so the peer can
        // bind it.
        QTcpServer probe;
        if (probe.listen(QHostAddress(five), 0))
            port = probe.serverPort();
    }
    QVERIFY(port);
    PeerProcess unit;
    QVERIFY(unit.start(QStringLiteral("/usr/bin/python3"),
                       { peerScript(QStringLiteral("modbus_raw.py")), QString::number(port),
                         QStringLiteral("normal"), five, six }));
    // The peer prints READY once it serves both addresses on that port.
    QVERIFY(unit.waitForOutput("READY ", 30000));

    Station st;
    QVERIFY(
        st.open(2, { { five, QStringLiteral("unit five") }, { six, QStringLiteral("unit six") } }, 0, port));
    // Connected once the list is non-empty and every unit has comm_lost 0.
    const auto connected = []() {
        QReadLocker locker(&data_lock);
        for (const _UPS &u : ups_list) {
            if (u.comm_lost != 0)
                return false;
        }
        return !ups_list.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected(), 60000);
    auto *tree = st.window->findChild<QTreeWidget *>(QStringLiteral("deviceTree"));
    auto *map = st.window->findChild<MapShowForm *>(QStringLiteral("mapShowForm"));
    auto *child = st.window->findChild<ChildForm *>(QStringLiteral("childForm"));
    auto *tabs = child->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    SetInfoForm *control = child->controlTab();
    // Counts the WRITE lines the peer logged for that address.
    const auto writes = [&unit](const QString &ip) {
        return int(unit.output().count(QByteArray("WRITE ") + ip.toLatin1() + ' '));
    };

    // .6 selected; from the map, .5 is offered for deletion and kept.
    emit tree->itemClicked(st.root()->child(1), 0);
    QCOMPARE(Globa.select_dev_ip, six);
    st.window->mapShowSet();
    BoxSeen no;
    answerNextBox(QMessageBox::No, &no);
    emit map->deleteDevSignals(five, QStringLiteral("unit five"));
    QVERIFY(no.seen);
    // The question names .5, yet the selection stays on .6.
    QCOMPARE(no.text, QStringLiteral("Are you sure to delete device:") + five + QLatin1Char('?'));
    QCOMPARE(Globa.select_dev_ip, six);
    QCOMPARE(Globa.select_dev_name, QStringLiteral("unit six"));

    // Back to .6 in the tree, Remote Control, self-test: it reaches .6 only.
    emit tree->itemClicked(st.root()->child(1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(tabs->isEnabled(), 30000);
    tabs->setCurrentIndex(4);
    QCOMPARE(child->findChild<QLineEdit *>(QStringLiteral("lineEdit_ip"))->text(), six);
    control->findChild<QRadioButton *>(QStringLiteral("DevTest_0"))->setChecked(true);
    control->findChild<QPushButton *>(QStringLiteral("DevTest_OK"))->click();
    // The status bar reports the command as queued for .6 by address and name.
    QCOMPARE(st.window->statusBar()->currentMessage(),
             QStringLiteral("\"UPS Self-test for 10 seconds\" queued for the device ") + six
                 + QStringLiteral(" (unit six): waiting for its answer"));
    // The write must reach .6, and .5 must have received none.
    QVERIFY2(unit.waitForOutput("WRITE " + six.toLatin1() + " 1 65535", 30000), unit.output().constData());
    QCOMPARE(writes(five), 0);

    // Shutdown answered No sends nothing; Yes sends it to .6.
    control->findChild<QRadioButton *>(QStringLiteral("OffSet_0"))->setChecked(true);
    BoxSeen keep;
    answerNextBox(QMessageBox::No, &keep);
    control->findChild<QPushButton *>(QStringLiteral("Offset_OK"))->click();
    QVERIFY(keep.seen);
    QCOMPARE(keep.text,
             QStringLiteral("Do you want to send \"UPS shutdown\" to the device ") + six
                 + QStringLiteral(" (unit six)?"));
    BoxSeen go;
    answerNextBox(QMessageBox::Yes, &go);
    control->findChild<QPushButton *>(QStringLiteral("Offset_OK"))->click();
    QVERIFY(go.seen);
    QVERIFY2(unit.waitForOutput("WRITE " + six.toLatin1() + " 7 12", 30000), unit.output().constData());
    // Two writes to .6: the self-test and the confirmed shutdown; the answer No sent nothing.
    QCOMPARE(writes(six), 2);

    // This time .5 is deleted: the selection stays on .6, the commands too.
    BoxSeen yes;
    answerNextBox(QMessageBox::Yes, &yes);
    emit map->deleteDevSignals(five, QStringLiteral("unit five"));
    QVERIFY(yes.seen);
    QCOMPARE(listIps(), QStringList({ six }));
    QCOMPARE(Globa.select_dev_ip, six);
    QCOMPARE(Globa.select_dev_index, 0);
    // After .5 is removed and .6 moves to index 0, the control page still targets .6, and the next
    // self-test goes there.
    QCOMPARE(control->deviceIp(), six);
    control->findChild<QRadioButton *>(QStringLiteral("DevTest_3"))->setChecked(true);
    control->findChild<QPushButton *>(QStringLiteral("DevTest_OK"))->click();
    QVERIFY2(unit.waitForOutput("WRITE " + six.toLatin1() + " 4 65535", 30000), unit.output().constData());
    QCOMPARE(writes(five), 0);
}

void TestDeviceEdit::returnShowsReadingsNotZeros()
{
    // A unit whose main group answers is on line; its readings come with the
    // follow-up, here seconds later. Until then the page shows no zeros.
    struct
    {
        // Peer, random loopback address and free UDP port kept together for the agent.
        PeerProcess peer;
        QString ip = randomLoopbackAddress();
        quint16 port = PeerProcess::freeUdpPort();
    } agent;
    QVERIFY(agent.peer.start(QStringLiteral("/usr/bin/python3"),
                             { peerScript(QStringLiteral("snmp_ups_script.py")), agent.ip,
                               QString::number(agent.port), peerScript(QStringLiteral("snmp_ups_single.txt")),
                               QStringLiteral("late=BULK:3") }));
    // The port the peer reports when ready must be the one it was given.
    QCOMPARE(readyPort(agent.peer), agent.port);

    Station st;
    QVERIFY(st.open(1, { { agent.ip, QStringLiteral("back") } }, 0, 0, agent.port));
    auto *child = st.window->findChild<ChildForm *>(QStringLiteral("childForm"));
    auto *state = child->findChild<QLineEdit *>(QStringLiteral("lineEdit_commustate"));
    auto *tabs = child->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    const auto record = []() {
        QReadLocker locker(&data_lock);
        return ups_list.isEmpty() ? _UPS() : ups_list.first();
    };
    // All values zero means no readings have arrived yet.
    const auto allZero = [](const _UPS &u) {
        for (const qint32 v : u.values) {
            if (v != 0)
                return false;
        }
        return true;
    };
    // Before any answer the header says Unconnected.
    QCOMPARE(state->text(), QStringLiteral("Unconnected"));
    // The main group's answer: communicating, no readings yet.
    QTRY_VERIFY_WITH_TIMEOUT(record().comm_lost == 0, 60000);
    QVERIFY(allZero(record()));
    st.window->RefreshTreeTimer();
    // The tree and the map say it answers; the header and the pages wait
    // for the readings.
    QCOMPARE(state->text(), QStringLiteral("Waiting for readings"));
    auto *tree = st.window->findChild<QTreeWidget *>(QStringLiteral("deviceTree"));
    // Icons are compared by their rendered images.
    QCOMPARE(iconImage(tree->topLevelItem(0)->child(0)->icon(0)), iconImage(QIcon(":/images/online.png")));
    st.window->mapShowSet();
    auto *map = st.window->findChild<MapShowForm *>(QStringLiteral("mapShowForm"));
    const QList<QCustLabel *> icons = map->findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(icons.size(), 1);
    QCOMPARE(iconImage(QIcon(icons.first()->pixmap())), iconImage(QIcon(":/images/online.png")));
    // The tabs stay disabled until readings arrive.
    QVERIFY(!tabs->isEnabled());
    // The follow-up brings the readings: now connected, with them on the page.
    QTRY_VERIFY_WITH_TIMEOUT(!allZero(record()), 60000);
    st.window->RefreshTreeTimer();
    QCOMPARE(state->text(), QStringLiteral("Connected"));
    QVERIFY(tabs->isEnabled());
    auto *table = child->dataTab()->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    // Row 9, column 2 of the data table shows the reading 230.
    QCOMPARE(table->item(9, 2)->text(), QStringLiteral("230"));
}

void TestDeviceEdit::mapFollowsEdits()
{
    Station st;
    QVERIFY(st.open(1));
    auto *map = st.window->findChild<MapShowForm *>(QStringLiteral("mapShowForm"));
    // The IPs of the map's visible icons, sorted so the order of creation does not matter.
    auto icons = [map]() {
        QStringList ips;
        for (QCustLabel *icon : map->findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly)) {
            if (!icon->isHidden())
                ips << icon->ip;
        }
        ips.sort();
        return ips;
    };
    // "Map Show" before any other rebuild: every device.
    st.window->mapShowSet();
    QCOMPARE(icons(), QStringList({ "127.77.0.1", "127.77.0.2", "127.77.0.3" }));

    DialogRun run;
    fillNextDialog(QStringLiteral("127.77.0.9"), QStringLiteral("new"), -1, &run);
    st.window->addDevice();
    QCOMPARE(icons(), QStringList({ "127.77.0.1", "127.77.0.2", "127.77.0.3", "127.77.0.9" }));

    st.window->showSelected(st.root()->child(0), 0);
    BoxSeen box;
    answerNextBox(QMessageBox::Yes, &box);
    st.window->delDevice();
    QCOMPARE(icons(), QStringList({ "127.77.0.2", "127.77.0.3", "127.77.0.9" }));
}

void TestDeviceEdit::backgroundByLevel_data()
{
    // Only level 2 opens the background dialog; levels 1 and 3 do not.
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("opens");
    QTest::newRow("read/write") << 1 << false;
    QTest::newRow("administrator") << 2 << true;
    QTest::newRow("manufacturer") << 3 << false;
}

void TestDeviceEdit::backgroundByLevel()
{
    QFETCH(int, level);
    QFETCH(bool, opens);
    Station st;
    QVERIFY(st.open(level));
    bool seen = false;
    QString title;
    // The second argument is 60000 when the dialog is expected and 500 when it is not; the 600 ms
    // wait below lets that short window pass before seen is checked.
    onNextModal(
        [&](QWidget *w) {
            seen = true;
            title = w->windowTitle();
            w->close();
            return true;
        },
        opens ? 60000 : 500);
    st.window->modBackgroundSet();
    if (!opens)
        QTest::qWait(600);
    QCOMPARE(seen, opens);
    if (opens)
        QCOMPARE(title, QStringLiteral("The Local Map"));
}

void TestDeviceEdit::importDevices_data()
{
    QTest::addColumn<QList<Device>>("file");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QStringList>("ipsAfter");

    QTest::addColumn<QString>("said"); // the box after the file was chosen, if any

    QTest::newRow("valid") << QList<Device> { { "10.0.0.7", "x" }, { "010.000.000.008", "y" } } << true
                           << QStringList { "10.0.0.7", "10.0.0.8" } << QString();
    QTest::newRow("one invalid address")
        << QList<Device> { { "10.0.0.7", "x" }, { "10.0.0.256", "y" } } << false << QStringList {}
        << "holds an address that is not valid: nothing was imported.";
    QTest::newRow("text address") << QList<Device> { { "10.0.0.7", "x" }, { "../../etc", "y" } } << false
                                  << QStringList {}
                                  << "holds an address that is not valid: nothing was imported.";
    QTest::newRow("empty table") << QList<Device> {} << false << QStringList {} << QString();
}

void TestDeviceEdit::importDevices()
{
    QFETCH(QList<Device>, file);
    QFETCH(bool, replaced);
    QFETCH(QStringList, ipsAfter);
    QFETCH(QString, said);

    Station st;
    QVERIFY(st.open(1));
    QTemporaryDir other;
    const QString source = other.path() + QStringLiteral("/device.db");
    QVERIFY(writeDeviceDb(source, file));
    const QByteArray before = fileBytes(st.file("device.db"));

    QStringList asked;
    // The stub records caption, directory, filter and mode and returns the prepared file.
    FileChooser::setProvider(
        [&](const QString &caption, const QString &dir, const QString &filter, bool save) {
            asked << caption << dir << filter << (save ? "save" : "open");
            return source;
        });
    BoxSeen box;
    BoxSeen result;
    answerNextBox(QMessageBox::Yes, &box);
    if (!said.isEmpty()) {
        // When a box is expected after the choice, its answer is armed inside the provider, after
        // the Yes to the question, so each handler takes the right box.
        FileChooser::setProvider(
            [&](const QString &caption, const QString &dir, const QString &filter, bool save) {
                asked << caption << dir << filter << (save ? "save" : "open");
                answerNextBox(QMessageBox::Ok, &result);
                return source;
            });
    }
    st.window->inputDevice();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("Import Devices"));
    QCOMPARE(asked, QStringList({ "Excel file", st.dir.path(), "Files (device.db)", "open" }));
    if (!said.isEmpty()) {
        QVERIFY(result.seen);
        QVERIFY2(result.text.endsWith(said), qPrintable(result.text));
    }

    // The running list stays until the next start.
    QCOMPARE(listIps(), QStringList({ "127.77.0.1", "127.77.0.2", "127.77.0.3" }));
    if (replaced) {
        QCOMPARE(fileIps(st.file("device.db")), ipsAfter);
        // The backup lies in the station directory and holds the bytes device.db had before the
        // import.
        const QString backup = DeviceFileTransfer::lastBackup();
        QVERIFY(backup.startsWith(st.dir.path()));
        QCOMPARE(fileBytes(backup), before);
    } else {
        QCOMPARE(fileBytes(st.file("device.db")), before);
    }
    // No leftover device.db.import in any case.
    QVERIFY(!QFile::exists(st.file("device.db.import")));

    // Answered No: no file dialog.
    asked.clear();
    // A second run answered No must not open the file chooser.
    answerNextBox(QMessageBox::No, &box);
    st.window->inputDevice();
    QVERIFY(asked.isEmpty());
}

void TestDeviceEdit::exportDevices()
{
    Station st;
    QVERIFY(st.open(1));
    QTemporaryDir other;
    const QString target = other.path() + QStringLiteral("/exported.db");
    // The target already holds a one-row list; the export overwrites it with the station's exact
    // bytes.
    QVERIFY(writeDeviceDb(target, { { "10.1.1.1", "old" } }));
    const QByteArray own = fileBytes(st.file("device.db"));

    QString chosen = target;
    QStringList asked;
    FileChooser::setProvider([&](const QString &caption, const QString &dir, const QString &, bool save) {
        asked << caption << dir << (save ? "save" : "open");
        return chosen;
    });
    st.window->outputDevice();
    QCOMPARE(asked, QStringList({ "Save As", "device.db", "save" }));
    QCOMPARE(fileBytes(target), own);
    QCOMPARE(fileIps(target), QStringList({ "127.77.0.1", "127.77.0.2", "127.77.0.3" }));

    // Onto the list file itself: left intact.
    chosen = st.file("device.db");
    st.window->outputDevice();
    QCOMPARE(fileBytes(st.file("device.db")), own);
    // No choice: nothing happens.
    chosen.clear();
    st.window->outputDevice();
    QCOMPARE(fileBytes(st.file("device.db")), own);
}

void TestDeviceEdit::editDialogsUnderForeignLock_data()
{
    QTest::addColumn<int>("run"); // -1 one device, 0 modify, above 0 a run of that many
    QTest::newRow("add one") << -1;
    QTest::newRow("modify") << 0;
    QTest::newRow("add a run") << 10;
}

// Another program's write transaction on device.db: the dialog says so at
// once, stays open for another try and changes nothing.
void TestDeviceEdit::editDialogsUnderForeignLock()
{
    QFETCH(int, run);
    QTemporaryDir dir;
    QVERIFY(openList(dir, kDevices));
    const QString file = dir.path() + QStringLiteral("/device.db");
    const QByteArray before = fileBytes(file);
    AddDevDialog dlg;
    // 0 opens the dialog in modify mode for .2, where only the name is typed.
    if (run == 0)
        dlg.forModDevShow(QStringLiteral("127.77.0.2"), QStringLiteral("ups-b"));
    dlg.show();
    if (run > 0) {
        dlg.findChild<QCheckBox *>(QStringLiteral("checkBox_add"))->click();
        dlg.findChild<QSpinBox *>(QStringLiteral("spinBox_devices"))->setValue(run);
    }
    if (run != 0)
        dlg.findChild<QLineEdit *>(QStringLiteral("lb_ipAddr"))->setText(QStringLiteral("127.77.1.1"));
    dlg.findChild<QLineEdit *>(QStringLiteral("lb_name"))->setText(QStringLiteral("new"));
    // The lock is taken after the fields are filled and just before OK.
    ForeignLock lock;
    QVERIFY(lock.hold(file));
    BoxSeen box;
    answerNextBox(QMessageBox::Ok, &box);
    dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
    QVERIFY(box.seen);
    // A run reports zero added before the reason; single adds and modify show the reason alone.
    if (run > 0)
        QCOMPARE(box.text, QStringLiteral("Devices added: 0. The others were not added: ") + kHeldText);
    else
        QCOMPARE(box.text, kHeldText);
    QVERIFY(dlg.isVisible());
    QCOMPARE(listIps(), QStringList({ "127.77.0.1", "127.77.0.2", "127.77.0.3" }));
    QCOMPARE(ups_list.at(1).name, QStringLiteral("ups-b"));
    lock.release();
    // The file is byte for byte unchanged once the lock is gone.
    QCOMPARE(fileBytes(file), before);
    // Free again: the same OK goes through.
    dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // Expected rows: 13 for a run of 10, 3 for a modify, 4 for a single add.
    QCOMPARE(readDeviceDb(file).size(), run > 0 ? 3 + run : (run == 0 ? 3 : 4));
}

// Delete under another program's write transaction says why and keeps the
// device in the tree, the list and the file.
void TestDeviceEdit::deleteUnderForeignLock()
{
    Station st;
    QVERIFY(st.open(1));
    st.window->showSelected(st.root()->child(1), 0);
    ForeignLock lock;
    QVERIFY(lock.hold(st.file("device.db")));
    QStringList texts;
    // Records each box text once, answers the first (the question) Yes and the second Ok, and
    // counts as done after two.
    onNextModal([&texts](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || (!texts.isEmpty() && texts.last() == box->text()))
            return false;
        texts << box->text();
        box->button(texts.size() == 1 ? QMessageBox::Yes : QMessageBox::Ok)->click();
        return texts.size() == 2;
    });
    st.window->delDevice();
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(1), kHeldText);
    QCOMPARE(st.treeTexts().size(), 3);
    QCOMPARE(listIps().size(), 3);
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.2"));
    lock.release();
    QCOMPARE(fileIps(st.file("device.db")).size(), 3);
}

// A map drag dropped under another program's write transaction: the map
// says the place was not stored, without holding the window, and neither
// the list nor the file takes the new place.
void TestDeviceEdit::dropUnderForeignLock()
{
    QTemporaryDir dir;
    QVERIFY(openList(dir, kDevices));
    {
        QWriteLocker locker(&global_lock);
        // Level 2 is set directly, as there is no window to log in.
        Globa.auto_level = 2;
    }
    DropMap map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    // The place stored in the list before the drop.
    const QPoint stored = listedPoint(QStringLiteral("127.77.0.2"));
    // Press the device's icon: it is the one dragged.
    QCustLabel *icon = nullptr;
    for (QCustLabel *i : map.findChildren<QCustLabel *>()) {
        if (i->ip == QStringLiteral("127.77.0.2"))
            icon = i;
    }
    QVERIFY(icon);
    // Pressing the icon's centre makes it the icon the drop moves.
    QTest::mousePress(&map, Qt::LeftButton, {}, icon->geometry().center());
    ForeignLock lock;
    QVERIFY(lock.hold(dir.path() + QStringLiteral("/device.db")));
    // Payload: a pixmap and an offset, under the mime type the map's drop handler reads; the drop
    // lands at (500, 400).
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << QPixmap(QStringLiteral(":/images/online.png")) << QPoint(5, 5);
    }
    QMimeData mime;
    mime.setData(QStringLiteral("application/x-dnditemdata"), payload);
    QDropEvent event(QPointF(500, 400), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    map.drop(&event);
    QMessageBox *box = nullptr;
    // The box appears after drop returns, so the test polls for it.
    QTRY_VERIFY_WITH_TIMEOUT(
        (box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) != nullptr, 10000);
    QCOMPARE(box->objectName(), QStringLiteral("placeNotSaved"));
    QVERIFY2(box->text().contains(kHeldText), qPrintable(box->text()));
    // The listed place is unchanged while the box is open and after it closes.
    QCOMPARE(listedPoint(QStringLiteral("127.77.0.2")), stored);
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
    QCOMPARE(listedPoint(QStringLiteral("127.77.0.2")), stored);
    lock.release();
    // The file keeps the old place after the lock is released.
    QCOMPARE(storedPoint(dir.path() + QStringLiteral("/device.db"), QStringLiteral("127.77.0.2")), stored);
}

// Import while another program holds device.db: refused with the reason,
// the list file untouched and no copy of it made.
void TestDeviceEdit::importUnderForeignLock()
{
    Station st;
    QVERIFY(st.open(1));
    QTemporaryDir other;
    const QString source = other.path() + QStringLiteral("/device.db");
    QVERIFY(writeDeviceDb(source, { { "10.0.0.7", "x" } }));
    const QByteArray before = fileBytes(st.file("device.db"));
    BoxSeen question;
    BoxSeen result;
    // The result box is armed when the file is chosen, after the question has been answered.
    FileChooser::setProvider([&](const QString &, const QString &, const QString &, bool) {
        answerNextBox(QMessageBox::Ok, &result);
        return source;
    });
    ForeignLock lock;
    QVERIFY(lock.hold(st.file("device.db")));
    answerNextBox(QMessageBox::Yes, &question);
    st.window->inputDevice();
    QVERIFY(question.seen);
    QVERIFY(result.seen);
    QCOMPARE(result.text, kHeldText);
    lock.release();
    QCOMPARE(fileBytes(st.file("device.db")), before);
    // No copy of device.db with any suffix was left in the directory.
    QVERIFY(QDir(st.dir.path()).entryList({ QStringLiteral("device.db.*") }, QDir::Files).isEmpty());
}

// device.db held at start loads later; Modify and Delete then follow the
// device shown selected.
void TestDeviceEdit::actionsFollowSelectionAfterLateLoad()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    QVERIFY(writeDeviceDb(dir.path() + QStringLiteral("/device.db"), kDevices));
    reset_shared_state();
    ForeignLock lock;
    QVERIFY(lock.hold(dir.path() + QStringLiteral("/device.db")));
    // A 300 ms busy wait while the window is built on the held file, restored right after.
    const int waitBefore = BrokenFile::busyWaitMs();
    BrokenFile::setBusyWaitMs(300);
    // Every box about the held file is answered, whether the start shows
    // it or the late load.
    QObject boxes;
    QStringList said;
    // Records every message box text and clicks Ok or closes it; it returns false for each box.
    onNextModal(
        [&said](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                said << box->text();
                if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                    ok->click();
                else
                    box->close();
            }
            return false;
        },
        -1, &boxes);
    auto window = std::make_unique<MainWindow>(nullptr, dir.path());
    BrokenFile::setBusyWaitMs(waitBefore);
    {
        QWriteLocker locker(&global_lock);
        Globa.auto_name = QStringLiteral("tester");
        Globa.auto_level = 1;
    }
    window->initAllInfo();
    auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("deviceTree"));
    // While the file is held the tree is empty and modify is disabled.
    QCOMPARE(tree->topLevelItem(0)->childCount(), 0);
    auto *modify = window->findChild<QAction *>(QStringLiteral("modDevAct"));
    auto *remove = window->findChild<QAction *>(QStringLiteral("delDevAct"));
    QVERIFY(modify && remove);
    QVERIFY(!modify->isEnabled());
    lock.release();
    // After release the list loads within 60 s.
    QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItem(0)->childCount(), 3, 60000);
    // Notices about files are not modal: the open ones are read as well.
    auto told = [&] {
        QStringList all = said;
        for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                all << box->text();
        }
        return all;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!told().filter(QStringLiteral("has been loaded")).isEmpty(), 30000);
    // After the late load the first device is selected; selecting it in the tree enables Modify
    // and Delete.
    QCOMPARE(Globa.select_dev_ip, QStringLiteral("127.77.0.1"));
    window->showSelected(tree->topLevelItem(0)->child(0), 0);
    QVERIFY(modify->isEnabled());
    QVERIFY(remove->isEnabled());
    window.reset();
}

QTEST_MAIN(TestDeviceEdit)
#include "tst_deviceedit.moc"
