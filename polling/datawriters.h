#pragma once

#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QVariantList>

#include "stopsignal.h"

// The threads that write the rows of the data passes. A file is always
// written by the same thread, which keeps it open with its insert prepared
// until it gets no row in a pass (the day ended, the device went or lost its
// link), a write to it fails, or the writers end. Each pass gives every
// thread all its rows at once and returns when they are written.
class DataWriters
{
public:
    struct Row
    {
        QString file;
        QVariantList values;
    };

    // count threads; 1 writes on the calling thread (which must then be the
    // same at every pass).
    explicit DataWriters(int count);
    // Closes every file on the thread that opened it.
    ~DataWriters();
    DataWriters(const DataWriters &) = delete;
    DataWriters &operator=(const DataWriters &) = delete;

    // Writes one row into each file; stop, when raised, leaves the rows not
    // yet written.
    void write(const QList<Row> &rows, const StopSignal &stop);
    // Files open now, over all threads.
    int openFiles() const;

private:
    class Worker;
    std::vector<std::unique_ptr<Worker>> m_workers;
};
