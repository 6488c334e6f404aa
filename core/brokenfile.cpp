#include "brokenfile.h"

#include <atomic>
#include <cstdio>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "sqlconnectionguard.h"

namespace {

QMutex noticeLock;
QList<BrokenFile::Notice> notices;

const QByteArray kSqliteMagic("SQLite format 3\0", 16);

quint32 bigEndian(const QByteArray &b, int at, int size)
{
    quint32 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// The header alone tells a foreign or truncated file without a scan.
bool headerSound(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const QByteArray head = file.read(100);
    if (head.size() < 100 || !head.startsWith(kSqliteMagic))
        return false;
    quint32 pageSize = bigEndian(head, 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return false;
    if (size % pageSize != 0)
        return false;
    // The page count in the header holds when its change counter is current.
    const quint32 pages = bigEndian(head, 28, 4);
    if (pages != 0 && bigEndian(head, 92, 4) == bigEndian(head, 24, 4)
        && static_cast<qint64>(pages) * pageSize > size)
        return false;
    return true;
}

bool contentSound(const QString &fileName)
{
    static std::atomic<int> serial { 0 };
    SqlConnectionGuard guard(QStringLiteral("broken_check_%1").arg(serial.fetch_add(1)), fileName);
    if (!guard.open())
        return false;
    QSqlQuery query(guard.database());
    if (!query.exec(QStringLiteral("pragma quick_check")) || !query.next())
        return false;
    return query.value(0).toString() == QLatin1String("ok");
}

QString freeName(const QString &fileName, const QString &suffix)
{
    const QString base = fileName + QLatin1Char('.')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString name = base + suffix;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QStringLiteral("-%1").arg(n) + suffix;
    return name;
}

} // namespace

bool BrokenFile::isBroken(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists() || (info.isFile() && info.size() == 0))
        return false;
    if (!info.isFile())
        return true;
    return !headerSound(fileName) || !contentSound(fileName);
}

QString BrokenFile::keepAside(const QString &fileName)
{
    const QString kept = freeName(fileName, QStringLiteral(".broken"));
    if (!QFile::rename(fileName, kept)) {
        std::fprintf(stderr, "%s: not a readable database and could not be kept aside as %s\n",
                     qPrintable(fileName), qPrintable(kept));
        return QString();
    }
    // A journal left beside it belongs to the old file, not to the new one.
    for (const QString &tail :
         { QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
        if (QFileInfo::exists(fileName + tail))
            QFile::rename(fileName + tail, kept + tail);
    }
    std::fprintf(stderr, "%s: not a readable database, kept aside as %s; a new one is started\n",
                 qPrintable(fileName), qPrintable(kept));
    QMutexLocker locker(&noticeLock);
    notices.append({ fileName, kept });
    return kept;
}

QString BrokenFile::keepCopy(const QString &fileName)
{
    const QString copy = freeName(fileName, QStringLiteral(".bak"));
    return QFile::copy(fileName, copy) ? copy : QString();
}

QList<BrokenFile::Notice> BrokenFile::takeNotices()
{
    QMutexLocker locker(&noticeLock);
    QList<Notice> out;
    out.swap(notices);
    return out;
}
