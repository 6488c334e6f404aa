/*
 * Tests the device views: the real-time data table, the alarm state table, the rated-info table,
 * the Remote Control page and the ChildForm container that holds them as five tabs. Each test puts
 * devices into the shared ups_list under data_lock, copies one of them into Globa's selection
 * fields with select(), builds a form and then reads the cells of its "tableWidget" or the state
 * of its controls. Commands the pages send are drained from the shared set_buf queue with
 * takeCommands. init() empties the device list and the queue and resets the selection before every
 * test, so no test sees another's devices or commands.
 */
#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QReadLocker>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "chartform.h"
#include "childform.h"
#include "chinesetexts.h"
#include "commandoutcome.h"
#include "dynamicchart.h"
#include "inital.h"
#include "rateinfoform.h"
#include "rtdataform.h"
#include "rteventform.h"
#include "setinfoform.h"

namespace {

// Name is "name-" plus the IP; by default the device is connected (lost 0) and uses protocol 1.
// Readings are left at their defaults.
_UPS makeUps(const QString &ip, unsigned char lost = 0, unsigned char protocol = 1)
{
    _UPS u;
    u.ip = ip;
    u.name = QStringLiteral("name-") + ip;
    u.comm_lost = lost;
    u.protocol = protocol;
    return u;
}

// Replaces the whole device list under the write lock that guards readers of ups_list.
void setDevices(const QList<_UPS> &list)
{
    QWriteLocker locker(&data_lock);
    ups_list = list;
}

// Copies one device into Globa's selection fields, as picking it in the program does. The index
// must be inside the list, because at() is used without a check.
void select(int index)
{
    QReadLocker locker(&data_lock);
    const _UPS &u = ups_list.at(index);
    Globa.select_dev_index = index;
    Globa.select_dev_ip = u.ip;
    Globa.select_dev_name = u.name;
    Globa.select_dev_protocol = u.protocol;
    Globa.select_dev_lost = u.comm_lost;
}

QString cell(QTableWidget *t, int row, int col)
{
    QTableWidgetItem *item = t->item(row, col);
    return item ? item->text() : QStringLiteral("<none>");
}

// Empties the command queue under its lock and returns the commands in the order they were queued.
QList<_SET_BUFF> takeCommands()
{
    QWriteLocker locker(&set_lock);
    QList<_SET_BUFF> out;
    while (!set_buf.isEmpty())
        out.append(set_buf.dequeue());
    return out;
}

} // namespace

class tst_Views : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void realTimeSinglePhase_data();
    void realTimeSinglePhase();
    void realTimeMixedPhases();
    void realTimeLostAndEmpty();
    void alarmStates_data();
    void alarmStates();
    void alarmStatesKeptWhenLost();
    void productInfo();
    void remoteCommands_data();
    void remoteCommands();
    void remoteCommandQueueFull();
    void remoteResultPerDevice_data();
    void remoteResultPerDevice();
    void readOnlyLevel();
    void selfTestSchedule();
    void containerHeaderAndTabs();
    void containerChartPages();
    void containerEmptyList();
    void outOfRangeIndex();
    void grabAll();
    void remoteControlWhole_data();
    void remoteControlWhole();

private:
    // One directory for the whole test case; the paths point into it once, in initTestCase.
    QTemporaryDir dir;
};

void tst_Views::initTestCase()
{
    // Runs once: the shared state is reset first, then the event font and info tables are set up
    // and the paths point into dir. init() does not repeat these steps.
    QVERIFY(dir.isValid());
    reset_shared_state();
    sEvent_Init_Font();
    info_init();
    fill_path(dir.path());
}

void tst_Views::init()
{
    setDevices({});
    takeCommands();
    // Level 2 enables the command buttons; readOnlyLevel shows that level 0 disables them.
    Globa.auto_level = 2;
    Globa.select_dev_ip.clear();
    Globa.select_dev_index = 0;
    // Marks the selection lost until select() copies a device's own flag.
    Globa.select_dev_lost = 1;
}

void tst_Views::realTimeSinglePhase_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<qint32>("value");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");

    // slot indexes u.values and row is the table row. Battery state 3 shows Low; 0, 2 and 5 show
    // Normal. A value of -1 shows as 4294967295. Voltage, current and frequency are divided by ten
    // and keep their sign: 2305 gives 230.5, -25 gives -2.5, 7 gives 0.7 and 499 gives 49.9.
    // Temperature, counts and load are shown as they are.
    QTest::newRow("battery status 2") << 0 << 2 << 1 << "Battery State"
                                      << "Normal";
    QTest::newRow("battery status 3") << 0 << 3 << 1 << "Battery State"
                                      << "Low";
    QTest::newRow("battery status 5") << 0 << 5 << 1 << "Battery State"
                                      << "Normal";
    QTest::newRow("battery status 0") << 0 << 0 << 1 << "Battery State"
                                      << "Normal";
    QTest::newRow("seconds on battery -1") << 1 << -1 << 2 << "Battery Life(s)"
                                           << "4294967295";
    QTest::newRow("battery voltage") << 4 << 2305 << 5 << "Battery Voltage(V)"
                                     << "230.5";
    QTest::newRow("battery current negative") << 5 << -25 << 6 << "Battery Current(A)"
                                              << "-2.5";
    QTest::newRow("battery temperature negative") << 6 << -5 << 7 << "Battery Temperature(`C)"
                                                  << "-5";
    QTest::newRow("mains failures") << 7 << 12 << 8 << "Number of mains failure"
                                    << "12";
    QTest::newRow("input voltage") << 9 << 230 << 9 << "Input Voltage(V)"
                                   << "230";
    QTest::newRow("input current") << 12 << 7 << 10 << "Input Current(A)"
                                   << "0.7";
    QTest::newRow("output source 3") << 24 << 3 << 13 << "Output Mode"
                                     << "Utility Supply";
    QTest::newRow("output source 8") << 24 << 8 << 13 << "Output Mode"
                                     << "None Supply";
    QTest::newRow("output frequency") << 25 << 499 << 14 << "Output Frequency(Hz)"
                                      << "49.9";
    QTest::newRow("output load") << 39 << 87 << 18 << "Output Load(%)"
                                 << "87";
    QTest::newRow("bypass frequency") << 42 << 499 << 19 << "Bypass Frequency(Hz)"
                                      << "49.9";
    QTest::newRow("bypass voltage -1") << 44 << -1 << 20 << "Bypass Voltage(V)"
                                       << "4294967295";
}

// Sets one slot and checks the caption in column 1 and the text in column 2 of a 23-row, 3-column
// table.
void tst_Views::realTimeSinglePhase()
{
    QFETCH(int, slot);
    QFETCH(qint32, value);
    QFETCH(int, row);
    QFETCH(QString, caption);
    QFETCH(QString, text);

    _UPS u = makeUps(QStringLiteral("10.0.0.1"));
    u.values[slot] = value;
    setDevices({ u });
    select(0);
    RTDataForm form;
    form.InitRTDataFormInfo();
    auto *t = form.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QVERIFY(t);
    QCOMPARE(t->rowCount(), 23);
    QCOMPARE(t->columnCount(), 3);
    QCOMPARE(cell(t, row, 1), caption);
    QCOMPARE(cell(t, row, 2), text);
}

void tst_Views::realTimeMixedPhases()
{
    _UPS u = makeUps(QStringLiteral("10.0.0.2"));
    // An input count of 3 switches the input rows to R/S/T captions, with three values joined by
    // "/". Slots 26 and 43 do the same for the output and bypass rows.
    u.values[8] = 3;
    u.values[26] = 1;
    u.values[43] = 3;
    u.values[9] = 220;
    u.values[10] = 221;
    u.values[11] = 222;
    u.values[15] = 500;
    u.values[16] = 499;
    u.values[17] = 501;
    u.values[18] = 1;
    // Each phase's input power uses two slots, high then low: 1 and 500 give 1 * 65536 + 500 =
    // 66036. The test expects 65536 from 65537 and 0, and 7 from 0 and 7.
    u.values[19] = 500;
    u.values[20] = 65537;
    u.values[21] = 0;
    u.values[22] = 0;
    u.values[23] = 7;
    u.values[27] = 230;
    u.values[44] = -1;
    setDevices({ u });
    select(0);
    RTDataForm form;
    form.InitRTDataFormInfo();
    auto *t = form.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QCOMPARE(cell(t, 9, 1), QStringLiteral("Input Voltage R/S/T(V)"));
    QCOMPARE(cell(t, 9, 2), QStringLiteral("220/221/222"));
    // Three-phase frequencies keep one decimal, so 500 shows 50.0.
    QCOMPARE(cell(t, 11, 2), QStringLiteral("50.0/49.9/50.1"));
    QCOMPARE(cell(t, 12, 1), QStringLiteral("Input Power R/S/T(W)"));
    QCOMPARE(cell(t, 12, 2), QStringLiteral("66036/65536/7"));
    QCOMPARE(cell(t, 15, 1), QStringLiteral("Output Voltage(V)"));
    QCOMPARE(cell(t, 15, 2), QStringLiteral("230"));
    QCOMPARE(cell(t, 20, 1), QStringLiteral("Bypass Voltage R/S/T(V)"));
    QCOMPARE(cell(t, 20, 2), QStringLiteral("4294967295/0/0"));

    // Back to one input line: single-phase captions return; a count of 2 is single-phase too.
    {
        QWriteLocker locker(&data_lock);
        // Changed under the write lock; only a refresh brings the change to the table.
        ups_list[0].values[8] = 2;
    }
    form.RefreshRTDataInfo();
    QCOMPARE(cell(t, 9, 1), QStringLiteral("Input Voltage(V)"));
    QCOMPARE(cell(t, 9, 2), QStringLiteral("220"));
    // With one phase only the first pair is shown, 66036.
    QCOMPARE(cell(t, 12, 2), QStringLiteral("66036"));
}

void tst_Views::realTimeLostAndEmpty()
{
    _UPS u = makeUps(QStringLiteral("10.0.0.3"));
    u.values[8] = 3;
    u.values[9] = 230;
    setDevices({ u });
    select(0);
    RTDataForm form;
    form.InitRTDataFormInfo();
    auto *t = form.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    // Unset phases show 0.
    QCOMPARE(cell(t, 9, 2), QStringLiteral("230/0/0"));

    Globa.select_dev_lost = 1;
    form.RefreshRTDataInfo();
    // When lost, battery state stays Normal, every other value row shows 0, and the captions stay
    // three-phase.
    QCOMPARE(cell(t, 1, 2), QStringLiteral("Normal"));
    for (int r = 2; r < 23; ++r)
        QCOMPARE(cell(t, r, 2), QStringLiteral("0"));
    QCOMPARE(cell(t, 9, 1), QStringLiteral("Input Voltage R/S/T(V)"));

    // Empty list: nothing changes.
    setDevices({});
    Globa.select_dev_lost = 0;
    form.InitRTDataFormInfo();
    form.Show_RTData_View();
    QCOMPARE(cell(t, 9, 2), QStringLiteral("0"));
}

void tst_Views::alarmStates_data()
{
    QTest::addColumn<QList<int>>("bits");
    QTest::addColumn<QList<int>>("yesRows");
    QTest::addColumn<QList<int>>("redRows");

    // Each row lists the status bits to set, the table rows expected to show Yes and the rows
    // expected in red. For example bit 0 gives row 1 in red; bits 24 and 25 give rows 27 and 28
    // without red; bits 32 to 47 give no row at all.
    QTest::newRow("none") << QList<int>() << QList<int>() << QList<int>();
    QTest::newRow("bit 0") << QList<int> { 0 } << QList<int> { 1 } << QList<int> { 1 };
    QTest::newRow("bits 24 25") << QList<int> { 24, 25 } << QList<int> { 27, 28 } << QList<int>();
    QTest::newRow("bit 11") << QList<int> { 11 } << QList<int> { 32 } << QList<int> { 32 };
    QTest::newRow("bits 32-47 only") << QList<int> { 32, 33, 40, 47 } << QList<int>() << QList<int>();
    QTest::newRow("bits 2 31") << QList<int> { 2, 31 } << QList<int> { 10, 30 } << QList<int> { 10, 30 };
}

void tst_Views::alarmStates()
{
    QFETCH(QList<int>, bits);
    QFETCH(QList<int>, yesRows);
    QFETCH(QList<int>, redRows);

    _UPS u = makeUps(QStringLiteral("10.0.0.4"));
    for (int b : bits)
        u.setStatusBit(b, true);
    setDevices({ u });
    select(0);
    RTEventForm form;
    form.InitRTEventFormInfo();
    auto *t = form.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    // 33 rows: headings at rows 0 and 21, and one event in each other row.
    QCOMPARE(t->rowCount(), 33);
    QCOMPARE(cell(t, 0, 0), QStringLiteral("Event Info"));
    QCOMPARE(cell(t, 21, 0), QStringLiteral("Other Info"));
    QCOMPARE(cell(t, 32, 1), QStringLiteral("The UPS output has shutdown as requested"));
    const QColor red(233, 71, 71);
    for (int r = 1; r <= 32; ++r) {
        // Each row's caption is the event_log entry that RTEventForm::rowEventCode gives for that
        // row.
        QCOMPARE(cell(t, r, 1), event_log.at(RTEventForm::rowEventCode(r)));
        QCOMPARE(cell(t, r, 2), yesRows.contains(r) ? QStringLiteral("Yes") : QStringLiteral("No"));
        // Red means the foreground brush is set and holds (233, 71, 71); a brush with no style
        // does not count even if its colour matches.
        const bool isRed = t->item(r, 2)->foreground().color() == red
            && t->item(r, 2)->foreground().style() != Qt::NoBrush;
        QCOMPARE(isRed, redRows.contains(r));
    }
}

void tst_Views::alarmStatesKeptWhenLost()
{
    _UPS u = makeUps(QStringLiteral("10.0.0.5"), 1);
    setDevices({ u });
    select(0);
    RTEventForm form;
    // Refreshing a lost device without initialising the form leaves the state cells without items.
    form.RefreshRTEventInfo();
    auto *t = form.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QCOMPARE(cell(t, 1, 2), QStringLiteral("<none>"));

    {
        QWriteLocker locker(&data_lock);
        ups_list[0].comm_lost = 0;
        ups_list[0].setStatusBit(0, true);
    }
    // Selected again, so Globa takes the device's new lost flag of 0.
    select(0);
    form.RefreshRTEventInfo();
    QCOMPARE(cell(t, 1, 2), QStringLiteral("Yes"));
    // Losing the connection keeps the last states shown instead of clearing them.
    Globa.select_dev_lost = 1;
    form.RefreshRTEventInfo();
    QCOMPARE(cell(t, 1, 2), QStringLiteral("Yes"));
    QCOMPARE(cell(t, 1, 1), event_log.at(0));
}

void tst_Views::productInfo()
{
    _UPS u = makeUps(QStringLiteral("10.0.0.6"));
    const QString ident[7]
        = { "Maker <b>x</b>", "Model-9", "UPS sw 1", "attached", "agent 2", "sysname", "room" };
    for (int k = 0; k < 7; ++k)
        u.ident[k] = ident[k];
    // setPairValue stores one value across two slots; slot 62 gives the apparent power in row 9
    // and slot 60 the active power in row 10.
    setPairValue(u.values, 60, 70000);
    setPairValue(u.values, 62, 87500);
    u.values[56] = 230;
    u.values[57] = 500;
    u.values[58] = 231;
    u.values[59] = 599;
    u.values[64] = 15;
    u.values[65] = 1;
    u.values[66] = 170;
    u.values[67] = -1;
    setDevices({ u });
    select(0);
    RateInfoForm form;
    form.InitRateFormInfo();
    auto *t = form.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QCOMPARE(t->rowCount(), 24);
    const QList<QPair<int, QString>> expected = {
        { 1, "Model-9" }, { 2, "Maker <b>x</b>" }, { 3, "sysname" }, { 4, "attached" }, { 5, "UPS sw 1" },
        { 6, "agent 2" }, { 7, "room" },           { 9, "87500" },   { 10, "70000" },   { 11, "230" },
        { 12, "50.0" },   { 13, "231" },           { 14, "59.9" },   { 15, "15" },      { 17, "On" },
        { 18, "170" },    { 19, "4294967295" },
    };
    for (const auto &e : expected)
        QCOMPARE(cell(t, e.first, 1), e.second);
    QCOMPARE(cell(t, 9, 0), QStringLiteral("Rated Apparent Power(VA)"));
    QCOMPARE(cell(t, 10, 0), QStringLiteral("Rated Active Power(W)"));
    QCOMPARE(cell(t, 17, 0), QStringLiteral("Buzzer State"));

    // Buzzer 0 shows Off, any other code keeps the cell.
    const QList<QPair<qint32, QString>> buzzer = { { 0, "Off" }, { 2, "Off" }, { 1, "On" }, { 3, "On" } };
    // Order matters here: 2 follows 0, so the cell still shows Off; 3 follows 1, so On stays.
    for (const auto &b : buzzer) {
        {
            QWriteLocker locker(&data_lock);
            ups_list[0].values[65] = b.first;
        }
        form.RefreshRateInfo();
        QCOMPARE(cell(t, 17, 1), b.second);
    }

    // Lost: ratings to 0, identity kept.
    Globa.select_dev_lost = 1;
    form.RefreshRateInfo();
    // When lost, the rating rows and the buzzer row show 0, while identity rows such as the model
    // are kept.
    for (int r : { 9, 10, 11, 12, 13, 14, 15, 17, 18, 19 })
        QCOMPARE(cell(t, r, 1), QStringLiteral("0"));
    QCOMPARE(cell(t, 1, 1), QStringLiteral("Model-9"));
}

void tst_Views::remoteCommands_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("command");
    // Protocol of the installation, whether the device is lost, and the
    // status text's form when the command is not queued.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("lost");
    QTest::addColumn<QString>("refusal");

    // Answer none means no box is expected; cmd 0 means nothing must be queued.
    const int none = -1;
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    const QString notOverSnmp = QStringLiteral("\"%1\" is not available over SNMP: nothing was sent to the "
                                               "device 10.0.0.7 (name <b>7</b>)");
    const QString notConnected
        = QStringLiteral("\"%1\" was not sent: the device 10.0.0.7 (name <b>7</b>) is not connected");
    // Under protocol 1 a discharge test is queued as cmd 6 with the typed minutes; under protocol
    // 0 the same request is refused with notOverSnmp and nothing is queued. An empty minutes field
    // is titled "0 minutes".
    QTest::newRow("discharge 1 over Modbus/TCP")
        << "DevTest_1"
        << "DevTest_OK"
        << "1" << false << none << 6 << 1 << "UPS Discharge test 1 minute" << 1 << 0 << QString();
    QTest::newRow("discharge 10 over Modbus/TCP")
        << "DevTest_1"
        << "DevTest_OK"
        << "10" << false << none << 6 << 10 << "UPS Discharge test 10 minutes" << 1 << 0 << QString();
    QTest::newRow("standby 1 yes") << "OffSet_1"
                                   << "Offset_OK"
                                   << "1" << true << yes << 8 << 1 << "UPS to standby 1 minute" << 0 << 0
                                   << QString();
    // A lost device refuses commands under protocol 1 with notConnected; under protocol 0 the same
    // self-test is still queued.
    QTest::newRow("self-test, unit not connected")
        << "DevTest_0"
        << "DevTest_OK"
        << "" << false << none << 0 << 0 << "UPS Self-test for 10 seconds" << 1 << 1 << notConnected;
    QTest::newRow("shutdown yes, unit not connected")
        << "OffSet_0"
        << "Offset_OK"
        << "" << true << yes << 0 << 0 << "UPS shutdown" << 1 << 1 << notConnected;
    QTest::newRow("self-test, SNMP device lost")
        << "DevTest_0"
        << "DevTest_OK"
        << "" << false << none << 1 << 0xFFFF << "UPS Self-test for 10 seconds" << 0 << 1 << QString();
    QTest::newRow("self-test") << "DevTest_0"
                               << "DevTest_OK"
                               << "" << false << none << 1 << 0xFFFF << "UPS Self-test for 10 seconds" << 0
                               << 0 << QString();
    QTest::newRow("discharge 10") << "DevTest_1"
                                  << "DevTest_OK"
                                  << "10" << false << none << 0 << 0 << "UPS Discharge test 10 minutes" << 0
                                  << 0 << notOverSnmp;
    QTest::newRow("discharge empty") << "DevTest_1"
                                     << "DevTest_OK"
                                     << "" << false << none << 0 << 0 << "UPS Discharge test 0 minutes" << 0
                                     << 0 << notOverSnmp;
    QTest::newRow("discharge low") << "DevTest_2"
                                   << "DevTest_OK"
                                   << "" << false << none << 2 << 0xFFFF
                                   << "UPS Discharge test to low voltage" << 0 << 0 << QString();
    QTest::newRow("cancel") << "DevTest_3"
                            << "DevTest_OK"
                            << "" << false << none << 4 << 0xFFFF << "Cancel the UPS test" << 0 << 0
                            << QString();
    QTest::newRow("shutdown yes") << "OffSet_0"
                                  << "Offset_OK"
                                  << "" << true << yes << 7 << 12 << "UPS shutdown" << 0 << 0 << QString();
    // Answering No queues nothing and sends no status text.
    QTest::newRow("shutdown no") << "OffSet_0"
                                 << "Offset_OK"
                                 << "" << true << no << 0 << 0 << "UPS shutdown" << 0 << 0 << QString();
    QTest::newRow("standby 60 yes") << "OffSet_1"
                                    << "Offset_OK"
                                    << "60" << true << yes << 8 << 60 << "UPS to standby 60 minutes" << 0 << 0
                                    << QString();
    QTest::newRow("standby 60 no") << "OffSet_1"
                                   << "Offset_OK"
                                   << "60" << true << no << 0 << 0 << "UPS to standby 60 minutes" << 0 << 0
                                   << QString();
    // Standby accepts the largest four-digit value, 9999.
    QTest::newRow("standby 9999 yes")
        << "OffSet_1"
        << "Offset_OK"
        << "9999" << true << yes << 8 << 9999 << "UPS to standby 9999 minutes" << 0 << 0 << QString();
    QTest::newRow("wake up") << "OffSet_2"
                             << "Offset_OK"
                             << "" << false << none << 5 << 0xFFFF << "UPS will wake up from standby state"
                             << 0 << 0 << QString();
    QTest::newRow("restart yes") << "OffSet_3"
                                 << "Offset_OK"
                                 << "" << true << yes << 8 << 1 << "Restart the UPS" << 0 << 0 << QString();
    QTest::newRow("restart no") << "OffSet_3"
                                << "Offset_OK"
                                << "" << true << no << 0 << 0 << "Restart the UPS" << 0 << 0 << QString();
}

void tst_Views::remoteCommands()
{
    QFETCH(QString, radio);
    QFETCH(QString, button);
    QFETCH(QString, minutes);
    QFETCH(bool, asks);
    QFETCH(int, answer);
    QFETCH(int, cmd);
    QFETCH(int, value);
    QFETCH(QString, command);
    QFETCH(int, protocol);
    QFETCH(int, lost);
    QFETCH(QString, refusal);

    Globa.protocol_type = protocol;
    // The guard sets protocol_type back to 0 even when a check ends the test early.
    auto restore = qScopeGuard([] { Globa.protocol_type = 0; });
    // The selection points elsewhere: the command goes to the device the page shows.
    setDevices(
        { makeUps(QStringLiteral("10.0.0.7"), (unsigned char)lost), makeUps(QStringLiteral("10.0.0.9")) });
    select(1);
    SetInfoForm form;
    form.setDevice(QStringLiteral("10.0.0.7"), QStringLiteral("name <b>7</b>"));
    QSignalSpy sent(&form, &SetInfoForm::commandSent);
    auto *r = form.findChild<QRadioButton *>(radio);
    QVERIFY(r);
    r->setChecked(true);
    // Each button reads its own minutes field.
    const QString edit = button == QLatin1String("DevTest_OK") ? QStringLiteral("DevTest_1_Time")
                                                               : QStringLiteral("OffSet_1_Time");
    form.findChild<QLineEdit *>(edit)->setText(minutes);

    bool asked = false;
    QString title;
    QString text;
    bool defaultNo = false;
    bool plain = false;
    // Clicking the button opens a modal box with its own event loop; this timer fires inside that
    // loop, records the box and clicks the answer, otherwise click() would never return.
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, [&]() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked = true;
        title = box->windowTitle();
        text = box->text();
        plain = box->textFormat() == Qt::PlainText;
        // Checks that No is the box's default button, so Enter alone does not send the command.
        defaultNo = box->defaultButton() == box->button(QMessageBox::No);
        box->button(answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    watch.start();
    form.findChild<QPushButton *>(button)->click();
    watch.stop();

    QCOMPARE(asked, asks);
    if (asks) {
        QCOMPARE(title, QStringLiteral("Remote Control"));
        QCOMPARE(text,
                 QStringLiteral("Do you want to send \"%1\" to the device 10.0.0.7 (name <b>7</b>)?")
                     .arg(command));
        QVERIFY(defaultNo);
        QVERIFY(plain);
    }
    const QList<_SET_BUFF> queued = takeCommands();
    // Nothing queued: commandSent fires once with the refusal text when there is one, and not at
    // all after a declined box.
    if (cmd == 0) {
        QCOMPARE(queued.size(), 0);
        // Refused: the status text says so; declined: nothing at all.
        QCOMPARE(sent.count(), refusal.isEmpty() ? 0 : 1);
        if (!refusal.isEmpty())
            QCOMPARE(sent.at(0).at(0).toString(), refusal.arg(command));
        return;
    }
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.at(0).ip, QStringLiteral("10.0.0.7"));
    QCOMPARE(int(queued.at(0).cmd), cmd);
    QCOMPARE(int(queued.at(0).value), value);
    QCOMPARE(sent.count(), 1);
    // A queued command reports that it waits for the device's answer.
    QCOMPARE(sent.at(0).at(0).toString(),
             QStringLiteral("\"%1\" queued for the device 10.0.0.7 (name <b>7</b>): waiting for its answer")
                 .arg(command));
}

// A full command queue takes nothing more, and the status text says so.
void tst_Views::remoteCommandQueueFull()
{
    setDevices({ makeUps(QStringLiteral("10.0.0.7")) });
    select(0);
    SetInfoForm form;
    form.setDevice(QStringLiteral("10.0.0.7"), QStringLiteral("seven"));
    QSignalSpy said(&form, &SetInfoForm::commandSent);
    // Fills the queue to one below the limit with commands for another device, so the first click
    // takes the last place and the second finds the queue full.
    for (int n = 0; n < SET_BUF_LIMIT - 1; ++n)
        QCOMPARE(write_set_buf(QStringLiteral("10.0.0.9"), CMD_SELF_TEST, CMD_NO_VALUE), int(SET_QUEUED));
    auto *button = form.findChild<QPushButton *>(QStringLiteral("DevTest_OK"));
    button->click();
    button->click();
    const QList<_SET_BUFF> queued = takeCommands();
    // The queue holds exactly SET_BUF_LIMIT entries, and the last one is the page's device.
    QCOMPARE(queued.size(), SET_BUF_LIMIT);
    QCOMPARE(queued.last().ip, QStringLiteral("10.0.0.7"));
    QCOMPARE(said.count(), 2);
    QCOMPARE(
        said.at(0).at(0).toString(),
        QStringLiteral("\"UPS Self-test for 10 seconds\" queued for the device 10.0.0.7 (seven): waiting for "
                       "its answer"));
    QCOMPARE(said.at(1).at(0).toString(),
             QStringLiteral("\"UPS Self-test for 10 seconds\" was not sent to the "
                            "device 10.0.0.7 (seven): too many commands are waiting"));
}

void tst_Views::remoteResultPerDevice_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("answerWhileAway");
    QTest::addColumn<QString>("shown");

    // A result of -1 means no outcome is reported; answerWhileAway reports it while the other
    // device is shown.
    const QString queued = QStringLiteral(
        "\"UPS Discharge test to low voltage\" queued for the device 10.0.2.1 (one): waiting for its answer");
    const QString done
        = QStringLiteral("\"UPS Discharge test to low voltage\" done by the device 10.0.2.1 (one)");
    QTest::newRow("no answer yet") << -1 << false << queued;
    QTest::newRow("done before leaving") << int(CommandOutcome::Done) << false << done;
    QTest::newRow("done while another is shown") << int(CommandOutcome::Done) << true << done;
    QTest::newRow("no answer while another is shown")
        << int(CommandOutcome::NoAnswer) << true
        << QStringLiteral("\"UPS Discharge test to low voltage\": no answer from the device 10.0.2.1 (one)");
}

// Switching the tab between two devices: each shows its own last result and
// choices, or none.
void tst_Views::remoteResultPerDevice()
{
    QFETCH(int, result);
    QFETCH(bool, answerWhileAway);
    QFETCH(QString, shown);

    Globa.protocol_type = 1;
    auto restore = qScopeGuard([] { Globa.protocol_type = 0; });
    _UPS one = makeUps(QStringLiteral("10.0.2.1"), 0);
    one.name = QStringLiteral("one");
    one.values[4] = 2305;
    _UPS two = makeUps(QStringLiteral("10.0.2.2"), 0);
    two.name = QStringLiteral("two");
    two.values[4] = 2305;
    setDevices({ one, two });
    ChildForm child;
    SetInfoForm *tab = child.controlTab();
    auto *status = tab->findChild<QLabel *>(QStringLiteral("commandStatus"));
    auto radio = [&](const char *name) { return tab->findChild<QRadioButton *>(QLatin1String(name)); };
    // Selects the device, sets the name the header shows, and lets the container move the control
    // tab to it.
    auto showDevice = [&](int index, const QString &name) {
        select(index);
        Globa.select_dev_name = name;
        child.ShowPointDevInfo();
    };

    showDevice(0, QStringLiteral("one"));
    // Non-default choices in both radio groups for device one, to see whether they come back.
    radio("DevTest_2")->setChecked(true);
    radio("OffSet_2")->setChecked(true);
    tab->findChild<QPushButton *>(QStringLiteral("DevTest_OK"))->click();
    const QList<_SET_BUFF> queued = takeCommands();
    QCOMPARE(queued.size(), 1);
    // The outcome is reported with the queued command's id, IP and cmd; processEvents delivers it
    // to the tab.
    auto answer = [&] {
        if (result >= 0)
            CommandOutcome::report(queued.at(0).id, queued.at(0).ip, queued.at(0).cmd,
                                   CommandOutcome::Result(result));
        QCoreApplication::processEvents();
    };
    if (!answerWhileAway)
        answer();

    showDevice(1, QStringLiteral("two"));
    QCOMPARE(tab->deviceIp(), QStringLiteral("10.0.2.2"));
    // Device two starts with no status text and the first choice of each group.
    QCOMPARE(status->text(), QString());
    QVERIFY(radio("DevTest_0")->isChecked());
    QVERIFY(radio("OffSet_0")->isChecked());
    if (answerWhileAway) {
        answer();
        // A result for device one never shows while device two is on the page.
        QCOMPARE(status->text(), QString());
    }
    radio("DevTest_3")->setChecked(true);

    showDevice(0, QStringLiteral("one"));
    // Back on device one, its own last status and radio choices return.
    QCOMPARE(status->text(), shown);
    QVERIFY(radio("DevTest_2")->isChecked());
    QVERIFY(radio("OffSet_2")->isChecked());

    showDevice(1, QStringLiteral("two"));
    QCOMPARE(status->text(), QString());
    // Device two keeps its own choice too.
    QVERIFY(radio("DevTest_3")->isChecked());
}

void tst_Views::readOnlyLevel()
{
    setDevices({ makeUps(QStringLiteral("10.0.0.8")) });
    select(0);
    // A new form is built for each level. Level 0 disables the three OK buttons and a click queues
    // nothing; levels 1 to 3 enable them and the click queues one command.
    for (int level = 0; level < 4; ++level) {
        Globa.auto_level = static_cast<unsigned char>(level);
        SetInfoForm form;
        form.setDevice(QStringLiteral("10.0.0.8"), QStringLiteral("eight"));
        for (const char *name : { "DevTest_OK", "Offset_OK", "TestCy_OK" })
            QCOMPARE(form.findChild<QPushButton *>(QLatin1String(name))->isEnabled(), level != 0);
        form.findChild<QPushButton *>(QStringLiteral("DevTest_OK"))->click();
        QCOMPARE(takeCommands().size(), level == 0 ? 0 : 1);
    }

    // Edits accept digits only, at most 2 and 4 of them.
    Globa.auto_level = 1;
    SetInfoForm form;
    auto *dev = form.findChild<QLineEdit *>(QStringLiteral("DevTest_1_Time"));
    auto *off = form.findChild<QLineEdit *>(QStringLiteral("OffSet_1_Time"));
    // The edits start at 10 and 60 minutes.
    QCOMPARE(dev->text(), QStringLiteral("10"));
    QCOMPARE(off->text(), QStringLiteral("60"));
    dev->clear();
    // Letters are dropped and typing stops at the limit: "1a234" leaves "12" and "9x87654" leaves
    // "9876".
    QTest::keyClicks(dev, QStringLiteral("1a234"));
    QCOMPARE(dev->text(), QStringLiteral("12"));
    off->clear();
    QTest::keyClicks(off, QStringLiteral("9x87654"));
    QCOMPARE(off->text(), QStringLiteral("9876"));
}

void tst_Views::selfTestSchedule()
{
    // Starts with no ini file and a known schedule in control, so the form shows test_flag 0 with
    // TestCy_1 checked.
    QFile::remove(path.ini_file);
    {
        QWriteLocker locker(&control.lock);
        control.test_flag = 0;
        control.test_day = 0;
        control.test_time = QStringLiteral("00:00");
        control.changed = 0;
    }
    setDevices({ makeUps(QStringLiteral("10.0.0.9")) });
    select(0);
    {
        SetInfoForm form;
        QVERIFY(form.findChild<QRadioButton *>(QStringLiteral("TestCy_1"))->isChecked());
        QCOMPARE(form.findChild<QTimeEdit *>(QStringLiteral("TestCy_0_Time"))->time(), QTime(0, 0, 0));
        form.findChild<QRadioButton *>(QStringLiteral("TestCy_0"))->click();
        form.findChild<QSpinBox *>(QStringLiteral("TestCy_0_Day"))->setValue(7);
        form.findChild<QTimeEdit *>(QStringLiteral("TestCy_0_Time"))->setTime(QTime(3, 4, 5));
        // Saving stores the flag, day and time with seconds in control, sets changed to 1 and
        // writes the same values to the ini file.
        form.findChild<QPushButton *>(QStringLiteral("TestCy_OK"))->click();
    }
    {
        QReadLocker locker(&control.lock);
        QCOMPARE(int(control.test_flag), 1);
        QCOMPARE(control.test_day, 7);
        QCOMPARE(control.test_time, QStringLiteral("03:04:05"));
        QCOMPARE(int(control.changed), 1);
    }
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("test_flag")).toBool(), true);
        QCOMPARE(ini.value(QStringLiteral("test_time")).toString(), QStringLiteral("03:04:05"));
        QCOMPARE(ini.value(QStringLiteral("test_day")).toInt(), 7);
    }
    // The ini file is readable neither by its group nor by others.
    QCOMPARE(QFileInfo(path.ini_file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());

    // A new tab shows the stored schedule; saving "Never self-test" keeps day and time.
    {
        SetInfoForm form;
        QVERIFY(form.findChild<QRadioButton *>(QStringLiteral("TestCy_0"))->isChecked());
        QCOMPARE(form.findChild<QSpinBox *>(QStringLiteral("TestCy_0_Day"))->value(), 7);
        QCOMPARE(form.findChild<QTimeEdit *>(QStringLiteral("TestCy_0_Time"))->time(), QTime(3, 4, 5));
        // Re-initialising reads the stored schedule: the day field is enabled while TestCy_0 is
        // checked and disabled after TestCy_1 is clicked.
        form.InitSettingFormInfo();
        QVERIFY(form.findChild<QSpinBox *>(QStringLiteral("TestCy_0_Day"))->isEnabled());
        form.findChild<QRadioButton *>(QStringLiteral("TestCy_1"))->click();
        QVERIFY(!form.findChild<QSpinBox *>(QStringLiteral("TestCy_0_Day"))->isEnabled());
        form.findChild<QPushButton *>(QStringLiteral("TestCy_OK"))->click();
    }
    {
        QReadLocker locker(&control.lock);
        QCOMPARE(int(control.test_flag), 0);
        QCOMPARE(control.test_day, 7);
    }
    QSettings ini(path.ini_file, QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("test_flag")).toBool(), false);
    QCOMPARE(ini.value(QStringLiteral("test_time")).toString(), QStringLiteral("03:04:05"));
    QCOMPARE(ini.value(QStringLiteral("test_day")).toInt(), 7);
    // Reloading from the ini file keeps test_flag at 0.
    param_init();
    QReadLocker locker(&control.lock);
    QCOMPARE(int(control.test_flag), 0);
}

void tst_Views::containerHeaderAndTabs()
{
    // Device 0 is lost with protocol 1; device 1 is connected with protocol 0.
    setDevices({ makeUps(QStringLiteral("10.0.1.1"), 1, 1), makeUps(QStringLiteral("10.0.1.2"), 0, 0) });
    select(0);
    ChildForm child;
    auto *tabs = child.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    auto *state = child.findChild<QLineEdit *>(QStringLiteral("lineEdit_commustate"));
    auto *ip = child.findChild<QLineEdit *>(QStringLiteral("lineEdit_ip"));
    QCOMPARE(tabs->count(), 5);
    const QStringList titles
        = { "Real Time Data", "Real Time Chart", "Real Time State", "Product Info", "Remote Control" };
    for (int i = 0; i < 5; ++i)
        QCOMPARE(tabs->tabText(i), titles.at(i));
    // The IP line is read-only from the start.
    QVERIFY(!ip->isEnabled());

    child.ShowPointDevInfo();
    QCOMPARE(ip->text(), QStringLiteral("10.0.1.1"));
    QCOMPARE(state->text(), QStringLiteral("Unconnected"));
    QVERIFY(state->styleSheet().contains(QStringLiteral("233, 75, 75")));
    // A lost device disables the tab widget, but the Product Info tab itself stays enabled.
    QVERIFY(!tabs->isEnabled());
    QVERIFY(tabs->isTabEnabled(3));

    QCOMPARE(child.controlTab()->deviceIp(), QStringLiteral("10.0.1.1"));

    // The first answer (a reachability probe) brings no readings: the header
    // says they are awaited, not a green "Connected" over zeros; no page of zeros yet.
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].comm_lost = 0;
    }
    child.RefreshInfoTimer();
    // comm_lost is 0, but with no readings yet the container keeps the selection marked lost.
    QCOMPARE(int(Globa.select_dev_lost), 1);
    QCOMPARE(state->text(), QStringLiteral("Waiting for readings"));
    QVERIFY(!state->styleSheet().contains(QStringLiteral("75, 225, 75")));
    QVERIFY(!state->styleSheet().contains(QStringLiteral("233, 75, 75")));
    QVERIFY(!tabs->isEnabled());

    // Readings arrive: green, tabs enabled.
    {
        QWriteLocker locker(&data_lock);
        // A nonzero input voltage counts as a reading.
        ups_list[0].values[9] = 229;
    }
    child.RefreshInfoTimer();
    QCOMPARE(int(Globa.select_dev_lost), 0);
    QCOMPARE(state->text(), QStringLiteral("Connected"));
    QVERIFY(tabs->isEnabled());
    // Only identity strings count as well.
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].values[9] = 0;
        ups_list[0].ident[0] = QStringLiteral("Maker");
    }
    child.RefreshInfoTimer();
    QCOMPARE(state->text(), QStringLiteral("Connected"));

    // The header texts are dark on their backgrounds although the lines are disabled.
    child.resize(900, 600);
    child.show();
    // Renders each header line and counts pixels with a gray level below 60; more than 10 such
    // pixels means the text is drawn dark.
    for (QLineEdit *line : { state, ip }) {
        const QImage image = line->grab().toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 60)
                    ++dark;
            }
        }
        QVERIFY2(dark > 10, qPrintable(line->objectName()));
    }
    child.hide();

    // Re-selecting the same device keeps the tab; another device returns to tab 0.
    tabs->setCurrentIndex(2);
    QCOMPARE(child.currentTab(), 2);
    child.ShowPointDevInfo();
    QCOMPARE(tabs->currentIndex(), 2);
    select(1);
    child.ShowPointDevInfo();
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(child.currentTab(), 0);
    QCOMPARE(ip->text(), QStringLiteral("10.0.1.2"));
    QCOMPARE(child.findChild<QLineEdit *>(QStringLiteral("lineEdit_name"))->text(),
             QStringLiteral("name-10.0.1.2"));
    QCOMPARE(child.controlTab()->deviceIp(), QStringLiteral("10.0.1.2"));
    // With device 1 shown the Product Info tab is disabled; showing device 0 again enables it.
    QVERIFY(!tabs->isTabEnabled(3));
    select(0);
    child.ShowPointDevInfo();
    QVERIFY(tabs->isTabEnabled(3));

    // The data tab follows the refresh.
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].values[9] = 231;
    }
    child.RefreshInfoTimer();
    auto *t = child.dataTab()->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    // A refresh carries the new reading into the data tab.
    QCOMPARE(cell(t, 9, 2), QStringLiteral("231"));

    // Lost while selected: red again.
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].comm_lost = 1;
    }
    // Losing the device while it is selected turns the header back to Unconnected, disables the
    // tabs and zeroes the data row.
    child.RefreshInfoTimer();
    QCOMPARE(state->text(), QStringLiteral("Unconnected"));
    QVERIFY(!tabs->isEnabled());
    QCOMPARE(cell(t, 9, 2), QStringLiteral("0"));
}

void tst_Views::containerChartPages()
{
    _UPS three = makeUps(QStringLiteral("10.0.2.1"));
    three.values[8] = 3;
    three.values[9] = 230;
    _UPS single = makeUps(QStringLiteral("10.0.2.2"));
    single.values[9] = 220;
    setDevices({ three, single });
    ChildForm child;
    child.resize(900, 700);
    ChartForm *chart = child.chartTab();
    // Page 1 belongs to the three-phase device and page 0 to the single-phase one.
    QCOMPARE(chart->getCurrentIndex(), 1);

    select(1);
    child.ShowPointDevInfo();
    QCOMPARE(chart->getCurrentIndex(), 0);
    select(0);
    child.ShowPointDevInfo();
    QCOMPARE(chart->getCurrentIndex(), 1);

    // Opening the chart tab: two samples at once and the tab's refresh, kept
    // for the chart's first paint; then one per refresh.
    select(1);
    child.ShowPointDevInfo();
    auto *tabs = child.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    tabs->setCurrentIndex(1);
    QCOMPARE(child.currentTab(), 1);
    auto *curve = chart->findChild<DynamicChart *>(QStringLiteral("widget_single"));
    QVERIFY(curve);
    // Three samples after the tab is opened; painting does not add any, though more than 10 points
    // are visible.
    QCOMPARE(curve->curveSamples(0).size(), 3);
    child.grab();
    QVERIFY(curve->visibleCount() > 10);
    QCOMPARE(curve->curveSamples(0).size(), 3);
    // Leaving the tab and opening it again adds two samples, 3 to 5, and the first sample is the
    // single-phase device's 220.
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    QCOMPARE(curve->curveSamples(0).size(), 5);
    QCOMPARE(curve->curveSamples(0).at(0), 220.0);
    child.RefreshInfoTimer();
    QCOMPARE(curve->curveSamples(0).size(), 6);
    child.RefreshInfoTimer();
    QCOMPARE(curve->curveSamples(0).size(), 7);

    // The same device again (a device added to the list) keeps its curves, and
    // the refresh that comes with it adds its sample.
    child.ShowPointDevInfo();
    QCOMPARE(curve->curveSamples(0).size(), 8);
    // A new selection clears them.
    select(0);
    child.ShowPointDevInfo();
    select(1);
    child.ShowPointDevInfo();
    // Switching to another device and back leaves the curve empty.
    QCOMPARE(curve->curveSamples(0).size(), 0);

    // A three-phase device losing communication gets its readings cleared: back to single-phase.
    select(0);
    child.ShowPointDevInfo();
    QCOMPARE(chart->getCurrentIndex(), 1);
    {
        QWriteLocker locker(&data_lock);
        // Readings are cleared under the lock; the next refresh sees a single-phase device and
        // shows page 0.
        ups_list[0].clearReadings();
    }
    child.RefreshInfoTimer();
    QCOMPARE(chart->getCurrentIndex(), 0);
}

void tst_Views::containerEmptyList()
{
    _UPS answering = makeUps(QStringLiteral("10.0.3.1"), 0);
    answering.values[9] = 230;
    setDevices({ answering });
    select(0);
    ChildForm child;
    child.ShowPointDevInfo();
    auto *tabs = child.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QVERIFY(tabs->isEnabled());
    setDevices({});
    // With the list emptied the container disables the tabs and clears the header fields and the
    // control tab's IP; the refresh that follows runs with no device to index.
    child.ShowPointDevInfo();
    QVERIFY(!tabs->isEnabled());
    QCOMPARE(child.findChild<QLineEdit *>(QStringLiteral("lineEdit_ip"))->text(), QString());
    QCOMPARE(child.findChild<QLineEdit *>(QStringLiteral("lineEdit_commustate"))->text(), QString());
    QCOMPARE(child.controlTab()->deviceIp(), QString());
    child.RefreshInfoTimer();

    // A device added afterwards shows its state again.
    setDevices({ makeUps(QStringLiteral("10.0.3.2"), 1) });
    select(0);
    child.ShowPointDevInfo();
    QCOMPARE(child.findChild<QLineEdit *>(QStringLiteral("lineEdit_commustate"))->text(),
             QStringLiteral("Unconnected"));
}

void tst_Views::outOfRangeIndex()
{
    setDevices({ makeUps(QStringLiteral("10.0.4.1"), 0) });
    select(0);
    ChildForm child;
    child.ShowPointDevInfo();
    // This test has no checks: it passes when every refresh and show path runs without failing on
    // an index outside the one-device list, 5 and -1.
    for (int index : { 5, -1 }) {
        Globa.select_dev_index = index;
        for (int tab = 0; tab < 5; ++tab) {
            child.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(tab);
            child.RefreshInfoTimer();
            child.UpdatePointTabInfo(tab);
        }
        child.dataTab()->Show_RTData_View();
        child.stateTab()->Show_RTEvent_View();
        child.productTab()->Show_RateData_View();
        child.chartTab()->initFormInfo(true);
    }
}

void tst_Views::grabAll()
{
    _UPS u = makeUps(QStringLiteral("10.0.5.1"), 0);
    u.values[8] = 3;
    setDevices({ u });
    select(0);
    ChildForm child;
    child.resize(1000, 800);
    child.ShowPointDevInfo();
    auto *tabs = child.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    // Each of the five tabs renders to a non-null image for a connected three-phase device.
    for (int tab = 0; tab < 5; ++tab) {
        tabs->setCurrentIndex(tab);
        QVERIFY(!child.grab().isNull());
    }
}

void tst_Views::remoteControlWhole_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QSize>("size");
    // The page's share of a 1024 x 768 window, of an 800-px one, and roomy.
    for (bool chinese : { false, true }) {
        const char *language = chinese ? "Chinese" : "English";
        QTest::newRow(qPrintable(QStringLiteral("%1, 1024 px").arg(language))) << chinese << QSize(716, 330);
        QTest::newRow(qPrintable(QStringLiteral("%1, 800 px").arg(language))) << chinese << QSize(560, 300);
        QTest::newRow(qPrintable(QStringLiteral("%1, roomy").arg(language))) << chinese << QSize(1100, 700);
    }
}

// Every control of the Remote Control page is whole inside its group; a page
// shorter than the groups scrolls, and the command result below them stays
// in sight, whole, however many lines it takes.
void tst_Views::remoteControlWhole()
{
    QFETCH(bool, chinese);
    QFETCH(QSize, size);
    // The texts must be ready before the page is built.
    ChineseTexts texts(chinese);
    QVERIFY(texts.ready());
    _UPS u = makeUps(QStringLiteral("10.0.9.9"), 1);
    // A long device name, so the not-connected result must wrap over several lines.
    u.name = QStringLiteral("ups-machine-room-north-wing-rack-17-position-3-battery-cabinet");
    setDevices({ u });
    select(0);
    SetInfoForm page;
    page.setDevice(u.ip, u.name);
    page.resize(size);
    page.show();
    // Waiting until the page is exposed gives its layouts real sizes before anything is measured.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Not connected: the result names the device and wraps.
    page.findChild<QPushButton *>(QStringLiteral("DevTest_OK"))->click();
    // Lets the layouts take the new result text before the sizes are measured.
    QCoreApplication::processEvents();
    // Each visible child must lie inside its group, and buttons and labels must be at least as
    // wide as their size hint; a failure names the widget and both widths.
    for (QGroupBox *group : page.findChildren<QGroupBox *>()) {
        for (QWidget *w : group->findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            const QRect r(w->mapTo(group, QPoint(0, 0)), w->size());
            QVERIFY2(group->rect().contains(r), qPrintable(w->objectName()));
            if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w))
                QVERIFY2(w->width() >= w->sizeHint().width(),
                         qPrintable(QStringLiteral("%1: %2 px for %3")
                                        .arg(w->objectName())
                                        .arg(w->width())
                                        .arg(w->sizeHint().width())));
        }
    }
    auto *result = page.findChild<QLabel *>(QStringLiteral("commandStatus"));
    QVERIFY(result->isVisible() && result->text().contains(u.name));
    // The result label must be at least as tall as its text needs at its width, so no wrapped line
    // is cut off.
    QVERIFY2(result->height() >= result->heightForWidth(result->width()),
             qPrintable(QStringLiteral("%1 px for %2")
                            .arg(result->height())
                            .arg(result->heightForWidth(result->width()))));
    QVERIFY(page.rect().contains(QRect(result->mapTo(&page, QPoint(0, 0)), result->size())));
    // The page must not grow past the given size; a page shorter than its groups has to scroll
    // instead.
    QVERIFY(page.width() <= size.width() && page.height() <= size.height());
}

// Widgets and modal boxes need a full QApplication.
QTEST_MAIN(tst_Views)
#include "tst_views.moc"
