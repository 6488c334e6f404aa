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

bool ProgramDirLock::claim()
{
    if (m_fd >= 0)
        return true;
    const QByteArray name = QFile::encodeName(m_file);
    // Read-only is enough for flock(), so a station of another user can test
    // the same file; readable by all for that reason (it holds nothing).
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "quorvalent: cannot open the lock file %s: %s\n", name.constData(),
                     std::strerror(errno));
        return true;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0644)
        ::fchmod(fd, 0644);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_fd = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return false;
    std::fprintf(stderr, "quorvalent: cannot lock %s: %s\n", name.constData(), std::strerror(error));
    return true;
}
