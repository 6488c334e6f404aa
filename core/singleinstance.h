#pragma once

#include <memory>

#include <QSharedMemory>
#include <QString>

class ProgramDirLock;

// The one-byte segment that keeps a second instance from starting. Its key
// lives in the temporary directory (TMPDIR, /tmp unless set), so it holds one
// station per temporary directory, whatever the program directory: one per
// machine for all who share /tmp. A segment left behind by a crashed
// instance is reclaimed. Given a program directory, the instance also holds
// that directory's lock file, against a station of another temporary
// directory on the same files.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &key, const QString &programDir = QString());
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process now holds the segment (and the directory).
    bool claim();
    // After a refused claim: why the directory's lock file cannot be used,
    // empty when another instance holds it.
    QString lockProblem() const { return m_lockProblem; }
    QString lockFile() const;
    // After a refused claim: true when the segment was held (a station runs
    // with the same temporary directory), false when the program directory was.
    bool segmentHeld() const { return m_segmentHeld; }
    // The temporary directory the segment's key is kept in.
    static QString segmentDirectory();

private:
    QString m_key;
    QSharedMemory m_memory;
    std::unique_ptr<ProgramDirLock> m_dirLock;
    QString m_lockProblem;
    bool m_segmentHeld = false;
};
