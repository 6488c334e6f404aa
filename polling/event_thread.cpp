#include "event_thread.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QReadLocker>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariantList>
#include <QWriteLocker>

#include "api.h"
#include "clock.h"
#include "inital.h"
#include "recordfile.h"
#include "sms_thread.h"
#include "snmp_thread.h"
#include "spoolfile.h"
#include "stopthread.h"
#include "trapqueue.h"

QList<_REAL_LOG> real_log;
QReadWriteLock real_log_lock;
unsigned char real_flag = 0;
_SMTP smtp;
_UPS_CONTROL control;

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
constexpr int kRealLogSize = 10;
// Arrival numbers of the entries of real_log and of the last one taken
// (under real_log_lock): they order the events of one second.
QList<qint64> real_log_seqs;
qint64 real_log_seq = 0;
constexpr int kComparedBits = 32;
constexpr int kMaskedBits = 24;
constexpr qint64 kTickMs = 1000;
// At a stop the files take events until this long after the stop was asked
// (the spool holds them all by then); when the spool could not be written,
// until the end of the stop's second, each writer at least one file.
constexpr qint64 kStopWriteUntilMs = 400;
constexpr qint64 kStopEndMs = 900;
// A stop waits this long at most for a file another program holds.
constexpr int kStopBusyMs = 50;
// Left free before the next tick when the writes of a tick use its second.
constexpr qint64 kTickSpareMs = 100;
constexpr qint64 kMinWriteMs = 50;
constexpr qint64 kDropReportMs = 60000;
// Traps taken from the queue at once.
constexpr int kTrapBatch = 512;
// Left of the stop's bound for a spool the stop thread writes.
constexpr qint64 kKeepWriteMs = 250;
// The longest a test's hold lasts.
constexpr int kTestHoldMs = 60000;

// What the stop says of the events, translated ahead: the stop thread
// translates nothing, nor does the engine at its end.
struct StopTexts
{
    QString kept;
    QString notKept;
    QString held;
    QString ownKept;
    QString ownNotWritten;
    QString lastSpoolKept;
};
const char *const kKeptText = QT_TRANSLATE_NOOP(
    "event_thread",
    "the event engine did not end in the stop's time: %1 events kept in %2 for the next start");
const char *const kNotKeptText = QT_TRANSLATE_NOOP(
    "event_thread",
    "the event engine did not end in the stop's time: %1 events not kept, %2 could not be written (%3)");
const char *const kHeldText = QT_TRANSLATE_NOOP(
    "event_thread", "the event engine did not end in the stop's time and held its events: they are not kept");
const char *const kOwnKeptText = QT_TRANSLATE_NOOP("event_thread", "%1 events kept in %2 for the next start");
const char *const kOwnNotWrittenText
    = QT_TRANSLATE_NOOP("event_thread", "%1 events not written at stop: %2 could not be written (%3)");
const char *const kLastSpoolKeptText
    = QT_TRANSLATE_NOOP("event_thread", "the spool of the last stop is kept as it was");
// Never freed: the stop thread may read them while the process ends.
std::atomic<const StopTexts *> g_stopTexts { nullptr };

const StopTexts &stopTexts()
{
    static const StopTexts *const english
        = new StopTexts { QString::fromLatin1(kKeptText),          QString::fromLatin1(kNotKeptText),
                          QString::fromLatin1(kHeldText),          QString::fromLatin1(kOwnKeptText),
                          QString::fromLatin1(kOwnNotWrittenText), QString::fromLatin1(kLastSpoolKeptText) };
    const StopTexts *t = g_stopTexts.load();
    return t ? *t : *english;
}

void sayAtStop(const QString &text)
{
    const QByteArray line = "event_thread: " + text.toLocal8Bit() + '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

// Files per writer thread before a pass takes one more.
constexpr int kFilesPerWriter = 16;
const QByteArray kSpoolKind = "quorvalent event spool 2";

const QString kCreateLog = QStringLiteral("create table if not exists log(time varchar,event INTEGER)");
const QString kInsertLog = QStringLiteral("insert into log(time,event) values(?,?)");
// How far the write-back of a spool has come in this file.
const QString kCreateTaken
    = QStringLiteral("create table if not exists spool_taken(spool varchar primary key,seq INTEGER)");

bool bitOf(const unsigned char *bytes, int b)
{
    return (bytes[b / 8] >> (b % 8)) & 1;
}

void setBit(unsigned char *bytes, int b, bool on)
{
    const auto m = static_cast<unsigned char>(1u << (b % 8));
    if (on)
        bytes[b / 8] |= m;
    else
        bytes[b / 8] &= static_cast<unsigned char>(~m);
}

void setMaskBit(quint32 &mask, int b, bool on)
{
    if (on)
        mask |= (1u << b);
    else
        mask &= ~(1u << b);
}

bool maskSelects(quint64 mask, int bit)
{
    return bit >= 0 && bit < 64 && ((mask >> bit) & 1u);
}

// Runs f on the device at index when it still holds the address ip; a device
// deleted or moved meanwhile is left alone. Returns whether f ran.
template<typename F> bool updateDevice(int index, const QString &ip, F f)
{
    QWriteLocker locker(&data_lock);
    if (index < 0 || index >= ups_list.size() || ups_list.at(index).ip != ip)
        return false;
    f(ups_list[index]);
    return true;
}

} // namespace

event_thread::event_thread(QObject *parent)
    : QThread(parent)
{
    {
        QWriteLocker locker(&control.lock);
        control.changed = 0;
    }
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_changed = 1;
    }
    // Said from the worker's thread; a window's slot gets it queued.
    connect(&mail_worker, &MailWorker::statusText, this, &event_thread::mailStatus, Qt::DirectConnection);
    // Test seam, not for users: while the file QUORVALENT_TEST_HOLD_EVENTS
    // names exists, a write of the event files holds (also at a stop) once
    // it wrote as many files as the file says (none when empty).
    hold_file = qEnvironmentVariable("QUORVALENT_TEST_HOLD_EVENTS");
    keeper_id = StopThread::addKeeper([this](QDeadlineTimer bound) { keepAtStop(bound); });
}

event_thread::~event_thread()
{
    StopThread::removeKeeper(keeper_id);
    // A later engine takes traps again.
    TrapQueue::open();
}

void event_thread::prepareStopTexts()
{
    const StopTexts *t = new StopTexts { tr(kKeptText),    tr(kNotKeptText),       tr(kHeldText),
                                         tr(kOwnKeptText), tr(kOwnNotWrittenText), tr(kLastSpoolKeptText) };
    // The texts before stay: the stop thread may be reading them.
    g_stopTexts.store(t);
}

void event_thread::keepAtStop(QDeadlineTimer bound)
{
    // Not started: nothing is pending. Ended: it kept what it had.
    if (!isRunning())
        return;
    stop();
    const qint64 left = bound.isForever() ? LLONG_MAX : bound.remainingTime();
    const QDeadlineTimer own(qMin(left, kOwnSpoolMs));
    while (!stop_kept && !isFinished() && !own.hasExpired())
        QThread::msleep(5);
    if (stop_kept || isFinished())
        return;
    // Held: a write in progress ends its file first; nothing new begins.
    const qint64 lockMs
        = bound.isForever() ? -1 : qBound<qint64>(0, bound.remainingTime() - kKeepWriteMs, qint64(INT_MAX));
    if (!keep_lock.tryLockForWrite(int(lockMs))) {
        // Unless it is writing its spool itself just now.
        if (!stop_spooling)
            sayAtStop(stopTexts().held);
        return;
    }
    if (stop_kept) {
        keep_lock.unlock();
        return;
    }
    int events = 0;
    for (qsizetype k = 0; k < pending.size(); ++k)
        events += takenNow(k) ? 0 : 1;
    const bool kept = events == 0 || writeSpoolLocked();
    const QString error = spool_error;
    keep_lock.unlock();
    if (events == 0)
        return;
    if (kept)
        sayAtStop(stopTexts().kept.arg(events).arg(spoolFile()));
    else
        sayAtStop(stopTexts().notKept.arg(events).arg(spoolFile(), error));
}

void event_thread::holdForTests(int filesWritten) const
{
    if (hold_file.isEmpty())
        return;
    QElapsedTimer held;
    held.start();
    bool said = false;
    for (;;) {
        QFile hold(hold_file);
        if (!hold.open(QIODevice::ReadOnly) || held.elapsed() > kTestHoldMs)
            return;
        if (filesWritten < hold.readAll().trimmed().toInt())
            return;
        if (!said) {
            std::fprintf(stderr, "event_thread: the event files' write is held with %d events pending\n",
                         pending_count.load());
            std::fflush(stderr);
            said = true;
        }
        QThread::msleep(20);
    }
}

void event_thread::stop()
{
    qint64 unset = -1;
    stop_asked.compare_exchange_strong(unset, QDeadlineTimer::current().deadline());
    stop_flag.raise();
    // Sends nothing more; the mail of the stop's own events still joins
    // the spool when the thread ends.
    mail_worker.halt();
}

QString event_thread::spoolFile()
{
    return path.app_dir + QStringLiteral("/events.spool");
}

bool event_thread::takenNow(qsizetype k) const
{
    return k < qsizetype(taken_now.size()) && taken_now[size_t(k)] != 0;
}

bool event_thread::writeSpool()
{
    QWriteLocker locker(&keep_lock);
    return writeSpoolLocked();
}

bool event_thread::writeSpoolLocked()
{
    SpoolFile spool(spoolFile(), kSpoolKind);
    spool_error.clear();
    if (pending.isEmpty()) {
        spool_pending = false;
        if (spool_unread)
            return true;
        if (!spool.remove())
            spool_error = spool.errorString();
        return spool_error.isEmpty();
    }
    if (spool_unread) {
        // Replacing it would lose what it holds.
        spool_error = QStringLiteral("the spool found at start could not be read and is left as it was");
        return false;
    }
    // Events share their files, seconds and codes: each text is made once.
    QList<QList<QByteArray>> records;
    records.reserve(pending.size());
    QHash<QString, QByteArray> names;
    QByteArray time;
    QString timeOf;
    QList<QByteArray> codes;
    for (qsizetype k = 0; k < pending.size(); ++k) {
        // Its file took it in the write in progress.
        if (takenNow(k))
            continue;
        const PendingEvent &e = pending.at(k);
        auto name = names.find(e.file);
        if (name == names.end())
            name = names.insert(e.file, QFileInfo(e.file).fileName().toUtf8());
        if (e.time != timeOf || time.isEmpty()) {
            timeOf = e.time;
            time = e.time.toUtf8();
        }
        if (e.code >= codes.size()) {
            for (int c = int(codes.size()); c <= e.code; ++c)
                codes.append(QByteArray::number(c));
        }
        records.append({ *name, time, codes.at(e.code) });
    }
    if (!spool.write(records)) {
        spool_error = spool.errorString();
        return false;
    }
    // The spool now holds every pending event under its number; a file that
    // takes them notes it, so a later write-back leaves them out.
    spool_id = spool.id();
    qint64 seq = 0;
    for (qsizetype k = 0; k < pending.size(); ++k)
        pending[k].spoolSeq = takenNow(k) ? 0 : ++seq;
    spool_pending = true;
    return true;
}

bool event_thread::spoolName(const QString &file)
{
    // "log<canonical address><yyyy>.db": nothing outside log_dir, no other name.
    static const QRegularExpression name(
        QRegularExpression::anchoredPattern(QStringLiteral("log([0-9.]{7,15})(\\d{4})\\.db")));
    const QRegularExpressionMatch m = name.match(file);
    return m.hasMatch() && canonicalIp(m.captured(1)) == m.captured(1);
}

int event_thread::loadSpool()
{
    SpoolFile spool(spoolFile(), kSpoolKind);
    {
        QWriteLocker locker(&keep_lock);
        spool_unread = false;
    }
    switch (spool.read()) {
    case SpoolFile::ReadStatus::Absent:
        return 0;
    case SpoolFile::ReadStatus::Failed: {
        // Left as it is for a later start; this run's stop does not replace it.
        QWriteLocker locker(&keep_lock);
        spool_unread = true;
        std::fprintf(stderr, "event_thread: %s cannot be read now (%s); it is left for the next start\n",
                     qPrintable(spoolFile()), qPrintable(spool.errorString()));
        std::fflush(stderr);
        return 0;
    }
    case SpoolFile::ReadStatus::NotRegular:
    case SpoolFile::ReadStatus::Damaged:
        // Not ours: kept aside (and said), never overwritten by the next stop.
        spool.keepAside(spool.errorString());
        return 0;
    case SpoolFile::ReadStatus::Read:
        break;
    }
    QList<PendingEvent> spooled;
    int skipped = 0;
    for (const SpoolFile::Record &r : spool.records()) {
        bool ok = false;
        const QList<QByteArray> &f = r.fields;
        const int code = f.size() == 3 ? f.at(2).toInt(&ok) : -1;
        const QString file = f.size() == 3 ? QString::fromUtf8(f.at(0)) : QString();
        const QString time = f.size() == 3 ? QString::fromUtf8(f.at(1)) : QString();
        if (!ok || code < 0 || code >= event_log.size() || !spoolName(file)
            || !QDateTime::fromString(time, kTimeFormat).isValid()) {
            ++skipped;
            continue;
        }
        spooled.append({ path.log_dir + QLatin1Char('/') + file, time, code, r.seq });
    }
    if (skipped > 0) {
        std::fprintf(stderr, "event_thread: %d unreadable lines of %s skipped\n", skipped,
                     qPrintable(spoolFile()));
        std::fflush(stderr);
    }
    if (spooled.isEmpty()) {
        spool.remove();
        return 0;
    }
    QWriteLocker locker(&keep_lock);
    spool_id = spool.id();
    pending = spooled + pending;
    pending_count = int(pending.size());
    spool_pending = true;
    return int(spooled.size());
}

bool event_thread::takeSpooled(QSqlDatabase &db, const QList<qint64> &seqs, int *skipRows,
                               QSqlError *error) const
{
    // The spool's progress goes into the file in the transaction that takes
    // its events: a write-back cut short (a crash) never writes them again.
    QSqlQuery query(db);
    qint64 done = 0;
    const auto failed = [&] {
        *error = query.lastError();
        return false;
    };
    if (!query.exec(kCreateTaken))
        return failed();
    query.prepare(QStringLiteral("select seq from spool_taken where spool=?"));
    query.addBindValue(QString::fromLatin1(spool_id));
    if (!query.exec())
        return failed();
    if (query.next())
        done = query.value(0).toLongLong();
    int skip = 0;
    while (skip < seqs.size() && seqs.at(skip) <= done)
        ++skip;
    *skipRows = skip;
    // One spool at a time: the marks of an older one mean nothing.
    query.prepare(QStringLiteral("delete from spool_taken where spool<>?"));
    query.addBindValue(QString::fromLatin1(spool_id));
    if (!query.exec())
        return failed();
    query.prepare(QStringLiteral("insert or replace into spool_taken(spool,seq) values(?,?)"));
    query.addBindValue(QString::fromLatin1(spool_id));
    query.addBindValue(qMax(done, seqs.last()));
    return query.exec() || failed();
}

int event_thread::maskBit(int code)
{
    return code > EVENT_COMM_LOST ? code - EVENT_BIT_OFF_BASE : code;
}

QString event_thread::eventFile(const QString &ip, const QDateTime &when)
{
    return QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ip, when.toString(QStringLiteral("yyyy")));
}

QString event_thread::mailBody(const QString &time, const QString &ip, const QString &name, int code)
{
    return QStringLiteral("%1:%2<br/>%3:%4<br/>%5:%6<br/>%7:%8")
        .arg(tr("Device IP"), ip.toHtmlEscaped(), tr("Device Name"), name.toHtmlEscaped(), tr("Date/Time"),
             time.toHtmlEscaped(), tr("event"), eventText(code).toHtmlEscaped());
}

void event_thread::reportDroppedEvents()
{
    if (pending_dropped == dropped_reported)
        return;
    if (drop_report.isValid() && drop_report.elapsed() < kDropReportMs)
        return;
    std::fprintf(stderr, "event_thread: event files not writable, %lld events dropped\n",
                 static_cast<long long>(pending_dropped - dropped_reported));
    std::fflush(stderr);
    dropped_reported = pending_dropped;
    drop_report.start();
}

qint64 event_thread::writeBudget() const
{
    if (tick_end < 0)
        return kWriteBudgetMs;
    return qMax(kMinWriteMs, tick_end - run_clock.elapsed());
}

bool event_thread::sleepUntil(qint64 next)
{
    for (qint64 left = next - run_clock.elapsed(); left > 0; left = next - run_clock.elapsed()) {
        if (!stop_flag.sleepFor(left))
            return false;
    }
    return !stop_flag;
}

void event_thread::run()
{
    // What the last stop kept goes to the files first, in order; its mail
    // goes out first.
    if (loadSpool() > 0)
        writePending(kWriteBudgetMs);
    mail_worker.resume();
    run_clock.start();
    qint64 next = 0;
    for (;;) {
        // Ticks keep to the clock: work done in a tick shortens its sleep.
        next += kTickMs;
        if (next < run_clock.elapsed() - kTickMs)
            next = run_clock.elapsed();
        if (!sleepUntil(next))
            break;
        tick_end = next + kTickMs - kTickSpareMs;
        sTrap_Prasing();
        sControl_Judge();
        TrapQueue::reportDrops();
        reportDroppedEvents();
        if (stop_flag)
            break;
        // A pass every tick: an event is stamped and written within a
        // second of the poll that showed it.
        bool any = false;
        {
            QReadLocker locker(&data_lock);
            any = !ups_list.isEmpty();
        }
        ++passes_started;
        if (any)
            sDetect_Pass();
    }
    QElapsedTimer stopping;
    stopping.start();
    drainTraps();
    handOff();
    // Kept first, at the cost of its bytes: the files then take what is
    // left of the stop's time, each noting in its own transaction which
    // spooled events it took, so the next start writes the others once.
    int events = 0;
    bool hadSpool = false;
    bool kept = true;
    stop_spooling = true;
    {
        QWriteLocker locker(&keep_lock);
        events = int(pending.size());
        hadSpool = spool_pending || spool_unread;
        kept = events == 0 || writeSpoolLocked();
        stop_kept = true;
    }
    const qint64 asked = stop_asked.load();
    const qint64 sinceAsked = asked < 0 ? stopping.elapsed() : QDeadlineTimer::current().deadline() - asked;
    const qint64 budget = kept ? kStopWriteUntilMs - sinceAsked : qMax(kMinWriteMs, kStopEndMs - sinceAsked);
    const int left = budget > 0 ? writePending(budget, true) : pending_count.load();
    if (left > 0 && kept) {
        sayAtStop(stopTexts().ownKept.arg(left).arg(spoolFile()));
    } else if (left > 0) {
        QString text = stopTexts().ownNotWritten.arg(left).arg(spoolFile(), spool_error);
        if (hadSpool)
            text += QStringLiteral("; ") + stopTexts().lastSpoolKept;
        sayAtStop(text);
    }
    mail_worker.stop();
    mail_worker.wait();
}

void event_thread::sDetect_Pass()
{
    // One look under the lock finds the devices whose link or compared bits
    // differ from what was last reported; only those are copied and handled.
    struct Seen
    {
        int index = 0;
        unsigned char c = 0;
        unsigned char p = 0;
        unsigned char cur[UPS_STATUS_BYTES] = {};
        unsigned char prev[UPS_STATUS_BYTES] = {};
        QString ip;
        QString name;
    };
    static_assert(kComparedBits % 8 == 0 && kComparedBits / 8 <= UPS_STATUS_BYTES, "compared bytes");
    std::vector<Seen> seen;
    {
        QReadLocker locker(&data_lock);
        for (int i = 0; i < ups_list.size(); ++i) {
            const _UPS &u = ups_list.at(i);
            if (u.comm_lost == u.prev_lost
                && (u.comm_lost != 0
                    || std::memcmp(u.status_bits, u.prev_status_bits, kComparedBits / 8) == 0))
                continue;
            Seen d;
            d.index = i;
            d.c = u.comm_lost;
            d.p = u.prev_lost;
            std::copy(u.status_bits, u.status_bits + UPS_STATUS_BYTES, d.cur);
            std::copy(u.prev_status_bits, u.prev_status_bits + UPS_STATUS_BYTES, d.prev);
            d.ip = u.ip;
            d.name = u.name;
            seen.push_back(std::move(d));
        }
    }
    // A bit a queued trap still has to report is the trap's to report: the
    // pass would report its edges a second time when the trap comes.
    QHash<QString, quint32> trapped;
    if (!seen.empty() && TrapQueue::size() > 0)
        trapped = TrapQueue::queuedBits();
    for (const Seen &d : seen) {
        if (stop_flag)
            break;
        const int i = d.index;
        const unsigned char c = d.c;
        const unsigned char p = d.p;
        const unsigned char *cur = d.cur;
        const unsigned char *prev = d.prev;
        const QString &ip = d.ip;
        const QString &name = d.name;

        if (c != p) {
            if (c == 1) {
                // The previous bits are cleared so that every bit still set
                // when communication returns is reported again.
                const bool landed = updateDevice(i, ip, [](_UPS &u) {
                    u.prev_lost = 1;
                    std::fill(u.prev_status_bits, u.prev_status_bits + UPS_STATUS_BYTES, 0);
                });
                if (landed)
                    sRecord_event(Clock::now(), ip, name, EVENT_COMM_LOST, maskBit(EVENT_COMM_LOST));
                continue;
            }
            if (!updateDevice(i, ip, [c](_UPS &u) { u.prev_lost = c; }))
                continue;
            if (c != 0)
                continue;
            sRecord_event(Clock::now(), ip, name, EVENT_COMM_RESTORED, maskBit(EVENT_COMM_RESTORED));
        } else if (c != 0) {
            continue;
        }

        const quint32 waiting = trapped.value(ip, 0);
        for (int b = 0; b < kComparedBits; ++b) {
            const bool now = bitOf(cur, b);
            if (now == bitOf(prev, b) || (waiting >> b) & 1u)
                continue;
            // The previous copy is what was last reported, by a pass or a
            // trap: an event only where it changes.
            bool changed = false;
            const bool landed = updateDevice(i, ip, [b, now, &changed](_UPS &u) {
                if (bitOf(u.prev_status_bits, b) == now)
                    return;
                changed = true;
                setBit(u.prev_status_bits, b, now);
                if (b < kMaskedBits)
                    setMaskBit(u.alarm_mask, b, now);
            });
            if (!landed)
                break;
            if (changed)
                sRecord_event(Clock::now(), ip, name, now ? b : b + EVENT_BIT_OFF_BASE, b);
        }
    }
    writeThenMail(writeBudget());
}

void event_thread::sSave_log(const QString &ip, const QString &name, int code)
{
    if (code < 0 || code >= event_log.size())
        return;
    sRecord_event(Clock::now(), ip, name, code, maskBit(code));
    writeThenMail(kWriteBudgetMs);
}

void event_thread::writeThenMail(qint64 budgetMs)
{
    handOff();
    writePending(budgetMs);
}

void event_thread::handOff()
{
    if (hand_off.isEmpty())
        return;
    QList<Notice> notices;
    notices.swap(hand_off);
    // Each event's mail and SMS go to their queues together; each queue
    // keeps them on disk from then on.
    for (const Notice &n : std::as_const(notices)) {
        sInsert_email(n.time, n.ip, n.name, n.code, n.bit);
        sInsert_SMS(n.time, n.ip, n.name, n.code, n.bit);
    }
    ++mail_pass;
}

void event_thread::sRecord_event(const QDateTime &when, const QString &ip, const QString &name, int code,
                                 int bit)
{
    if (code < 0 || code >= event_log.size())
        return;
    // Events come in bursts of one second: its texts are made once. The
    // second is read from the local date and time (no time zone lookup).
    const qint64 secs = when.date().toJulianDay() * 86400 + when.time().msecsSinceStartOfDay() / 1000;
    if (secs != stamp_secs || stamp_text.isEmpty()) {
        stamp_secs = secs;
        stamp_text = when.toString(kTimeFormat);
        stamp_year = stamp_text.left(4);
    }
    const QString time = stamp_text;
    {
        QWriteLocker locker(&keep_lock);
        if (pending.size() >= kPendingBound) {
            // Files that take nothing for so long: the oldest event gives way.
            pending.removeFirst();
            ++pending_dropped;
        }
        pending.append({ QStringLiteral("%1/log%2%3.db").arg(path.log_dir, ip, stamp_year), time, code });
        pending_count = int(pending.size());
    }
    reportDroppedEvents();
    hand_off.append({ time, ip, name, code, bit });
    sInsert_Real(time, ip, name, code);
}

int event_thread::writePending(qint64 budgetMs, bool atStop)
{
    if (pending_count.load() == 0)
        return 0;
    QElapsedTimer spent;
    spent.start();
    // Files in the order of their oldest pending event; rows in queue order.
    QStringList files;
    QHash<QString, QList<int>> rowsOf;
    QWriteLocker setUp(&keep_lock);
    taken_now.assign(size_t(pending.size()), 0);
    for (int k = 0; k < pending.size(); ++k) {
        auto it = rowsOf.find(pending.at(k).file);
        if (it == rowsOf.end()) {
            files.append(pending.at(k).file);
            it = rowsOf.insert(pending.at(k).file, {});
        }
        it->append(k);
    }
    setUp.unlock();
    // A file another program holds delays its own events only: held files
    // come after the others, in turns, and are tried without waiting.
    std::stable_partition(files.begin(), files.end(),
                          [this](const QString &f) { return !held_files.contains(f); });
    const auto firstHeld = std::find_if(files.begin(), files.end(),
                                        [this](const QString &f) { return held_files.contains(f); });
    std::stable_sort(firstHeld, files.end(), [this](const QString &a, const QString &b) {
        return held_files.value(a).triedRound < held_files.value(b).triedRound;
    });
    ++write_round;
    // Several files at once, each opened once: the disk's flushes overlap.
    QList<int> fileResult(files.size(), -1);
    std::atomic<int> nextFile { 0 };
    const auto writeFiles = [&](int worker) {
        const QString connection = worker == 0
            ? QStringLiteral("log")
            : QStringLiteral("log_writer%1_%2").arg(worker).arg(quintptr(this));
        // At a stop, no file is begun that would end past the budget, as
        // long as the last one took.
        qint64 lastFileMs = 0;
        for (int written = 0;; ++written) {
            holdForTests(written);
            // A stop thread keeping the events waits for this file, and no
            // file is begun after it.
            QReadLocker keeping(&keep_lock);
            const qint64 began = spent.elapsed();
            if ((stop_flag && !atStop) || began >= budgetMs || (atStop && began + lastFileMs > budgetMs))
                return;
            const int f = nextFile++;
            if (f >= files.size())
                return;
            const QList<int> &indexes = rowsOf.value(files.at(f));
            QList<QVariantList> rows;
            QList<qint64> seqs;
            rows.reserve(indexes.size());
            for (int k : indexes) {
                rows.append(QVariantList { pending.at(k).time, pending.at(k).code });
                // A file's spooled events come first, in spool order.
                if (pending.at(k).spoolSeq > 0)
                    seqs.append(pending.at(k).spoolSeq);
            }
            RecordFile target(connection, files.at(f), kCreateLog, kInsertLog);
            if (held_files.contains(files.at(f)))
                target.setBusyTimeout(0);
            else if (atStop)
                target.setBusyTimeout(kStopBusyMs);
            if (!seqs.isEmpty()) {
                target.setStep([this, &seqs](QSqlDatabase &db, int *skipRows, QSqlError *error) {
                    return takeSpooled(db, seqs, skipRows, error);
                });
            }
            // Not written: stays queued for a later tick.
            fileResult[f] = target.append(rows);
            if (fileResult.at(f) == RecordFile::Written) {
                for (int k : indexes)
                    taken_now[size_t(k)] = 1;
            }
            lastFileMs = spent.elapsed() - began;
        }
    };
    const int writers = qBound(1, int(files.size()) / kFilesPerWriter, kWriters);
    std::vector<std::thread> helpers;
    for (int w = 1; w < writers; ++w)
        helpers.emplace_back(writeFiles, w);
    writeFiles(0);
    for (std::thread &t : helpers)
        t.join();
    for (int f = 0; f < files.size(); ++f) {
        const int result = fileResult.at(f);
        const QString &file = files.at(f);
        if (result == RecordFile::Busy) {
            auto it = held_files.find(file);
            if (it == held_files.end()) {
                std::fprintf(stderr,
                             "event_thread: %s is held by another program: its events wait and are "
                             "written when it comes free; the other devices' events go on\n",
                             qPrintable(file));
                std::fflush(stderr);
                it = held_files.insert(file, {});
            }
            it->triedRound = write_round;
        } else if (result == RecordFile::Written && held_files.remove(file) > 0) {
            std::fprintf(stderr, "event_thread: %s came free: %d waiting events written\n", qPrintable(file),
                         int(rowsOf.value(file).size()));
            std::fflush(stderr);
        } else if (result >= 0) {
            held_files.remove(file);
        }
    }
    QWriteLocker locker(&keep_lock);
    QList<PendingEvent> left;
    for (int k = 0; k < pending.size(); ++k) {
        if (!taken_now[size_t(k)])
            left.append(pending.at(k));
    }
    taken_now.clear();
    pending.swap(left);
    pending_count = int(pending.size());
    if (spool_pending && std::none_of(pending.cbegin(), pending.cend(), [](const PendingEvent &e) {
            return e.spoolSeq > 0;
        })) {
        SpoolFile(spoolFile(), kSpoolKind).remove();
        spool_pending = false;
    }
    return int(pending.size());
}

int event_thread::insert_log(const QString &time, const QString &file, int code)
{
    if (code < 0 || code >= event_log.size())
        return 1;
    RecordFile target(QStringLiteral("log"), file, kCreateLog, kInsertLog);
    return target.append({ QVariantList { time, code } }) == RecordFile::Written ? 1 : 0;
}

void event_thread::sInsert_email(const QString &time, const QString &ip, const QString &name, int code,
                                 int bit)
{
    QList<QString> recipients;
    {
        // The worker sends with the settings in force when each mail goes.
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_changed = 0;
        if (smtp.smtp_flag != 1 || !maskSelects(smtp.smtp_log_choose, bit))
            return;
        recipients = smtp.smtp_list;
    }
    if (recipients.isEmpty())
        return;

    const QString body = mailBody(time, ip, name, code);
    const QDateTime made = QDateTime::fromString(time, kTimeFormat);
    QList<MailWorker::Mail> mails;
    mails.reserve(recipients.size());
    for (const QString &to : std::as_const(recipients))
        mails.append({ to, QStringLiteral("Quorvalent Event"), body, made, mail_pass });
    mail_worker.post(mails);
}

void event_thread::sInsert_SMS(const QString &time, const QString &ip, const QString &name, int code, int bit)
{
    QWriteLocker locker(&sms.lock);
    if (!sms.sms_flag || !maskSelects(sms.sms_log_choose, bit))
        return;
    _SMS_BUF entry;
    entry.time = time;
    entry.ip = ip;
    entry.name = name;
    entry.event = code;
    sms_thread::appendLocked(entry);
}

void event_thread::sInsert_Real(const QString &time, const QString &ip, const QString &name, int code)
{
    _REAL_LOG entry;
    entry.time = time;
    entry.ip = ip;
    entry.name = name;
    entry.event = code;

    QWriteLocker locker(&real_log_lock);
    if (real_log_seqs.size() != real_log.size()) {
        // Entries put there (or taken away) by others come before any of ours.
        real_log_seqs = QList<qint64>(real_log.size(), 0);
    }
    const qint64 seq = ++real_log_seq;
    // Newest first: by time, and within one second by arrival.
    qsizetype position = 0;
    while (position < real_log.size()
           && (real_log.at(position).time > time
               || (real_log.at(position).time == time && real_log_seqs.at(position) > seq)))
        ++position;
    // Older than the ten kept: not among the most recent.
    if (position >= kRealLogSize)
        return;
    real_log.insert(position, entry);
    real_log_seqs.insert(position, seq);
    while (real_log.size() > kRealLogSize) {
        real_log.removeLast();
        real_log_seqs.removeLast();
    }
    real_flag = 1;
}

void event_thread::sTrap_Prasing()
{
    takeTraps(qMin(kTrapsPerTick, kPendingTrapRoom - pending_count.load()));
    writeThenMail(writeBudget());
}

void event_thread::drainTraps()
{
    // Traps arriving from here on are counted, not queued for nobody.
    TrapQueue::close();
    takeTraps(INT_MAX);
}

void event_thread::takeTraps(int max)
{
    {
        QReadLocker locker(&global_lock);
        if (Globa.protocol_type != 0)
            return;
    }
    // At a stop every trap is taken, whatever the flag says.
    const bool draining = max == INT_MAX;
    struct Taken
    {
        int k = 0;
        QString name;
        int code = 0;
    };
    for (int n = 0; n < max && (draining || !stop_flag);) {
        // In batches: one look at each lock for many traps.
        const QList<_TRAP> batch = TrapQueue::take(qMin(kTrapBatch, max - n));
        if (batch.isEmpty())
            break;
        n += int(batch.size());
        QList<Taken> events;
        qsizetype badAt = -1;
        {
            QWriteLocker locker(&data_lock);
            for (qsizetype k = 0; k < batch.size(); ++k) {
                const _TRAP &trap = batch.at(k);
                if (trap.ups_index < 0 || trap.ups_index >= ups_list.size()) {
                    // An index beyond the list drops this trap; the rest wait a tick.
                    if (draining)
                        continue;
                    badAt = k;
                    break;
                }
                const int b = trap.alarm_bit;
                _UPS &u = ups_list[trap.ups_index];
                // A device deleted or moved meanwhile is left alone.
                if (b < 0 || b >= kComparedBits || u.ip != trap.ip)
                    continue;
                // Only a change of what was last reported is an event: a
                // pass may have reported it already, or the agent sent it twice.
                const bool active = trap.active == 1;
                if (bitOf(u.prev_status_bits, b) == active)
                    continue;
                setBit(u.prev_status_bits, b, active);
                if (b < kMaskedBits)
                    setMaskBit(u.alarm_mask, b, active);
                events.append({ int(k), u.name, active ? b : b + EVENT_BIT_OFF_BASE });
            }
        }
        if (badAt >= 0)
            TrapQueue::putBack(batch.mid(badAt + 1));
        for (const Taken &e : std::as_const(events)) {
            const _TRAP &trap = batch.at(e.k);
            sRecord_event(trap.time.isValid() ? trap.time : Clock::now(), trap.ip, e.name, e.code,
                          trap.alarm_bit);
        }
        if (badAt >= 0)
            break;
    }
}

void event_thread::sControl_Judge()
{
    const QString now = Clock::now().toString(QStringLiteral("hh:mm"));
    unsigned char flag = 0;
    int days = 0;
    QString at;
    {
        QWriteLocker locker(&control.lock);
        if (control.changed == 1) {
            control.changed = 0;
            test_countdown = 0;
            test_armed = 1;
        }
        flag = control.test_flag;
        days = control.test_day;
        at = control.test_time.left(5);
    }
    if (flag == 0)
        return;
    if (now != at) {
        test_armed = 1;
        return;
    }
    if (test_armed == 0)
        return;

    if (test_countdown != 0) {
        --test_countdown;
    } else {
        test_countdown = days;
        QList<QString> ips;
        {
            QReadLocker locker(&data_lock);
            ips.reserve(ups_list.size());
            for (const _UPS &u : ups_list)
                ips.append(u.ip);
        }
        {
            QWriteLocker locker(&set_lock);
            for (const QString &ip : ips) {
                _SET_BUFF cmd;
                cmd.ip = ip;
                cmd.cmd = CMD_SELF_TEST;
                cmd.value = CMD_NO_VALUE;
                set_buf.enqueue(cmd);
            }
        }
        snmp_thread::wake_poller();
    }
    test_armed = 0;
}
