// What the window tells about the device list: a file kept aside at start,
// a run of addresses that reaches the top of the address space.

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "adddevdialog.h"
#include "api.h"
#include "brokenfile.h"
#include "deviceips.h"
#include "inital.h"
#include "mainwindow.h"
#include "modalanswer.h"
#include "stationini.h"

// Each slot builds a MainWindow or an AddDevDialog over its own QTemporaryDir and checks what the
// user is told about the device list.
class TestDeviceListWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void brokenListToldAtStart();
    void fileKeptAsideLaterIsToldWithoutBlocking();
    void runToTheTop_data();
    void runToTheTop();
};

// Qt Test runs init before every test function; notices BrokenFile still holds are taken and
// discarded, so none carries into the next test.
void TestDeviceListWindow::init()
{
    BrokenFile::takeNotices();
}

void TestDeviceListWindow::brokenListToldAtStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    // Bytes that are not an SQLite database, so device.db cannot be opened and must be kept aside.
    const QByteArray bytes("SQLite format 3 is what this file is not\n");
    {
        QFile f(dir.filePath("device.db"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Shared state is reset before the window is built, so no device list from an earlier test is
    // seen.
    reset_shared_state();
    auto window = std::make_unique<MainWindow>(nullptr, dir.path());
    // Opened at start without waiting for an answer.
    window->showStartNotices();
    BoxSeen box;
    for (QMessageBox *open : window->findChildren<QMessageBox *>()) {
        if (!open->isVisible())
            continue;
        // Fails if a second box is visible: the start must tell about the file once.
        QVERIFY(!box.seen);
        box.seen = true;
        box.title = open->windowTitle();
        box.text = open->text();
    }
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("Warning"));
    const QStringList kept = QDir(dir.path()).entryList({ "device.db.*.broken" }, QDir::Files);
    QCOMPARE(kept.size(), 1);
    // The text must name both the original path and the kept file's name.
    QVERIFY2(box.text.contains(dir.filePath("device.db")) && box.text.contains(kept.first()),
             qPrintable(box.text));
    QFile f(dir.filePath(kept.first()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The kept file holds exactly the bytes written.
    QCOMPARE(f.readAll(), bytes);
    // The window carries on with an empty list, and the test expects add_device to return 0 for a
    // new device.
    QVERIFY(listIps().isEmpty());
    QCOMPARE(add_device("127.61.0.1", 0, 1, "new list"), 0);
    // The window is destroyed before the temporary directory is removed.
    window.reset();
}

// A data or event file kept aside by a worker thread is told on the next
// refresh, in a box that does not stop the window.
void TestDeviceListWindow::fileKeptAsideLaterIsToldWithoutBlocking()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    reset_shared_state();
    auto window = std::make_unique<MainWindow>(nullptr, dir.path());
    const QString file = dir.filePath("data/data127.61.0.120261216.db");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a database at all, but long enough to look like a file\n");
    }
    // keepAside returns the name the file was kept under, which the box must mention.
    const QString keptAs = BrokenFile::keepAside(file);
    QVERIFY(!keptAs.isEmpty());
    window->RefreshTreeTimer(); // returns at once: the box is not run modally
    auto shownBoxes = [&window] {
        QList<QMessageBox *> shown;
        for (QMessageBox *open : window->findChildren<QMessageBox *>()) {
            if (open->isVisible())
                shown << open;
        }
        return shown;
    };
    // QTRY_COMPARE runs the event loop, retrying until one box is visible or its timeout passes.
    QTRY_COMPARE(shownBoxes().size(), 1);
    QMessageBox *box = shownBoxes().first();
    QCOMPARE(box->windowTitle(), QString("Warning"));
    QVERIFY2(box->text().contains(file) && box->text().contains(keptAs), qPrintable(box->text()));
    // Told, not asked: nothing else is held while it is open.
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());
    box->accept();
    // A second refresh after the box is accepted, plus 50 ms of events, must show no box, so the
    // same kept file is not told twice.
    window->RefreshTreeTimer(); // told once
    QTest::qWait(50);
    QVERIFY(shownBoxes().isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    window.reset();
}

void TestDeviceListWindow::runToTheTop_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("told");
    // From .250, ten addresses would pass .255, so six are added, .250 to .255, and the Save box
    // says so.
    QTest::newRow("past the top") << "255.255.255.250" << 10 << 6
                                  << "Devices added: 6. The addresses end at 255.255.255.255.";
    // Starting at .255, only one of the 1000 fits.
    QTest::newRow("from the top") << "255.255.255.255" << 1000 << 1
                                  << "Devices added: 1. The addresses end at 255.255.255.255.";
    // Exactly six fit, so no box is shown.
    QTest::newRow("up to the top") << "255.255.255.250" << 6 << 6 << "";
    QTest::newRow("below the top") << "127.61.0.1" << 3 << 3 << "";
}

void TestDeviceListWindow::runToTheTop()
{
    QFETCH(QString, start);
    QFETCH(int, count);
    QFETCH(int, added);
    QFETCH(QString, told);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    reset_shared_state();
    // Paths are set under the temporary directory, then created, then the device list is loaded,
    // all before the dialog is built.
    fill_path(dir.path());
    creat_path();
    device_init();

    AddDevDialog dlg;
    dlg.show();
    dlg.findChild<QCheckBox *>("checkBox_add")->click();
    dlg.findChild<QSpinBox *>("spinBox_devices")->setValue(count);
    dlg.findChild<QLineEdit *>("lb_ipAddr")->setText(start);
    dlg.findChild<QLineEdit *>("lb_name")->setText("run");
    BoxSeen box;
    QObject scope;
    // The handler is installed before bt_ok is clicked, since the box opens during that click. It
    // returns false for any modal widget that is not a message box. For a message box it records
    // title and text, then presses Ok, or calls close() when there is no Ok button.
    onNextModal(
        [&box](QWidget *w) {
            auto *mb = qobject_cast<QMessageBox *>(w);
            if (!mb)
                return false;
            box.seen = true;
            box.title = mb->windowTitle();
            box.text = mb->text();
            if (QAbstractButton *ok = mb->button(QMessageBox::Ok))
                ok->click();
            else
                mb->close();
            return true;
        },
        30000, &scope);
    dlg.findChild<QPushButton *>("bt_ok")->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(listIps().size(), added);
    QCOMPARE(listIps().last(),
             canonicalIp(start).section('.', 0, 2) + '.'
                 + QString::number(canonicalIp(start).section('.', 3).toInt() + added - 1));
    // A box is expected only for rows with text, and then it must be titled Save and carry exactly
    // that text.
    QCOMPARE(box.seen, !told.isEmpty());
    if (box.seen) {
        QCOMPARE(box.title, QString("Save"));
        QCOMPARE(box.text, told);
    }
}

QTEST_MAIN(TestDeviceListWindow)
#include "tst_devicelistwindow.moc"
