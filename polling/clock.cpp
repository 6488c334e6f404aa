/*
 * Keeps one process-wide time source behind a mutex: setSource() replaces it, and now() copies it
 * under the lock, then calls it, using the system clock when it is empty.
 */
#include "clock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex &sourceLock()
{
    static QMutex lock;
    return lock;
}

Clock::Source &currentSource()
{
    static Clock::Source source;
    return source;
}

} // namespace

QDateTime Clock::now()
{
    Source source;
    {
        QMutexLocker locker(&sourceLock());
        source = currentSource();
    }
    // The copy is called after the lock is released, so a source that itself calls now() or
    // setSource() does not block on the mutex.
    return source ? source() : QDateTime::currentDateTime();
}

void Clock::setSource(const Source &source)
{
    QMutexLocker locker(&sourceLock());
    currentSource() = source;
}
