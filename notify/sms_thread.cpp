/*
 * Runs the SMS notifier thread. run() opens the serial modem, sets it up with AT commands, reads
 * its identity and sends the queue kept in the global sms under sms.lock. Each entry goes into a
 * NotifyJournal when it is queued and is updated as its numbers go out, so a crash keeps it. At a
 * stop, writeSpool() keeps what waits either as the synced journal or as a SpoolFile, and
 * loadSpool() puts it back ahead of new entries at the next start. Modem failures hold the whole
 * queue for a growing pause; network refusals hold single numbers, or the whole queue when every
 * number is refused.
 */
#include "sms_thread.h"

#include <algorithm>
#include <cstdio>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QReadLocker>
#include <QSerialPort>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QWriteLocker>

#include "api.h"
#include "clock.h"
#include "inital.h"
#include "notifyjournal.h"
#include "oldspool.h"
#include "retrypauses.h"
#include "smspdu.h"
#include "spoolfile.h"
#include "sqlconnectionguard.h"

// The notifier's shared state; in this file its fields are read and written under sms.lock.
_SMS sms;

namespace {

// Factor applied to the dialogue's pauses and to the wait for a message's answer; setPauseScale()
// clamps it to 0..1, and 1 keeps the real durations.
std::atomic<double> pauseScale { 1.0 };

constexpr int COMMAND_TIMEOUT_MS = 2000;
constexpr int SEND_TIMEOUT_MS = 10000;
constexpr int POLL_MS = 100;
constexpr int SYSSTART_READS = 10;
constexpr int SEND_ATTEMPTS = 3;
// Shortest gap between two "queue full" reports from logGaveWay(), except the final report at the
// end of run().
constexpr qint64 kDropReportMs = 60000;
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
// One record per message and number: message (an ordinal the records of
// one message share; they follow each other), event time, address, device
// name, event, number (empty: every number in force when it is sent).
const QByteArray kSpoolKind = QByteArrayLiteral("quorvalent sms spool 2");
constexpr int kSpoolFields = 6;
// The spool of the build before (notify/oldspool.h): id, event time,
// address, device name, event, test number, started, numbers; its journal
// names "id" and "id/number".
const QByteArray kOldSpoolHeader = QByteArrayLiteral("quorvalent sms spool 1");
constexpr int kOldSpoolFields = 8;
// The journal of what is queued: one record per entry (event time, address,
// device name, event, test number, started, the numbers still to go), and,
// only while a message written to the modem has no answer, its writes so
// far ("number:count,..."): a record of a message never written stays
// readable by a build that knows seven fields.
const QByteArray kQueueKind = QByteArrayLiteral("quorvalent sms queue 1");
constexpr int kQueueFields = 7;
// An entry whose message was written to the modem carries an eighth field; entryOf() accepts both
// counts.
constexpr int kQueueFieldsWritten = 8;

// "+CMS ERROR" codes after which the same message to the same number cannot
// go (3GPP TS 24.011 RP causes, TS 23.040 TP failure causes, TS 27.005):
// the number does not exist or is barred, the message itself is refused.
// Anything else (38 network out of order, 41 temporary failure, 42
// congestion, 27 destination out of service, 500 unknown, a plain ERROR) may
// pass: that number's SMS wait and are tried again.
constexpr int kFinalRefusals[] = {
    1, // unassigned number
    8, // operator determined barring
    10, // call barred
    21, // short message transfer rejected
    28, // unidentified subscriber
    29, // facility rejected
    30, // unknown subscriber
    50, // requested facility not subscribed
    69, // requested facility not implemented
    95,  96,  97,  98,  99, // invalid or incompatible message
    128, 129, 143, 144, 145, 159, 176, // protocol identifier, coding or TPDU not supported
    195, // invalid destination address
    196, // destination barred
    304, // invalid PDU mode parameter
};

// The running sender's journal; read and set under sms.lock.
NotifyJournal *queueJournal = nullptr;

// The last test SMS; under sms.lock.
sms_thread::TestOutcome lastTest;
// Numbers of the queue's entries, and the one being sent; under sms.lock.
qint64 nextId = 0;
qint64 inFlightId = 0;

RetryPauses retryPauses { sms_thread::kFirstRetryMs, sms_thread::kLongestRetryMs };
// A test SMS was queued: a held queue is tried at once.
std::atomic_bool tryNow { false };

// The seven fields come in the order entryOf() reads them back; the eighth is added only while a
// number has writes, e.g. writes {"123": 2} add "123:2".
QList<QByteArray> fieldsOf(const _SMS_BUF &e)
{
    QList<QByteArray> fields { e.time.toUtf8(),
                               e.ip.toUtf8(),
                               e.name.toUtf8(),
                               QByteArray::number(e.event),
                               e.number.toUtf8(),
                               e.started ? QByteArrayLiteral("1") : QByteArrayLiteral("0"),
                               e.numbers.join(QLatin1Char(',')).toUtf8() };
    if (!e.writes.isEmpty()) {
        QStringList writes;
        for (auto it = e.writes.cbegin(); it != e.writes.cend(); ++it)
            writes << it.key() + QLatin1Char(':') + QString::number(it.value());
        fields << writes.join(QLatin1Char(',')).toUtf8();
    }
    return fields;
}

// The refusal in a modem's answer, on one line.
QString refusalOf(const QByteArray &answer)
{
    return QString::fromLatin1(answer.simplified());
}

// Any "ERROR" counts, both "+CMS ERROR: n" and a plain "ERROR"; refusedForGood() decides which
// refusals are final.
bool isRefusal(const QByteArray &answer)
{
    return answer.contains("ERROR");
}

// Either word anywhere in the answer ends readAnswer()'s wait.
bool isFinalAnswer(const QByteArray &answer)
{
    return answer.contains("OK") || answer.contains("ERROR");
}

// A '+' is accepted in any position; an empty number is rejected, so callers that allow an empty
// number test for that first.
bool digitsOnly(const QString &number)
{
    if (number.isEmpty())
        return false;
    for (const QChar c : number) {
        if (!c.isDigit() && c != QLatin1Char('+'))
            return false;
    }
    return true;
}

// Only an answer framed as "\r\n...OK\r\n" is parsed by the helpers below; anything else gives an
// empty value or 0.
bool isCompleteAnswer(const QByteArray &answer)
{
    return answer.startsWith("\r\n") && answer.endsWith("OK\r\n");
}

// QHostInfo::fromName blocks until the lookup ends; no address gives an empty string. Used as the
// address logged for test SMS.
QString localHostAddress()
{
    const QList<QHostAddress> addresses = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    return addresses.isEmpty() ? QString() : addresses.first().toString();
}

// Forgets what is known of the modem; the caller holds sms.lock for writing.
void clearIdentityLocked()
{
    sms.sms_manufacturer.clear();
    sms.sms_model.clear();
    sms.sms_revision.clear();
    sms.sms_operator.clear();
    sms.sms_centre.clear();
    sms.sms_signal = 0;
}

} // namespace

sms_thread::sms_thread(QObject *parent)
    : QThread(parent)
{
    // Retry times and refusal holds are measured in milliseconds of this clock.
    m_clock.start();
    // Test seam, not for users: QUORVALENT_TEST_SMS_PAUSES="scale,firstMs,longestMs"
    // scales the dialogue's pauses and sets the retry pauses of the program.
    const QStringList seam = qEnvironmentVariable("QUORVALENT_TEST_SMS_PAUSES").split(QLatin1Char(','));
    // Only exactly three comma-separated parts apply; a part that does not parse reads as 0, which
    // removes the dialogue's pauses (scale) or restores a default (retry pause).
    if (seam.size() == 3) {
        setPauseScale(seam.at(0).toDouble());
        setRetryPauses(seam.at(1).toInt(), seam.at(2).toInt());
    }
}

sms_thread::~sms_thread() = default;

void sms_thread::stop()
{
    m_stop.raise();
}

void sms_thread::setPauseScale(double scale)
{
    pauseScale = std::clamp(scale, 0.0, 1.0);
}

void sms_thread::setRetryPauses(int firstMs, int longestMs)
{
    retryPauses.set(firstMs, longestMs);
}

void sms_thread::threadTimer()
{
    // sReadData() checks this flag in each slice and clears it when it starts.
    m_timedOut = true;
}

QString sms_thread::lineAnswer(const QByteArray &answer)
{
    // The text between the first and second newline of a complete answer, the modem's one-line
    // reply.
    if (!isCompleteAnswer(answer))
        return QString();
    const QList<QByteArray> parts = answer.split('\n');
    return parts.size() < 3 ? QString() : QString::fromLatin1(parts.at(1));
}

QString sms_thread::quotedAnswer(const QByteArray &answer)
{
    // The text inside the first pair of double quotes, e.g. an answer holding "+COPS: 0,0,\"Net\""
    // gives Net.
    if (!isCompleteAnswer(answer))
        return QString();
    const QList<QByteArray> parts = answer.split('"');
    return parts.size() < 3 ? QString() : QString::fromLatin1(parts.at(1));
}

int sms_thread::signalAnswer(const QByteArray &answer)
{
    // Expects exactly one space, as in "+CSQ: 20,99"; the first number, 0..31, becomes a
    // percentage, e.g. 20 gives 2000 / 31 = 64, and anything out of range (such as 99) gives 0.
    if (!isCompleteAnswer(answer))
        return 0;
    const QList<QByteArray> parts = answer.split(' ');
    if (parts.size() != 2)
        return 0;
    bool ok = false;
    const int rssi = parts.at(1).split(',').first().toInt(&ok, 10);
    if (!ok || rssi < 0 || rssi > 31)
        return 0;
    return rssi * 100 / 31;
}

bool sms_thread::pause(int ms)
{
    // The wait is scaled, e.g. 2000 ms at scale 0.5 is 1000 ms; the time left is recomputed from
    // the clock after each wake-up, so an early wake-up does not shorten the pause, and a stop
    // ends it with false.
    const qint64 scaled = qint64(ms * pauseScale.load());
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = scaled; left > 0 && !m_stop; left = scaled - clock.elapsed())
        m_stop.sleepFor(left);
    return !m_stop;
}

void sms_thread::setState(int value)
{
    QWriteLocker locker(&sms.lock);
    sms.sms_state = value;
}

int sms_thread::state() const
{
    QReadLocker locker(&sms.lock);
    return sms.sms_state;
}

// Copies and clears under the lock, then logs and marks the spool and journal outside it, since
// setTestStage() takes sms.lock itself.
void sms_thread::dropQueueAndIdentity()
{
    QList<_SMS_BUF> dropped;
    QStringList numbers;
    QString testNumber;
    {
        QWriteLocker locker(&sms.lock);
        dropped = sms.sms_queue;
        numbers = sms.sms_phoneList;
        testNumber = sms.sms_testNumber;
        sms.sms_queue.clear();
        clearIdentityLocked();
    }
    // Every dropped message is logged as not sent, as a refused one is.
    for (const _SMS_BUF &entry : std::as_const(dropped)) {
        logNotSent(entry, numbers, testNumber);
        spoolTaken(entry.spoolSeqs);
        journalDone(entry);
        if (entry.event == EVENT_TEST_SMS)
            setTestStage(TestOutcome::NotSent, entry.number, tr("SMS was switched off"));
    }
    if (!dropped.isEmpty())
        say(tr("%1 queued alarm SMS given up").arg(dropped.size()));
}

void sms_thread::clearIdentity()
{
    QWriteLocker locker(&sms.lock);
    clearIdentityLocked();
}

// A test SMS logs the started entry's first number, otherwise its own number or the configured
// test number, and nothing for a started test with no numbers left. An alarm logs the numbers a
// started entry still has, or every number of the current list for one not yet started; an event
// outside event_log logs nothing.
void sms_thread::logNotSent(const _SMS_BUF &entry, const QStringList &numbers, const QString &testNumber)
{
    if (entry.event == EVENT_TEST_SMS) {
        const QString number = entry.started && !entry.numbers.isEmpty()
            ? entry.numbers.first()
            : (entry.number.isEmpty() ? testNumber : entry.number);
        if (!entry.started || !entry.numbers.isEmpty())
            insert_SMS_log(number, localHostAddress(), EVENT_TEST_SMS, 0);
    } else if (entry.event >= 0 && entry.event < event_log.size()) {
        for (const QString &number : entry.started ? entry.numbers : numbers)
            insert_SMS_log(number, entry.ip, entry.event, 0);
    }
}

void sms_thread::appendLocked(const _SMS_BUF &entry)
{
    // Called with sms.lock held for writing. At kBound one entry gives way and counts in
    // sms_dropped; it is kept for logGaveWay() only while sms_gaveWay holds fewer than kBound.
    // Index 1 is taken when the first entry is in flight, so takeNumber() still finds the entry
    // being sent.
    if (sms.sms_queue.size() >= kBound) {
        // The oldest gives way, unless it is on its way to the modem.
        const int k
            = sms.sms_queue.size() > 1 && inFlightId != 0 && sms.sms_queue.first().id == inFlightId ? 1 : 0;
        if (sms.sms_gaveWay.size() < kBound)
            sms.sms_gaveWay.append(sms.sms_queue.at(k));
        sms.sms_queue.removeAt(k);
        ++sms.sms_dropped;
    }
    sms.sms_queue.append(entry);
    // Every appended entry gets a new id, even one that had an id before.
    sms.sms_queue.last().id = ++nextId;
    if (entry.event == EVENT_TEST_SMS) {
        tryNow = true;
        lastTest = { TestOutcome::Queued, entry.number, QString(), QDateTime::currentDateTime() };
    }
    // An entry already in the journal (journalSeq set) is not appended to it again.
    if (queueJournal && entry.journalSeq == 0)
        sms.sms_queue.last().journalSeq = queueJournal->append(fieldsOf(entry));
}

void sms_thread::logGaveWay(bool final)
{
    QList<_SMS_BUF> gone;
    QStringList numbers;
    qint64 dropped = 0;
    {
        QWriteLocker locker(&sms.lock);
        // The swap empties sms_gaveWay under the lock, so each entry is logged once.
        gone.swap(sms.sms_gaveWay);
        numbers = sms.sms_phoneList;
        dropped = sms.sms_dropped;
    }
    for (const _SMS_BUF &entry : std::as_const(gone)) {
        logNotSent(entry, numbers, QString());
        spoolTaken(entry.spoolSeqs);
        journalDone(entry);
        if (entry.event == EVENT_TEST_SMS)
            setTestStage(TestOutcome::NotSent, entry.number, tr("the SMS queue was full"));
    }
    // Reports only a changed count, and at most once per kDropReportMs unless final; e.g. 7
    // dropped with 3 already said gives "4 alarm SMS dropped".
    if (dropped == m_droppedSaid)
        return;
    if (!final && m_dropReport.isValid() && m_dropReport.elapsed() < kDropReportMs)
        return;
    say(tr("Alarm SMS queue full: %1 alarm SMS dropped").arg(dropped - m_droppedSaid));
    m_droppedSaid = dropped;
    m_dropReport.start();
}

void sms_thread::say(const QString &text)
{
    std::fprintf(stderr, "sms: %s\n", qPrintable(text));
    std::fflush(stderr);
}

void sms_thread::setFailure(const QString &text)
{
    {
        QWriteLocker locker(&sms.lock);
        // The same text again returns here, so a failure that repeats on every pass is said once;
        // an empty text clears the failure without output.
        if (sms.sms_lastFailure == text)
            return;
        sms.sms_lastFailure = text;
    }
    // Said once per new failure, with or without the window.
    if (!text.isEmpty())
        say(text);
}

QString sms_thread::spoolFile()
{
    return path.app_dir.isEmpty() ? QString() : path.app_dir + QStringLiteral("/sms.spool");
}

QString sms_thread::queueFile()
{
    return path.app_dir.isEmpty() ? QString() : path.app_dir + QStringLiteral("/sms.queue");
}

NotifierStatus sms_thread::status() const
{
    NotifierStatus s;
    QReadLocker locker(&sms.lock);
    s.failure = sms.sms_lastFailure;
    s.waiting = int(sms.sms_queue.size());
    const qint64 now = m_clock.elapsed();
    // nextTry is the earliest of the queue's retry time and every held number's future retry time,
    // as wall-clock time; e.g. no queue hold and one number due in 5000 ms gives now plus 5 s.
    qint64 at = m_retryAt;
    for (auto it = m_refusedNow.cbegin(); it != m_refusedNow.cend(); ++it) {
        s.refusedForNow << QStringLiteral("%1 (%2)").arg(it.key(), it.value().answer);
        if (it.value().retryAt > now && (at <= 0 || it.value().retryAt < at))
            at = it.value().retryAt;
    }
    for (auto it = m_refusedForGood.cbegin(); it != m_refusedForGood.cend(); ++it)
        s.refused << QStringLiteral("%1 (%2)").arg(it.key(), it.value());
    if (at > 0)
        s.nextTry = QDateTime::currentDateTime().addMSecs(std::max<qint64>(at - now, 0));
    const SpoolFile::Skipped skipped = SpoolFile::skippedAtRead({ queueFile(), spoolFile() });
    s.skipped = skipped.lines;
    s.skippedText = skipped.text;
    return s;
}

qint64 sms_thread::journalSyncs() const
{
    QReadLocker locker(&sms.lock);
    return queueJournal ? queueJournal->syncs() : m_journalSyncsAtEnd.load();
}

void sms_thread::journalDone(const _SMS_BUF &entry)
{
    // Only with a journal, and only for an entry that is in it (journalSeq above 0).
    if (m_journal && entry.journalSeq > 0)
        m_journal->done(entry.journalSeq);
}

void sms_thread::journalUpdate(const _SMS_BUF &entry)
{
    if (m_journal && entry.journalSeq > 0)
        m_journal->update(entry.journalSeq, fieldsOf(entry));
}

void sms_thread::spoolTaken(const QList<qint64> &seqs)
{
    if (!m_spool)
        return;
    QList<qint64> marked;
    for (const qint64 seq : seqs) {
        // A seq of 0 is a placeholder (see nextToSend()) and marks nothing.
        if (seq > 0)
            marked << seq;
    }
    if (marked.isEmpty())
        return;
    // m_spooledLeft counts the spool records not yet taken; at 0 the whole spool file is removed
    // instead of being marked.
    m_spooledLeft -= int(marked.size());
    if (m_spooledLeft <= 0) {
        m_spooledLeft = 0;
        if (!m_spool->remove())
            say(m_spool->errorString());
        m_spool.reset();
    } else if (!m_spool->markTaken(marked)) {
        // At worst those SMS go again after a crash.
        say(tr("cannot mark a spooled SMS as done in %1").arg(m_spool->takenFileName()));
    }
}

namespace {

// The records of the build before's spool not marked done, one per message
// and number still to go.
QList<QList<QByteArray>> convertOldSpool(const QList<QStringList> &old, const QSet<QString> &done)
{
    // Each old record gets a new message number. A started one (field 6 "1") becomes one record
    // per number not marked "id/number"; any other becomes one record with field 5, the test
    // number, which is empty for an alarm. E.g. id X started for "1,2" with "X/1" marked gives one
    // record, for number 2.
    QList<QList<QByteArray>> records;
    int message = 0;
    for (const QStringList &r : old) {
        if (r.size() != kOldSpoolFields)
            continue;
        const QByteArray k = QByteArray::number(++message);
        const QList<QByteArray> common { k, r.at(1).toUtf8(), r.at(2).toUtf8(), r.at(3).toUtf8(),
                                         r.at(4).toUtf8() };
        if (r.at(6) == QLatin1String("1")) {
            for (const QString &n : r.at(7).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (!done.contains(r.at(0) + QLatin1Char('/') + n))
                    records.append(common + QList<QByteArray> { n.toUtf8() });
            }
        } else {
            // An alarm to every number in force, or a test SMS to its number.
            records.append(common + QList<QByteArray> { r.at(5).toUtf8() });
        }
    }
    return records;
}

} // namespace

// A kept entry as it is read back: false for one that cannot be sent as it
// stands.
static bool entryOf(const QList<QByteArray> &f, _SMS_BUF *e)
{
    // A record of 7 or 8 fields is rebuilt; the event must index event_log, a test SMS must have
    // no address, and an alarm needs a canonical address and a time in kTimeFormat.
    if (f.size() != kQueueFields && f.size() != kQueueFieldsWritten)
        return false;
    bool ok = false;
    e->time = QString::fromUtf8(f.at(0));
    e->ip = QString::fromUtf8(f.at(1));
    e->name = QString::fromUtf8(f.at(2));
    e->event = f.at(3).toInt(&ok);
    e->number = QString::fromUtf8(f.at(4));
    e->started = f.at(5) == "1";
    e->numbers = QString::fromUtf8(f.at(6)).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool test = e->event == EVENT_TEST_SMS;
    if (!ok || e->event < 0 || e->event >= event_log.size())
        return false;
    if (test ? !e->ip.isEmpty()
             : (canonicalIp(e->ip) != e->ip || e->ip.isEmpty()
                || !QDateTime::fromString(e->time, kTimeFormat).isValid()))
        return false;
    if (!e->number.isEmpty() && !digitsOnly(e->number))
        return false;
    for (const QString &n : std::as_const(e->numbers)) {
        if (!digitsOnly(n))
            return false;
    }
    // Each write must name a number still to go with a count of at least 1; the count is capped at
    // kMaxWrites, so sendQueue() gives that number up instead of writing it again.
    if (f.size() == kQueueFieldsWritten) {
        for (const QString &w : QString::fromUtf8(f.at(7)).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString n = w.section(QLatin1Char(':'), 0, 0);
            const int count = w.section(QLatin1Char(':'), 1).toInt(&ok);
            if (!ok || count < 1 || !e->numbers.contains(n))
                return false;
            e->writes.insert(n, std::min(count, sms_thread::kMaxWrites));
        }
    }
    // A started entry with no number left cannot be sent.
    return !e->started || !e->numbers.isEmpty();
}

int sms_thread::loadSpool()
{
    const QString file = spoolFile();
    if (file.isEmpty())
        return 0;
    // A journal that cannot be opened is dropped: entries then live in memory, and only the spool
    // keeps them at a stop.
    auto journal = std::make_unique<NotifyJournal>(queueFile(), kQueueKind);
    if (!journal->open())
        journal.reset();
    auto spool = std::make_unique<SpoolFile>(file, kSpoolKind);
    QList<_SMS_BUF> loaded;
    int seqs = 0;
    // false covers an absent spool, one kept aside and one that cannot be read now; only the last
    // sets m_spoolUnread, which keeps writeSpool() from replacing it.
    if (!OldSpool::readForReplay(*spool, kOldSpoolHeader, convertOldSpool, &m_spoolUnread)) {
        if (m_spoolUnread)
            say(tr("%1 cannot be read now (%2); its alarm SMS wait for a later start")
                    .arg(file, spool->errorString()));
        spool.reset();
    } else if (journal && journal->imported(spool->id())) {
        // Taken over by the journal before a crash.
        spool->remove();
        spool.reset();
    } else {
        seqs = readSpool(*spool, &loaded);
    }
    if (journal) {
        // The spool's entries go into the journal and its id is noted; only after a successful
        // flush is the spool removed and the entries' spool seqs cleared. If the flush fails, the
        // spool stays and its records are marked as numbers go out.
        if (spool && !loaded.isEmpty()) {
            for (_SMS_BUF &e : loaded)
                e.journalSeq = journal->append(fieldsOf(e));
            journal->noteImported(spool->id());
            if (journal->flush()) {
                for (_SMS_BUF &e : loaded)
                    e.spoolSeqs.clear();
                spool->remove();
                spool.reset();
            }
        }
        int unreadable = 0;
        // pending() holds only what waited at open, so the spool entries just appended are not
        // read a second time.
        for (const NotifyJournal::Record &r : journal->pending()) {
            _SMS_BUF e;
            if (!entryOf(r.fields, &e)) {
                ++unreadable;
                // An unreadable record is marked done, so it does not wait again at every start.
                journal->done(r.seq);
                continue;
            }
            e.journalSeq = r.seq;
            loaded.append(e);
        }
        if (unreadable > 0)
            say(tr("%1 unreadable alarm SMS of %2 skipped").arg(unreadable).arg(journal->fileName()));
    }
    // A spool that gave nothing to send is removed.
    if (spool && seqs == 0) {
        spool->remove();
        spool.reset();
    }
    if (spool) {
        m_spool = std::move(spool);
        m_spooledLeft = seqs;
    }
    {
        QWriteLocker locker(&sms.lock);
        m_journal = std::move(journal);
        queueJournal = m_journal.get();
        // Entries queued before the load run behind the kept ones and go through appendLocked(),
        // which now puts them into the journal and applies kBound.
        const QList<_SMS_BUF> later = sms.sms_queue;
        sms.sms_queue = loaded;
        for (const _SMS_BUF &e : later)
            appendLocked(e);
    }
    if (!loaded.isEmpty())
        say(tr("%1 alarm SMS kept by the last stop go out first").arg(loaded.size()));
    return int(loaded.size());
}

int sms_thread::readSpool(const SpoolFile &spool, QList<_SMS_BUF> *out)
{
    const QString file = spool.fileName();
    const QList<SpoolFile::Record> &records = spool.records();
    QList<_SMS_BUF> &loaded = *out;
    int skipped = 0;
    int seqs = 0;
    // Groups consecutive records whose first five fields (the message ordinal included) agree into
    // one entry; e.g. two records (1, t, ip, n, 3, "111") and (1, t, ip, n, 3, "222") give one
    // started entry for 111 and 222 with two spool seqs.
    for (qsizetype k = 0; k < records.size();) {
        // One message: the records under its number, which follow each other.
        const QList<QByteArray> &head = records.at(k).fields;
        qsizetype end = k + 1;
        while (end < records.size() && records.at(end).fields.size() == kSpoolFields
               && head.size() == kSpoolFields && records.at(end).fields.mid(0, 5) == head.mid(0, 5))
            ++end;
        _SMS_BUF e;
        bool ok = head.size() == kSpoolFields;
        if (ok) {
            e.time = QString::fromUtf8(head.at(1));
            e.ip = QString::fromUtf8(head.at(2));
            e.name = QString::fromUtf8(head.at(3));
            e.event = head.at(4).toInt(&ok);
        }
        const bool test = e.event == EVENT_TEST_SMS;
        // Only canonical addresses: the log rows name the unit by them.
        ok = ok && e.event >= 0 && e.event < event_log.size()
            && (test ? e.ip.isEmpty()
                     : canonicalIp(e.ip) == e.ip && !e.ip.isEmpty()
                        && QDateTime::fromString(e.time, kTimeFormat).isValid());
        if (!ok) {
            // Every record of a bad message counts as skipped.
            skipped += int(end - k);
        } else if (end - k == 1 && head.at(5).isEmpty()) {
            // To the numbers in force when it is sent.
            e.spoolSeqs = { records.at(k).seq };
        } else {
            e.started = true;
            for (qsizetype r = k; r < end; ++r) {
                const QString number = QString::fromUtf8(records.at(r).fields.at(5));
                // A bad number is skipped, and a test SMS keeps only its first number.
                if (!digitsOnly(number) || (test && !e.numbers.isEmpty())) {
                    ++skipped;
                    continue;
                }
                e.numbers << number;
                e.spoolSeqs << records.at(r).seq;
            }
            if (test && !e.numbers.isEmpty())
                e.number = e.numbers.first();
            ok = !e.numbers.isEmpty();
        }
        if (ok) {
            seqs += int(e.spoolSeqs.size());
            loaded.append(e);
        }
        k = end;
    }
    if (skipped > 0)
        say(tr("%1 unreadable alarm SMS of %2 skipped").arg(skipped).arg(file));
    // The number of spool records the loaded entries stand for, which becomes m_spooledLeft.
    return seqs;
}

void sms_thread::writeSpool()
{
    const QString file = spoolFile();
    QList<_SMS_BUF> left;
    QStringList numbers;
    QString testNumber;
    {
        QReadLocker locker(&sms.lock);
        left = sms.sms_queue;
        numbers = sms.sms_phoneList;
        testNumber = sms.sms_testNumber;
    }
    // Without a program directory nothing can be kept: the entries are only counted.
    if (file.isEmpty()) {
        if (!left.isEmpty())
            say(tr("%1 alarm SMS not sent at the stop").arg(left.size()));
        return;
    }
    // No entry joins the journal from here on.
    {
        QWriteLocker locker(&sms.lock);
        // Cleared first, so appendLocked() puts nothing more into a journal that is about to be
        // closed or removed.
        queueJournal = nullptr;
    }
    if (m_journal)
        m_journalSyncsAtEnd = m_journal->syncs();
    if (left.isEmpty()) {
        // Whatever the last stop kept went out (or waits unread).
        if (m_spool)
            m_spool->remove();
        m_spool.reset();
        if (m_journal)
            m_journal->close();
        return;
    }
    // The journal holds every entry: synced, it is the stop's spool.
    if (m_journal && m_journal->isOpen() && m_journal->flush()) {
        m_journal->close();
        m_journalSyncsAtEnd = m_journal->syncs();
        say(tr("%1 alarm SMS kept in %2 for the next start").arg(left.size()).arg(m_journal->fileName()));
        return;
    }
    const auto giveUp = [&] {
        for (const _SMS_BUF &e : std::as_const(left))
            logNotSent(e, numbers, testNumber);
    };
    // A spool that could not be read at start is not replaced; the queue is given up and logged as
    // not sent.
    if (m_spoolUnread) {
        // Replacing it would lose what it holds.
        say(tr("%1 alarm SMS not written at the stop: %2 could not be read at start and is left as it was")
                .arg(left.size())
                .arg(file));
        giveUp();
        return;
    }
    QList<QList<QByteArray>> records;
    int message = 0;
    for (const _SMS_BUF &e : std::as_const(left)) {
        const QList<QByteArray> common { QByteArray::number(++message), e.time.toUtf8(), e.ip.toUtf8(),
                                         e.name.toUtf8(), QByteArray::number(e.event) };
        QStringList to;
        if (e.started)
            to = e.numbers;
        else if (e.event == EVENT_TEST_SMS)
            to = { e.number };
        else
            to = numbers.isEmpty() ? QStringList { QString() } : numbers;
        for (const QString &n : std::as_const(to))
            records.append(common + QList<QByteArray> { n.toUtf8() });
    }
    // The new spool replaces the last stop's and its marks.
    m_spool.reset();
    m_spooledLeft = 0;
    // m_spooledLeft is 0 before this, so no later spoolTaken() marks the new file.
    if (!SpoolFile(file, kSpoolKind).write(records)) {
        say(tr("%1 alarm SMS not written at the stop (%2 not writable)").arg(left.size()).arg(file));
        giveUp();
        // A journal that could not be synced is still closed; the entries are logged as not sent.
        if (m_journal)
            m_journal->close();
        return;
    }
    // The spool holds them all now.
    if (m_journal)
        m_journal->remove();
    say(tr("%1 alarm SMS kept in %2 for the next start").arg(left.size()).arg(file));
}

int sms_thread::OpenCom(const QString &name, int type)
{
    // Returns 1 when the port opened and 0 when not; on failure the port object is kept, so run()
    // can report its errorString().
    CloseCom();
    m_writeFailed = false;
    m_port = std::make_unique<QSerialPort>(name);
    if (!m_port->open(QIODevice::ReadWrite))
        return 0;
    // Type 0 selects 9600 baud, any other 115200.
    m_port->setBaudRate(type == 0 ? QSerialPort::Baud9600 : QSerialPort::Baud115200);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    // Drops bytes left in the port's buffers before the first command.
    m_port->clear();
    return 1;
}

void sms_thread::CloseCom()
{
    if (m_port && m_port->isOpen())
        m_port->close();
    m_port.reset();
}

int sms_thread::sWriteData(const QByteArray &data)
{
    if (!m_port || !m_port->isOpen()) {
        m_writeFailed = true;
        return 0;
    }
    // Up to three tries, POLL_MS apart; a false from sleepFor ends them early. Failing leaves
    // m_writeFailed set, so run() opens the port again on its next pass.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            if (!m_stop.sleepFor(POLL_MS))
                break;
        }
        if (m_port->write(data) == data.size() && m_port->waitForBytesWritten(COMMAND_TIMEOUT_MS))
            return 1;
        if (m_port->bytesToWrite() == 0 || !m_port->isOpen())
            continue;
        // Output still waiting after a failed try is dropped, so the next try does not send the
        // command twice.
        m_port->clear(QSerialPort::Output);
    }
    m_writeFailed = true;
    return 0;
}

QByteArray sms_thread::sReadData(int ms, bool despiteStop)
{
    // The time-out is measured here: a busy GUI thread must not stretch it.
    m_timedOut = false;
    QByteArray answer;
    if (!m_port || !m_port->isOpen())
        return answer;
    QElapsedTimer clock;
    clock.start();
    bool arrived = false;
    // Reads in slices of at most POLL_MS until ms has passed; despiteStop keeps reading after a
    // stop, for the stop grace of a message's answer.
    while ((despiteStop || !m_stop) && !m_timedOut) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            break;
        const int slice = int(std::min<qint64>(left, POLL_MS));
        const qint64 sliceStart = clock.elapsed();
        const bool ready = m_port->bytesAvailable() > 0 || m_port->waitForReadyRead(slice);
        const QByteArray chunk = ready ? m_port->readAll() : QByteArray();
        if (!chunk.isEmpty()) {
            answer += chunk;
            arrived = true;
            continue;
        }
        if (arrived)
            break; // a pause after the answer ends it
        if (m_port->error() == QSerialPort::ResourceError) {
            m_writeFailed = true; // the device is gone: open it again next pass
            break;
        }
        // An error can end the wait early; keep the pace of the polling.
        const qint64 rest = slice - (clock.elapsed() - sliceStart);
        // waitForReadyRead() can return early on an error; sleeping out the slice keeps the loop
        // from spinning.
        if (rest > 0)
            msleep(ulong(rest));
    }
    return answer;
}

bool sms_thread::gprs_modem_init()
{
    // Echo off, PDU mode, SIM message storage and new-message indications (standard GSM AT
    // commands), 2 s apart at scale 1.
    static const char *const commands[] = { "ATE0\r", "AT+CMGF=0\r", "AT+CPMS=SM\r", "AT+CNMI=0,1,0,0,1\r" };
    bool allOk = true;
    // Every command is sent even after one fails; true only when every answer held OK, false at
    // once on a stop.
    for (int i = 0; i < 4; ++i) {
        sWriteData(commands[i]);
        if (!sReadData(COMMAND_TIMEOUT_MS).contains("OK"))
            allOk = false;
        if (i < 3 && !pause(2000))
            return false;
    }
    return allOk;
}

void sms_thread::sSMS_Identify()
{
    static const char *const queries[]
        = { "AT+GMI\r", "AT+GMM\r", "AT+GMR\r", "AT+COPS?\r", "AT+CSCA?\r", "AT+CSQ\r" };
    // Six queries, 1 s apart; a stop returns before anything is stored, so the old identity stays.
    QByteArray answers[6];
    for (int i = 0; i < 6; ++i) {
        sWriteData(queries[i]);
        answers[i] = sReadData(COMMAND_TIMEOUT_MS);
        if (i < 5 && !pause(1000))
            return;
    }
    // Parsed outside the lock and stored together, so readers never see half an identity.
    const QString manufacturer = lineAnswer(answers[0]);
    const QString model = lineAnswer(answers[1]);
    const QString revision = lineAnswer(answers[2]);
    const QString op = quotedAnswer(answers[3]);
    const QString centre = quotedAnswer(answers[4]);
    const int signal = signalAnswer(answers[5]);
    QWriteLocker locker(&sms.lock);
    sms.sms_manufacturer = manufacturer;
    sms.sms_model = model;
    sms.sms_revision = revision;
    sms.sms_operator = op;
    sms.sms_centre = centre;
    sms.sms_signal = signal;
}

QByteArray sms_thread::readAnswer(int ms, bool despiteStop)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    // A slow network answers "+CMGS: n" and "OK" apart.
    while (!isFinalAnswer(answer) && (despiteStop || !m_stop)) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            break;
        const QByteArray part = sReadData(int(left), despiteStop);
        if (part.isEmpty())
            break;
        answer += part;
    }
    return answer;
}

sms_thread::Result sms_thread::sms_package(const QString &phone, const QString &text,
                                           const std::function<void()> &writing)
{
    // Only digits go into the PDU: anything else could end the PDU early
    // and reach the modem as commands.
    const QString digits = SmsPdu::pduNumber(phone);
    // Cleared on each call, so sendQueue() never reads the refusal text or the unconfirmed state
    // of an earlier message.
    m_answer.clear();
    m_unconfirmed = false;
    if (digits.isEmpty()) {
        m_failReason = tr("not a phone number");
        return Result::NotANumber;
    }
    // Text outside the GSM alphabets goes out in UCS2.
    const bool ucs2 = language || !SmsPdu::fitsGsmAlphabet(text);
    const QByteArray pdu
        = (SmsPdu::convertPhone(digits, ucs2) + SmsPdu::convertMesg(text, ucs2)).toLatin1() + char(26);
    const QByteArray command
        = QStringLiteral("AT+CMGS=%1\r").arg((pdu.size() - 2) / 2, 3, 10, QLatin1Char('0')).toLatin1();
    // The answer wait is kAnswerWaitMs scaled, but never below COMMAND_TIMEOUT_MS.
    const int answerWait = int(std::max<double>(COMMAND_TIMEOUT_MS, kAnswerWaitMs * pauseScale.load()));

    // A stop before the whole message reached the modem: the modem is told
    // to drop what it has of it (ESC ends its message entry), so nothing of
    // it goes out and nothing waits in the modem for the next start's
    // commands.
    const auto cancelEntry = [this] {
        if (m_port && m_port->isOpen()) {
            m_port->write("\x1b");
            m_port->waitForBytesWritten(100);
        }
        return Result::Stopped;
    };
    // Up to SEND_ATTEMPTS tries; once the prompt came and the PDU was written, every outcome
    // returns, so the message is written at most once per call.
    for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
        if (sWriteData(command)) {
            const QByteArray prompt = sReadData(SEND_TIMEOUT_MS);
            if (m_stop)
                return cancelEntry();
            if (prompt.contains(">")) {
                // From here the message may go out: it is not written
                // again while its answer may still come.
                writing();
                if (!sWriteData(pdu)) {
                    m_failReason = tr("the message could not be written to the modem");
                    return Result::NoAnswer;
                }
                QByteArray answer = readAnswer(answerWait);
                // A stop waits a moment for the answer, so that a message
                // sent is not sent again.
                if (m_stop && !isFinalAnswer(answer))
                    answer += readAnswer(kStopGraceMs, true);
                // OK is checked first, so an answer holding both OK and ERROR counts as sent.
                if (answer.contains("OK"))
                    return Result::Sent;
                if (isRefusal(answer)) {
                    // The modem took the message and the network refused
                    // it: the number's fault, not the modem's.
                    m_answer = refusalOf(answer);
                    m_failReason = tr("refused: %1").arg(m_answer);
                    return refusedForGood(answer) ? Result::RefusedForGood : Result::Refused;
                }
                // Stopped without a final answer: m_unconfirmed makes sendQueue() say that the
                // message goes again, and the counted write stays for the next start.
                if (m_stop) {
                    m_unconfirmed = true;
                    return Result::Stopped;
                }
                m_failReason = answer.trimmed().isEmpty()
                    ? tr("no answer from the modem to the message within %1 s").arg((answerWait + 999) / 1000)
                    : tr("the modem answered the message with %1").arg(refusalOf(answer));
                return Result::NoAnswer;
            }
            m_failReason = prompt.trimmed().isEmpty()
                ? tr("no prompt from the modem")
                : tr("the modem answered %1").arg(QString::fromLatin1(prompt.trimmed()));
        } else {
            m_failReason = tr("the serial port cannot be written");
            // State 1 makes run() open the port again on its next pass.
            setState(1);
        }
        // Nothing of the message reached the modem: it is restarted and set
        // up again.
        if (m_stop)
            return Result::Stopped;
        // Restarts the modem and waits for "^SYSSTART" over up to SYSSTART_READS reads before
        // setting it up again.
        sWriteData("AT+CFUN=1,1\r");
        for (int i = 0; i < SYSSTART_READS && !m_stop; ++i) {
            if (sReadData(COMMAND_TIMEOUT_MS).contains("^SYSSTART"))
                break;
        }
        if (!pause(1000))
            return Result::Stopped;
        // State 3 when the set-up answered OK, 2 when the port is open but the modem did not
        // answer.
        setState(gprs_modem_init() ? 3 : 2);
    }
    // No try got the prompt; nothing of the message reached the network.
    return Result::NotTaken;
}

bool sms_thread::refusedForGood(const QByteArray &answer)
{
    const qsizetype at = answer.indexOf("+CMS ERROR:");
    if (at < 0)
        return false;
    bool ok = false;
    // The first word after "+CMS ERROR:" (11 characters); e.g. "+CMS ERROR: 21" gives 21, which is
    // final, "+CMS ERROR: 42" is not, and a plain "ERROR" has no code and is not final.
    const int code = answer.mid(at + 11).simplified().split(' ').first().toInt(&ok);
    return ok
        && std::find(std::begin(kFinalRefusals), std::end(kFinalRefusals), code) != std::end(kFinalRefusals);
}

QString sms_thread::alarmText(const _SMS_BUF &entry, const QDateTime &now)
{
    const QString event
        = entry.event >= 0 && entry.event < event_log.size() ? event_log.at(entry.event) : QString();
    // "ip,name,event" is kept as it is while the event is at most kLateSecs old or its time cannot
    // be parsed.
    const QString text = QStringLiteral("%1,%2,%3").arg(entry.ip, entry.name, event);
    const QDateTime made = QDateTime::fromString(entry.time, kTimeFormat);
    if (!made.isValid() || made.secsTo(now) <= kLateSecs)
        return text;
    // Late: the event's time goes at the end, whole; the name, then the
    // event's text, give way.
    const bool ucs2 = language || !SmsPdu::fitsGsmAlphabet(text);
    QString name = entry.name;
    QString what = event;
    const auto compose = [&] { return QStringLiteral("%1,%2,%3,%4").arg(entry.ip, name, what, entry.time); };
    const auto fits = [&] {
        const QString whole = compose();
        return SmsPdu::fitText(whole, ucs2) == whole;
    };
    const auto shorten = [](QString *t) {
        // Chops two code units when the last two form a surrogate pair, so no half character is
        // left.
        t->chop(t->size() >= 2 && t->back().isLowSurrogate() && t->at(t->size() - 2).isHighSurrogate() ? 2
                                                                                                       : 1);
    };
    // The address and the time are never cut; the name is shortened first and the event text only
    // once the name is empty, until fitText() returns the text unchanged.
    while (!fits() && !name.isEmpty())
        shorten(&name);
    while (!fits() && !what.isEmpty())
        shorten(&what);
    return compose();
}

bool sms_thread::insert_SMS_log(const QString &phone, const QString &ip, int event, int flag)
{
    // Events are checked against EVENT_COUNT; flag 1 is used for sent and 0 for not sent. The
    // result is true for any event in range, whether or not the row was written.
    if (event < 0 || event >= EVENT_COUNT)
        return false;
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString file = QStringLiteral("%1/sms_log.db").arg(path.data_dir);
    // A connection is opened on each call and the table is created if it is missing.
    SqlConnectionGuard guard(QStringLiteral("sms_log"), file);
    if (guard.open()) {
        QSqlQuery create(guard.database());
        create.exec(QStringLiteral("create table if not exists sms(time varchar,ip varchar,user varchar,"
                                   "event INTEGER,flag INTEGER)"));
        QSqlQuery insert(guard.database());
        insert.prepare(QStringLiteral("insert into sms(time,ip,user,event,flag) values(?,?,?,?,?)"));
        insert.addBindValue(time);
        insert.addBindValue(ip);
        insert.addBindValue(phone);
        insert.addBindValue(event);
        insert.addBindValue(flag);
        insert.exec();
    }
    return true;
}

sms_thread::TestOutcome sms_thread::testOutcome()
{
    QReadLocker locker(&sms.lock);
    return lastTest;
}

void sms_thread::setTestStage(TestOutcome::Stage stage, const QString &number, const QString &detail)
{
    QWriteLocker locker(&sms.lock);
    // Only the last test queued is shown.
    if (lastTest.number != number || lastTest.stage == TestOutcome::None)
        return;
    lastTest.stage = stage;
    lastTest.detail = detail;
    lastTest.at = QDateTime::currentDateTime();
}

bool sms_thread::nextToSend(_SMS_BUF *entry, QString *number)
{
    // Takes test SMS first, then alarms, and returns a copy of the entry with the number to send;
    // inFlightId marks it, so appendLocked() does not drop it.
    const qint64 now = m_clock.elapsed();
    QList<qint64> emptied;
    bool found = false;
    {
        QWriteLocker locker(&sms.lock);
        inFlightId = 0;
        // Test SMS first: they test the modem now, whatever waits.
        for (int pass = 0; pass < 2 && !found; ++pass) {
            for (qsizetype k = 0; k < sms.sms_queue.size() && !found; ++k) {
                _SMS_BUF &e = sms.sms_queue[k];
                const bool test = e.event == EVENT_TEST_SMS;
                if (test != (pass == 0))
                    continue;
                // Entries that loadSpool() put straight into the queue have no id until here.
                if (e.id == 0)
                    e.id = ++nextId;
                // An entry is fixed to the numbers in force the first time it is chosen; e.g. an
                // alarm queued with the list {A, B} goes to A and B even if the list changes
                // later, apart from dropRemovedNumbers().
                if (!e.started) {
                    e.started = true;
                    if (test)
                        e.numbers = { e.number.isEmpty() ? sms.sms_testNumber : e.number };
                    else if (e.event >= 0 && e.event < event_log.size())
                        e.numbers = sms.sms_phoneList;
                    // One spool record for the whole entry: taken with its last number.
                    if (e.spoolSeqs.size() == 1 && !e.numbers.isEmpty()) {
                        const qint64 seq = e.spoolSeqs.first();
                        e.spoolSeqs = QList<qint64>(e.numbers.size(), 0);
                        e.spoolSeqs.last() = seq;
                    }
                    if (!e.numbers.isEmpty())
                        journalUpdate(e);
                }
                if (e.numbers.isEmpty()) {
                    // No number to send it to.
                    emptied += e.spoolSeqs;
                    journalDone(e);
                    // removeAt(k--) keeps the loop on the entry that moved into this slot.
                    sms.sms_queue.removeAt(k--);
                    continue;
                }
                for (const QString &n : std::as_const(e.numbers)) {
                    const auto held = m_refusedNow.constFind(n);
                    // A number held by a network refusal is skipped until its retryAt, and test
                    // SMS ignore holds; e.g. with B held, A is chosen, and with both held, the
                    // next entry is looked at.
                    if (test || held == m_refusedNow.cend() || held->retryAt <= now) {
                        *entry = e;
                        *number = n;
                        inFlightId = e.id;
                        found = true;
                        break;
                    }
                }
            }
        }
    }
    // Called outside the lock; spoolTaken() may remove the spool file.
    spoolTaken(emptied);
    return found;
}

void sms_thread::takeNumber(qint64 id, const QString &number)
{
    QList<qint64> seqs;
    {
        QWriteLocker locker(&sms.lock);
        for (qsizetype i = 0; i < sms.sms_queue.size(); ++i) {
            _SMS_BUF &e = sms.sms_queue[i];
            if (e.id != id)
                continue;
            // Removes one occurrence of the number; its writes are forgotten only when no other
            // occurrence remains.
            const qsizetype k = e.numbers.indexOf(number);
            if (k >= 0) {
                // The spool seq is taken with the number only while seqs run parallel to numbers.
                const bool parallel = e.spoolSeqs.size() == e.numbers.size();
                e.numbers.removeAt(k);
                if (!e.numbers.contains(number))
                    e.writes.remove(number);
                if (parallel)
                    seqs << e.spoolSeqs.takeAt(k);
            }
            // An entry with no number left leaves the queue, is marked done in the journal and
            // gives up its remaining seqs.
            if (e.numbers.isEmpty()) {
                seqs += e.spoolSeqs;
                journalDone(e);
                sms.sms_queue.removeAt(i);
            } else {
                journalUpdate(e);
            }
            break;
        }
        if (inFlightId == id)
            inFlightId = 0;
    }
    spoolTaken(seqs);
}

int sms_thread::noteWrite(qint64 id, const QString &number, int delta)
{
    int writes = 0;
    {
        QWriteLocker locker(&sms.lock);
        for (_SMS_BUF &e : sms.sms_queue) {
            if (e.id != id)
                continue;
            // The count never goes below 0 and is returned; e.g. 1 plus 1 gives 2 and a flush, and
            // a refusal's -1 then gives 1.
            writes = std::max(e.writes.value(number) + delta, 0);
            if (writes > 0)
                e.writes.insert(number, writes);
            else
                e.writes.remove(number);
            journalUpdate(e);
            break;
        }
    }
    // On the disk before the message goes: a crash cannot make it one more.
    if (delta > 0 && m_journal)
        m_journal->flush();
    return writes;
}

void sms_thread::giveUpUnconfirmed(const _SMS_BUF &entry, const QString &number, const QString &ip,
                                   int writes)
{
    // The number is logged as not sent and taken off the entry.
    insert_SMS_log(number, ip, entry.event, 0);
    takeNumber(entry.id, number);
    const QString why = tr("written to the modem %1 times without an answer, it is not written again; it may "
                           "or may not have gone out")
                            .arg(writes);
    if (entry.event == EVENT_TEST_SMS)
        setTestStage(TestOutcome::NotSent, number, why);
    setFailure(tr("SMS to %1 given up: %2").arg(number, why));
}

void sms_thread::dropRemovedNumbers()
{
    QList<QPair<_SMS_BUF, QString>> dropped;
    QList<qint64> seqs;
    {
        QWriteLocker locker(&sms.lock);
        const QStringList list = sms.sms_phoneList;
        for (qsizetype i = 0; i < sms.sms_queue.size(); ++i) {
            _SMS_BUF &e = sms.sms_queue[i];
            // Only started alarms: an entry not started takes the current list when it is first
            // chosen.
            if (e.event == EVENT_TEST_SMS || !e.started)
                continue;
            bool changed = false;
            for (qsizetype k = 0; k < e.numbers.size();) {
                const QString n = e.numbers.at(k);
                if (list.contains(n)) {
                    ++k;
                    continue;
                }
                dropped.append({ e, n });
                // The spool seq is taken only while it runs parallel to numbers.
                if (e.spoolSeqs.size() == e.numbers.size())
                    seqs << e.spoolSeqs.takeAt(k);
                e.numbers.removeAt(k);
                e.writes.remove(n);
                changed = true;
            }
            if (!changed)
                continue;
            if (e.numbers.isEmpty()) {
                seqs += e.spoolSeqs;
                journalDone(e);
                sms.sms_queue.removeAt(i--);
            } else {
                journalUpdate(e);
            }
        }
        // Holds and final refusals of numbers no longer on the list are forgotten.
        for (auto it = m_refusedNow.begin(); it != m_refusedNow.end();)
            it = list.contains(it.key()) ? std::next(it) : m_refusedNow.erase(it);
        for (auto it = m_refusedForGood.begin(); it != m_refusedForGood.end();)
            it = list.contains(it.key()) ? std::next(it) : m_refusedForGood.erase(it);
    }
    if (dropped.isEmpty())
        return;
    for (const auto &d : std::as_const(dropped))
        insert_SMS_log(d.second, d.first.ip, d.first.event, 0);
    spoolTaken(seqs);
    QStringList numbers;
    for (const auto &d : std::as_const(dropped)) {
        if (!numbers.contains(d.second))
            numbers << d.second;
    }
    say(tr("%1 alarm SMS given up: %2 no longer on the SMS list")
            .arg(dropped.size())
            .arg(numbers.join(", ")));
}

bool sms_thread::everyNumberRefused() const
{
    QStringList list;
    {
        QReadLocker locker(&sms.lock);
        list = sms.sms_phoneList;
    }
    // Numbers that give no PDU number are ignored; true only when at least one valid number exists
    // and every one was refused in this round, so an empty list gives false.
    bool any = false;
    for (const QString &n : std::as_const(list)) {
        if (SmsPdu::pduNumber(n).isEmpty())
            continue;
        if (!m_roundRefused.contains(n))
            return false;
        any = true;
    }
    return any;
}

// Sends the queued SMS one by one. An entry stays in the queue with the
// numbers it has still to go to, so a stop or a held queue keeps exactly
// what did not go out.
sms_thread::Outcome sms_thread::sendQueue()
{
    for (;;) {
        // Each pass first reports entries that gave way, drops expired alarms and removed numbers.
        logGaveWay(false);
        giveUpExpired();
        dropRemovedNumbers();
        _SMS_BUF entry;
        QString number;
        if (!nextToSend(&entry, &number))
            return Outcome::Sent;
        const bool test = entry.event == EVENT_TEST_SMS;
        const QString ip = test ? localHostAddress() : entry.ip;
        // Writes carried over from the last start reached kMaxWrites: the number is given up
        // without writing it again.
        if (entry.writes.value(number) >= kMaxWrites) {
            // The last start ended while the modem had it a last time.
            giveUpUnconfirmed(entry, number, ip, entry.writes.value(number));
            continue;
        }
        // Alarms are paced 1 s apart; a test SMS goes at once.
        if (!test && !pause(1000))
            return Outcome::Stopped;
        if (test)
            setTestStage(TestOutcome::Sending, number, QString());
        const QString text = test
            ? (EVENT_TEST_SMS < event_log.size() ? event_log.at(EVENT_TEST_SMS) : QString())
            : alarmText(entry, Clock::now());
        // Starts with the carried-over count; the writing callback replaces it with the count
        // noteWrite() returns.
        int writes = entry.writes.value(number);
        const Result result = sms_package(number, text, [&] { writes = noteWrite(entry.id, number, 1); });
        switch (result) {
        case Result::Stopped:
            // A send the stop cut short waits for the next start.
            if (m_unconfirmed)
                say(tr("SMS to %1: the stop came before the modem said whether it sent it; it goes again at "
                       "the next start")
                        .arg(number));
            return Outcome::Stopped;
        case Result::Sent: {
            insert_SMS_log(number, ip, entry.event, 1);
            takeNumber(entry.id, number);
            {
                QWriteLocker locker(&sms.lock);
                m_refusedNow.remove(number);
                m_refusedForGood.remove(number);
            }
            // One sent SMS clears the round's refusals, the failure line and the hold.
            m_roundRefused.clear();
            setFailure(QString());
            m_holding = false;
            m_failures = 0;
            if (test)
                setTestStage(TestOutcome::Sent, number, QString());
            break;
        }
        case Result::NotANumber:
            insert_SMS_log(number, ip, entry.event, 0);
            takeNumber(entry.id, number);
            if (test)
                setTestStage(TestOutcome::NotSent, number, m_failReason);
            setFailure(tr("SMS to %1 not sent: %2").arg(number, m_failReason));
            break;
        case Result::Refused:
        case Result::RefusedForGood: {
            // Not gone out: not one of its writes.
            noteWrite(entry.id, number, -1);
            if (test) {
                insert_SMS_log(number, ip, entry.event, 0);
                takeNumber(entry.id, number);
                setTestStage(TestOutcome::Refused, number, m_answer);
                setFailure(tr("Test SMS to %1 not sent: the network refused it (%2)").arg(number, m_answer));
                break;
            }
            // Refusals gather for the round until an SMS goes out.
            m_roundRefused.insert(number);
            if (everyNumberRefused()) {
                // Every number refused: the network is out, not a number;
                // nothing is given up for it.
                {
                    QWriteLocker locker(&sms.lock);
                    m_refusedNow.clear();
                }
                m_roundRefused.clear();
                const QString why = tr("the network refused every number (%1)").arg(m_answer);
                hold(tr("SMS not sent yet: %1").arg(why), why);
                return Outcome::Held;
            }
            // A final refusal takes the number off this entry and shows it as refused for good;
            // the other numbers go on.
            if (result == Result::RefusedForGood) {
                insert_SMS_log(number, ip, entry.event, 0);
                takeNumber(entry.id, number);
                {
                    QWriteLocker locker(&sms.lock);
                    m_refusedNow.remove(number);
                    m_refusedForGood.insert(number, m_answer);
                }
                setFailure(
                    tr("SMS to %1 not sent: the network refused it for good (%2); the other numbers go on")
                        .arg(number, m_answer));
                break;
            }
            qint64 pauseMs = 0;
            {
                QWriteLocker locker(&sms.lock);
                // Each number has its own count, so its pause grows from retryPauses; e.g. with a
                // first pause of 1000 ms, its third refusal waits 4000 ms.
                Refusal &r = m_refusedNow[number];
                ++r.count;
                pauseMs = retryPauses.after(r.count);
                r.retryAt = m_clock.elapsed() + pauseMs + 1;
                r.answer = m_answer;
            }
            setFailure(tr("SMS to %1 refused by the network (%2): its SMS wait, next try in %3 s; the other "
                          "numbers go on")
                           .arg(number, m_answer)
                           .arg((pauseMs + 999) / 1000));
            break;
        }
        case Result::NoAnswer:
            // No answer is the modem's failure, so the whole queue is held either way; a number
            // that reached kMaxWrites is given up first.
            if (writes >= kMaxWrites) {
                giveUpUnconfirmed(entry, number, ip, writes);
                hold(tr("SMS not sent yet: %1").arg(m_failReason), m_failReason);
            } else {
                hold(tr("SMS to %1 not sent yet: %2").arg(number, m_failReason), m_failReason);
            }
            return Outcome::Held;
        case Result::NotTaken:
            hold(tr("SMS to %1 not sent yet: %2").arg(number, m_failReason), m_failReason);
            return Outcome::Held;
        }
        // A stop is checked after each SMS, so the next one is not started.
        if (m_stop)
            return Outcome::Stopped;
    }
}

void sms_thread::hold(const QString &why, const QString &reason)
{
    // The port is closed and the identity forgotten, so the next pass opens and sets up the modem
    // again.
    CloseCom();
    clearIdentity();
    ++m_failures;
    // The hold count grows the pause; e.g. with a first pause of 1000 ms, the first hold waits
    // 1000 ms, the second 2000 ms.
    const qint64 pauseMs = retryPauses.after(m_failures);
    m_retryAt = m_clock.elapsed() + pauseMs + 1;
    m_holding = true;
    {
        // A test SMS that waits says why.
        QWriteLocker locker(&sms.lock);
        inFlightId = 0;
        // Only a test SMS still in the queue for the last test's number is shown as waiting, with
        // the reason.
        if (lastTest.stage == TestOutcome::Queued || lastTest.stage == TestOutcome::Sending
            || lastTest.stage == TestOutcome::Waiting) {
            for (const _SMS_BUF &e : std::as_const(sms.sms_queue)) {
                if (e.event == EVENT_TEST_SMS
                    && (e.number == lastTest.number || e.numbers.contains(lastTest.number))) {
                    lastTest.stage = TestOutcome::Waiting;
                    lastTest.detail = reason;
                    lastTest.at = QDateTime::currentDateTime();
                    break;
                }
            }
        }
    }
    setFailure(tr("%1; next try in %2 s").arg(why).arg((pauseMs + 999) / 1000));
}

void sms_thread::giveUpExpired()
{
    const QDateTime now = Clock::now();
    QList<_SMS_BUF> old;
    QStringList numbers;
    {
        QWriteLocker locker(&sms.lock);
        // Alarms wait in the order of their events: the first one young
        // enough ends the search.
        for (qsizetype k = 0; k < sms.sms_queue.size();) {
            const _SMS_BUF &e = sms.sms_queue.at(k);
            if (e.event == EVENT_TEST_SMS) {
                ++k;
                continue;
            }
            const QDateTime made = QDateTime::fromString(e.time, kTimeFormat);
            if (!made.isValid() || made.secsTo(now) <= kMaxAgeSecs)
                break;
            old.append(e);
            sms.sms_queue.removeAt(k);
        }
        if (!old.isEmpty())
            numbers = sms.sms_phoneList;
    }
    if (old.isEmpty())
        return;
    for (const _SMS_BUF &e : std::as_const(old)) {
        logNotSent(e, numbers, QString());
        spoolTaken(e.spoolSeqs);
        journalDone(e);
    }
    const QString text = old.size() == 1 ? tr("Alarm SMS of %1 given up: not sent within %2 h of its event")
                                               .arg(old.first().ip)
                                               .arg(kMaxAgeSecs / 3600)
                                         : tr("%1 alarm SMS given up: not sent within %2 h of their event")
                                               .arg(old.size())
                                               .arg(kMaxAgeSecs / 3600);
    // Said once: the failure line says it while the queue is held.
    if (m_holding)
        setFailure(text);
    else
        say(text);
}

void sms_thread::run()
{
    loadSpool();
    while (!m_stop) {
        bool flag = false;
        QString comName;
        int type = 0;
        int current = 0;
        {
            QReadLocker locker(&sms.lock);
            flag = sms.sms_flag;
            comName = sms.sms_comName;
            type = sms.sms_type;
            current = sms.sms_state;
        }

        // SMS switched off: the port is closed, what waits is given up and every hold is cleared,
        // then the flag is polled once a second.
        if (!flag) {
            if (m_port) {
                CloseCom();
                setState(0);
            }
            // What waits is given up, each SMS logged as not sent.
            bool waiting = false;
            {
                QReadLocker locker(&sms.lock);
                waiting = !sms.sms_queue.isEmpty() || !sms.sms_manufacturer.isEmpty();
            }
            if (waiting)
                dropQueueAndIdentity();
            setFailure(QString());
            m_retryAt = 0;
            m_failures = 0;
            m_holding = false;
            tryNow = false;
            {
                QWriteLocker locker(&sms.lock);
                m_refusedNow.clear();
                m_refusedForGood.clear();
            }
            m_roundRefused.clear();
            pause(1000);
            continue;
        }

        // A held queue waits for its next try; other settings or a test
        // SMS end the wait.
        if (m_retryAt > 0) {
            // Another port, another type or a queued test SMS ends the wait at once.
            if (comName != m_portName || type != m_portType || tryNow.exchange(false))
                m_retryAt = 0;
            const qint64 left = m_retryAt - m_clock.elapsed();
            // While held, the housekeeping of sendQueue() goes on about once a second.
            if (left > 0) {
                giveUpExpired();
                logGaveWay(false);
                dropRemovedNumbers();
                m_stop.sleepFor(std::min<qint64>(left, 1000));
                continue;
            }
            m_retryAt = 0;
        }
        tryNow = false;

        // A port that is not open or has failed is opened again.
        const bool keep = comName == m_portName && type == m_portType && current > 1 && m_port
            && m_port->isOpen() && !m_writeFailed;
        if (!keep) {
            // State 1: the port cannot be opened; 2: it is open.
            current = OpenCom(comName, type) ? 2 : 1;
            setState(current);
            m_portName = comName;
            m_portType = type;
        }

        bool failed = current == 1;
        if (!failed) {
            // The modem is set up again on every pass, also with a kept port.
            if (gprs_modem_init()) {
                setState(3);
            } else if (m_stop) {
                break;
            } else if (state() != 3) {
                failed = true;
            }
        }
        if (failed) {
            const QString why = current == 1 ? tr("the serial port %1 cannot be opened: %2")
                                                   .arg(comName, m_port ? m_port->errorString() : QString())
                                             : tr("the modem does not answer its set-up");
            // A hold closes the port, so the next pass opens it again.
            hold(tr("SMS not sent yet: %1").arg(why), why);
            continue;
        }
        if (!pause(1000))
            break;
        sSMS_Identify();
        if (!pause(1000))
            break;
        const Outcome outcome = sendQueue();
        if (outcome == Outcome::Stopped)
            break;
        // The queue went out after a hold, so the failure line and the hold count are cleared.
        if (outcome == Outcome::Sent && m_holding) {
            // The modem took what waited.
            setFailure(QString());
            m_holding = false;
            m_failures = 0;
        }
        pause(1000);
    }
    CloseCom();
    // The final report is said even within kDropReportMs of the last one.
    logGaveWay(true);
    // Runs after the port is closed, so what waits is kept for the next start.
    writeSpool();
}
