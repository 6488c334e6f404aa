#include "datawriters.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QHash>

#include "recordfile.h"

namespace {

const QString kCreateData = QStringLiteral(
    "create table if not exists data(time varchar,input_v varchar,input_f varchar,bypass_v varchar,bypass_f "
    "varchar,output_v varchar,output_c varchar,output_p varchar,output_l varchar,output_f INTEGER,output_s "
    "INTEGER,bat_r INTEGER,bat_v varchar,bat_c varchar,bat_t INTEGER,bat_s INTEGER)");

const QString kInsertData = QStringLiteral(
    "insert into data(time,input_v,input_f,bypass_v,bypass_f,output_v,output_c,output_p,output_l,output_f,"
    "output_s,bat_r,bat_v,bat_c,bat_t,bat_s) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

std::atomic<quint64> s_connections { 0 };

} // namespace

// One writer: its files, and a thread of its own unless it writes on the
// caller's.
class DataWriters::Worker
{
public:
    explicit Worker(bool threaded)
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

    // Hands over a pass's rows; run() or the thread writes them.
    void give(const QList<const Row *> &rows, const StopSignal *stop)
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_rows = rows;
        m_stop = stop;
        m_due = true;
    }

    void start() { m_wake.notify_all(); }

    void wait()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_done.wait(locker, [this] { return !m_due; });
    }

    // On the caller's thread.
    void run()
    {
        writeRows(m_rows, *m_stop);
        m_due = false;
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
            m_wake.wait(locker, [this] { return m_due || m_quit; });
            if (m_quit)
                break;
            const QList<const Row *> rows = m_rows;
            const StopSignal *stop = m_stop;
            locker.unlock();
            writeRows(rows, *stop);
            locker.lock();
            m_due = false;
            m_done.notify_all();
        }
        locker.unlock();
        // Connections are closed by the thread that opened them.
        m_files.clear();
    }

    void writeRows(const QList<const Row *> &rows, const StopSignal &stop)
    {
        QHash<QString, std::shared_ptr<RecordFile>> used;
        used.reserve(rows.size());
        for (const Row *row : rows) {
            if (stop)
                break;
            std::shared_ptr<RecordFile> &file = m_files[row->file];
            if (!file)
                file = std::make_shared<RecordFile>(QStringLiteral("data_%1").arg(s_connections++), row->file,
                                                    kCreateData, kInsertData, RecordFile::Skipped, true);
            // A file another program holds locked skips this row; the next
            // pass writes a new one.
            file->append({ row->values });
            used.insert(row->file, file);
        }
        // A file without a row in this pass is closed: a new day began, the
        // device went or lost its link.
        m_files.swap(used);
        int open = 0;
        for (const auto &file : std::as_const(m_files))
            open += file->isOpen() ? 1 : 0;
        std::lock_guard<std::mutex> locker(m_lock);
        m_open = open;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::thread m_thread;
    bool m_due = false;
    bool m_quit = false;
    QList<const Row *> m_rows;
    const StopSignal *m_stop = nullptr;
    int m_open = 0;
    // By file name; written only by this worker's thread.
    QHash<QString, std::shared_ptr<RecordFile>> m_files;
};

DataWriters::DataWriters(int count)
{
    const int n = qMax(1, count);
    for (int i = 0; i < n; ++i)
        m_workers.push_back(std::make_unique<Worker>(n > 1));
}

DataWriters::~DataWriters() = default;

void DataWriters::write(const QList<Row> &rows, const StopSignal &stop)
{
    const size_t n = m_workers.size();
    std::vector<QList<const Row *>> shares(n);
    for (const Row &row : rows)
        shares[size_t(qHash(row.file) % n)].append(&row);
    for (size_t i = 0; i < n; ++i)
        m_workers[i]->give(shares[i], &stop);
    if (n == 1) {
        m_workers[0]->run();
        return;
    }
    for (const auto &w : m_workers)
        w->start();
    for (const auto &w : m_workers)
        w->wait();
}

int DataWriters::openFiles() const
{
    int open = 0;
    for (const auto &w : m_workers)
        open += w->openFiles();
    return open;
}
