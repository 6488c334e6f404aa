/*
 * Writes a file whole through a new file made beside the target and renamed over it. open() checks
 * the target and creates the new file, write() adds bytes, and commit() syncs, checks the size,
 * closes and renames. The first failure records m_error, sets m_failed and calls cancel(), so
 * later write() and commit() calls return false.
 */
#include "wholefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "stationleftovers.h"

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

WholeFile::WholeFile(const QString &fileName, mode_t mode)
    : m_file(fileName)
    , m_mode(mode)
{
}

WholeFile::~WholeFile()
{
    // An object dropped before commit() closes and deletes its new file.
    cancel();
}

bool WholeFile::replaceable(const QString &fileName, QString *why)
{
    struct stat st;
    // lstat, not stat, so a symbolic link at the name is seen as a link and refused, not followed;
    // an absent target (ENOENT) may be replaced.
    if (::lstat(QFile::encodeName(fileName).constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        if (why)
            *why = systemError(errno);
        return false;
    }
    if (S_ISREG(st.st_mode))
        return true;
    if (why)
        *why = S_ISDIR(st.st_mode) ? QStringLiteral("a directory is in its place")
            : S_ISLNK(st.st_mode)  ? QStringLiteral("a symbolic link is in its place")
                                   : QStringLiteral("it is not a plain file");
    return false;
}

bool WholeFile::fail(const QString &step, int code)
{
    m_error = QStringLiteral("%1: %2 (%3)").arg(m_file, step, systemError(code));
    m_failed = true;
    cancel();
    return false;
}

bool WholeFile::open()
{
    cancel();
    m_failed = false;
    m_error.clear();
    m_written = 0;
    QString why;
    if (!replaceable(m_file, &why)) {
        m_error = QStringLiteral("%1: not replaced, %2").arg(m_file, why);
        m_failed = true;
        return false;
    }
    // The one form of the station's new files (StationLeftovers).
    m_fd = StationLeftovers::createBeside(m_file, m_mode, &m_temp);
    if (m_fd < 0)
        return fail(QStringLiteral("a new file cannot be made beside it"), errno);
    return true;
}

bool WholeFile::write(const QByteArray &bytes)
{
    if (m_failed || m_fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return with bytes left sets no errno, so it is reported as EIO instead of looping
        // again.
        if (n <= 0)
            return fail(QStringLiteral("writing"), n == 0 ? EIO : errno);
        done += n;
    }
    m_written += done;
    return true;
}

bool WholeFile::commit()
{
    if (m_failed || m_fd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1: not open").arg(m_file);
        cancel();
        return false;
    }
    if (::fsync(m_fd) != 0)
        return fail(QStringLiteral("syncing"), errno);
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return fail(QStringLiteral("checking the new file"), errno);
    // Compares the size after the sync with the bytes counted by write(): 100 written but 96 held
    // fails here.
    if (st.st_size != m_written)
        return fail(QStringLiteral("the new file holds %1 of %2 bytes").arg(st.st_size).arg(m_written), EIO);
    const int fd = m_fd;
    // m_fd is cleared before close so that the cancel() inside fail() does not close it a second
    // time.
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(QStringLiteral("closing"), errno);
    QString why;
    // Checked again because something may have been put in the target's place since open().
    if (!replaceable(m_file, &why)) {
        m_error = QStringLiteral("%1: not replaced, %2").arg(m_file, why);
        m_failed = true;
        cancel();
        return false;
    }
    if (::rename(m_temp.constData(), QFile::encodeName(m_file).constData()) != 0)
        return fail(QStringLiteral("putting the new file in place"), errno);
    // After the rename the temporary name is the target's, so clearing it keeps cancel() from
    // unlinking the new target.
    m_temp.clear();
    const QByteArray dir = QFile::encodeName(QFileInfo(m_file).absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        // EINVAL from a directory fsync is ignored; any other failure is only noted in m_error,
        // and commit() still returns true since the target is replaced.
        if (::fsync(dirFd) != 0 && errno != EINVAL)
            m_error = QStringLiteral("%1: replaced, but its directory could not be synced (%2)")
                          .arg(m_file, systemError(errno));
        ::close(dirFd);
    }
    return true;
}

void WholeFile::cancel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(m_temp.constData());
        m_temp.clear();
    }
}

bool WholeFile::replace(const QString &fileName, const QByteArray &bytes, QString *error, mode_t mode)
{
    WholeFile file(fileName, mode);
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (error)
        *error = ok ? QString() : file.errorString();
    return ok;
}
