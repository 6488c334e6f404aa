#include <atomic>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "inital.h"
#include "netsnmppeer.h"
#include "pdu.h"
#include "peerprocess.h"
#include "snmp.h"
#include "snmpstation.h"
#include "snmptarget.h"
#include "stderrcapture.h"
#include "trapportnotice.h"

// A trap port held by another program, as a main window shows it: a box
// and a label in the status bar while no trap can arrive; once the port is
// free, the listener takes it, the window says so and traps arrive.

namespace {

std::atomic<int> s_traps { 0 };

void countTrap(int reason, Snmp *, Pdu &, SnmpTarget &, void *)
{
    if (reason == SNMP_CLASS_NOTIFICATION)
        ++s_traps;
}

} // namespace

class TestTrapPortNotice : public QObject
{
    Q_OBJECT

private slots:
    void heldPortShownThenTaken_data();
    void heldPortShownThenTaken();
};

void TestTrapPortNotice::heldPortShownThenTaken_data()
{
    QTest::addColumn<bool>("answered");
    // A modal dialog is open when the port is found held.
    QTest::addColumn<bool>("dialogOpen");
    QTest::newRow("box answered") << true << false;
    // The box goes by itself once the port is taken.
    QTest::newRow("box left open") << false << false;
    // Shown at once beside it, neither waiting for it nor modal over it.
    QTest::newRow("dialog open, box left open") << false << true;
}

void TestTrapPortNotice::heldPortShownThenTaken()
{
    QFETCH(bool, answered);
    QFETCH(bool, dialogOpen);
    StderrCapture err;
    std::unique_ptr<QTemporaryDir> dir(startSnmpStation());
    QVERIFY(dir);
    auto holder = std::make_unique<QUdpSocket>();
    quint16 port = 0;
    do
        port = PeerProcess::freeUdpPort();
    while (!holder->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));

    QMainWindow window;
    window.statusBar(); // as the station's window has one before it is shown
    window.show();
    QDialog dialog;
    if (dialogOpen) {
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
    }
    new TrapPortNotice(&window);
    snmp->notify_set_listen_port(port);
    QCOMPARE(snmp->notify_register(countTrap, nullptr), int(SNMP_CLASS_SUCCESS));

    const QString refused = QStringLiteral("Trap port %1 cannot be opened: ").arg(port);
    QMessageBox *box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (box = window.findChild<QMessageBox *>(QStringLiteral("trapPortBox"))) && box->isVisible(), 30000);
    QCOMPARE(box->windowTitle(), QStringLiteral("Warnning"));
    // Told, not asked: it holds no window.
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QVERIFY(!box->isModal());
    QCOMPARE(QApplication::activeModalWidget(), dialogOpen ? &dialog : nullptr);
    QVERIFY2(box->text().startsWith(refused), qPrintable(box->text()));
    auto *label = window.findChild<QLabel *>(QStringLiteral("trapPortLabel"));
    QVERIFY(label);
    QVERIFY(label->isVisible());
    QVERIFY2(label->text().startsWith(refused), qPrintable(label->text()));
    QVERIFY(err.text().contains(QStringLiteral("SNMP: trap port %1 cannot be opened").arg(port).toUtf8()));
    QPointer<QMessageBox> openBox(box);
    if (answered)
        box->accept();

    holder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(),
                              QStringLiteral("Trap port %1 opened: traps are received").arg(port), 10000);
    QVERIFY(!label->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!openBox || !openBox->isVisible(), 10000);
    QCOMPARE(QApplication::activeModalWidget(), dialogOpen ? &dialog : nullptr);
    // One box only, the one shown first.
    QTest::qWait(1500);
    QVERIFY(!window.findChild<QMessageBox *>(QStringLiteral("trapPortBox")));

    QByteArray output;
    QCOMPARE(runNetSnmpTool(QStringLiteral("/usr/bin/snmptrap"),
                            { QStringLiteral("-v2c"), QStringLiteral("-c"), QStringLiteral("public"),
                              QStringLiteral("127.0.0.1:%1").arg(port), QString(),
                              QStringLiteral("1.3.6.1.2.1.33.2.1") },
                            dir->path(), &output),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(s_traps.load() > 0, 30000);
    snmp->notify_unregister();
    snmp_thread *none = nullptr;
    shutDownSnmp(none);
}

QTEST_MAIN(TestTrapPortNotice)
#include "tst_trapportnotice.moc"
