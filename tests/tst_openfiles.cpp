// The real program under a low open-file limit.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "api.h"
#include "buildconfig.h"
#include "devicedb.h"
#include "peerprocess.h"
#include "peerscript.h"
#include "stationini.h"
#include "stationprocess.h"

class TestOpenFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fleetLargerThanFileLimit();
};

// The single-instance segment lives in the temporary directory: the station
// started here finds none of another.
void TestOpenFiles::initTestCase()
{
    static QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QCOMPARE(QDir::tempPath(), tmp.path());
}

// 1000 Modbus/TCP units under a hard open-file limit of 1024: the station
// keeps descriptors for its files and threads, polls the units that fit,
// says that the others do not, and runs on.
void TestOpenFiles::fleetLargerThanFileLimit()
{
    QTemporaryDir home;
    const quint16 port = PeerProcess::freePort(true);
    writeQuietStationIni(home.path());
    {
        QSettings ini(home.path() + "/param.ini", QSettings::IniFormat);
        ini.setValue("protocol_type", 1);
        ini.setValue("tcp_port", port);
        ini.setValue("tcp_poll_sec", 2);
        // Logged in at start as the built-in administrator.
        ini.setValue("auto_flag", 1);
        ini.setValue("auto_name", getXorEncryptDecrypt("admin", 0));
        ini.setValue("auto_code", getXorEncryptDecrypt(QStringLiteral(QV_ADMIN_PASSWORD), 0));
    }
    QList<DeviceRow> rows;
    QStringList ips;
    const int base = 2 + int(QRandomGenerator::global()->bounded(200));
    for (int i = 0; i < 1000; ++i) {
        const QString ip = QStringLiteral("127.%1.%2.%3").arg(base).arg(2 + i / 200).arg(2 + i % 200);
        ips << ip;
        rows.append({ ip, QStringLiteral("unit %1").arg(i), 10 + i % 40, 10 + i / 40 });
    }
    QVERIFY(writeDeviceDb(home.path() + "/device.db", rows));
    PeerProcess units;
    QVERIFY(units.start(QStringLiteral("/usr/bin/python3"),
                        QStringList { peerScript(QStringLiteral("modbus_raw.py")), QString::number(port),
                                      QStringLiteral("normal") }
                            + ips));
    QVERIFY(units.waitForOutput("READY", 60000));

    StationProcess s(home.path(), {}, 1024);
    QByteArray said;
    const auto polled = [&units]() {
        QSet<QByteArray> seen;
        for (const QByteArray &line : units.output().split('\n'))
            if (line.startsWith("RECV "))
                seen.insert(line.split(' ').value(1));
        return int(seen.size());
    };
    const bool seen = waitFor(
        [&] {
            s.process().waitForReadyRead(50);
            said += s.process().readAll();
            return said.contains("lets the station poll at most") && said.contains("connections not opened")
                && polled() >= 700;
        },
        90000);
    QVERIFY2(seen,
             qPrintable(QStringLiteral("%1 units polled; the station said: ").arg(polled())
                        + QString::fromLocal8Bit(said.right(3000))));
    // Runs on through further poll cycles and thread starts.
    QThread::sleep(10);
    said += s.process().readAll();
    QVERIFY2(s.running(), said.right(3000).constData());
    QVERIFY2(!said.contains("Too many open files"), said.right(3000).constData());
    const int count = polled();
    QVERIFY2(count >= 700 && count < 1000, qPrintable(QString::number(count)));
}

QTEST_GUILESS_MAIN(TestOpenFiles)
#include "tst_openfiles.moc"
