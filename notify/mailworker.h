#pragma once

#include <atomic>

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include "stopsignal.h"

// Sends alarm mail on a thread of its own, so that nothing that detects or
// records events waits on a mail server. Messages wait in a bounded queue
// and go out one transaction after another on one SMTP session, which is
// closed (QUIT) when the queue is empty. A full queue drops its oldest
// message; the drops and the failed dialogues are said on stderr and by
// statusText().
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
        Settings settings;
        QString to;
        QString subject;
        QString body;
        // A failure is said once for the mails of one pass.
        qint64 pass = 0;
    };

    explicit MailWorker(QObject *parent = nullptr);
    ~MailWorker() override;

    // Appends to the queue and starts the thread on first use. Mail posted
    // after a stop is counted as dropped.
    void post(const QList<Mail> &mails);
    // Ends the dialogue in progress within a fraction of a second; what is
    // still queued is dropped and counted.
    void stop();

    int queued() const;
    qint64 delivered() const { return m_delivered; }
    qint64 failed() const { return m_failed; }
    qint64 dropped() const { return m_dropped; }
    // Transactions (delivered or not) and SMTP connections made so far.
    qint64 sessions() const { return m_sessions; }

    static constexpr int kBound = 10000;

signals:
    // A text for the operator: a failed alarm mail or mail that gave way.
    void statusText(const QString &text);

protected:
    void run() override;

private:
    void say(const QString &text);
    // The drops not yet said, at most once a minute (always when final).
    void reportDrops(bool final);

    mutable QMutex m_lock;
    QWaitCondition m_wake;
    QList<Mail> m_queue;
    bool m_started = false;
    StopSignal m_stop;
    std::atomic<qint64> m_delivered { 0 };
    std::atomic<qint64> m_failed { 0 };
    std::atomic<qint64> m_dropped { 0 };
    std::atomic<qint64> m_sessions { 0 };
    qint64 m_dropsSaid = 0;
    QElapsedTimer m_dropReport;
};
