#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include "notifierstatus.h"
#include "stopsignal.h"

class NotifyJournal;
class SpoolFile;

// Sends alarm mail on a thread of its own, so that nothing that detects or
// records events waits on a mail server. Messages wait in a bounded queue
// and go out one transaction after another on one SMTP session, which is
// closed (QUIT) when nothing is ready to go. Every message goes out with
// the e-mail settings in force when it is sent; a change of them applies to
// the whole queue at once, and mail switched off gives up what waits.
// A transient refusal keeps the message for a later try with a growing
// pause; a session that cannot be had, or a refusal of the station's own
// settings (login, sender), pauses the whole queue until they change or
// the pause ends. Every queued message is kept in a journal on disk
// (NotifyJournal, "mail.queue") until it went out or was given up, so what
// a stop or a crash left goes out first at the next start, once, in order;
// a spool of an earlier build ("mail.spool", SpoolFile) is taken over.
// A full queue drops its oldest message; drops, failures and what is given
// up are said on stderr and by statusText(); state() says the last outcome.
class MailWorker : public QThread
{
    Q_OBJECT
public:
    struct Settings
    {
        QString server;
        QString account;
        QString password;
        int port = 25;
        QString from;
        bool operator==(const Settings &o) const
        {
            return server == o.server && account == o.account && password == o.password && port == o.port
                && from == o.from;
        }
        bool operator!=(const Settings &o) const { return !(*this == o); }
    };

    struct Mail
    {
        QString to;
        QString subject;
        QString body;
        // Time of the event the message is made for.
        QDateTime made;
        // A failure is said once for the mails of one pass.
        qint64 pass = 0;
    };

    explicit MailWorker(QObject *parent = nullptr);
    ~MailWorker() override;

    // Appends to the queue and starts the thread on first use. Mail posted
    // after the stop's spool was written is counted as dropped.
    void post(const QList<Mail> &mails);
    // Puts what the last stop spooled at the head of the queue and starts
    // the thread when there is any; returns how many messages.
    int resume();
    // Ends the dialogue in progress within a fraction of a second and sends
    // nothing more; posts are still taken (for the spool).
    void halt();
    // halt(), then the thread writes what it holds to the spool and ends.
    void stop();

    int queued() const;
    qint64 delivered() const { return m_delivered; }
    // Permanently refused messages.
    qint64 failed() const { return m_failed; }
    qint64 dropped() const { return m_dropped; }
    // Given up for being too old or because mail was switched off.
    qint64 givenUp() const { return m_givenUp; }
    // Kept in the spool by the stop.
    qint64 spooled() const { return m_spooled; }
    // SMTP connections made so far.
    qint64 sessions() const { return m_sessions; }
    // Empty while mail goes through; else the last failure (or the
    // recipients refused for good).
    QString lastFailure() const;
    NotifierStatus status() const;
    // Syncs of the queue's journal so far.
    qint64 journalSyncs() const;

    // The settings of the shared e-mail record; false when mail is off.
    static bool currentSettings(Settings *settings);
    static QString spoolFile();
    static QString queueFile();
    // First and longest pause after a transient failure (tests and
    // benches; 0 restores the defaults).
    static void setRetryPauses(int firstMs, int longestMs);

    static constexpr int kBound = 10000;
    static constexpr int kFirstPauseMs = 30000;
    static constexpr int kLongestPauseMs = 600000;
    // A message not out this long after its event is given up.
    static constexpr qint64 kMaxAgeSecs = 24 * 3600;

signals:
    // A text for the operator: a failed alarm mail or mail that gave way.
    void statusText(const QString &text);

protected:
    void run() override;

private:
    struct Entry
    {
        Mail mail;
        qint64 id = 0; // names the message in the queue
        qint64 spoolSeq = 0; // its record in the spool of the last stop; 0 none
        qint64 journalSeq = 0; // its record in the journal; 0 none
        int tries = 0;
        qint64 notBefore = 0;
        qint64 madeMs = kNoAge; // the event's time, ms since the epoch (UTC)
    };
    static constexpr qint64 kNoAge = std::numeric_limits<qint64>::min();

    void say(const QString &text);
    // The drops not yet said, at most once a minute (always when final).
    void reportDrops(bool final = false);
    // Appends under m_lock, the oldest waiting message giving way.
    void appendLocked(const Entry &e);
    // Removes queued messages (and their ages).
    void removeAtLocked(int k);
    void clearLocked();
    // Gives up every waiting message matching pick; returns how many.
    int giveUpLocked(const std::function<bool(const Entry &)> &pick);
    int indexOfLocked(qint64 id) const;
    // Writes the queue to the spool; the text to say.
    QString writeSpoolLocked();
    // A message is out or given up: marked in the journal (and in a spool
    // of an earlier build, removed once none is left).
    void spoolEntryDoneLocked(const Entry &e);
    // Puts what the journal and a spool of an earlier build hold at the
    // head of the queue; how many.
    int loadKeptLocked(QList<Entry> *loaded, QStringList *texts);
    static qint64 pauseFor(int tries);
    static QString unreadableText(int n, const QString &file);

    mutable QMutex m_lock;
    QWaitCondition m_wake;
    QList<Entry> m_queue;
    std::multiset<qint64> m_ages; // madeMs of every queued message, oldest first
    qint64 m_inFlight = 0; // id of the message being sent
    qint64 m_nextId = 0;
    QString m_lastFailure;
    QStringList m_refused; // recipients refused for good, not delivered to since
    QStringList m_recipients; // the list they were refused under
    bool m_paused = false; // held for a settings fault
    qint64 m_pausedUntil = 0;
    std::unique_ptr<NotifyJournal> m_journal;
    // The spool the last stop left, while any of its messages waits.
    std::unique_ptr<SpoolFile> m_spool;
    int m_spooledLeft = 0;
    // A spool found at start that could not be read: the stop keeps it.
    bool m_spoolUnread = false;
    bool m_started = false;
    bool m_finished = false;
    StopSignal m_halt;
    std::atomic<bool> m_closing { false };
    std::atomic<qint64> m_delivered { 0 };
    std::atomic<qint64> m_failed { 0 };
    std::atomic<qint64> m_dropped { 0 };
    std::atomic<qint64> m_givenUp { 0 };
    std::atomic<qint64> m_spooled { 0 };
    std::atomic<qint64> m_sessions { 0 };
    qint64 m_dropsSaid = 0;
    QElapsedTimer m_dropReport;
    QElapsedTimer m_clock;
};
