/*
 * Lists this process's threads from Linux /proc/self/task, optionally keeping only those whose
 * comm file holds the given name. It then adds up the switch counters in each kept thread's status
 * file. hasThread reuses the same listing and only checks whether it is empty.
 */
#include "contextswitches.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace {

// The task ids of this process's threads, of those named name when it is not empty.
QStringList tasks(const QByteArray &name)
{
    QStringList out;
    const QStringList all
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : all) {
        if (!name.isEmpty()) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            // comm ends in a newline, hence trimmed; a thread that ends between listing and
            // opening is skipped.
            if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
                continue;
        }
        out << task;
    }
    return out;
}

} // namespace

quint64 contextSwitches(const QByteArray &threadName)
{
    quint64 total = 0;
    for (const QString &task : tasks(threadName)) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.contains("ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toULongLong();
    }
    return total;
}

bool hasThread(const QByteArray &name)
{
    return !tasks(name).isEmpty();
}
