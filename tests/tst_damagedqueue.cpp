// The real program started on mail and SMS queues that a disk fault left
// with one damaged line, at the start, in the middle or at the end: that
// line's message is skipped and said, every other one goes out once (to
// aiosmtpd and the pty modem), and each file as it was is kept aside,
// owner-only, before the station writes it anew.

#include <csignal>

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "fakemodem.h"
#include "inital.h"
#include "mailpeer.h"
#include "mailworker.h"
#include "notifyjournal.h"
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
// one byte of line n (from 1, the kind is line 1) changed.
QByteArray damagedQueue(const QString &file, const QByteArray &kind, const QList<QList<QByteArray>> &messages,
                        int n)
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
    QByteArray &l = lines[n - 1];
    l[l.size() / 2] = l.at(l.size() / 2) == 'x' ? 'y' : 'x';
    const QByteArray bytes = lines.join('\n');
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return QByteArray();
    return bytes;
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

} // namespace

class TstDamagedQueue : public QObject
{
    Q_OBJECT

private slots:
    void damagedLineCostsItsMessageOnly_data();
    void damagedLineCostsItsMessageOnly();
};

void TstDamagedQueue::damagedLineCostsItsMessageOnly_data()
{
    QTest::addColumn<int>("line");
    QTest::newRow("first message") << 2;
    QTest::newRow("middle message") << 4;
    QTest::newRow("last message") << kMessages + 1;
}

void TstDamagedQueue::damagedLineCostsItsMessageOnly()
{
    QFETCH(int, line);
    const int lost = line - 2; // the message on that line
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
        mails.append({ now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8(), "ops@example.org",
                       "queued " + QByteArray::number(k), "body of queued mail " + QByteArray::number(k) });
        texts.append({ now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8(),
                       "127.79.0." + QByteArray::number(k + 1), "unit " + QByteArray::number(k), "5", "", "0",
                       "" });
    }
    const QString mailQueue = MailWorker::queueFile();
    const QString smsQueue = sms_thread::queueFile();
    const QByteArray mailBytes = damagedQueue(mailQueue, kMailKind, mails, line);
    const QByteArray smsBytes = damagedQueue(smsQueue, kSmsKind, texts, line);
    QVERIFY(!mailBytes.isEmpty() && !smsBytes.isEmpty());

    QByteArray said;
    {
        StationProcess station(home.path(), { { QStringLiteral("TMPDIR"), tmp.path() } });
        QVERIFY2(waitFor(
                     [&] {
                         return relay.count() >= kMessages - 1
                             && smsLogRows(path.data_dir).size() >= kMessages - 1
                             && queueRecords(mailQueue, kMailKind) == 0
                             && queueRecords(smsQueue, kSmsKind) == 0;
                     },
                     kLongWait),
                 station.said().constData());
        // Nothing comes twice.
        QThread::msleep(2000);
        QVERIFY(station.stopBy(SIGTERM) >= 0);
        said = station.said();
    }

    // Every intact message once, in order; the damaged one not at all.
    QCOMPARE(relay.count(), kMessages - 1);
    int n = 1;
    for (int k = 0; k < kMessages; ++k) {
        if (k == lost)
            continue;
        const QByteArray content = relay.content(n++);
        QVERIFY2(content.contains("body of queued mail " + QByteArray::number(k)), content.constData());
    }
    const QList<SmsLogRow> rows = smsLogRows(path.data_dir);
    QCOMPARE(rows.size(), kMessages - 1);
    n = 0;
    for (int k = 0; k < kMessages; ++k) {
        if (k == lost)
            continue;
        QCOMPARE(rows.at(n).ip, QStringLiteral("127.79.0.%1").arg(k + 1));
        QCOMPARE(rows.at(n).flag, 1);
        ++n;
    }
    QCOMPARE(modem.lines(QStringLiteral("PDU")).size(), kMessages - 1);

    // Each file kept aside as it was, owner-only, and said once.
    for (const auto &[file, bytes] :
         { std::pair { mailQueue, mailBytes }, std::pair { smsQueue, smsBytes } }) {
        const QStringList kept = keptAside(file);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(bytesOf(kept.first()), bytes);
        QCOMPARE(modeOf(kept.first()), 0600);
        const QByteArray text
            = (file + QStringLiteral(": 1 damaged line skipped (line %1)").arg(line)).toUtf8();
        QCOMPARE(said.count(text), 1);
        QVERIFY2(said.contains(kept.first().toUtf8()), said.constData());
    }
}

QTEST_GUILESS_MAIN(TstDamagedQueue)
#include "tst_damagedqueue.moc"
