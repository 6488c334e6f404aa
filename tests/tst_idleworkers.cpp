// Worker threads with nothing to do sleep until their next tick: they do
// not wake to look at a stop flag, and a stop still ends them at once.

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "adminfixture.h"
#include "contextswitches.h"
#include "data_thread.h"
#include "event_thread.h"
#include "inital.h"
#include "sms_thread.h"

class TestIdleWorkers : public QObject
{
    Q_OBJECT

private slots:
    void idleWorkersSleepBetweenTicks();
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

QTEST_GUILESS_MAIN(TestIdleWorkers)
#include "tst_idleworkers.moc"
