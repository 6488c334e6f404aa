#pragma once

#include <atomic>

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QThread>

#include "stopsignal.h"

class Smtp;

// Turns changes of the device records and queued traps into events: yearly
// event file, alarm e-mail, SMS queue and the recent-event list. Also runs
// the scheduled self-test check once a second. Events wait in a queue of
// their own until their file takes them: a file locked by another program
// gets them, in order, on a later tick.
class event_thread : public QThread
{
    Q_OBJECT
public:
    explicit event_thread(QObject *parent = nullptr);
    ~event_thread() override;

    // Takes effect within a second, also in the middle of a trap storm or of
    // an alarm mail.
    void stop();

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
    // for about budgetMs; stops early when the thread is stopped (unless
    // atStop). Returns how many events are still pending.
    int writePending(qint64 budgetMs = kWriteBudgetMs, bool atStop = false);
    int pendingEvents() const { return pending_count; }
    // Detection passes begun by the running thread.
    int passesStarted() const { return passes_started; }

    static constexpr int kTrapsPerTick = 5000;
    static constexpr int kPendingTrapRoom = 20000;
    static constexpr int kPendingBound = 100000;
    static constexpr qint64 kWriteBudgetMs = 500;

    // Mail body of one event; the device texts are HTML-escaped.
    static QString mailBody(const QString &time, const QString &ip, const QString &name, int code);
    // Bit of the e-mail and SMS masks that selects an event code.
    static int maskBit(int code);
    static QString eventFile(const QString &ip, const QDateTime &when);

protected:
    void run() override;

private:
    struct PendingEvent
    {
        QString file;
        QString time;
        int code = 0;
    };

    struct PendingMail
    {
        QString time;
        QString ip;
        QString name;
        int code = 0;
        int bit = 0;
    };

    // Queues the event for its file and for e-mail, hands it to SMS and the
    // recent list.
    void sRecord_event(const QDateTime &when, const QString &ip, const QString &name, int code, int bit);
    // Writes the pending events for about budgetMs, then mails the queued
    // events: a slow mail server never keeps events from their files.
    void writeThenMail(qint64 budgetMs);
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
    QList<PendingMail> mail_pending;
    std::atomic<int> pending_count { 0 };
    std::atomic<int> passes_started { 0 };
    qint64 pending_dropped = 0;
    qint64 dropped_reported = 0;
    QElapsedTimer drop_report;
    StopSignal stop_flag;
    int test_countdown = 0;
    unsigned char test_armed = 1;
    Smtp *smtp_client = nullptr;
};
