#pragma once

#include <QString>

// An exclusive lock on a file in the program directory, so that no second
// station (another temporary directory, another user) works on the same
// files. The kernel drops it when the process ends, also after a crash.
class ProgramDirLock
{
public:
    enum Claim
    {
        Claimed, // this process holds the directory (or no lock file could be made there)
        Held, // another process holds it
        Unusable // a lock file is there but cannot be locked: problem() says why
    };

    explicit ProgramDirLock(const QString &dir);
    ~ProgramDirLock();
    ProgramDirLock(const ProgramDirLock &) = delete;
    ProgramDirLock &operator=(const ProgramDirLock &) = delete;

    // A lock file that cannot be made (the directory is not writable) is
    // said on stderr and does not stop the start; one that is there but
    // cannot be opened or locked does, since another station may use it.
    Claim claim();
    QString fileName() const { return m_file; }
    QString problem() const { return m_problem; }

private:
    QString m_file;
    QString m_problem;
    int m_fd = -1;
};
