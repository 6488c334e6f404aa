#pragma once

#include <QList>
#include <QString>

// Files the station cannot read as the SQLite database they should be are
// kept aside under a timestamped name, never overwritten, and a new one is
// started. The operator is told once on stderr and, through the notices,
// in a message box where a window exists.
class BrokenFile
{
public:
    // True when the file exists, is not empty, and is not a sound SQLite
    // database (unreadable, another kind of file, truncated, corrupt).
    // A missing or zero-byte file is not broken.
    static bool isBroken(const QString &fileName);

    // Renames the file (and a journal beside it) to
    // "<file>.yyyyMMdd-hhmmss.broken" ("-2", "-3" ... added when taken),
    // says so on stderr and queues a notice. Returns the new name, empty
    // when the file could not be moved.
    static QString keepAside(const QString &fileName);

    // Copies the file to "<file>.yyyyMMdd-hhmmss.bak" (numbered likewise)
    // before a destructive change. Returns the copy's name, empty on failure.
    static QString keepCopy(const QString &fileName);

    // A file kept aside, for the window to tell the operator.
    struct Notice
    {
        QString file;
        QString keptAs;
    };
    // The notices queued by keepAside, oldest first; taking them empties
    // the queue. Thread-safe.
    static QList<Notice> takeNotices();
};
