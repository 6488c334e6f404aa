#pragma once

#include <memory>

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The rows of the data passes on their way to the day files. Each pass is
// appended to a journal in the data directory with one write and one flush
// to disk: from then on its rows are kept. A day file gets its waiting rows
// in one transaction when its turn comes (every commitSeconds, the files
// spread over them by their name), so a row reaches its file at most about
// commitSeconds after its pass. The period grows with the number of files
// so that the disk sees at most kCommitsPerSecond commits a second: every
// second up to that many files, 30 s at 1000.
//
// The journal is a chain of segment files ("rows-<n>.journal"). A segment is
// removed once every row in it is in its day file; rows still waiting when
// their segment is retired (a file held by another program, a full disk) are
// carried into the current one. A record cut short by a crash is ignored; a
// segment that is not a journal of this kind, or of another station (each
// segment carries the station's id), is kept aside. A station without a
// valid id of its own takes its data directory's journal as its own.
//
// At a start, the load takes what a previous run left, in slices beside the
// new passes (beginLoad, loadSome): those rows wait for their files like any
// other, and the writer leaves out the rows a file already holds, so none is
// written twice.
class RowJournal
{
public:
    struct Row
    {
        QString file; // the day file's path
        QVariantList values;
    };
    // A day file's waiting rows, taken for one write; none: the file had no
    // row since its last turn and is closed. With replay, some are rows an
    // earlier run left: the file may hold them already. The rest never
    // reached it (a write that fails is rolled back whole). Files found held
    // by another program come after the others, marked held.
    struct Batch
    {
        QString file;
        QByteArray rows;
        int count = 0;
        bool replay = false;
        bool held = false;
    };

    explicit RowJournal(const QString &dir);
    ~RowJournal();
    RowJournal(const RowJournal &) = delete;
    RowJournal &operator=(const RowJournal &) = delete;

    // Which rows a load takes: those of the listed devices (by IP), each of
    // its file's date, not far from today.
    struct Filter
    {
        QSet<QString> devices;
        QDate today;
    };
    // Takes the segments a previous run left (the newest kMaxLoadSegments,
    // at most kMaxWaiting rows a file, rows of another form left out and
    // said): begun before the first pass of this run, read beside the
    // passes on a thread of its own (else by loadSome). loadSome takes what
    // was read once all of it is (ms < 0: waits for it; else true when it
    // was); from then on those rows wait for their files.
    void beginLoad(const Filter *filter = nullptr, bool beside = true);
    bool loadSome(qint64 ms);
    bool loading() const;
    // Ends a load still reading (a stop): its segments stay as they are,
    // for the next start.
    void endLoad();
    // Both at once; gives loadedLastTimes().
    QHash<QString, QString> load(const Filter *filter = nullptr);
    // The time of the last row the load left waiting for each device (by IP).
    QHash<QString, QString> loadedLastTimes() const { return m_loadedLast; }
    // Journals one pass's rows and queues them for their files.
    void append(const QList<Row> &rows);
    // The files whose turn is this second (all: every file with rows or open).
    QList<Batch> takeDue(qint64 second, bool all);
    // The writer's result for a batch: not written, its rows wait again.
    // A file held by another program is said once while it is held, and
    // again when it comes free.
    void done(const QString &file, bool written, bool held = false);
    // At this second: starts a new segment when the current one is old,
    // removes segments whose rows are all written, carries rows out of those
    // to retire.
    void maintain(qint64 second);
    // At a stop: rows held only in memory (their journal write failed) go
    // into the journal if it takes them now; gives, and says, how many are
    // lost since neither it nor their day files could take them.
    int keepAtStop();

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

    // 0: by the number of files (commitSecondsFor).
    void setCommitSeconds(int seconds) { m_commitSecs = qMax(0, seconds); }
    int commitSeconds() const;
    static int commitSecondsFor(qsizetype files);
    // Rows a load left out (wrong form, unknown device, far date, bound).
    qint64 leftOutAtLoad() const { return m_leftOutAtLoad; }
    void setSegmentSeconds(int seconds) { m_segmentSecs = qMax(1, seconds); }

    // Day-file commits a second at most: 1000 files every 30 s.
    static constexpr int kCommitsPerSecond = 34;
    static constexpr int kCommitSeconds = 30;
    // Waiting rows of one file; beyond, its oldest give way.
    static constexpr int kMaxWaiting = 900;
    // Values of a row: its time and 15 readings.
    static constexpr int kColumns = 16;
    // Segments a load reads; older ones are kept aside unread.
    static constexpr int kMaxLoadSegments = 64;
    // Days before today a journalled row may be of.
    static constexpr int kMaxAgeDays = 366;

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
        qint64 lastTurn = 0;
        int memoryOnly = 0; // rows not journalled (its write failed)
        int flightMemoryOnly = 0;
        int loaded = 0; // rows a previous run left, not written yet
        int flightLoaded = 0;
        bool failed = false; // its last write failed
        bool heldTold = false; // said as held by another program
    };
    struct Loading;

    bool openSegment();
    void closeSegment();
    bool writeRecord(const QByteArray &payload);
    void carry(const QStringList &files);
    void dropNow(const QString &ip);
    void maintainLocked(qint64 second);
    void finishLoad();
    void readLoad(Loading &loading);
    void tellDropped(int rows, const char *cause);
    void tellJournalFailure(const QString &what);
    QString segmentPath(qint64 n) const;
    qint64 oldestWaitingSegment() const;

    QString m_dir;
    QByteArray m_stationId;
    // A valid station.id was there: segments of other ids are another station's.
    bool m_hadId = false;
    std::unique_ptr<Loading> m_loading;
    bool m_loadBegun = false;
    qint64 m_loadedUpTo = -1; // segments a load read: up to this number
    qint64 m_loadedAt = 0;
    QHash<QString, QString> m_loadedLast;
    qint64 m_leftOutAtLoad = 0;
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
    int m_commitSecs = 0;
    int m_segmentSecs = 2 * kCommitSeconds;
    qint64 m_droppedTotal = 0;
    qint64 m_droppedSince = 0;
    QElapsedTimer m_droppedTold;
    bool m_failureTold = false;
};
