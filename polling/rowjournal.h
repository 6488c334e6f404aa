#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The rows of the data passes on their way to the day files. Each pass is
// appended to a journal in the data directory with one write and one flush
// to disk: from then on its rows are kept. A day file gets its waiting rows
// in one transaction when its turn comes (every commitSeconds, the files
// spread over them by their name), so a row reaches its file at most about
// commitSeconds after its pass.
//
// The journal is a chain of segment files ("rows-<n>.journal"). A segment is
// removed once every row in it is in its day file; rows still waiting when
// their segment is retired (a file held by another program, a full disk) are
// carried into the current one. A record cut short by a crash is ignored; a
// segment that is not a journal of this kind is kept aside.
//
// At a start, load() takes what a previous run left: those rows wait for
// their files like any other, and the writer recognises the rows a file
// already holds from its last row, so none is written twice.
class RowJournal
{
public:
    struct Row
    {
        QString file; // the day file's path
        QVariantList values;
    };
    // A day file's waiting rows, taken for one write; none: the file had no
    // row since its last turn and is closed.
    struct Batch
    {
        QString file;
        QByteArray rows;
        int count = 0;
    };

    explicit RowJournal(const QString &dir);
    ~RowJournal();
    RowJournal(const RowJournal &) = delete;
    RowJournal &operator=(const RowJournal &) = delete;

    // Reads the segments a previous run left; gives the time of the last row
    // waiting for each device (by IP).
    QHash<QString, QString> load();
    // Journals one pass's rows and queues them for their files.
    void append(const QList<Row> &rows);
    // The files whose turn is this second (all: every file with rows or open).
    QList<Batch> takeDue(qint64 second, bool all);
    // The writer's result for a batch: not written, its rows wait again.
    void done(const QString &file, bool written);
    // At this second: starts a new segment when the current one is old,
    // removes segments whose rows are all written, carries rows out of those
    // to retire.
    void maintain(qint64 second);

    // Held while a device's records are deleted: its rows waiting in every
    // journal are dropped and the drop is journalled at once, so a crash
    // after the delete brings none back; a day-file write under way is
    // waited for, and none begins until the guard ends.
    class DeviceDrop
    {
    public:
        explicit DeviceDrop(const QString &ip);
        ~DeviceDrop();
        DeviceDrop(const DeviceDrop &) = delete;
        DeviceDrop &operator=(const DeviceDrop &) = delete;
    };
    // Held by a writer for each batch it writes (shared between writers).
    static QReadWriteLock &fileWrites();
    // Whether the rows of the file's batch are still to be written (not
    // dropped since it was taken).
    bool batchWanted(const QString &file) const;

    int waitingRows() const;
    int segmentCount() const;
    QStringList segmentFiles() const;
    // Rows given way for a bound since the journal was made.
    qint64 droppedRows() const { return m_droppedTotal; }

    void setCommitSeconds(int seconds) { m_commitSecs = qMax(1, seconds); }
    int commitSeconds() const { return m_commitSecs; }
    void setSegmentSeconds(int seconds) { m_segmentSecs = qMax(1, seconds); }

    static constexpr int kCommitSeconds = 30;
    // Waiting rows of one file; beyond, its oldest give way.
    static constexpr int kMaxWaiting = 900;

    static QByteArray encodeRow(const QVariantList &values);
    // The rows of a batch.
    static QList<QVariantList> decodeRows(const QByteArray &rows, int count);
    // The waiting rows of a journal directory as another run would take
    // them, by file (each row's values), without touching the journal.
    static QHash<QString, QList<QVariantList>> peek(const QString &dir);

private:
    struct Waiting
    {
        QByteArray rows; // [u16 length][row] ...
        int count = 0;
        qint64 segment = 0; // of the oldest row
        QByteArray flight; // rows handed to the writer
        int flightCount = 0;
        qint64 flightSegment = 0;
        bool inFlight = false;
        bool dropped = false;
        uint slot = 0;
    };

    bool openSegment();
    void closeSegment();
    bool writeRecord(const QByteArray &payload);
    void carry(const QStringList &files);
    void dropNow(const QString &ip);
    void maintainLocked(qint64 second);
    void tellDropped(int rows);
    void tellJournalFailure(const QString &what);
    QString segmentPath(qint64 n) const;
    qint64 oldestWaitingSegment() const;

    QString m_dir;
    // The segment files and their list (data thread, and a delete's drop).
    mutable QMutex m_recordLock;
    // The waiting rows (also the writers).
    mutable QMutex m_lock;
    QHash<QString, Waiting> m_waiting;
    QList<qint64> m_segments; // oldest first; the last is the current one when open
    int m_fd = -1;
    qint64 m_current = 0;
    qint64 m_currentBytes = 0;
    bool m_currentHasRows = false;
    qint64 m_second = 0;
    qint64 m_currentSince = 0;
    int m_commitSecs = kCommitSeconds;
    int m_segmentSecs = 2 * kCommitSeconds;
    qint64 m_droppedTotal = 0;
    qint64 m_droppedSince = 0;
    QElapsedTimer m_droppedTold;
    bool m_failureTold = false;
};
