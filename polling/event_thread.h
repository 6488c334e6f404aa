#pragma once

#include <atomic>
#include <vector>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QReadWriteLock>
#include <QString>
#include <QThread>

class QSqlDatabase;
class QSqlError;

#include "mailworker.h"
#include "stopsignal.h"

// Turns changes of the device records and queued traps into events: yearly
// event file, alarm e-mail, SMS queue and the recent-event list. Also runs
// the scheduled self-test check once a second. Events wait in a queue of
// their own until their file takes them: a file locked by another program
// gets them, in order, on a later tick. An event's alarm mail goes to a
// MailWorker (the engine never waits on a mail server) and its SMS to the
// SMS queue together, as the pass that recorded it ends, before the event
// files are written; both queues keep them on disk. At a stop, queued traps
// become events, all pending events go to a spool file, and the files take
// what they can until 0.4 s after the stop was asked; the next start
// writes the rest first. The stop thread asks this stop first of all, and
// writes the spool itself when the engine does not answer in time.
class event_thread : public QThread
{
    Q_OBJECT
public:
    explicit event_thread(QObject *parent = nullptr);
    ~event_thread() override;

    // Takes effect within a second, also in the middle of a trap storm or of
    // an alarm mail.
    void stop();
    const MailWorker &mailWorker() const { return mail_worker; }

    // One comparison of every device with its previous copies.
    void sDetect_Pass();
    void sSave_log(const QString &ip, const QString &name, int code);
    int insert_log(const QString &time, const QString &file, int code);
    void sInsert_email(const QString &time, const QString &ip, const QString &name, int code, int bit);
    void sInsert_SMS(const QString &time, const QString &ip, const QString &name, int code, int bit);
    void sInsert_Real(const QString &time, const QString &ip, const QString &name, int code);
    // Handles at most kTrapsPerTick queued traps, then writes pending events.
    void sTrap_Prasing();
    void sControl_Judge();

    // Writes the pending events, one transaction per file, oldest file first,
    // for about budgetMs; files found held by another program go last, in
    // turns, without a wait. Stops early when the thread is stopped (unless
    // atStop: then no file is begun that would end past the budget).
    // Returns how many events are still pending.
    int writePending(qint64 budgetMs = kWriteBudgetMs, bool atStop = false);
    int pendingEvents() const { return pending_count; }
    // Detection passes begun by the running thread.
    int passesStarted() const { return passes_started; }
    // Turns every queued trap into events (no bound per tick); done at a stop.
    void drainTraps();
    // Events kept at a stop that no file took; read back by the next start.
    static QString spoolFile();
    // Replaces the spool by the pending events (in order, written whole and
    // checked; they then carry their numbers in it), or removes it when none
    // are left. False when it could not be written: the old spool is then as
    // it was, spoolError() says why.
    bool writeSpool();
    QString spoolError() const { return spool_error; }
    // Puts the spooled events at the head of the queue; returns how many.
    // Events a file took before (a write-back cut short) are not written
    // again. Only a regular file is read; one that is no spool is kept aside.
    int loadSpool();
    // Whether file is a name the engine gives an event file.
    static bool spoolName(const QString &file);
    // From the stop thread, first thing at a stop: stops the engine and,
    // when its own spool is not written within kOwnSpoolMs, writes the
    // pending events to the spool itself (before bound).
    void keepAtStop(QDeadlineTimer bound);
    // Translates what keepAtStop() says (the stop thread translates
    // nothing); on the GUI thread, once the translator is in.
    static void prepareStopTexts();

    static constexpr int kTrapsPerTick = 40000;
    static constexpr int kPendingTrapRoom = 40000;
    static constexpr int kPendingBound = 100000;
    static constexpr qint64 kWriteBudgetMs = 500;
    // Threads that write the files of one pass at once.
    static constexpr int kWriters = 4;
    // Time the engine has at a stop to write its spool itself.
    static constexpr qint64 kOwnSpoolMs = 450;

    // Mail body of one event; the device texts are HTML-escaped.
    static QString mailBody(const QString &time, const QString &ip, const QString &name, int code);
    // Bit of the e-mail and SMS masks that selects an event code.
    static int maskBit(int code);
    static QString eventFile(const QString &ip, const QDateTime &when);

signals:
    // Texts of the mail worker for the operator (failed alarm mail, drops).
    void mailStatus(const QString &text);

protected:
    void run() override;

private:
    struct PendingEvent
    {
        QString file;
        QString time;
        int code = 0;
        // Its number in the spool read at start; 0 when not from it.
        qint64 spoolSeq = 0;
    };

    // An event file found held by another program, tried without waiting.
    struct HeldFile
    {
        // The write round that last tried it.
        qint64 triedRound = 0;
    };

    // Handles at most max queued traps.
    void takeTraps(int max);
    // In a file's write transaction: skips the spooled events (numbers
    // seqs) the file took before and records that it took them all.
    bool takeSpooled(QSqlDatabase &db, const QList<qint64> &seqs, int *skipRows, QSqlError *error) const;

    struct Notice
    {
        QString time;
        QString ip;
        QString name;
        int code = 0;
        int bit = 0;
    };

    // Queues the event for its file and for e-mail and SMS, and puts it in
    // the recent list.
    void sRecord_event(const QDateTime &when, const QString &ip, const QString &name, int code, int bit);
    // Hands the recorded events to mail and SMS, then writes the pending
    // events for about budgetMs.
    void writeThenMail(qint64 budgetMs);
    // The recorded events' mail and SMS go to their queues, together: one
    // pass of mail.
    void handOff();
    // writeSpool() under the write side of keep_lock; events a write in
    // progress saw taken by their file are left out.
    bool writeSpoolLocked();
    // Whether the write in progress saw pending event k taken by its file.
    bool takenNow(qsizetype k) const;
    // Test seam: holds the calling writer while the hold file says so.
    void holdForTests(int filesWritten) const;
    // Sleeps until the monotonic time next (ms); false once stopped.
    bool sleepUntil(qint64 next);
    // Time the writes may take now: the rest of the running thread's tick,
    // or kWriteBudgetMs outside the loop.
    qint64 writeBudget() const;
    // Says on stderr, at most once a minute, how many events gave way.
    void reportDroppedEvents();

    QElapsedTimer run_clock;
    qint64 tick_end = -1;
    QList<PendingEvent> pending;
    QHash<QString, HeldFile> held_files;
    qint64 write_round = 0;
    // Texts of the second of the last event recorded.
    qint64 stamp_secs = 0;
    QString stamp_text;
    QString stamp_year;
    // Guards pending and the spool's state: the stop thread may keep them.
    // Writers hold the read side for each file they write.
    mutable QReadWriteLock keep_lock;
    // Of the write in progress: the pending events their file took.
    std::vector<char> taken_now;
    // The engine's own stop writes its spool; has written it (or tried to).
    std::atomic<bool> stop_spooling { false };
    std::atomic<bool> stop_kept { false };
    int keeper_id = 0;
    QString hold_file;
    // Recorded events whose mail and SMS are not queued yet.
    QList<Notice> hand_off;
    std::atomic<int> pending_count { 0 };
    std::atomic<int> passes_started { 0 };
    qint64 pending_dropped = 0;
    qint64 dropped_reported = 0;
    QElapsedTimer drop_report;
    StopSignal stop_flag;
    // When the stop was first asked (QDeadlineTimer's clock, ms; -1: not yet).
    std::atomic<qint64> stop_asked { -1 };
    int test_countdown = 0;
    unsigned char test_armed = 1;
    MailWorker mail_worker;
    qint64 mail_pass = 1;
    bool spool_pending = false;
    // The spool found at start could not be read: it is not replaced.
    bool spool_unread = false;
    QByteArray spool_id;
    QString spool_error;
};
