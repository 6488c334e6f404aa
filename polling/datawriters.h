#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QVariantList>

#include "rowjournal.h"
#include "stopsignal.h"

// The threads that write the rows of the data passes, straight from a pass
// or as the journal's batches. A file is always written by the same thread,
// which opens it for a write and closes it after: a station holds one
// descriptor per unit (its socket), not two. A thread takes every row
// handed to it since its last write at once: a file behind by several
// passes gets their rows in one transaction.
class DataWriters
{
public:
    struct Row
    {
        QString file;
        QVariantList values;
    };

    // count threads; 1 writes on the calling thread (which must then be the
    // same at every pass) unless threaded.
    explicit DataWriters(int count, bool threaded = false);
    // Closes every file on the thread that opened it; rows not yet written
    // are left (a journalled row stays in the journal).
    ~DataWriters();
    DataWriters(const DataWriters &) = delete;
    DataWriters &operator=(const DataWriters &) = delete;

    // Hands over one pass's rows, one a file; with wait, returns once they
    // are written. A raised stop leaves what is not written yet.
    void write(const QList<Row> &rows, const StopSignal &stop, bool wait = true);
    // Hands over the journal's batches that are due: each file's rows in one
    // transaction, the rows an earlier run left that it holds already left
    // out; the journal hears of each result (a file held by another program
    // told as such). A file is closed after its write; a batch without rows
    // writes nothing. With wait, returns once they are written.
    void flush(const QList<RowJournal::Batch> &batches, RowJournal &journal, const StopSignal &stop,
               bool wait = true);
    // Waits up to ms for what was handed over so far; false when some of it
    // is still being written.
    bool waitFor(qint64 ms);
    // Files open now, over all threads.
    int openFiles() const;
    // Once a stop is raised, batches are still written for ms from now (the
    // stop's budget), then left to the journal.
    void writeUntil(qint64 ms);
    // Passes dropped for a thread already this many passes behind.
    static constexpr int kMaxBehind = 30;

private:
    // Writes on the caller's thread, or waits for the threads when asked.
    void finish(bool wait);

    class Worker;
    std::vector<std::unique_ptr<Worker>> m_workers;
    bool m_inline = false;
    // Steady-clock nanoseconds up to which a raised stop still writes.
    std::atomic<qint64> m_writeUntilNs { 0 };
};
