/*
 * Keeps one process-wide snapshot of the trap port behind a mutex and a separate atomic total of
 * system drops. Each setter returns early when nothing would change, so changes grows only on real
 * transitions and a reader can compare it to skip redrawing.
 */
#include "traplistenerstate.h"

#include <atomic>

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex s_lock;
TrapListenerState::Snapshot s_state;
// Atomic, so adding and reading the total take no lock.
std::atomic<quint64> s_systemDrops { 0 };

} // namespace

TrapListenerState::Snapshot TrapListenerState::current()
{
    QMutexLocker locker(&s_lock);
    return s_state;
}

void TrapListenerState::setOpen(int port)
{
    QMutexLocker locker(&s_lock);
    if (s_state.open && s_state.port == port)
        return;
    s_state.port = port;
    s_state.open = true;
    s_state.failed = false;
    s_state.error.clear();
    ++s_state.changes;
}

void TrapListenerState::setFailed(int port, const QString &error)
{
    QMutexLocker locker(&s_lock);
    if (s_state.failed && s_state.port == port && s_state.error == error)
        return;
    s_state.port = port;
    s_state.open = false;
    s_state.failed = true;
    s_state.error = error;
    ++s_state.changes;
}

void TrapListenerState::setClosed()
{
    QMutexLocker locker(&s_lock);
    if (!s_state.open && !s_state.failed)
        return;
    s_state.open = false;
    s_state.failed = false;
    s_state.error.clear();
    ++s_state.changes;
}

void TrapListenerState::addSystemDrops(quint64 count)
{
    s_systemDrops += count;
}

quint64 TrapListenerState::systemDrops()
{
    return s_systemDrops;
}
