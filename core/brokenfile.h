#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QSqlError;

// Files the station cannot read as the SQLite database they should be are
// kept aside under a timestamped name, never overwritten, and a new one is
// started. The operator is told once on stderr and, through the notices,
// in a message box where a window exists.
class BrokenFile
{
public:
    // What SQLite says of a file once it has opened it (and rolled back a
    // journal left beside it).
    enum Verdict
    {
        Sound, // a sound database, or no file yet, or zero bytes
        Damaged, // not a database, corrupt, or not a regular file
        Busy, // another program holds it locked
        Failed // could not be opened or read now (descriptors, memory, access)
    };

    // Only SQLite's own verdict (not a database, corrupt) or a directory in
    // the file's place is Damaged. detail receives SQLite's message. A lock
    // of another program is waited for busyMs at most (a short default).
    static Verdict check(const QString &fileName, QString *detail = nullptr, int busyMs = -1);
    // As check, but waits (up to busyWaitMs, none by default) while another
    // program holds the file, saying so on stderr; a file still held is told
    // once as a notice. With retried, a file still held is marked held (see
    // markHeld) and its notice says it is loaded when it comes free.
    static Verdict checkWaiting(const QString &fileName, QString *detail = nullptr, bool retried = false);
    // True when check gives Damaged.
    static bool isBroken(const QString &fileName);

    // The verdict an SQLite error gives (busy or locked, corrupt or not a
    // database, anything else a failure) and its primary result code.
    static Verdict verdictOf(const QSqlError &error);
    static int sqliteCode(const QSqlError &error);

    // How long checkWaiting waits for a file another program holds (0: the
    // start does not wait; a held file is tried again in the background).
    static int busyWaitMs();
    static void setBusyWaitMs(int ms);

    // Something about a station file the window tells the operator.
    enum class Kind
    {
        KeptAside, // damaged, kept aside as keptAs, a new one started
        NotKeptAside, // damaged, could not be moved (detail says why), left untouched
        UserFileRenewed, // user.db kept aside; the new one holds the initial account
        TableReplaced, // device table of the wrong shape, rows kept in the copy keptAs
        TableNotReplaced, // device table of the wrong shape that could not be replaced (detail)
        StillBusy, // held by another program past the wait, left untouched
        HeldRetried, // held past the wait, tried again while the station runs
        LoadedLater, // a held file came free and was loaded
        LoadedLaterStored, // as LoadedLater; the recipients entered meanwhile were stored in it
        LoadedLaterNotStored, // as LoadedLater; the recipients entered meanwhile were not stored (detail)
        CannotOpen, // cannot be opened now (detail says why); retried
        DiskFull, // the disk is full; what was to be written waits
        SegmentKeptAside, // a row journal segment not used (detail says why), kept aside as keptAs
        SegmentNotKeptAside, // a row journal segment not used (detail) and left as it is
        JournalFailed, // the row journal cannot be written (detail); rows wait in memory
        DayFileHeld, // a day file held by another program; its rows wait in the row journal
        ClockBack // the clock went back from file to keptAs (local times of the rows)
    };

    // Renames the file (and a journal beside it) to
    // "<file>.yyyyMMdd-hhmmss.broken" ("-2", "-3" ... added when taken),
    // says so on stderr and queues a notice. Returns the new name, empty
    // when the file could not be moved (a NotKeptAside notice then). kind
    // is the notice's. The kept file of a list holding secrets is made
    // owner-only, whatever mode the damaged file had.
    static QString keepAside(const QString &fileName, Kind kind = Kind::KeptAside);

    // Copies the file to "<file>.yyyyMMdd-hhmmss.bak" (numbered likewise)
    // before a destructive change; when the newest copy already holds the
    // same bytes, that copy is given (reused set) and no new one is made.
    // Returns the copy's name, empty on failure.
    static QString keepCopy(const QString &fileName, bool *reused = nullptr);

    struct Notice
    {
        QString file;
        QString keptAs;
        Kind kind = Kind::KeptAside;
        QString detail;
    };
    // List files left untouched because another program held them past the
    // wait; they are tried again while the station runs and must not be
    // written meanwhile. Thread-safe.
    static void markHeld(const QString &fileName);
    static void clearHeld(const QString &fileName);
    static bool isHeld(const QString &fileName);
    static QStringList heldFiles();

    // The station's own writers mark a record file while they write it, so
    // that a reader of the station can tell its lock from another program's.
    // Thread-safe.
    class OwnWrite
    {
    public:
        explicit OwnWrite(const QString &fileName);
        ~OwnWrite();
        OwnWrite(const OwnWrite &) = delete;
        OwnWrite &operator=(const OwnWrite &) = delete;

    private:
        QString m_key;
    };
    // A mark of the writes begun so far, to give to ownWriteSince.
    static quint64 ownWriteMark();
    // Whether the station writes the file now or began a write on it after
    // mark was taken.
    static bool ownWriteSince(const QString &fileName, quint64 mark);
    // Waits up to ms while the station writes the file; true when it does not.
    static bool waitOwnWrite(const QString &fileName, int ms);

    // Queues a notice. Thread-safe.
    static void addNotice(const Notice &notice);
    // The notices queued, oldest first; taking them empties the queue.
    // Thread-safe.
    static QList<Notice> takeNotices();
};
