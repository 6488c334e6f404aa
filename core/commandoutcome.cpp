/*
 * Reports what became of queued commands. Each report is printed and flushed on stderr at once
 * from the calling thread, then posted as a queued call to the singleton, so reported() is emitted
 * on the singleton's thread. Command ids come from an atomic counter that starts at 1. Two lookups
 * turn SNMP error-status and Modbus exception numbers into names.
 */
#include "commandoutcome.h"

#include <atomic>
#include <cstdio>

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex s_lock;
CommandOutcome *s_instance = nullptr;
// Starting at 1 keeps 0 free, so a caller can use 0 to mean no id.
std::atomic<quint64> s_nextId { 1 };

const char *resultText(CommandOutcome::Result result)
{
    switch (result) {
    case CommandOutcome::Done:
        return "done";
    case CommandOutcome::Refused:
        return "refused";
    case CommandOutcome::NoAnswer:
        return "no answer";
    default:
        return "dropped";
    }
}

} // namespace

// Made under the lock on first call and never deleted; it belongs to the thread that asked first.
CommandOutcome *CommandOutcome::instance()
{
    QMutexLocker locker(&s_lock);
    if (!s_instance)
        s_instance = new CommandOutcome;
    return s_instance;
}

quint64 CommandOutcome::newId()
{
    return s_nextId.fetch_add(1);
}

// The instance pointer is read under the lock, but the call is posted outside it. Before any
// instance exists, a report goes to stderr only. The lambda captures copies, so the strings
// outlive the caller. The call is queued even from the owning thread, so the signal always comes
// later.
void CommandOutcome::report(quint64 id, const QString &ip, int code, Result result, const QString &detail)
{
    if (detail.isEmpty())
        std::fprintf(stderr, "command %d for %s: %s\n", code, qPrintable(ip), resultText(result));
    else
        std::fprintf(stderr, "command %d for %s: %s (%s)\n", code, qPrintable(ip), resultText(result),
                     qPrintable(detail));
    std::fflush(stderr);
    CommandOutcome *target = nullptr;
    {
        QMutexLocker locker(&s_lock);
        target = s_instance;
    }
    if (!target)
        return;
    QMetaObject::invokeMethod(
        target,
        [target, id, ip, code, result, detail]() {
            emit target->reported(id, ip, code, int(result), detail);
        },
        Qt::QueuedConnection);
}

// The array index is the status number: 6 gives "noAccess", while 19 or -1 give their number as
// text.
QString CommandOutcome::errorStatusName(int status)
{
    static const char *const names[] = { "noError",
                                         "tooBig",
                                         "noSuchName",
                                         "badValue",
                                         "readOnly",
                                         "genErr",
                                         "noAccess",
                                         "wrongType",
                                         "wrongLength",
                                         "wrongEncoding",
                                         "wrongValue",
                                         "noCreation",
                                         "inconsistentValue",
                                         "resourceUnavailable",
                                         "commitFailed",
                                         "undoFailed",
                                         "authorizationError",
                                         "notWritable",
                                         "inconsistentName" };
    if (status >= 0 && status < int(sizeof(names) / sizeof(names[0])))
        return QString::fromLatin1(names[status]);
    return QString::number(status);
}

// Slot 0 is null because codes start at 1: 2 gives "illegal data address", and 0 or 7 give
// "exception 7".
QString CommandOutcome::exceptionName(int code)
{
    static const char *const names[] = { nullptr,
                                         "illegal function",
                                         "illegal data address",
                                         "illegal data value",
                                         "server device failure",
                                         "acknowledge",
                                         "server device busy" };
    if (code > 0 && code < int(sizeof(names) / sizeof(names[0])))
        return QString::fromLatin1(names[code]);
    return QStringLiteral("exception %1").arg(code);
}
