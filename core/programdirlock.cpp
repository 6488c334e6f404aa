#include "programdirlock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

ProgramDirLock::ProgramDirLock(const QString &dir)
    : m_file(QDir(dir).absoluteFilePath(QStringLiteral("quorvalent.lock")))
{
}

ProgramDirLock::~ProgramDirLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ProgramDirLock::Claim ProgramDirLock::claim()
{
    if (m_fd >= 0)
        return Claimed;
    const QByteArray name = QFile::encodeName(m_file);
    // Read-only is enough for flock(), so a station of another user can test
    // the same file; readable by all for that reason (it holds nothing).
    // Non-blocking: a FIFO in its place must not hold the start.
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat there;
        if (::lstat(name.constData(), &there) != 0) {
            std::fprintf(stderr, "quorvalent: cannot make the lock file %s: %s\n", name.constData(),
                         std::strerror(error));
            return Claimed;
        }
        m_problem = QString::fromLocal8Bit(std::strerror(error));
        return Unusable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_problem = QStringLiteral("not a regular file");
        return Unusable;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0644)
        ::fchmod(fd, 0644);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_fd = fd;
        return Claimed;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return Held;
    m_problem = QString::fromLocal8Bit(std::strerror(error));
    return Unusable;
}
