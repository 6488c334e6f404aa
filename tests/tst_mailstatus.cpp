// Whether alarm mail and SMS go out stays in sight: permanent fields of the
// main window's status bar say "Mail: OK" / "SMS: OK", or the state first and
// short ("Mail: failing, 1 waiting") with the last failure's recipient, step
// and reason in the tool tip, until a message goes through again. The other
// labels stay visible, and a message in the bar hides neither field. Each
// failure is said once on stderr, by its notifier; damaged lines skipped
// from a kept queue stay in sight in its field.

#include <memory>

#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWriteLocker>
#include <QtTest>

#include "devicedb.h"
#include "event_thread.h"
#include "inital.h"
#include "mailpeer.h"
#include "mailworker.h"
#include "mainwindow.h"
#include "notifyjournal.h"
#include "peerprocess.h"
#include "sms_thread.h"
#include "stationini.h"
#include "stderrcapture.h"

namespace {

QString labelText(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

QString labelTip(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QLatin1String(name));
    return label ? label->toolTip() : QString();
}

bool labelShown(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QLatin1String(name));
    return label && label->isVisible();
}

void pointMailAt(quint16 port)
{
    QWriteLocker locker(&smtp.lock);
    smtp.smtp_flag = 1;
    smtp.smtp_addr = QStringLiteral("station@example.org");
    smtp.smtp_account.clear();
    smtp.smtp_code.clear();
    smtp.smtp_server = QStringLiteral("127.0.0.1");
    smtp.smtp_port = port;
    smtp.smtp_log_choose = quint64(1) << 49;
    smtp.smtp_list = { QStringLiteral("ops@example.org") };
    smtp.smtp_changed = 1;
}

event_thread *engineOf(MainWindow &window)
{
    for (QThread *t : window.workerThreads()) {
        if (auto *e = qobject_cast<event_thread *>(t))
            return e;
    }
    return nullptr;
}

// A queue of three messages whose second line is damaged.
bool writeDamagedQueue(const QString &file, const QByteArray &kind, const QList<QList<QByteArray>> &messages)
{
    {
        NotifyJournal journal(file, kind);
        if (!journal.open())
            return false;
        for (const QList<QByteArray> &m : messages)
            journal.append(m);
        if (!journal.flush())
            return false;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf('\n') + 4;
    bytes[at] = bytes.at(at) == 'x' ? 'y' : 'x';
    return f.seek(0) && f.write(bytes) == bytes.size();
}

} // namespace

class TstMailStatus : public QObject
{
    Q_OBJECT

private slots:
    void failedMailInTheStatusBar();
    void damagedQueueLinesInTheStatusBar();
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
    window->show();
    event_thread *engine = nullptr;
    for (QThread *t : window->workerThreads()) {
        if (auto *e = qobject_cast<event_thread *>(t))
            engine = e;
    }
    QVERIFY(engine);
    QWidget *w = window.get();

    StderrCapture err;
    const quint16 closed = PeerProcess::freePort(true);
    pointMailAt(closed);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "mailFieldLabel"), QStringLiteral("Mail: OK"), 10000);
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
        sms.sms_comName = dir.path() + QStringLiteral("/no-modem");
    }
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    engine->sInsert_email(now, QStringLiteral("127.78.0.1"), QStringLiteral("ups"), EVENT_COMM_LOST, 49);
    QTRY_VERIFY_WITH_TIMEOUT(labelText(w, "mailFieldLabel") != QLatin1String("Mail: OK"), 30000);
    const QString text = labelText(w, "mailFieldLabel");
    QVERIFY2(text.startsWith(QStringLiteral("Mail: failing, 1 waiting")), qPrintable(text));
    const QString tip = labelTip(w, "mailFieldLabel");
    QVERIFY2(tip.contains(QStringLiteral("Alarm mail to ops@example.org not sent yet: ")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("Connection refused by 127.0.0.1:%1").arg(closed)), qPrintable(tip));
    QTRY_VERIFY_WITH_TIMEOUT(labelText(w, "smsFieldLabel").startsWith(QStringLiteral("SMS: failing")), 30000);
    QVERIFY2(labelTip(w, "smsFieldLabel").contains(QStringLiteral("the serial port ")),
             qPrintable(labelTip(w, "smsFieldLabel")));
    QVERIFY2(labelTip(w, "smsFieldLabel").contains(QStringLiteral("cannot be opened")),
             qPrintable(labelTip(w, "smsFieldLabel")));
    // A message in the bar (a command's result) hides neither field.
    window->statusBar()->showMessage(QStringLiteral("a command's result"), 15000);
    QVERIFY(labelShown(w, "mailFieldLabel"));
    QVERIFY(labelShown(w, "smsFieldLabel"));
    window->statusBar()->clearMessage();
    // The message bar is not used: nothing hides the other labels.
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    for (const char *name : { "userLabel", "levelLabel", "selectLabel", "smsLabel" })
        QVERIFY2(labelShown(w, name), name);

    // The text stays while the fault lasts, and goes once a mail is out.
    QTest::qWait(1500);
    QVERIFY(labelTip(w, "mailFieldLabel").contains(QStringLiteral("Connection refused")));
    // Said once on stderr, not once more by the field.
    const QStringList said = err.lines();
    QCOMPARE(said.filter(QStringLiteral("mail: Alarm mail to ops@example.org not sent yet")).size(), 1);
    QCOMPARE(said.filter(QStringLiteral("cannot be opened")).size(), 1);
    for (const QString &line : said) {
        if (line.startsWith(QLatin1String("mail: ")) || line.startsWith(QLatin1String("sms: ")))
            QVERIFY2(said.count(line) == 1, qPrintable(said.join(QLatin1Char('\n'))));
    }
    MailPeer relay { QString(), QString() };
    QVERIFY(relay.start({ QStringLiteral("--no-auth") }));
    pointMailAt(relay.port());
    QTRY_COMPARE_WITH_TIMEOUT(relay.count(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "mailFieldLabel"), QStringLiteral("Mail: OK"), 10000);
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 0;
    }
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
    }
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "mailFieldLabel"), QString(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "smsFieldLabel"), QString(), 10000);
    window.reset();
    reset_shared_state();
}

// The intact mails of a queue with a damaged line go out; the field does
// not say "Mail: OK" while a message was lost, in the SMS field too.
void TstMailStatus::damagedQueueLinesInTheStatusBar()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeQuietStationIni(dir.path());
    QVERIFY(writeDeviceDb(dir.path() + QStringLiteral("/device.db"),
                          { { QStringLiteral("127.78.0.1"), "ups" } }));
    reset_shared_state();
    MailPeer relay { QString(), QString() };
    QVERIFY(relay.start({ QStringLiteral("--no-auth") }));
    const QByteArray made
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8();
    const QByteArray time
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
    QList<QList<QByteArray>> mails;
    QList<QList<QByteArray>> texts;
    for (int k = 0; k < 3; ++k) {
        mails.append({ made, "ops@example.org", "kept", "kept mail " + QByteArray::number(k) });
        texts.append({ time, "127.78.0.1", "ups", "5", "", "0", "" });
    }
    QVERIFY(writeDamagedQueue(dir.path() + QStringLiteral("/mail.queue"), "quorvalent mail queue 1", mails));
    QVERIFY(writeDamagedQueue(dir.path() + QStringLiteral("/sms.queue"), "quorvalent sms queue 1", texts));

    auto window = std::make_unique<MainWindow>(nullptr, dir.path());
    pointMailAt(relay.port());
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = true;
        sms.sms_comName = dir.path() + QStringLiteral("/no-modem");
    }
    window->initAllInfo();
    window->show();
    QVERIFY(engineOf(*window));
    QWidget *w = window.get();
    QTRY_COMPARE_WITH_TIMEOUT(relay.count(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(w, "mailFieldLabel"),
                              QStringLiteral("Mail: 1 damaged queue line skipped"), 10000);
    QVERIFY2(
        labelTip(w, "mailFieldLabel").contains(MailWorker::queueFile() + QStringLiteral(": 1 damaged line")),
        qPrintable(labelTip(w, "mailFieldLabel")));
    QVERIFY2(labelTip(w, "mailFieldLabel").contains(QStringLiteral("kept as")),
             qPrintable(labelTip(w, "mailFieldLabel")));
    QTRY_VERIFY_WITH_TIMEOUT(
        labelText(w, "smsFieldLabel").contains(QStringLiteral("1 damaged queue line skipped")), 30000);
    QVERIFY2(
        labelTip(w, "smsFieldLabel").contains(sms_thread::queueFile() + QStringLiteral(": 1 damaged line")),
        qPrintable(labelTip(w, "smsFieldLabel")));
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = 0;
    }
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = false;
    }
    window.reset();
    reset_shared_state();
}

QTEST_MAIN(TstMailStatus)
#include "tst_mailstatus.moc"
