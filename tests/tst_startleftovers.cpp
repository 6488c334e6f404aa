// A kill in the middle of a write leaves its new file (or a settings
// write's scratch directory) behind. The real program's start removes
// those of its own files by their exact name forms, and nothing else: a
// file that only looks like one, a link or another program's file stays.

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
    EditDirectory, // a settings write's directory with its copies
    EditDirectoryPlus // the same with a file a write does not make
};

struct Case
{
    const char *name;
    Make make;
    bool removed;
};

// Leftovers of each kind, and look-alikes that must stay.
const QList<Case> kCases {
    { "mail.queue.new-Ab3xYz", Make::File, true },
    { "sms.queue.new-0aZ9kq", Make::File, true },
    { "events.spool.new-q1W2e3", Make::File, true },
    { "mail.spool.new-ZZZZZZ", Make::File, true },
    { "sms.spool.new-a1b2c3", Make::File, true },
    { "param.ini.new-3w5e11264sgsf", Make::File, true },
    { "usm_users.bin.new-1y2p0ij32e8e7", Make::File, true },
    { "snmpv3_boot_counter.new-k", Make::File, true },
    { "device.db.new-zz0", Make::File, true },
    { "device.db.import.new-5", Make::File, true },
    { ".param.ini.edit-Qw3rTy", Make::EditDirectory, true },
    // Look-alikes.
    { "mail.queue.new-Ab3xY", Make::File, false },
    { "mail.queue.new-Ab3xYz1", Make::File, false },
    { "mail.queue.new-Ab3x.z", Make::File, false },
    { "mail.queue.new-Ab3xYz.keep", Make::File, false },
    { "notes.txt.new-Ab3xYz", Make::File, false },
    { "mail.queue.new-Ab3xYw", Make::Directory, false },
    { "sms.queue.new-LinkLk", Make::Link, false },
    { "param.ini.new-ABC", Make::File, false },
    { "param.ini.new-3w5e11264sgsf0", Make::File, false },
    { "usm_users.bin.new-", Make::File, false },
    { "usm_users.bin.new-abc", Make::Link, false },
    { "other.ini.new-abc", Make::File, false },
    { ".param.ini.edit-Qw3rT", Make::EditDirectory, false },
    { ".param.ini.edit-Mine12", Make::EditDirectoryPlus, false },
    { ".other.ini.edit-Qw3rTy", Make::EditDirectory, false },
    { "param.ini.edit-Qw3rTy", Make::EditDirectory, false },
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

} // namespace

class TstStartLeftovers : public QObject
{
    Q_OBJECT

private slots:
    void startRemovesOwnLeftoversOnly();
};

void TstStartLeftovers::startRemovesOwnLeftoversOnly()
{
    QTemporaryDir home;
    QTemporaryDir tmp;
    QVERIFY(home.isValid() && tmp.isValid());
    prepareStationHome(home.path());
    for (const Case &c : kCases)
        QVERIFY2(make(home.path(), c), c.name);
    StationProcess station(home.path(), { { QStringLiteral("TMPDIR"), tmp.path() } });
    const auto leftoversGone = [&] {
        for (const Case &c : kCases) {
            if (c.removed && present(home.path(), c))
                return false;
        }
        return true;
    };
    QVERIFY2(waitFor(leftoversGone, 60000), station.said().constData());
    QVERIFY(station.running());
    QVERIFY(station.stopBy(SIGTERM) >= 0);
    const QByteArray said = station.said();
    for (const Case &c : kCases) {
        QVERIFY2(present(home.path(), c) != c.removed, c.name);
        // Each removal is said once.
        const QByteArray line = home.path().toUtf8() + '/' + c.name + ": left by a";
        QVERIFY2(said.count(line) == (c.removed ? 1 : 0),
                 qPrintable(QStringLiteral("%1\n%2").arg(QLatin1String(c.name), QString::fromUtf8(said))));
    }
    // The target of a link is left alone.
    QCOMPARE(QFile(home.filePath(QStringLiteral("link-target"))).size(), qint64(7));
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral(".param.ini.edit-Mine12/mine.txt"))));
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral("mail.queue.new-Ab3xYw/inside"))));
}

QTEST_GUILESS_MAIN(TstStartLeftovers)
#include "tst_startleftovers.moc"
