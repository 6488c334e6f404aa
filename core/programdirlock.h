#pragma once

#include <QString>

// An exclusive lock on a file in the program directory, so that no second
// station (another temporary directory, another user) works on the same
// files. The kernel drops it when the process ends, also after a crash.
class ProgramDirLock
{
public:
    explicit ProgramDirLock(const QString &dir);
    ~ProgramDirLock();
    ProgramDirLock(const ProgramDirLock &) = delete;
    ProgramDirLock &operator=(const ProgramDirLock &) = delete;

    // False only when another process holds the directory. A lock file that
    // cannot be made is said on stderr and does not stop the start.
    bool claim();
    QString fileName() const { return m_file; }

private:
    QString m_file;
    int m_fd = -1;
};
