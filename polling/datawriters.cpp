#include "datawriters.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include <QElapsedTimer>
#include <QHash>
#include <QReadLocker>
#include <QSet>
#include <QSqlError>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "recordfile.h"

namespace {

const QString kCreateData = QStringLiteral(
    "create table if not exists data(time varchar,input_v varchar,input_f varchar,bypass_v varchar,bypass_f "
    "varchar,output_v varchar,output_c varchar,output_p varchar,output_l varchar,output_f INTEGER,output_s "
    "INTEGER,bat_r INTEGER,bat_v varchar,bat_c varchar,bat_t INTEGER,bat_s INTEGER)");

const QString kDataColumns = QStringLiteral(
    "time,input_v,input_f,bypass_v,bypass_f,output_v,output_c,output_p,output_l,output_f,output_s,bat_r,"
    "bat_v,bat_c,bat_t,bat_s");

const QString kInsertData
    = QStringLiteral("insert into data(%1) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)").arg(kDataColumns);

constexpr qint64 kTellDroppedMs = 60000;

// A row's identity for a replay: its time and every value (a clock set back
// gives a second row of the same time with readings of their own).
QString rowKey(const QVariantList &values)
{
    QStringList texts;
    texts.reserve(values.size());
    for (const QVariant &v : values)
        texts << v.toString();
    return texts.join(QChar(0x1f));
}

// The rows of a replayed batch (times in its order) the file holds already
// are left out. Mostly the batch is newer than the file's last row; else (a
// replay after a crash, rows an earlier run left written after newer ones)
// the rows the file got last are looked at: every row of the batch that
// could be in it is among them. Leading rows already there are skipped;
// rows there further on, the rest are written here.
bool leaveOutWritten(QSqlDatabase &db, const QStringList &times, const QList<QVariantList> &rows,
                     int *skipRows, QSqlError *error)
{
    QSqlQuery last(db);
    if (!last.exec(QStringLiteral("select time from data order by rowid desc limit 1"))) {
        *error = last.lastError();
        return false;
    }
    if (!last.next() || times.isEmpty())
        return true;
    const QString lastTime = last.value(0).toString();
    last.finish();
    bool ordered = times.first() > lastTime;
    for (qsizetype k = 1; ordered && k < times.size(); ++k)
        ordered = times[k] > times[k - 1];
    if (ordered)
        return true;
    QSqlQuery recent(db);
    recent.prepare(QStringLiteral("select %1 from data where rowid > (select max(rowid) from data) - ?")
                       .arg(kDataColumns));
    recent.addBindValue(qint64(times.size()) + 2 * RowJournal::kMaxWaiting);
    if (!recent.exec()) {
        *error = recent.lastError();
        return false;
    }
    QSet<QString> there;
    while (recent.next()) {
        QVariantList values;
        values.reserve(RowJournal::kColumns);
        for (int c = 0; c < RowJournal::kColumns; ++c)
            values << recent.value(c);
        there.insert(rowKey(values));
    }
    recent.finish();
    QStringList keys;
    keys.reserve(rows.size());
    for (const QVariantList &row : rows)
        keys << rowKey(row);
    int leading = 0;
    while (leading < keys.size() && there.contains(keys[leading]))
        ++leading;
    *skipRows = leading;
    bool rest = false;
    for (qsizetype k = leading; !rest && k < keys.size(); ++k)
        rest = there.contains(keys[k]);
    if (!rest)
        return true;
    QSqlQuery insert(db);
    if (!insert.prepare(kInsertData)) {
        *error = insert.lastError();
        return false;
    }
    for (qsizetype k = leading; k < rows.size(); ++k) {
        // One row of the same readings and time, also within the batch.
        if (there.contains(keys[k]))
            continue;
        there.insert(keys[k]);
        for (int c = 0; c < rows[k].size(); ++c)
            insert.bindValue(c, rows[k][c]);
        if (!insert.exec()) {
            *error = insert.lastError();
            return false;
        }
    }
    *skipRows = int(rows.size());
    return true;
}

std::atomic<quint64> s_connections { 0 };

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One writer: its files, and a thread of its own unless it writes on the
// caller's.
class DataWriters::Worker
{
public:
    Worker(bool threaded, const std::atomic<qint64> *writeUntilNs)
        : m_writeUntilNs(writeUntilNs)
    {
        if (threaded)
            m_thread = std::thread([this] { loop(); });
    }

    ~Worker()
    {
        if (!m_thread.joinable()) {
            m_files.clear();
            return;
        }
        {
            std::lock_guard<std::mutex> locker(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Queues a pass's rows for this worker; false when it is too far behind.
    bool give(QList<Row> &&rows, const StopSignal *stop)
    {
        {
            std::lock_guard<std::mutex> locker(m_lock);
            if (m_passes >= kMaxBehind)
                return false;
            m_queue.append(std::move(rows));
            m_direct = true;
            ++m_passes;
            m_stop = stop;
            ++m_given;
        }
        m_wake.notify_all();
        return true;
    }

    void giveBatches(QList<RowJournal::Batch> &&batches, RowJournal *journal, const StopSignal *stop)
    {
        {
            std::lock_guard<std::mutex> locker(m_lock);
            m_batches.append(std::move(batches));
            m_journal = journal;
            m_stop = stop;
            ++m_given;
        }
        m_wake.notify_all();
    }

    // Until what was given so far is written.
    void wait()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        const quint64 given = m_given;
        m_done.wait(locker, [this, given] { return m_written >= given; });
    }

    // Until what was given so far is written, or the steady clock's deadline.
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> locker(m_lock);
        const quint64 given = m_given;
        return m_done.wait_until(locker, deadline, [this, given] { return m_written >= given; });
    }

    // On the caller's thread.
    void run()
    {
        QList<Row> rows;
        rows.swap(m_queue);
        QList<RowJournal::Batch> batches;
        batches.swap(m_batches);
        m_passes = 0;
        const bool direct = std::exchange(m_direct, false);
        if (direct)
            writeRows(rows, *m_stop);
        if (!batches.isEmpty())
            writeBatches(batches, *m_journal, *m_stop);
        m_written = m_given;
    }

    int openFiles() const
    {
        std::lock_guard<std::mutex> locker(m_lock);
        return m_open;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        for (;;) {
            m_wake.wait(locker, [this] { return m_written < m_given || m_quit; });
            if (m_quit)
                break;
            QList<Row> rows;
            rows.swap(m_queue);
            QList<RowJournal::Batch> batches;
            batches.swap(m_batches);
            m_passes = 0;
            const bool direct = std::exchange(m_direct, false);
            const quint64 given = m_given;
            const StopSignal *stop = m_stop;
            RowJournal *journal = m_journal;
            locker.unlock();
            if (direct)
                writeRows(rows, *stop);
            if (!batches.isEmpty())
                writeBatches(batches, *journal, *stop);
            locker.lock();
            m_written = given;
            m_done.notify_all();
        }
        locker.unlock();
        // Connections are closed by the thread that opened them.
        m_files.clear();
    }

    // Each batch in one transaction; what a stop leaves waits in the journal.
    void writeBatches(const QList<RowJournal::Batch> &batches, RowJournal &journal, const StopSignal &stop)
    {
        for (const RowJournal::Batch &batch : batches) {
            if (stop && steadyNs() >= m_writeUntilNs->load()) {
                journal.done(batch.file, false);
                continue;
            }
            if (batch.count == 0)
                continue;
            // A delete of the device's records waits for this write, or
            // drops its rows before it begins.
            QReadLocker writing(&RowJournal::fileWrites());
            if (!journal.batchWanted(batch.file)) {
                journal.done(batch.file, false);
                continue;
            }
            // Opened for this write only: a descriptor per unit is its socket's.
            RecordFile file(QStringLiteral("data_%1").arg(s_connections++), batch.file, kCreateData,
                            kInsertData, RecordFile::Kept, true);
            // Still held, it costs the files after it no wait; its rows wait for its next turn.
            if (batch.held)
                file.setBusyTimeout(0);
            const QList<QVariantList> rows = RowJournal::decodeRows(batch.rows, batch.count);
            // Rows an earlier run left that the file holds already (written
            // before a crash or a stop) are left out. Rows of this run never
            // reached it: written as they are, also when the clock went back
            // to a time the file has.
            QStringList times;
            if (batch.replay) {
                times.reserve(rows.size());
                for (const QVariantList &row : rows)
                    times << (row.isEmpty() ? QString() : row.first().toString());
                file.setStep([&times, &rows](QSqlDatabase &db, int *skipRows, QSqlError *error) {
                    return leaveOutWritten(db, times, rows, skipRows, error);
                });
            }
            const RecordFile::Result result = file.append(rows);
            file.close();
            journal.done(batch.file, result == RecordFile::Written, result == RecordFile::Busy);
        }
        countOpen();
    }

    void countOpen()
    {
        int open = 0;
        for (const auto &file : std::as_const(m_files))
            open += file->isOpen() ? 1 : 0;
        std::lock_guard<std::mutex> locker(m_lock);
        m_open = open;
    }

    // Rows in pass order; each file's rows go in one transaction.
    void writeRows(const QList<Row> &rows, const StopSignal &stop)
    {
        QHash<QString, QList<QVariantList>> byFile;
        QStringList order;
        for (const Row &row : rows) {
            auto it = byFile.find(row.file);
            if (it == byFile.end()) {
                order << row.file;
                it = byFile.insert(row.file, {});
            }
            it->append(row.values);
        }
        QHash<QString, std::shared_ptr<RecordFile>> used;
        used.reserve(order.size());
        for (const QString &name : std::as_const(order)) {
            if (stop)
                break;
            std::shared_ptr<RecordFile> &file = m_files[name];
            if (!file)
                file = std::make_shared<RecordFile>(QStringLiteral("data_%1").arg(s_connections++), name,
                                                    kCreateData, kInsertData, RecordFile::Skipped, true);
            // A file another program holds locked skips these rows; the
            // next pass writes its own.
            file->append(byFile.value(name));
            // Closed till the next pass (a minute at least away): the open-file
            // limit counts one descriptor per unit, its connection.
            file->close();
            used.insert(name, file);
        }
        // A file without a row in this write is forgotten: a new day began,
        // the device went or lost its link.
        m_files.swap(used);
        countOpen();
    }

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::thread m_thread;
    bool m_quit = false;
    QList<Row> m_queue;
    int m_passes = 0;
    quint64 m_given = 0;
    quint64 m_written = 0;
    bool m_direct = false;
    QList<RowJournal::Batch> m_batches;
    RowJournal *m_journal = nullptr;
    const StopSignal *m_stop = nullptr;
    const std::atomic<qint64> *m_writeUntilNs = nullptr;
    int m_open = 0;
    // By file name; used only by this worker's thread.
    QHash<QString, std::shared_ptr<RecordFile>> m_files;
};

DataWriters::DataWriters(int count, bool threaded)
{
    const int n = qMax(1, count);
    for (int i = 0; i < n; ++i)
        m_workers.push_back(std::make_unique<Worker>(n > 1 || threaded, &m_writeUntilNs));
    m_inline = !(n > 1 || threaded);
}

DataWriters::~DataWriters() = default;

void DataWriters::write(const QList<Row> &rows, const StopSignal &stop, bool wait)
{
    const size_t n = m_workers.size();
    std::vector<QList<Row>> shares(n);
    for (const Row &row : rows)
        shares[size_t(qHash(row.file) % n)].append(row);
    int dropped = 0;
    for (size_t i = 0; i < n; ++i)
        if (!m_workers[i]->give(std::move(shares[i]), &stop))
            dropped += int(shares[i].size());
    if (dropped > 0) {
        static QElapsedTimer told;
        static quint64 since = 0;
        since += quint64(dropped);
        if (!told.isValid() || told.elapsed() >= kTellDroppedMs) {
            std::fprintf(
                stderr,
                "data files: %llu rows skipped, their writer %d passes behind: the disk is slower than "
                "the data period\n",
                static_cast<unsigned long long>(since), kMaxBehind);
            told.start();
            since = 0;
        }
    }
    finish(wait);
}

void DataWriters::flush(const QList<RowJournal::Batch> &batches, RowJournal &journal, const StopSignal &stop,
                        bool wait)
{
    const size_t n = m_workers.size();
    std::vector<QList<RowJournal::Batch>> shares(n);
    for (const RowJournal::Batch &batch : batches)
        shares[size_t(qHash(batch.file) % n)].append(batch);
    for (size_t i = 0; i < n; ++i)
        if (!shares[i].isEmpty() || m_inline)
            m_workers[i]->giveBatches(std::move(shares[i]), &journal, &stop);
    finish(wait);
}

void DataWriters::finish(bool wait)
{
    if (m_inline) {
        m_workers[0]->run();
        return;
    }
    if (wait)
        for (const auto &w : m_workers)
            w->wait();
}

bool DataWriters::waitFor(qint64 ms)
{
    if (m_inline)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax<qint64>(0, ms));
    for (const auto &w : m_workers)
        if (!w->waitUntil(deadline))
            return false;
    return true;
}

int DataWriters::openFiles() const
{
    int open = 0;
    for (const auto &w : m_workers)
        open += w->openFiles();
    return open;
}

void DataWriters::writeUntil(qint64 ms)
{
    m_writeUntilNs = steadyNs() + ms * 1000000;
}
