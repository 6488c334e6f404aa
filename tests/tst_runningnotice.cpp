// The box of a second start while a real station holds the program directory,
// or while a station runs with the same temporary directory (the key of the
// one-byte segment), in the desktop's language; it says which of them it
// found.

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "modalanswer.h"
#include "peerprocess.h"
#include "runningnotice.h"
#include "singleinstance.h"
#include "stationini.h"

class TestRunningNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void boxInTheDesktopLanguage_data();
    void boxInTheDesktopLanguage();

private:
    QTemporaryDir m_home;
    QTemporaryDir m_holderTmp;
    QProcess m_holder;
};

// The holder has a temporary directory of its own, so only the program
// directory is shared with this test, not the single-instance segment.
void TestRunningNotice::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_holderTmp.isValid());
    writeQuietStationIni(m_home.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVALENT_HOME", m_home.path());
    env.insert("TMPDIR", m_holderTmp.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    m_holder.setProcessEnvironment(env);
    m_holder.setProcessChannelMode(QProcess::ForwardedChannels);
    PeerProcess::tieToTest(m_holder);
    m_holder.start(QV_PROGRAM, {});
    QVERIFY(m_holder.waitForStarted(10000));
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(m_home.path() + "/device.db") && !deadline.hasExpired())
        QThread::msleep(50);
    QVERIFY(QFile::exists(m_home.path() + "/device.db"));
    QCOMPARE(m_holder.state(), QProcess::Running);
}

void TestRunningNotice::cleanupTestCase()
{
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.kill();
        m_holder.waitForFinished(5000);
    }
}

void TestRunningNotice::boxInTheDesktopLanguage_data()
{
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<bool>("segment");
    for (const bool segment : { false, true }) {
        const char *held = segment ? "temporary directory" : "program directory";
        QTest::addRow("English, %s", held) << QByteArray("en_GB.UTF-8") << "Warning"
                                           << "The program has been in operation!"
                                           << "&OK" << segment;
        QTest::addRow("Chinese, %s", held)
            << QByteArray("zh_CN.UTF-8") << QString::fromUtf8("警告") << QString::fromUtf8("程序已经在运行！")
            << QString::fromUtf8("确定") << segment;
    }
}

void TestRunningNotice::boxInTheDesktopLanguage()
{
    QFETCH(QByteArray, lang);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, ok);
    QFETCH(bool, segment);
    const QByteArray langBefore = qgetenv("LANG");
    qputenv("LANG", lang);
    auto restore = qScopeGuard([&] { qputenv("LANG", langBefore); });

    {
        // The segment alone would let this start go on.
        SingleInstance segmentOnly(QStringLiteral("Quorvalent"));
        QVERIFY(segmentOnly.claim());
    }
    // A station of this temporary directory (this test's own segment).
    SingleInstance sameTmp(QStringLiteral("Quorvalent"));
    if (segment)
        QVERIFY(sameTmp.claim());
    SingleInstance second(QStringLiteral("Quorvalent"), m_home.path());
    QVERIFY(!second.claim());
    QCOMPARE(second.segmentHeld(), segment);

    QString seenTitle, seenText, seenOk, seenWhy;
    bool seen = false;
    onNextModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box)
            return false;
        seen = true;
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenWhy = box->informativeText();
        QAbstractButton *button = box->button(QMessageBox::Ok);
        seenOk = button ? button->text() : QString();
        box->buttons().value(0)->click();
        return true;
    });
    if (segment)
        RunningNotice::showSegmentHeld(SingleInstance::segmentDirectory());
    else
        RunningNotice::show(m_home.path());
    QVERIFY(seen);
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenText, text);
    // What was found held, and how to run beside it.
    if (segment) {
        QVERIFY2(seenWhy.contains(QDir::tempPath()) && seenWhy.contains(QLatin1String("TMPDIR")),
                 qPrintable(seenWhy));
        QVERIFY2(!seenWhy.contains(m_home.path()), qPrintable(seenWhy));
    } else {
        QVERIFY2(seenWhy.contains(m_home.path()), qPrintable(seenWhy));
    }
    QCOMPARE(seenOk.remove('&'), ok.remove('&'));
    // The catalogues were for this box only.
    QCOMPARE(QObject::tr("Warning"), QStringLiteral("Warning"));
    QCOMPARE(m_holder.state(), QProcess::Running);
}

QTEST_MAIN(TestRunningNotice)
#include "tst_runningnotice.moc"
