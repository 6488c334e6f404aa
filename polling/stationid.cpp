/*
 * Reads and writes the station id file. read() reports the id as Valid, Missing or Refused, make()
 * draws kSize bytes from the system random generator, and write() writes a temporary file beside
 * the target and renames it over the target. read() and write() both hold s_lock, so inside the
 * process a read never overlaps a write. When the caller passes Refused as the earlier state, the
 * file in the way is first renamed aside under a timestamped name.
 */
#include "stationid.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include "stationleftovers.h"

namespace {

QMutex s_lock;

// The id in the file, empty when it holds none; refused (set) when the
// file is there but is not a plain file of ours.
QByteArray readId(const QString &file, bool *refused)
{
    *refused = false;
    // O_NOFOLLOW refuses a symbolic link at the name, and O_NONBLOCK keeps the open from waiting
    // on a FIFO; any failure other than a missing file counts as refused.
    const int fd
        = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *refused = errno != ENOENT;
        return {};
    }
    struct stat st
    {
    };
    char text[64] = {};
    ssize_t n = -1;
    // Only a regular file owned by the effective user is read, at most 63 bytes; otherwise n stays
    // -1 and the file is refused.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // qMax keeps a failed read from giving a negative length.
    const QByteArray hex = QByteArray(text, int(qMax<ssize_t>(0, n))).trimmed();
    const QByteArray id = QByteArray::fromHex(hex);
    // The text must trim to exactly 32 characters that decode to 16 bytes, and those bytes must
    // not all be zero.
    if (n < 0 || hex.size() != 2 * StationId::kSize || id.size() != StationId::kSize
        || id.count('\0') == id.size()) {
        *refused = true;
        return {};
    }
    return id;
}

void syncDirectoryOf(const QString &file)
{
    // The directory is everything before the last '/': "/a/station.id" gives "/a", while a bare
    // "station.id" gives an empty name and "." is synced.
    const QByteArray dir = QFile::encodeName(file.left(qMax(0, int(file.lastIndexOf(QLatin1Char('/'))))));
    const int fd = ::open(dir.isEmpty() ? "." : dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool writeId(const QString &file, const QByteArray &id)
{
    QByteArray name;
    const int fd = StationLeftovers::createBeside(file, 0644, &name);
    if (fd < 0)
        return false;
    const QByteArray text = id.toHex() + '\n';
    // A short write or a failed fsync counts as failure.
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    // On failure the temporary file is removed and the old file stays as it was.
    if (!ok || ::rename(name.constData(), QFile::encodeName(file).constData()) != 0) {
        ::unlink(name.constData());
        return false;
    }
    // The rename is kept across a power cut only once the directory is synced.
    syncDirectoryOf(file);
    return true;
}

} // namespace

QString StationId::fileOf(const QString &dir)
{
    return dir + QStringLiteral("/station.id");
}

StationId::Found StationId::read(const QString &dir)
{
    QMutexLocker locker(&s_lock);
    bool refused = false;
    Found found;
    found.id = readId(fileOf(dir), &refused);
    found.state = !found.id.isEmpty() ? State::Valid : refused ? State::Refused : State::Missing;
    return found;
}

QByteArray StationId::make()
{
    QByteArray made(kSize, '\0');
    QRandomGenerator::system()->generate(made.begin(), made.end());
    return made;
}

bool StationId::write(const QString &dir, const QByteArray &id, State was)
{
    QMutexLocker locker(&s_lock);
    const QString file = fileOf(dir);
    // The refused file becomes station.id.yyyyMMdd-hhmmss.broken; a failed rename is not reported,
    // and writing goes ahead.
    if (was == State::Refused) {
        const QString kept = file + QDateTime::currentDateTime().toString(QStringLiteral(".yyyyMMdd-hhmmss"))
            + QStringLiteral(".broken");
        if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(kept).constData()) == 0)
            std::fprintf(stderr, "%s: not a station id of this user's; kept aside as %s\n", qPrintable(file),
                         qPrintable(kept));
    }
    if (writeId(file, id))
        return true;
    std::fprintf(stderr, "%s: the station id cannot be written (%s)\n", qPrintable(file),
                 std::strerror(errno));
    return false;
}
