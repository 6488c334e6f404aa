// Worker threads with nothing to do sleep until their next tick: they do
// not wake to look at a stop flag, and a stop still ends them at once.

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "adminfixture.h"
#include "contextswitches.h"
#include "data_thread.h"
#include "event_thread.h"
#include "inital.h"
#include "peerprocess.h"
#include "sms_thread.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpstation.h"

class TestIdleWorkers : public QObject
{
    Q_OBJECT

private slots:
    void idleWorkersSleepBetweenTicks();
    void snmpPollerSleepsInModbusMode();
};

void TestIdleWorkers::idleWorkersSleepBetweenTicks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AdminFixture::startProgram(dir.path());
    AdminFixture::addDevice(QStringLiteral("127.63.0.1"), QStringLiteral("idle"));
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false; // no modem: the sender only waits
    }

    data_thread writer;
    event_thread engine;
    sms_thread sender;
    auto stopAll = qScopeGuard([&] {
        writer.stop();
        engine.stop();
        sender.stop();
        writer.wait(10000);
        engine.wait(10000);
        sender.wait(10000);
    });
    writer.start();
    engine.start();
    sender.start();
    QThread::msleep(1500);

    // Each thread ticks once a second: about 12 wake-ups in 4 s for the three.
    // Polling a flag every 50-100 ms made about 200.
    const quint64 before = contextSwitches();
    QThread::msleep(4000);
    const quint64 woken = contextSwitches() - before;
    QVERIFY2(woken < 60, qPrintable(QStringLiteral("%1 context switches in 4 s").arg(woken)));

    // Asleep is not deaf: a stop wakes each of them.
    stopAll.dismiss();
    writer.stop();
    engine.stop();
    sender.stop();
    QVERIFY(writer.wait(5000));
    QVERIFY(engine.wait(5000));
    QVERIFY(sender.wait(5000));
}

// In Modbus/TCP mode the SNMP thread only keeps the trap listener: it
// sleeps until a change of settings or a stop wakes it.
void TestIdleWorkers::snmpPollerSleepsInModbusMode()
{
    snmp_thread *none = nullptr;
    shutDownSnmp(none); // the session of the test before
    std::unique_ptr<QTemporaryDir> dir(startSnmpStation());
    QVERIFY(dir);
    {
        QWriteLocker locker(&global_lock);
        Globa.protocol_type = 1;
        Globa.snmp_port_trace = PeerProcess::freeUdpPort();
        Globa.snmp_param_changed = 1;
    }
    snmp_thread *thread = new snmp_thread;
    auto stop = qScopeGuard([&] { shutDownSnmp(thread); });
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(snmp->listener_open() && hasThread("snmp_thread"), 30000);
    QThread::msleep(500);

    const quint64 before = contextSwitches("snmp_thread");
    QThread::msleep(3500);
    const quint64 woken = contextSwitches("snmp_thread") - before;
    QVERIFY2(woken <= 1, qPrintable(QStringLiteral("%1 context switches in 3.5 s").arg(woken)));

    // Asleep is not deaf: a stop ends it at once.
    QElapsedTimer clock;
    clock.start();
    thread->stop();
    QVERIFY(thread->wait(5000));
    QVERIFY(clock.elapsed() < 1000);
}

QTEST_GUILESS_MAIN(TestIdleWorkers)
#include "tst_idleworkers.moc"
