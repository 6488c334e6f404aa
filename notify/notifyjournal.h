#pragma once

#include <atomic>
#include <thread>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>

// The messages a notifier holds, kept on disk from the moment they are
// queued until they went out or were given up, so that a crash or a power
// cut loses none of them.
//
// An append-only file of checked lines: a message added (its fields), its
// fields changed, or done. A thread of its own writes the lines to the
// file as soon as they are queued (a crash of the station keeps them) and
// syncs them in batches, at most kSyncsPerSecond times a second, so no
// caller waits on the disk. Each line carries its own check: opening
// reads every sound line the last run left, skipping (and saying) a
// damaged one, and writes the file anew, compacted, once a file that had
// damaged lines is kept aside as it was; the file is written anew again
// whenever what is done outweighs what waits (a file whose damaged lines
// could not be kept aside is appended to, never written anew). The first
// line names the kind of file and has no check of its own: one that
// differs costs that line only when sound lines follow it. Written anew at
// open, the messages are numbered 1, 2, ... in order, so the numbers
// handed out stay far below the bound of what is read back. It is opened
// without following links and only when it is a plain file of this user;
// anything else in its place is kept aside and said.
class NotifyJournal
{
    Q_DECLARE_TR_FUNCTIONS(NotifyJournal)

public:
    struct Record
    {
        qint64 seq = 0;
        QList<QByteArray> fields;
    };

    // kind is the first line: it names what the file holds and its format.
    NotifyJournal(const QString &fileName, const QByteArray &kind);
    ~NotifyJournal();
    NotifyJournal(const NotifyJournal &) = delete;
    NotifyJournal &operator=(const NotifyJournal &) = delete;

    // Reads what waits, writes the file anew and starts the writer; false
    // (errorString() says why) when no file can be kept: the messages then
    // live in memory only.
    bool open();
    bool isOpen() const { return m_open; }
    // What a file holds, read without writing it (ok: it could be read).
    static QList<Record> peek(const QString &fileName, const QByteArray &kind, bool *ok = nullptr);
    // What waited at open, in the order it was queued.
    QList<Record> pending() const { return m_loaded; }
    // Spools of an earlier kind taken over into this file (their ids).
    bool imported(const QByteArray &spoolId) const { return m_importedIds.contains(spoolId); }
    void noteImported(const QByteArray &spoolId);

    // Queues a line for the disk; never waits on it. append() gives the
    // message's number (0 when the file is not open).
    qint64 append(const QList<QByteArray> &fields);
    void update(qint64 seq, const QList<QByteArray> &fields);
    void done(qint64 seq);
    // Writes and syncs every line queued so far; false on a failure.
    bool flush();
    // flush(), then the writer ends.
    void close();
    // Removes the file (the messages went elsewhere).
    void remove();

    int waiting() const;
    qint64 syncs() const { return m_syncs; }
    QString fileName() const { return m_file; }
    QString errorString() const;

    // Damaged lines skipped at open.
    int skipped() const { return int(m_damagedLines.size()); }

    static constexpr int kSyncsPerSecond = 4;
    // Message numbers run from 1 to this; a line with another is damaged.
    static constexpr qint64 kMaxSeq = qint64(1) << 53;
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
    // Numbers left free above the highest one read, for a file appended to
    // as it is: fewer, and it is not opened.
    static constexpr qint64 kRoom = qint64(1) << 40;

private:
    enum class Load
    {
        Read, // read (or absent)
        NotOurs, // a link, not a plain file of ours, not a queue: kept aside
        Failed // cannot be read now
    };
    Load load();
    void writer();
    // Writes out what is queued, with sync synced; with compact, the file
    // is written anew.
    bool writeOut(bool compact, bool sync);
    bool rewrite(const QMap<qint64, QList<QByteArray>> &live);
    // What waits numbered 1, 2, ... in order (before the file is written anew).
    void renumber();
    QByteArray line(char tag, qint64 seq, const QList<QByteArray> &fields) const;
    bool parse(const QByteArray &bytes);
    bool parseLine(const QByteArray &line, bool whole);
    QString skippedText(const QString &keptAs) const;
    bool openForAppend();
    bool keepWhole();
    void keepAside(const QString &why);
    void setError(const QString &text);

    QString m_file;
    QByteArray m_kind;
    bool m_open = false;
    int m_fd = -1;
    qint64 m_nextSeq = 1;
    QList<Record> m_loaded;
    QString m_loadError;
    QSet<QByteArray> m_importedIds;
    QList<qsizetype> m_damagedLines; // line numbers (from 1) skipped at load
    bool m_endsCut = false; // the last line has no end
    QByteArray m_read; // the bytes read, while they must be kept aside
    bool m_neverCompact = false; // damaged lines that could not be kept aside stay

    mutable QMutex m_lock;
    QWaitCondition m_wake;
    QWaitCondition m_written;
    QByteArray m_queued; // lines not yet in the file
    QByteArray m_unsynced; // lines in the file, not yet synced (the writer's)
    qint64 m_queuedCount = 0; // lines queued so far
    qint64 m_syncedCount = 0; // of them, in the file and synced
    QMap<qint64, QList<QByteArray>> m_live; // what waits, by number
    qint64 m_fileBytes = 0;
    qint64 m_liveBytes = 0;
    bool m_failed = false;
    bool m_ending = false;
    bool m_urgent = false; // a flush waits: no pause before the batch
    QString m_error;
    std::atomic<qint64> m_syncs { 0 };
    std::thread m_thread;
};
