#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QThread>
#include <QVariantList>

#include "datawriters.h"
#include "passschedule.h"
#include "rowjournal.h"
#include "stopsignal.h"

// Writes one row per on-line device into its daily data file every
// data_save_time minutes. The loop ticks at the start of each second of the
// clock; a pass writes the second it was due for (a tick late by less than
// a period loses nothing), and passes a stall of a period or more left out
// are counted and said. Every pass is kept in the row journal first. A pass
// of the period goes to its files at once; passes that come faster than a
// day file should be committed (every second) reach their files within the
// journal's commit period (a second at a small fleet,
// RowJournal::commitSecondsFor the number of files). A file another program
// holds keeps its rows waiting in the journal, tried at its turns, and is
// said. A stop writes the waiting rows of as many files as kStopWriteMs
// allows; the rest wait in the journal for the next start, which writes
// each once. Rows keep the local time: a clock set back is said, and the
// readings of the repeated time are written after the rows the files hold.
class data_thread : public QThread
{
    Q_OBJECT
public:
    explicit data_thread(QObject *parent = nullptr);
    ~data_thread() override;

    void stop();
    // One data pass over every device that is on line with readings, its
    // rows of the given time (the clock's now without one); a device whose
    // last row has the pass's time (to the second) gets none. False when
    // that left nothing to write: the pass is still due.
    bool ups_save_data();
    bool ups_save_data(const QDateTime &time);
    // One tick of the loop for the second the clock shows: runs a pass when
    // one is due. Returns whether a pass ran.
    bool tick();
    // Passes not made: a stall of a period or more went past their time.
    qint64 skippedPasses() const { return m_skippedTotal.load(); }
    // Tests: replaces the loop's wait for the second of its next tick (the
    // clock's seconds since the epoch), so a tick runs as late as the
    // function makes it.
    using TickWait = std::function<void(qint64 second)>;
    void setTickWait(const TickWait &wait) { m_tickWait = wait; }

    // The 16 column values of one row, in column order.
    static QVariantList dataRow(const QString &time, const qint32 *values);
    static QString dataFile(const QString &ip, const QString &day);

    // Threads writing the files of a pass, each file by the same one.
    // A pass of the period takes kWriters; the journal's turns, up
    // to 34 files a second, kJournalWriters: two, so that one file's wait on
    // the disk (or another program's lock) never holds the others' turns.
    static constexpr int kWriters = 8;
    static constexpr int kJournalWriters = 2;
    // Both; 1 writes direct calls' rows on the calling thread.
    void setWriters(int count)
    {
        m_writerCount = count;
        m_journalWriterCount = count;
    }
    // Data files open between passes.
    int openFiles() const;

    // Seconds between two commits of one day file when passes are journalled
    // (0: by the number of files).
    void setCommitSeconds(int seconds) { m_commitSecs = seconds; }
    // Time a stop gives the waiting rows to reach their files.
    static constexpr int kStopWriteMs = 300;
    void setStopWriteMs(int ms) { m_stopWriteMs = ms; }
    // Age at which a journal segment is closed and the next one begun.
    void setSegmentSeconds(int seconds) { m_segmentSecs = seconds; }
    // Direct calls leave journalled rows to their files' turns, as the
    // running loop does.
    void setByTurns(bool byTurns) { m_byTurns = byTurns; }
    // Writes every row the journal holds into its day file now.
    void writeWaitingRows();
    int waitingRows() const { return m_journal ? m_journal->waitingRows() : 0; }

protected:
    void run() override;

private:
    // Closes the files of the day (a stop, the end of the object).
    void closeFiles();
    // Opens the journal and begins to take what an earlier run left in it,
    // once: all of it at once, or read beside the passes.
    void openJournal(bool beside = false);
    // Takes what an earlier run left once it is read (ms < 0: waits for it).
    void loadJournal(qint64 ms);
    // Hands the journal's due files (all: every file, waited for) to the
    // writers to: the pass's for a pass of the period, else the journal's.
    void flushJournal(bool all, DataWriters &to);
    // Says a pass whose time is before the last pass's: the clock went back.
    void tellClockBack(const QString &time);
    // At a stop: the waiting rows into their files within the stop's time.
    void writeAtStop();
    // The tick for a second of the clock, run at nowMs.
    bool tickAt(qint64 second, qint64 nowMs);
    // Sleeps until the clock shows the second (with the seam, as it says);
    // false when the clock did not get there within two ticks.
    bool waitForSecond(qint64 second);
    // Says the passes not made since it last did, at most once a minute.
    void tellSkipped(qint64 period);
    DataWriters &writers();
    DataWriters &journalWriters();

    StopSignal stop_flag;
    qint64 second_count = 0;
    // Time of each device's last row, and of the last pass.
    QHash<QString, QString> m_lastRowTime;
    QString m_lastPassTime;
    int m_writerCount = kWriters;
    int m_journalWriterCount = kJournalWriters;
    // The loop goes on while the writers write; a direct call waits for them.
    bool m_waitForWrites = true;
    // Journalled rows wait for their files' turns (else every pass writes them).
    bool m_byTurns = false;
    int m_commitSecs = 0;
    int m_stopWriteMs = kStopWriteMs;
    int m_segmentSecs = 2 * RowJournal::kCommitSeconds;
    // Seconds counted for the files' turns.
    qint64 m_second = 0;
    PassSchedule m_schedule;
    TickWait m_tickWait;
    QElapsedTimer m_sinceTick;
    std::atomic<qint64> m_skippedTotal { 0 };
    qint64 m_skippedUntold = 0;
    qint64 m_skippedToldMs = -1;
    std::unique_ptr<RowJournal> m_journal;
    // Declared after the journal: the writers report to it until they end.
    std::unique_ptr<DataWriters> m_writers;
    std::unique_ptr<DataWriters> m_journalWriters;
};
