#include "singleinstance.h"

SingleInstance::SingleInstance(const QString &key)
    : m_key(key)
    , m_memory(key)
{
}

SingleInstance::~SingleInstance()
{
    if (m_memory.isAttached())
        m_memory.detach();
}

bool SingleInstance::claim()
{
    {
        // Attaching and detaching destroys a segment that no live process
        // holds any more (one left by a killed instance).
        QSharedMemory stale(m_key);
        if (stale.attach())
            stale.detach();
    }
    return m_memory.create(1, QSharedMemory::ReadWrite);
}
