/*
 * A QThread that queues alarm mails and sends them one at a time over an Smtp session. The session
 * stays open only while a mail is ready. post() and resume() add entries under m_lock. run() picks
 * the first entry that is due, marks it in flight, sends it without the lock held, then acts on
 * the verdict: remove it, back off that entry, or pause the whole queue. Every queued mail is
 * recorded in a journal file, and a spool left by an earlier stop is taken into it by resume(). At
 * stop, writeSpoolLocked keeps what is left either in the flushed journal or in a newly written
 * spool. halt() ends sending, and stop() also lets run() write that file and finish.
 */
#include "mailworker.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QReadLocker>
#include <QSet>

#include "clock.h"
#include "inital.h"
#include "notifyjournal.h"
#include "oldspool.h"
#include "retrypauses.h"
#include "smtp.h"
#include "spoolfile.h"

namespace {

// Drop counts are said at most once per minute, except the final report.
constexpr qint64 kDropReportMs = 60000;
constexpr qint64 kLookMs = 1000; // the settings and the clock are looked at this often
// Records: event time, recipient, subject, body.
const QByteArray kSpoolKind = QByteArrayLiteral("quorvalent mail spool 2");
// mailOf refuses a record with any other number of fields.
constexpr int kSpoolFields = 4;
// The spool of the build before (notify/oldspool.h): id first, then as above.
const QByteArray kOldSpoolHeader = QByteArrayLiteral("quorvalent mail spool 1");
// The format has no zone and whole seconds only, so a time is read back as local time with its
// milliseconds dropped.
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
// The journal of what is queued: the same four fields.
const QByteArray kQueueKind = QByteArrayLiteral("quorvalent mail queue 1");

// The field order must match mailOf and writeSpoolLocked: time, recipient, subject, body.
QList<QByteArray> fieldsOf(const MailWorker::Mail &m)
{
    return { m.made.toString(kTimeFormat).toUtf8(), m.to.toUtf8(), m.subject.toUtf8(), m.body.toUtf8() };
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// A kept message as it is read back: false for one that cannot be sent as
// it stands (no time, no address, a header that would break).
bool mailOf(const QList<QByteArray> &fields, MailWorker::Mail *m)
{
    // The count is checked first, so every at() below is in range.
    if (fields.size() != kSpoolFields)
        return false;
    m->made = QDateTime::fromString(QString::fromUtf8(fields.at(0)), kTimeFormat);
    m->to = QString::fromUtf8(fields.at(1));
    m->subject = QString::fromUtf8(fields.at(2));
    m->body = QString::fromUtf8(fields.at(3));
    // made is invalid when the text does not match kTimeFormat. Line breaks are refused only in
    // the subject, not in the body.
    return m->made.isValid() && !m->to.isEmpty() && Smtp::isSafeAddress(m->to) && !hasLineBreak(m->subject);
}

// There is one pause table for the whole file, so setRetryPauses changes it for every MailWorker.
RetryPauses retryPauses { MailWorker::kFirstPauseMs, MailWorker::kLongestPauseMs };

} // namespace

MailWorker::MailWorker(QObject *parent)
    : QThread(parent)
{
    // notBefore and m_pausedUntil are milliseconds on this clock from its start, not wall-clock
    // times.
    m_clock.start();
}

MailWorker::~MailWorker()
{
    // stop() sets m_closing, which run() waits for at its end. Without it, wait() would never
    // return once the thread had started.
    stop();
    wait();
}

void MailWorker::setRetryPauses(int firstMs, int longestMs)
{
    retryPauses.set(firstMs, longestMs);
}

qint64 MailWorker::pauseFor(int tries)
{
    return retryPauses.after(tries);
}

// The worker counts as on only when smtp_flag is exactly 1. The copy is compared with the previous
// one on every pass.
bool MailWorker::currentSettings(Settings *settings)
{
    QReadLocker locker(&smtp.lock);
    settings->server = smtp.smtp_server;
    settings->account = smtp.smtp_account;
    settings->password = smtp.smtp_code;
    settings->port = smtp.smtp_port;
    settings->from = smtp.smtp_addr;
    return smtp.smtp_flag == 1;
}

QString MailWorker::spoolFile()
{
    // An empty directory gives an empty name, which callers treat as no file.
    return path.app_dir.isEmpty() ? QString() : path.app_dir + QStringLiteral("/mail.spool");
}

QString MailWorker::queueFile()
{
    return path.app_dir.isEmpty() ? QString() : path.app_dir + QStringLiteral("/mail.queue");
}

void MailWorker::appendLocked(const Entry &e)
{
    // The in-flight entry is not counted. Ids start at 1, so m_inFlight 0 means nothing is in
    // flight.
    const int waiting = int(m_queue.size()) - (m_inFlight == 0 ? 0 : 1);
    if (waiting >= kBound) {
        // The oldest waiting message gives way.
        for (int k = 0; k < m_queue.size(); ++k) {
            if (m_queue.at(k).id == m_inFlight)
                continue;
            spoolEntryDoneLocked(m_queue.at(k));
            removeAtLocked(k);
            ++m_dropped;
            break;
        }
    }
    m_queue.append(e);
    Entry &added = m_queue.last();
    // journalSeq 0 means the entry has not been journaled yet. Entries loaded from the journal, or
    // appended again by resume, keep their number and are not written twice.
    if (m_journal && added.journalSeq == 0)
        added.journalSeq = m_journal->append(fieldsOf(e.mail));
    // Its age is read from UTC milliseconds: the local time is converted once.
    added.madeMs = added.mail.made.isValid() ? added.mail.made.toMSecsSinceEpoch() : kNoAge;
    // Only valid times enter m_ages. run() takes its first element as the oldest age.
    if (added.madeMs != kNoAge)
        m_ages.insert(added.madeMs);
}

void MailWorker::removeAtLocked(int k)
{
    const qint64 madeMs = m_queue.at(k).madeMs;
    // Erasing through one iterator removes one stored time only, so another entry with the same
    // time keeps its own.
    if (madeMs != kNoAge) {
        const auto it = m_ages.find(madeMs);
        if (it != m_ages.end())
            m_ages.erase(it);
    }
    m_queue.removeAt(k);
}

// Both are cleared together so m_ages never holds the time of an entry that is gone. Nothing is
// marked done in the journal.
void MailWorker::clearLocked()
{
    m_queue.clear();
    m_ages.clear();
}

void MailWorker::post(const QList<Mail> &mails)
{
    // An empty post neither wakes nor starts the thread.
    if (mails.isEmpty())
        return;
    bool startNow = false;
    {
        QMutexLocker locker(&m_lock);
        // Once run() has written its final spool, new mails would be lost, so they are counted as
        // dropped and reported.
        if (m_finished) {
            m_dropped += mails.size();
        } else {
            for (const Mail &m : mails) {
                Entry e;
                e.mail = m;
                // Ids only grow and are never 0, which run() uses to mean "nothing picked".
                e.id = ++m_nextId;
                appendLocked(e);
            }
            startNow = !m_started;
            m_started = true;
        }
        m_wake.wakeAll();
    }
    // start() is called outside the lock, and only by the first post or resume that finds the
    // thread not started.
    if (startNow)
        start();
    // This call comes after the lock is released, because reportDrops takes m_lock itself.
    reportDrops();
}

QString MailWorker::unreadableText(int n, const QString &file)
{
    return n == 1 ? tr("1 unreadable alarm mail of %1 skipped").arg(file)
                  : tr("%1 unreadable alarm mails of %2 skipped").arg(n).arg(file);
}

// The steps run in order: open the journal, read the spool (converting the old layout), drop a
// spool the journal already took, import the rest of the spool into the journal, load the
// journal's pending mails, then put everything loaded ahead of what was already posted. The return
// value is the number of mails loaded.
int MailWorker::resume()
{
    const QString file = spoolFile();
    if (file.isEmpty())
        return 0;
    auto journal = std::make_unique<NotifyJournal>(queueFile(), kQueueKind);
    // If the journal cannot be opened, the worker runs without one and the spool is kept as the
    // only copy.
    if (!journal->open())
        journal.reset();
    auto spool = std::make_unique<SpoolFile>(file, kSpoolKind);
    // Old records carry an id in front of the four fields, so a five-field record loses its first
    // field. Any other size is skipped.
    const auto convert = [](const QList<QStringList> &old, const QSet<QString> &) {
        QList<QList<QByteArray>> records;
        for (const QStringList &r : old) {
            if (r.size() == kSpoolFields + 1)
                records.append({ r.at(1).toUtf8(), r.at(2).toUtf8(), r.at(3).toUtf8(), r.at(4).toUtf8() });
        }
        return records;
    };
    bool haveSpool = OldSpool::readForReplay(*spool, kOldSpoolHeader, convert, &m_spoolUnread);
    // The message is given only when the file was there but could not be read. Its mails stay in
    // it for a later start.
    if (!haveSpool && m_spoolUnread)
        say(tr("%1 cannot be read now (%2); its alarm mails wait for a later start")
                .arg(file, spool->errorString()));
    if (haveSpool && journal && journal->imported(spool->id())) {
        // Taken over by the journal before a crash.
        spool->remove();
        haveSpool = false;
    }
    QList<Entry> loaded;
    int skipped = 0;
    if (haveSpool) {
        for (const SpoolFile::Record &r : spool->records()) {
            Entry e;
            // Unreadable records are skipped and counted. They go away with the spool once it is
            // removed.
            if (!mailOf(r.fields, &e.mail)) {
                ++skipped;
                continue;
            }
            // spoolSeq lets spoolEntryDoneLocked mark this record taken when the spool is kept.
            e.spoolSeq = r.seq;
            loaded.append(e);
        }
        if (skipped > 0)
            say(unreadableText(skipped, file));
    }
    // This counts only spool mails; journal mails are appended after it.
    const int fromSpool = int(loaded.size());
    if (journal) {
        // The spool of an earlier build or stop goes into the journal.
        if (fromSpool > 0) {
            for (Entry &e : loaded)
                e.journalSeq = journal->append(fieldsOf(e.mail));
            // The spool's id is noted before the flush. After a crash between flush and remove,
            // the check above then drops the spool instead of importing it twice.
            journal->noteImported(spool->id());
            // Only a synced journal can replace the spool. If the flush fails, the spool stays and
            // each entry keeps both sequence numbers.
            if (journal->flush()) {
                for (Entry &e : loaded)
                    e.spoolSeq = 0;
                spool->remove();
                haveSpool = false;
            }
        } else if (haveSpool) {
            // This spool had no readable mail, so nothing is lost by removing it.
            spool->remove();
            haveSpool = false;
        }
        int unreadable = 0;
        for (const NotifyJournal::Record &r : journal->pending()) {
            Entry e;
            e.journalSeq = r.seq;
            if (!mailOf(r.fields, &e.mail)) {
                ++unreadable;
                // A pending record that cannot be read is marked done so it is not read again at
                // every start.
                journal->done(r.seq);
                continue;
            }
            loaded.append(e);
        }
        if (unreadable > 0)
            say(unreadableText(unreadable, journal->fileName()));
    } else if (haveSpool && fromSpool == 0) {
        spool->remove();
        haveSpool = false;
    }
    bool startNow = false;
    {
        QMutexLocker locker(&m_lock);
        // Ids are given under the lock because post() may be running at the same time.
        for (Entry &e : loaded)
            e.id = ++m_nextId;
        // The spool is kept only when it was not imported. m_spooledLeft counts its mails still
        // queued, and the file is removed when that count reaches 0.
        if (haveSpool) {
            m_spool = std::move(spool);
            m_spooledLeft = fromSpool;
        }
        m_journal = std::move(journal);
        // What was kept goes first, in its order; the bound holds for the whole.
        const QList<Entry> later = m_queue;
        clearLocked();
        // appendLocked applies the bound while re-adding, so older waiting mails give way.
        for (const Entry &e : loaded)
            appendLocked(e);
        for (const Entry &e : later)
            appendLocked(e);
        // Anything still above kBound is removed from the front, marked done and counted as
        // dropped.
        while (m_queue.size() > kBound) {
            spoolEntryDoneLocked(m_queue.first());
            removeAtLocked(0);
            ++m_dropped;
        }
        // Nothing loaded means no start and no wake: post() starts the thread for its own mails.
        if (!loaded.isEmpty()) {
            startNow = !m_started;
            m_started = true;
            m_wake.wakeAll();
        }
    }
    if (!loaded.isEmpty())
        say(tr("%1 alarm mails kept by the last stop go out first").arg(loaded.size()));
    if (startNow)
        start();
    return int(loaded.size());
}

void MailWorker::halt()
{
    QMutexLocker locker(&m_lock);
    // m_halt is also the Smtp client's cancel flag, so a send in progress can end early. m_closing
    // is not set, so run() waits afterwards and posts are still queued.
    m_halt.raise();
    m_wake.wakeAll();
}

void MailWorker::stop()
{
    QMutexLocker locker(&m_lock);
    // With m_closing also set, run() goes straight on to write what is left and sets m_finished.
    m_halt.raise();
    m_closing = true;
    m_wake.wakeAll();
}

int MailWorker::queued() const
{
    QMutexLocker locker(&m_lock);
    // The in-flight mail is not counted as queued.
    return int(m_queue.size()) - (m_inFlight == 0 ? 0 : 1);
}

QString MailWorker::lastFailure() const
{
    QMutexLocker locker(&m_lock);
    // Permanent refusals are reported only while no other failure text is set.
    if (m_lastFailure.isEmpty() && !m_refused.isEmpty())
        return tr("Alarm mail refused for good to %1").arg(m_refused.join(QStringLiteral(", ")));
    return m_lastFailure;
}

NotifierStatus MailWorker::status() const
{
    NotifierStatus s;
    QMutexLocker locker(&m_lock);
    s.failure = m_lastFailure;
    s.waiting = int(m_queue.size()) - (m_inFlight == 0 ? 0 : 1);
    s.refused = m_refused;
    s.paused = m_paused;
    const SpoolFile::Skipped skipped = SpoolFile::skippedAtRead({ queueFile(), spoolFile() });
    s.skipped = skipped.lines;
    s.skippedText = skipped.text;
    const qint64 t = m_clock.elapsed();
    // A pause of the whole queue takes precedence. Otherwise the earliest future notBefore among
    // waiting entries is used. For example, with t = 5000 and notBefore = 12000, the next try is
    // now plus 7 s on the wall clock.
    qint64 next = m_pausedUntil > t ? m_pausedUntil : 0;
    if (next == 0) {
        for (const Entry &e : m_queue) {
            if (e.id != m_inFlight && e.notBefore > t && (next == 0 || e.notBefore < next))
                next = e.notBefore;
        }
    }
    if (next > 0)
        s.nextTry = QDateTime::currentDateTime().addMSecs(next - t);
    return s;
}

qint64 MailWorker::journalSyncs() const
{
    QMutexLocker locker(&m_lock);
    // Without a journal, the result is 0.
    return m_journal ? m_journal->syncs() : 0;
}

void MailWorker::say(const QString &text)
{
    // The text goes to stderr and to statusText. When called from run(), the signal is emitted
    // from the worker thread.
    std::fprintf(stderr, "mail: %s\n", qPrintable(text));
    std::fflush(stderr);
    emit statusText(text);
}

// Only drops since the last report are said. m_dropReport is invalid until the first report, so
// the first drop is said at once. final skips the one-minute limit.
void MailWorker::reportDrops(bool final)
{
    QString text;
    {
        QMutexLocker locker(&m_lock);
        const qint64 total = m_dropped;
        if (total == m_dropsSaid)
            return;
        if (!final && m_dropReport.isValid() && m_dropReport.elapsed() < kDropReportMs)
            return;
        text = tr("Alarm mail queue full: %1 alarm mails dropped").arg(total - m_dropsSaid);
        m_dropsSaid = total;
        m_dropReport.start();
    }
    say(text);
}

int MailWorker::indexOfLocked(qint64 id) const
{
    for (int k = 0; k < m_queue.size(); ++k) {
        if (m_queue.at(k).id == id)
            return k;
    }
    return -1;
}

// The queue is walked from the end, so removeAt does not shift entries not yet visited. The
// in-flight entry is never given up.
int MailWorker::giveUpLocked(const std::function<bool(const Entry &)> &pick)
{
    int n = 0;
    for (int k = m_queue.size() - 1; k >= 0; --k) {
        const Entry &e = m_queue.at(k);
        if (e.id == m_inFlight || !pick(e))
            continue;
        spoolEntryDoneLocked(e);
        removeAtLocked(k);
        ++n;
    }
    m_givenUp += n;
    return n;
}

// The journal record is marked done. For a spooled mail, m_spooledLeft goes down by one. For
// example, with 3 left, the first two are marked taken and the third removes the spool file.
void MailWorker::spoolEntryDoneLocked(const Entry &e)
{
    if (m_journal && e.journalSeq > 0)
        m_journal->done(e.journalSeq);
    if (e.spoolSeq == 0 || !m_spool)
        return;
    if (--m_spooledLeft <= 0) {
        m_spooledLeft = 0;
        if (!m_spool->remove())
            std::fprintf(stderr, "mail: %s\n", qPrintable(m_spool->errorString()));
        m_spool.reset();
    } else if (!m_spool->markTaken({ e.spoolSeq })) {
        // At worst the message goes again after a crash.
        std::fprintf(stderr, "mail: cannot mark a spooled alarm mail as sent in %s (%s)\n",
                     qPrintable(m_spool->takenFileName()), qPrintable(m_spool->errorString()));
    }
    std::fflush(stderr);
}

// What is left is kept in the first way that works. With no spool path, all is given up. With an
// empty queue, the spool is removed and the journal closed. A flushed journal becomes the stop's
// copy. If the spool could not be read at start, it is not overwritten. Otherwise a new spool is
// written and the journal is removed.
QString MailWorker::writeSpoolLocked()
{
    const QString file = spoolFile();
    const int n = int(m_queue.size());
    if (file.isEmpty()) {
        clearLocked();
        m_givenUp += n;
        return n > 0 ? tr("%1 alarm mails not sent at the stop").arg(n) : QString();
    }
    if (n == 0) {
        // Whatever the last stop kept went out (or waits unread).
        if (m_spool)
            m_spool->remove();
        m_spool.reset();
        if (m_journal)
            m_journal->close();
        return QString();
    }
    // The journal holds every message: synced, it is the stop's spool.
    if (m_journal && m_journal->isOpen() && m_journal->flush()) {
        // The journal is closed, not removed, so resume() reads its pending records at the next
        // start.
        m_journal->close();
        clearLocked();
        m_spooled += n;
        return tr("%1 alarm mails kept in %2 for the next start").arg(n).arg(m_journal->fileName());
    }
    if (m_spoolUnread) {
        // Replacing it would lose what it holds.
        clearLocked();
        m_givenUp += n;
        return tr("%1 alarm mails not written at the stop: %2 could not be read at start and is left as it "
                  "was")
            .arg(n)
            .arg(file);
    }
    QList<QList<QByteArray>> records;
    records.reserve(n);
    // The same field order as fieldsOf is used, so mailOf can read the spool back.
    for (const Entry &e : std::as_const(m_queue))
        records.append({ e.mail.made.toString(kTimeFormat).toUtf8(), e.mail.to.toUtf8(),
                         e.mail.subject.toUtf8(), e.mail.body.toUtf8() });
    clearLocked();
    // The new spool replaces the last stop's and its marks.
    m_spool.reset();
    m_spooledLeft = 0;
    // If the write fails, the journal is only closed and the mails are counted as given up.
    if (!SpoolFile(file, kSpoolKind).write(records)) {
        m_givenUp += n;
        if (m_journal)
            m_journal->close();
        return tr("%1 alarm mails not written at the stop (%2 not writable)").arg(n).arg(file);
    }
    // The spool holds them all now.
    if (m_journal)
        m_journal->remove();
    m_spooled += n;
    return tr("%1 alarm mails kept in %2 for the next start").arg(n).arg(file);
}

void MailWorker::run()
{
    // The client lives only on this thread. It is reset on new settings and after session faults,
    // and a new one is made for the next send.
    std::unique_ptr<Smtp> client;
    Settings current;
    bool haveSettings = false;
    // -1 means no pass has been said yet.
    qint64 saidPass = -1;
    // The reasons said for the mails of that pass: each new one is said once.
    QSet<QString> saidReasons;
    // This counts session-level failures in a row and sets the pause for the whole queue. Success
    // and new settings reset it to 0.
    int sessionTries = 0;
    for (;;) {
        reportDrops();
        Settings now;
        // The settings and the list are read before m_lock is taken, so this loop never holds the
        // two locks together.
        const bool on = currentSettings(&now);
        QStringList recipients;
        {
            QReadLocker locker(&smtp.lock);
            recipients = smtp.smtp_list;
        }
        Entry e;
        QStringList texts;
        {
            QMutexLocker locker(&m_lock);
            if (m_halt)
                break;
            if (recipients != m_recipients) {
                // A refusal holds for the list it came under.
                m_recipients = recipients;
                // Refusals are kept only for the list they came under.
                m_refused.clear();
            }
            if (!on) {
                // m_inFlight is 0 between sends, so switching off gives up every queued mail.
                const int n = giveUpLocked([](const Entry &) { return true; });
                if (n > 0)
                    texts << tr("Alarm mail switched off: %1 queued alarm mails given up").arg(n);
                m_lastFailure.clear();
                m_refused.clear();
                m_paused = false;
                m_pausedUntil = 0;
                sessionTries = 0;
            } else if (!haveSettings || now != current) {
                // New settings: every message may go at once.
                current = now;
                haveSettings = true;
                // Dropping the client makes the next send connect with the new settings.
                client.reset();
                m_pausedUntil = 0;
                sessionTries = 0;
                m_paused = false;
                for (Entry &q : m_queue) {
                    q.tries = 0;
                    q.notBefore = 0;
                }
            }
            // Only the oldest is looked at: the rest are only checked when it is too old.
            int old = 0;
            // A mail made exactly kMaxAgeSecs + 1 s ago has madeMs equal to tooOld and is given
            // up; one made kMaxAgeSecs s ago stays.
            const qint64 tooOld = Clock::now().toMSecsSinceEpoch() - (kMaxAgeSecs + 1) * 1000;
            if (!m_ages.empty() && *m_ages.cbegin() <= tooOld)
                old = giveUpLocked(
                    [tooOld](const Entry &q) { return q.madeMs != kNoAge && q.madeMs <= tooOld; });
            if (old > 0) {
                texts << tr("%1 alarm mails given up: not sent within %2 h of their event")
                             .arg(old)
                             .arg(kMaxAgeSecs / 3600);
                m_lastFailure = texts.last();
            }
            const qint64 t = m_clock.elapsed();
            qint64 wakeAt = t + kLookMs;
            int pick = -1;
            if (!on) {
                // nothing goes out
            } else if (t < m_pausedUntil) {
                wakeAt = std::min(wakeAt, m_pausedUntil);
            } else {
                // The first entry in queue order that is due is picked, so older mails go first.
                // Entries ahead of it that are not due lower wakeAt.
                for (int k = 0; k < m_queue.size(); ++k) {
                    if (m_queue.at(k).notBefore <= t) {
                        pick = k;
                        break;
                    }
                    wakeAt = std::min(wakeAt, m_queue.at(k).notBefore);
                }
            }
            if (pick >= 0) {
                e = m_queue.at(pick);
                m_inFlight = e.id;
            } else if (texts.isEmpty()) {
                if (client && client->sessionOpen()) {
                    // Nothing ready to go: the session ends at once.
                    locker.unlock();
                    client->endSession();
                    continue;
                }
                // The wait is at least 1 ms and at most kLookMs. A post, halt or stop wakes it
                // earlier.
                m_wake.wait(&m_lock, QDeadlineTimer(std::max<qint64>(wakeAt - t, 1)));
                continue;
            }
        }
        for (const QString &text : std::as_const(texts))
            say(text);
        if (e.id == 0)
            continue;

        if (!client) {
            client = std::make_unique<Smtp>(current.server, current.account, current.password, current.port);
            client->setCancel(&m_halt);
            // Changed or switched-off settings end the dialogue at once.
            client->setCancelCheck([&current] {
                Settings s;
                return !currentSettings(&s) || s != current;
            });
            client->setSayTlsFailures(false);
        }
        const int connectionsBefore = client->connectionsMade();
        client->sendInSession(current.from, e.mail.to, e.mail.subject, e.mail.body, e.mail.made);
        // m_sessions counts the connections that this send had to open.
        m_sessions += client->connectionsMade() - connectionsBefore;
        const Smtp::Verdict verdict = client->lastVerdict();
        const QString outcome = client->lastSendOutcome();
        const bool recipientRefused = client->recipientRefused();
        QString text;
        {
            QMutexLocker locker(&m_lock);
            m_inFlight = 0;
            // The index is looked up again because the queue may have changed while the lock was
            // released; k is -1 if the entry is gone.
            const int k = indexOfLocked(e.id);
            const qint64 t = m_clock.elapsed();
            switch (verdict) {
            case Smtp::Verdict::Accepted:
                ++m_delivered;
                m_lastFailure.clear();
                m_refused.removeAll(e.mail.to);
                m_paused = false;
                sessionTries = 0;
                if (k >= 0) {
                    spoolEntryDoneLocked(m_queue.at(k));
                    removeAtLocked(k);
                }
                break;
            case Smtp::Verdict::Cancelled:
                // A cancelled send does not count as a try, and notBefore is unchanged.
                break; // stays queued: a stop or new settings
            case Smtp::Verdict::Refused:
                ++m_failed;
                text = tr("Alarm mail to %1 not sent: %2").arg(e.mail.to, outcome);
                m_lastFailure = text;
                // The address is kept in m_refused until a send to it is accepted or the recipient
                // list changes.
                if (recipientRefused && !m_refused.contains(e.mail.to))
                    m_refused.append(e.mail.to);
                if (k >= 0) {
                    spoolEntryDoneLocked(m_queue.at(k));
                    removeAtLocked(k);
                }
                break;
            case Smtp::Verdict::Retry:
                if (k >= 0) {
                    Entry &q = m_queue[k];
                    ++q.tries;
                    // Only this entry backs off. The seconds round up: a 30000 ms pause says 30 s,
                    // and 30001 ms says 31 s.
                    q.notBefore = t + pauseFor(q.tries);
                    text = tr("Alarm mail to %1 not sent yet: %2; next try in %3 s")
                               .arg(e.mail.to, outcome)
                               .arg((q.notBefore - t + 999) / 1000);
                    m_lastFailure = text;
                }
                break;
            case Smtp::Verdict::SettingsFault:
                // The whole queue waits for the settings, as for a server
                // that cannot be reached; tried again now and then.
                ++sessionTries;
                m_pausedUntil = t + pauseFor(sessionTries);
                // m_paused shows the settings fault in status(); a RetrySession pause leaves it
                // false.
                m_paused = true;
                client.reset();
                text = tr("Alarm mail held, %1 waiting: the mail server refused the station's settings (%2); "
                          "correct them in Email Set (next try in %3 s)")
                           .arg(m_queue.size())
                           .arg(outcome)
                           .arg((m_pausedUntil - t + 999) / 1000);
                m_lastFailure = text;
                break;
            case Smtp::Verdict::RetrySession:
                ++sessionTries;
                m_pausedUntil = t + pauseFor(sessionTries);
                client.reset();
                text = tr("Alarm mail to %1 not sent yet: %2; next try in %3 s")
                           .arg(e.mail.to, outcome)
                           .arg((m_pausedUntil - t + 999) / 1000);
                m_lastFailure = text;
                break;
            }
        }
        if (!text.isEmpty()) {
            // Within one pass, each verdict and outcome is said once. For example, ten mails of
            // one pass that all get the same Retry outcome are said once, while m_lastFailure is
            // still set for each.
            if (e.mail.pass != saidPass) {
                saidPass = e.mail.pass;
                saidReasons.clear();
            }
            const QString reason = QString::number(int(verdict)) + QLatin1Char(' ') + outcome;
            if (!saidReasons.contains(reason)) {
                saidReasons.insert(reason);
                say(text);
            }
        }
    }
    // The connection is closed before the final wait, since no more mail is sent.
    client.reset();
    QString text;
    {
        // Posts go on until the owner is done with the stop.
        QMutexLocker locker(&m_lock);
        while (!m_closing)
            m_wake.wait(&m_lock);
        // Nothing is in flight now, so writeSpoolLocked keeps the whole queue.
        m_inFlight = 0;
        text = writeSpoolLocked();
        // m_finished is set under the same lock as the spool write, so a later post counts its
        // mails as dropped instead of queueing them unseen.
        m_finished = true;
    }
    // final ignores the one-minute limit, so the last drops are always said.
    reportDrops(true);
    if (!text.isEmpty())
        say(text);
}
