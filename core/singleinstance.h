#pragma once

#include <memory>

#include <QSharedMemory>
#include <QString>

class ProgramDirLock;

// The one-byte segment that keeps a second instance from starting. A segment
// left behind by a crashed instance is reclaimed. Given a program directory,
// the instance also holds that directory's lock file.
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

private:
    QString m_key;
    QSharedMemory m_memory;
    std::unique_ptr<ProgramDirLock> m_dirLock;
    QString m_lockProblem;
};
