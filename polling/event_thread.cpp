#include "event_thread.h"

#include <algorithm>
#include <cstdio>

#include <QHash>
#include <QReadLocker>
#include <QVariantList>
#include <QWriteLocker>

#include "clock.h"
#include "inital.h"
#include "recordfile.h"
#include "smtp.h"
#include "snmp_thread.h"
#include "trapqueue.h"

QList<_REAL_LOG> real_log;
QReadWriteLock real_log_lock;
unsigned char real_flag = 0;
_SMTP smtp;
_UPS_CONTROL control;

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
constexpr int kRealLogSize = 10;
constexpr int kTicksPerPass = 5;
constexpr int kComparedBits = 32;
constexpr int kMaskedBits = 24;
constexpr qint64 kTickMs = 1000;
constexpr qint64 kStopWriteMs = 500;
// Left free before the next tick when the writes of a tick use its second.
constexpr qint64 kTickSpareMs = 100;
constexpr qint64 kMinWriteMs = 50;
constexpr qint64 kDropReportMs = 60000;

const QString kCreateLog = QStringLiteral("create table if not exists log(time varchar,event INTEGER)");
const QString kInsertLog = QStringLiteral("insert into log(time,event) values(?,?)");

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
}

event_thread::~event_thread()
{
    delete smtp_client;
}

void event_thread::stop()
{
    stop_flag.raise();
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
    run_clock.start();
    qint64 next = 0;
    int tick = 0;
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
        if (++tick < kTicksPerPass)
            continue;
        tick = 0;
        bool any = false;
        {
            QReadLocker locker(&data_lock);
            any = !ups_list.isEmpty();
        }
        ++passes_started;
        if (any)
            sDetect_Pass();
    }
    const int left = writePending(kStopWriteMs, true);
    if (left > 0) {
        std::fprintf(stderr, "event_thread: %d events not written at stop\n", left);
        std::fflush(stderr);
    }
    delete smtp_client;
    smtp_client = nullptr;
}

void event_thread::sDetect_Pass()
{
    for (int i = 0; !stop_flag; ++i) {
        unsigned char c = 0;
        unsigned char p = 0;
        unsigned char cur[UPS_STATUS_BYTES];
        unsigned char prev[UPS_STATUS_BYTES];
        QString ip;
        QString name;
        {
            QReadLocker locker(&data_lock);
            if (i >= ups_list.size())
                break;
            const _UPS &u = ups_list.at(i);
            c = u.comm_lost;
            p = u.prev_lost;
            std::copy(u.status_bits, u.status_bits + UPS_STATUS_BYTES, cur);
            std::copy(u.prev_status_bits, u.prev_status_bits + UPS_STATUS_BYTES, prev);
            ip = u.ip;
            name = u.name;
        }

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

        for (int b = 0; b < kComparedBits; ++b) {
            const bool now = bitOf(cur, b);
            if (now == bitOf(prev, b))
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
    writePending(budgetMs);
    QList<PendingMail> mails;
    mails.swap(mail_pending);
    if (smtp_client)
        smtp_client->beginPass();
    for (const PendingMail &m : std::as_const(mails)) {
        if (stop_flag)
            break;
        sInsert_email(m.time, m.ip, m.name, m.code, m.bit);
    }
}

void event_thread::sRecord_event(const QDateTime &when, const QString &ip, const QString &name, int code,
                                 int bit)
{
    if (code < 0 || code >= event_log.size())
        return;
    const QString time = when.toString(kTimeFormat);
    if (pending.size() >= kPendingBound) {
        // Files that take nothing for so long: the oldest event gives way.
        pending.removeFirst();
        ++pending_dropped;
    }
    reportDroppedEvents();
    pending.append({ eventFile(ip, when), time, code });
    pending_count = int(pending.size());
    mail_pending.append({ time, ip, name, code, bit });
    sInsert_SMS(time, ip, name, code, bit);
    sInsert_Real(time, ip, name, code);
}

int event_thread::writePending(qint64 budgetMs, bool atStop)
{
    if (pending.isEmpty())
        return 0;
    QElapsedTimer spent;
    spent.start();
    // Files in the order of their oldest pending event; rows in queue order.
    QStringList files;
    QHash<QString, QList<int>> rowsOf;
    for (int k = 0; k < pending.size(); ++k) {
        auto it = rowsOf.find(pending.at(k).file);
        if (it == rowsOf.end()) {
            files.append(pending.at(k).file);
            it = rowsOf.insert(pending.at(k).file, {});
        }
        it->append(k);
    }
    QList<bool> written(pending.size(), false);
    for (const QString &file : std::as_const(files)) {
        if ((stop_flag && !atStop) || spent.elapsed() >= budgetMs)
            break;
        const QList<int> &indexes = rowsOf[file];
        QList<QVariantList> rows;
        rows.reserve(indexes.size());
        for (int k : indexes)
            rows.append(QVariantList { pending.at(k).time, pending.at(k).code });
        RecordFile target(QStringLiteral("log"), file, kCreateLog, kInsertLog);
        if (target.append(rows) != RecordFile::Written)
            continue; // stays queued for a later tick
        for (int k : indexes)
            written[k] = true;
    }
    QList<PendingEvent> left;
    for (int k = 0; k < pending.size(); ++k) {
        if (!written.at(k))
            left.append(pending.at(k));
    }
    pending.swap(left);
    pending_count = int(pending.size());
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
    bool on = false;
    bool selected = false;
    {
        QWriteLocker locker(&smtp.lock);
        on = smtp.smtp_flag == 1;
        if (smtp.smtp_changed == 1) {
            delete smtp_client;
            smtp_client = nullptr;
            if (on) {
                smtp_client = new Smtp(smtp.smtp_server, smtp.smtp_account, smtp.smtp_code, smtp.smtp_port);
                smtp_client->setCancel(&stop_flag);
            }
            smtp.smtp_changed = 0;
        }
        selected = maskSelects(smtp.smtp_log_choose, bit);
    }
    if (!on || !smtp_client || !selected)
        return;

    QString from;
    QList<QString> recipients;
    {
        QReadLocker locker(&smtp.lock);
        from = smtp.smtp_addr;
        recipients = smtp.smtp_list;
    }
    if (recipients.isEmpty())
        return;

    const QString body = mailBody(time, ip, name, code);
    // A stop ends the mail in progress and sends to no one else; the event
    // itself stays queued for its file.
    for (const QString &to : recipients) {
        if (stop_flag)
            break;
        smtp_client->Send(from, to, QStringLiteral("Quorvalent Event"), body);
    }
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
    sms.sms_queue.append(entry);
}

void event_thread::sInsert_Real(const QString &time, const QString &ip, const QString &name, int code)
{
    _REAL_LOG entry;
    entry.time = time;
    entry.ip = ip;
    entry.name = name;
    entry.event = code;

    QWriteLocker locker(&real_log_lock);
    if (real_log.size() >= kRealLogSize) {
        while (real_log.size() > kRealLogSize)
            real_log.removeLast();
        real_log[kRealLogSize - 1] = entry;
    } else {
        real_log.append(entry);
    }
    // Newest first; equal times keep their order, the earlier one on top.
    const int n = real_log.size();
    for (int i = 0; i < n - 1; ++i) {
        for (int j = 0; j < n - 1 - i; ++j) {
            if (real_log.at(j).time < real_log.at(j + 1).time)
                real_log.swapItemsAt(j, j + 1);
        }
    }
    real_flag = 1;
}

void event_thread::sTrap_Prasing()
{
    {
        QReadLocker locker(&global_lock);
        if (Globa.protocol_type != 0)
            return;
    }
    const int room = qMin(kTrapsPerTick, kPendingTrapRoom - int(pending.size()));
    for (int n = 0; n < room && !stop_flag; ++n) {
        _TRAP trap;
        {
            QWriteLocker locker(&trap_lock);
            if (trap_que.isEmpty())
                break;
            trap = trap_que.dequeue();
        }
        {
            // An index beyond the list drops this trap; the rest wait a tick.
            QReadLocker locker(&data_lock);
            if (trap.ups_index < 0 || trap.ups_index >= ups_list.size())
                break;
        }
        if (trap.alarm_bit < 0 || trap.alarm_bit >= kComparedBits)
            continue;

        const int b = trap.alarm_bit;
        const bool active = trap.active == 1;
        QString name;
        bool changed = false;
        // Only a change of what was last reported is an event: a pass may
        // have reported it already, or the agent sent it twice.
        const bool landed = updateDevice(trap.ups_index, trap.ip, [b, active, &name, &changed](_UPS &u) {
            name = u.name;
            if (bitOf(u.prev_status_bits, b) == active)
                return;
            changed = true;
            setBit(u.prev_status_bits, b, active);
            if (b < kMaskedBits)
                setMaskBit(u.alarm_mask, b, active);
        });
        if (!landed || !changed)
            continue;

        const int code = active ? b : b + EVENT_BIT_OFF_BASE;
        sRecord_event(trap.time.isValid() ? trap.time : Clock::now(), trap.ip, name, code, b);
    }
    writeThenMail(writeBudget());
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
