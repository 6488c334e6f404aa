// A kill in the middle of a write leaves its new file (or a settings
// write's scratch directory) behind. The real program's start removes
// those of its own files by their exact name forms, and nothing else: a
// file that only looks like one, a link or another program's file stays.
// The station's new files are hidden and carry its marker; of the forms an
// earlier build made, only the exact random shape goes, and an operator's
// file named like one ("param.ini.new-backup") is left and said once.

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "stationhome.h"
#include "stationprocess.h"

namespace {

enum class Make
{
    File,
    Directory,
    Link,
    IdFile, // what station.id's new file held: an id in hex
    EditDirectory, // a settings write's directory with its copies
    EditDirectoryPlus // the same with a file a write does not make
};

enum class Then
{
    Removed, // and said so
    LeftSaid, // named like a leftover of an earlier build: said once
    Left // not a leftover's name at all: nothing said
};

struct Case
{
    const char *name;
    Make make;
    Then then;
};

// Leftovers of each kind, and look-alikes that must stay.
const QList<Case> kCases {
    // This build's new files, of any of the station's files.
    { ".param.ini.qvtmp-0123456789abcdef", Make::File, Then::Removed },
    { ".mail.queue.qvtmp-fedcba9876543210", Make::File, Then::Removed },
    { ".sms.queue.qvtmp-00000000000000a1", Make::File, Then::Removed },
    { ".events.spool.qvtmp-1111222233334444", Make::File, Then::Removed },
    { ".device.db.qvtmp-a0b1c2d3e4f5a6b7", Make::File, Then::Removed },
    { ".usm_users.bin.qvtmp-9f8e7d6c5b4a3921", Make::File, Then::Removed },
    { ".station.id.qvtmp-0f0f0f0f0f0f0f0f", Make::File, Then::Removed },
    { ".param.ini.qvtmp-0123456789abcde", Make::File, Then::Left },
    { ".param.ini.qvtmp-0123456789abcdef0", Make::File, Then::Left },
    { ".param.ini.qvtmp-0123456789ABCDEF", Make::File, Then::Left },
    { "param.ini.qvtmp-0123456789abcdef", Make::File, Then::Left },
    { ".param.ini.qvtmp-0123456789abcdee", Make::Directory, Then::Left },
    { ".mail.queue.qvtmp-0123456789abcdef", Make::Link, Then::Left },
    { ".param.ini.qvtmp-00aa11bb22cc33dd", Make::EditDirectory, Then::Removed },
    { ".param.ini.qvtmp-00aa11bb22cc33de", Make::EditDirectoryPlus, Then::Left },
    // Earlier builds' forms, exactly as they were made.
    { "mail.queue.new-Ab3xYz", Make::File, Then::Removed },
    { "sms.queue.new-0aZ9kq", Make::File, Then::Removed },
    { "events.spool.new-q1W2e3", Make::File, Then::Removed },
    { "param.ini.new-3w5e11264sgsf", Make::File, Then::Removed },
    { "usm_users.bin.new-1y2p0ij32e8e7", Make::File, Then::Removed },
    { "device.db.new-k2j4h5g6f7d8", Make::File, Then::Removed },
    { "station.id.new", Make::IdFile, Then::Removed },
    { ".param.ini.edit-Qw3rTy", Make::EditDirectory, Then::Removed },
    // An operator's files named like them.
    { "param.ini.new-backup", Make::File, Then::LeftSaid },
    { "param.ini.new-2024", Make::File, Then::LeftSaid },
    { "device.db.new-old", Make::File, Then::LeftSaid },
    { "mail.queue.new-backup", Make::File, Then::LeftSaid },
    { "sms.queue.new-Backup", Make::File, Then::LeftSaid },
    { "mail.spool.new-ZZZZZZ", Make::File, Then::LeftSaid },
    { "sms.spool.new-a1b2c3", Make::File, Then::LeftSaid },
    { "snmpv3_boot_counter.new-k", Make::File, Then::LeftSaid },
    { "device.db.new-zz0", Make::File, Then::LeftSaid },
    { "device.db.import.new-5", Make::File, Then::LeftSaid },
    { "param.ini.new-3w5e11264sgsg", Make::File, Then::LeftSaid },
    { "param.ini.new-0w5e11264sgsf", Make::File, Then::LeftSaid },
    // Other look-alikes.
    { "mail.queue.new-Ab3xY", Make::File, Then::Left },
    { "mail.queue.new-Ab3xYz1", Make::File, Then::Left },
    { "mail.queue.new-Ab3x.z", Make::File, Then::Left },
    { "mail.queue.new-Ab3xYz.keep", Make::File, Then::Left },
    { "notes.txt.new-Ab3xYz", Make::File, Then::Left },
    { "mail.queue.new-Ab3xYw", Make::Directory, Then::Left },
    { "sms.queue.new-LinkLk", Make::Link, Then::Left },
    { "param.ini.new-ABC", Make::File, Then::Left },
    { "param.ini.new-3w5e11264sgsf0", Make::File, Then::Left },
    { "usm_users.bin.new-", Make::File, Then::Left },
    { "usm_users.bin.new-abc", Make::Link, Then::Left },
    { "other.ini.new-abc", Make::File, Then::Left },
    { ".param.ini.edit-Qw3rT", Make::EditDirectory, Then::Left },
    { ".param.ini.edit-Mine12", Make::EditDirectoryPlus, Then::Left },
    { ".other.ini.edit-Qw3rTy", Make::EditDirectory, Then::Left },
    { "param.ini.edit-Qw3rTy", Make::EditDirectory, Then::Left },
};

bool writeFile(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool make(const QString &dir, const Case &c)
{
    const QString file = dir + QLatin1Char('/') + QLatin1String(c.name);
    switch (c.make) {
    case Make::File:
        return writeFile(file, "left over\n");
    case Make::IdFile:
        return writeFile(file, "00112233445566778899aabbccddeeff\n");
    case Make::Directory:
        return QDir().mkdir(file) && writeFile(file + QStringLiteral("/inside"), "x");
    case Make::Link:
        return writeFile(dir + QStringLiteral("/link-target"), "target\n")
            && QFile::link(dir + QStringLiteral("/link-target"), file);
    case Make::EditDirectory:
    case Make::EditDirectoryPlus:
        return QDir().mkdir(file) && writeFile(file + QStringLiteral("/edited.ini"), "[General]\n")
            && writeFile(file + QStringLiteral("/checked.ini"), "[General]\n")
            && (c.make == Make::EditDirectory || writeFile(file + QStringLiteral("/mine.txt"), "mine\n"));
    }
    return false;
}

bool present(const QString &dir, const Case &c)
{
    const QFileInfo info(dir + QLatin1Char('/') + QLatin1String(c.name));
    return info.exists() || info.isSymLink();
}

// Starts the station on home with the cases made in it; false when a
// removed one stayed. said gets what it said.
bool startOn(const QString &home, const QList<Case> &cases, QByteArray *said)
{
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return false;
    StationProcess station(home, { { QStringLiteral("TMPDIR"), tmp.path() } });
    // Every removed one gone, every one said named.
    const auto leftoversGone = [&] {
        const QByteArray now = station.said();
        for (const Case &c : cases) {
            if (c.then == Then::Removed && present(home, c))
                return false;
            if (c.then == Then::LeftSaid && !now.contains(home.toUtf8() + '/' + c.name + ": named like"))
                return false;
        }
        return true;
    };
    const bool gone = waitFor(leftoversGone, 60000);
    const bool running = station.running();
    station.stopBy(SIGTERM);
    *said = station.said();
    return gone && running;
}

// Each case removed and said, left and said once, or left unsaid.
void checkCases(const QString &home, const QList<Case> &cases, const QByteArray &said)
{
    for (const Case &c : cases) {
        QVERIFY2(present(home, c) != (c.then == Then::Removed), c.name);
        const QByteArray path = home.toUtf8() + '/' + c.name + ": ";
        const QString why = QStringLiteral("%1\n%2").arg(QLatin1String(c.name), QString::fromUtf8(said));
        QVERIFY2(said.count(path + "left by a") == (c.then == Then::Removed ? 1 : 0), qPrintable(why));
        QVERIFY2(said.count(path + "named like a new file") == (c.then == Then::LeftSaid ? 1 : 0),
                 qPrintable(why));
    }
}

} // namespace

class TstStartLeftovers : public QObject
{
    Q_OBJECT

private slots:
    void startRemovesOwnLeftoversOnly();
    void stationIdNewOfAnOperatorLeft();
};

void TstStartLeftovers::startRemovesOwnLeftoversOnly()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    prepareStationHome(home.path());
    for (const Case &c : kCases)
        QVERIFY2(make(home.path(), c), c.name);
    QByteArray said;
    QVERIFY2(startOn(home.path(), kCases, &said), said.constData());
    checkCases(home.path(), kCases, said);
    // The target of a link is left alone.
    QCOMPARE(QFile(home.filePath(QStringLiteral("link-target"))).size(), qint64(7));
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral(".param.ini.edit-Mine12/mine.txt"))));
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral("mail.queue.new-Ab3xYw/inside"))));
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral(".param.ini.qvtmp-0123456789abcdee/inside"))));
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral(".param.ini.qvtmp-00aa11bb22cc33de/mine.txt"))));
    // What the operator named so keeps what it held; a second start says it once more.
    QCOMPARE(QFile(home.filePath(QStringLiteral("param.ini.new-backup"))).size(), qint64(10));
    QList<Case> left;
    for (const Case &c : kCases) {
        if (c.then == Then::LeftSaid)
            left << c;
    }
    QCOMPARE(left.size(), 12);
    QVERIFY2(startOn(home.path(), left, &said), said.constData());
    checkCases(home.path(), left, said);
    QCOMPARE(said.count(": named like a new file"), qsizetype(left.size()));
    QCOMPARE(said.count(": left by a"), 0);
}

// A station.id.new holding anything but an id is not taken for the
// station's own.
void TstStartLeftovers::stationIdNewOfAnOperatorLeft()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    prepareStationHome(home.path());
    const Case kept { "station.id.new", Make::File, Then::LeftSaid };
    QVERIFY(make(home.path(), kept));
    QByteArray said;
    QVERIFY2(startOn(home.path(), { kept }, &said), said.constData());
    checkCases(home.path(), { kept }, said);
    QCOMPARE(QFile(home.filePath(QStringLiteral("station.id.new"))).size(), qint64(10));
}

QTEST_GUILESS_MAIN(TstStartLeftovers)
#include "tst_startleftovers.moc"
