// The real program started on mail and SMS queues that a disk fault left
// with a damaged line, at the start, in the middle or at the end, or in the
// first line that names the kind: that line's message (if any) is skipped
// and said, every other one goes out once (to aiosmtpd and the pty modem),
// and each file as it was is kept aside, owner-only, before the station
// writes it anew. Messages numbered at the bound of what is read go out
// after a restart, and so do those the station queued after them.

#include <csignal>

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "devicedb.h"
#include "fakemodem.h"
#include "inital.h"
#include "mailpeer.h"
#include "mailworker.h"
#include "netsnmppeer.h"
#include "notifyjournal.h"
#include "peerprocess.h"
#include "sms_thread.h"
#include "smslog.h"
#include "stationhome.h"
#include "stationprocess.h"

namespace {

const QByteArray kMailKind = "quorvalent mail queue 1";
const QByteArray kSmsKind = "quorvalent sms queue 1";
constexpr int kMessages = 6;
constexpr int kLongWait = 120000;

int modeOf(const QString &file)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A queue of kMessages messages as the station keeps it; its bytes with
// one byte of each of these lines (from 1, the kind is line 1) changed.
QByteArray damagedQueue(const QString &file, const QByteArray &kind, const QList<QList<QByteArray>> &messages,
                        const QList<int> &damaged)
{
    {
        NotifyJournal journal(file, kind);
        if (!journal.open())
            return QByteArray();
        for (const QList<QByteArray> &m : messages)
            journal.append(m);
        if (!journal.flush())
            return QByteArray();
    }
    QList<QByteArray> lines = bytesOf(file).split('\n');
    for (const int n : damaged) {
        QByteArray &l = lines[n - 1];
        l[l.size() / 2] = l.at(l.size() / 2) == 'x' ? 'y' : 'x';
    }
    const QByteArray bytes = lines.join('\n');
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return QByteArray();
    return bytes;
}

bool writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QStringList keptAside(const QString &file)
{
    const QFileInfo info(file);
    QStringList out;
    for (const QString &name :
         QDir(info.absolutePath()).entryList({ info.fileName() + QStringLiteral(".*.broken") }, QDir::Files))
        out << info.absolutePath() + QLatin1Char('/') + name;
    return out;
}

// A line as a queue writes it: tag, number, fields, its check.
QByteArray queueLine(char tag, qint64 seq, const QList<QByteArray> &fields)
{
    QByteArray text = QByteArray(1, tag) + ' ' + QByteArray::number(seq);
    for (const QByteArray &f : fields)
        text += '\t' + f;
    return text + '\t' + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16) + '\n';
}

QList<QByteArray> mailFields(const QDateTime &made, int k)
{
    return { made.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8(), "ops@example.org",
             "queued " + QByteArray::number(k), "body of queued mail " + QByteArray::number(k) };
}

QList<QByteArray> smsFields(const QDateTime &made, int k)
{
    return { made.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8(),
             "127.79.0." + QByteArray::number(k + 1),
             "unit " + QByteArray::number(k),
             "5",
             "",
             "0",
             "" };
}

} // namespace

class TstDamagedQueue : public QObject
{
    Q_OBJECT

private slots:
    void damagedLineCostsItsMessageOnly_data();
    void damagedLineCostsItsMessageOnly();
    void numbersAtTheBoundGoOn();
};

void TstDamagedQueue::damagedLineCostsItsMessageOnly_data()
{
    QTest::addColumn<QList<int>>("damaged");
    QTest::addColumn<QString>("said");
    QTest::newRow("first message") << QList<int> { 2 } << "1 damaged line skipped (line 2)";
    QTest::newRow("middle message") << QList<int> { 4 } << "1 damaged line skipped (line 4)";
    QTest::newRow("last message") << QList<int> { kMessages + 1 }
                                  << QStringLiteral("1 damaged line skipped (line %1)").arg(kMessages + 1);
    QTest::newRow("first line") << QList<int> { 1 } << "1 damaged line skipped (line 1)";
    QTest::newRow("first line and a middle message")
        << QList<int> { 1, 4 } << "2 damaged lines skipped (lines 1, 4)";
}

void TstDamagedQueue::damagedLineCostsItsMessageOnly()
{
    QFETCH(QList<int>, damaged);
    QFETCH(QString, said);
    // The messages on those lines.
    QList<int> lost;
    for (const int line : damaged) {
        if (line >= 2)
            lost << line - 2;
    }
    const int sent = kMessages - int(lost.size());
    QTemporaryDir home;
    QTemporaryDir tmp;
    QTemporaryDir modemDir;
    QVERIFY(home.isValid() && tmp.isValid() && modemDir.isValid());
    prepareStationHome(home.path());
    MailPeer relay { QString(), QString() };
    QVERIFY(relay.start({ QStringLiteral("--no-auth") }));
    FakeModem modem(modemDir.path());
    QVERIFY(modem.start());
    QVERIFY(configureStationNotifiers(home.path(), relay.port(), modem.pty(),
                                      { QStringLiteral("ops@example.org") }, { QStringLiteral("12345") }));

    const QDateTime now = QDateTime::currentDateTime();
    QList<QList<QByteArray>> mails;
    QList<QList<QByteArray>> texts;
    for (int k = 0; k < kMessages; ++k) {
        mails.append(mailFields(now, k));
        texts.append(smsFields(now, k));
    }
    const QString mailQueue = MailWorker::queueFile();
    const QString smsQueue = sms_thread::queueFile();
    const QByteArray mailBytes = damagedQueue(mailQueue, kMailKind, mails, damaged);
    const QByteArray smsBytes = damagedQueue(smsQueue, kSmsKind, texts, damaged);
    QVERIFY(!mailBytes.isEmpty() && !smsBytes.isEmpty());

    QByteArray output;
    {
        StationProcess station(home.path(), { { QStringLiteral("TMPDIR"), tmp.path() } });
        QVERIFY2(waitFor(
                     [&] {
                         return relay.count() >= sent && smsLogRows(path.data_dir).size() >= sent
                             && queueRecords(mailQueue, kMailKind) == 0
                             && queueRecords(smsQueue, kSmsKind) == 0;
                     },
                     kLongWait),
                 station.said().constData());
        // Nothing comes twice.
        QThread::msleep(2000);
        QVERIFY(station.stopBy(SIGTERM) >= 0);
        output = station.said();
    }

    // Every intact message once, in order; the damaged one not at all.
    QCOMPARE(relay.count(), sent);
    int n = 1;
    for (int k = 0; k < kMessages; ++k) {
        if (lost.contains(k))
            continue;
        const QByteArray content = relay.content(n++);
        QVERIFY2(content.contains("body of queued mail " + QByteArray::number(k)), content.constData());
    }
    const QList<SmsLogRow> rows = smsLogRows(path.data_dir);
    QCOMPARE(rows.size(), sent);
    n = 0;
    for (int k = 0; k < kMessages; ++k) {
        if (lost.contains(k))
            continue;
        QCOMPARE(rows.at(n).ip, QStringLiteral("127.79.0.%1").arg(k + 1));
        QCOMPARE(rows.at(n).flag, 1);
        ++n;
    }
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), sent);

    // Each file kept aside as it was, owner-only, and said once.
    for (const auto &[file, bytes] :
         { std::pair { mailQueue, mailBytes }, std::pair { smsQueue, smsBytes } }) {
        const QStringList kept = keptAside(file);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(bytesOf(kept.first()), bytes);
        QCOMPARE(modeOf(kept.first()), 0600);
        const QByteArray text = (file + QStringLiteral(": ") + said).toUtf8();
        QVERIFY2(output.count(text) == 1, output.constData());
        QVERIFY2(output.contains(kept.first().toUtf8()), output.constData());
    }

    // A restart reads the files written anew whole: nothing skipped, nothing again.
    {
        StationProcess again(home.path(), { { QStringLiteral("TMPDIR"), tmp.path() } });
        QThread::msleep(3000);
        QVERIFY(again.stopBy(SIGTERM) >= 0);
        output = again.said();
    }
    QVERIFY2(!output.contains("damaged line"), output.constData());
    QCOMPARE(relay.count(), sent);
    QCOMPARE(smsLogRows(path.data_dir).size(), sent);
    QCOMPARE(keptAside(mailQueue).size(), 1);
    QCOMPARE(keptAside(smsQueue).size(), 1);
}

// Queues whose messages are numbered up to the bound of what is read: the
// first run takes them and queues its own alarms after them while neither
// the relay nor the modem takes anything; after a stop, the next run sends
// every one of them once, in order.
void TstDamagedQueue::numbersAtTheBoundGoOn()
{
    QTemporaryDir home;
    QTemporaryDir tmp;
    QTemporaryDir modemDir;
    QVERIFY(home.isValid() && tmp.isValid() && modemDir.isValid());
    const QString ip = randomLoopbackAddress();
    const quint16 trapPort = PeerProcess::freeUdpPort();
    QVERIFY(writeDeviceDb(home.path() + QStringLiteral("/device.db"), { { ip, QStringLiteral("unit") } }));
    prepareStationHome(home.path(), trapPort);
    const quint16 mailPort = PeerProcess::freePort(true);
    FakeModem modem(modemDir.path());
    QVERIFY(modem.start());
    modem.setControl(QStringLiteral("mode=noprompt"));
    QVERIFY(configureStationNotifiers(home.path(), mailPort, modem.pty(),
                                      { QStringLiteral("ops@example.org") }, { QStringLiteral("12345") }));
    const QString mailQueue = MailWorker::queueFile();
    const QString smsQueue = sms_thread::queueFile();
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 bound = NotifyJournal::kMaxSeq;
    QVERIFY(writeBytes(mailQueue,
                       kMailKind + '\n' + queueLine('a', bound - 1, mailFields(now, 0))
                           + queueLine('a', bound, mailFields(now, 1))));
    QVERIFY(writeBytes(smsQueue,
                       kSmsKind + '\n' + queueLine('a', bound - 1, smsFields(now, 0))
                           + queueLine('a', bound, smsFields(now, 1))));
    const QMap<QString, QString> env { { QStringLiteral("TMPDIR"), tmp.path() } };
    const QList<int> alarms { 5, 7 };
    {
        StationProcess station(home.path(), env);
        QVERIFY2(informStation(station, ip, trapPort, alarms, tmp.path()), station.said().constData());
        QVERIFY2(waitFor(
                     [&] {
                         return queueRecords(mailQueue, kMailKind) == 4
                             && queueRecords(smsQueue, kSmsKind) == 4;
                     },
                     kLongWait),
                 station.said().constData());
        QThread::msleep(1000);
        QVERIFY(station.stopBy(SIGTERM) >= 0);
        QVERIFY2(!station.said().contains("damaged line"), station.said().constData());
    }
    MailPeer relay { QString(), QString() };
    QVERIFY(relay.startOn(mailPort, { QStringLiteral("--no-auth") }));
    modem.setControl(QStringLiteral("mode=ok"));
    QByteArray output;
    {
        StationProcess again(home.path(), env);
        QVERIFY2(waitFor(
                     [&] {
                         return relay.count() >= 4 && smsLogRows(path.data_dir).size() >= 4
                             && queueRecords(mailQueue, kMailKind) == 0
                             && queueRecords(smsQueue, kSmsKind) == 0;
                     },
                     kLongWait),
                 again.said().constData());
        QThread::msleep(2000);
        QVERIFY(again.stopBy(SIGTERM) >= 0);
        output = again.said();
    }
    QVERIFY2(!output.contains("damaged line"), output.constData());
    QCOMPARE(relay.count(), 4);
    QVERIFY(relay.content(1).contains("body of queued mail 0"));
    QVERIFY(relay.content(2).contains("body of queued mail 1"));
    const QList<SmsLogRow> rows = smsLogRows(path.data_dir);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0).ip, QStringLiteral("127.79.0.1"));
    QCOMPARE(rows.at(1).ip, QStringLiteral("127.79.0.2"));
    for (int k = 2; k < 4; ++k) {
        QCOMPARE(rows.at(k).ip, ip);
        QCOMPARE(rows.at(k).event, alarms.at(k - 2));
    }
    QVERIFY(keptAside(mailQueue).isEmpty() && keptAside(smsQueue).isEmpty());
}

QTEST_GUILESS_MAIN(TstDamagedQueue)
#include "tst_damagedqueue.moc"
