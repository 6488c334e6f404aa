#include "singleinstance.h"

#include <QDir>

#include "programdirlock.h"

SingleInstance::SingleInstance(const QString &key, const QString &programDir)
    : m_key(key)
    , m_memory(key)
{
    if (!programDir.isEmpty())
        m_dirLock = std::make_unique<ProgramDirLock>(programDir);
}

SingleInstance::~SingleInstance()
{
    if (m_memory.isAttached())
        m_memory.detach();
}

namespace {

// Attaching and detaching destroys a segment that no live process holds any
// more (one left by a killed instance).
void reclaimStale(const QString &key)
{
    QSharedMemory stale(key);
    if (stale.attach())
        stale.detach();
}

} // namespace

bool SingleInstance::claim()
{
    if (!m_memory.isAttached()) {
        reclaimStale(m_key);
        bool made = m_memory.create(1, QSharedMemory::ReadWrite);
        // A dead instance's segment can also sit under the key when its key
        // file is gone (its temporary directory removed, the key file of a
        // new one on a reused inode): attaching finds it only once create()
        // has made the key file again.
        if (!made && m_memory.error() == QSharedMemory::AlreadyExists) {
            reclaimStale(m_key);
            made = m_memory.create(1, QSharedMemory::ReadWrite);
        }
        if (!made) {
            m_segmentHeld = true;
            return false;
        }
    }
    if (m_dirLock) {
        const ProgramDirLock::Claim claim = m_dirLock->claim();
        if (claim != ProgramDirLock::Claimed) {
            m_lockProblem = claim == ProgramDirLock::Unusable ? m_dirLock->problem() : QString();
            m_segmentHeld = false;
            m_memory.detach();
            return false;
        }
    }
    return true;
}

QString SingleInstance::lockFile() const
{
    return m_dirLock ? m_dirLock->fileName() : QString();
}

QString SingleInstance::segmentDirectory()
{
    return QDir::tempPath();
}
