// A failed alarm mail is said where the operator looks: the main window's
// status bar shows the mail worker's text with the recipient, the step and
// the reason.

#include <memory>

#include <QStatusBar>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "devicedb.h"
#include "event_thread.h"
#include "inital.h"
#include "mainwindow.h"
#include "peerprocess.h"
#include "stationini.h"

class TstMailStatus : public QObject
{
    Q_OBJECT

private slots:
    void failedMailInTheStatusBar();
};

void TstMailStatus::failedMailInTheStatusBar()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    QVERIFY(writeDeviceDb(dir.path() + QStringLiteral("/device.db"),
                          { { QStringLiteral("127.78.0.1"), "ups" } }));
    reset_shared_state();
    auto window = std::make_unique<MainWindow>(nullptr, dir.path());
    window->initAllInfo();
    event_thread *engine = nullptr;
    for (QThread *t : window->workerThreads()) {
        if (auto *e = qobject_cast<event_thread *>(t))
            engine = e;
    }
    QVERIFY(engine);

    const quint16 closed = PeerProcess::freePort(true);
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 1;
        smtp.smtp_addr = QStringLiteral("station@example.org");
        smtp.smtp_server = QStringLiteral("127.0.0.1");
        smtp.smtp_port = closed;
        smtp.smtp_log_choose = quint64(1) << 49;
        smtp.smtp_list = { QStringLiteral("ops@example.org") };
        smtp.smtp_changed = 1;
    }
    engine->sInsert_email(QStringLiteral("2024-03-05 08:30:15"), QStringLiteral("127.78.0.1"),
                          QStringLiteral("ups"), EVENT_COMM_LOST, 49);
    QTRY_VERIFY_WITH_TIMEOUT(!window->statusBar()->currentMessage().isEmpty(), 30000);
    const QString text = window->statusBar()->currentMessage();
    QVERIFY2(text.contains(QStringLiteral("ops@example.org")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Connection refused by 127.0.0.1:%1").arg(closed)),
             qPrintable(text));
    window.reset();
    reset_shared_state();
}

QTEST_MAIN(TstMailStatus)
#include "tst_mailstatus.moc"
