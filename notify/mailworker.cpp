#include "mailworker.h"

#include <cstdio>
#include <memory>

#include <QMutexLocker>

#include "smtp.h"

namespace {

constexpr qint64 kDropReportMs = 60000;

} // namespace

MailWorker::MailWorker(QObject *parent)
    : QThread(parent)
{
}

MailWorker::~MailWorker()
{
    stop();
    wait();
}

void MailWorker::post(const QList<Mail> &mails)
{
    if (mails.isEmpty())
        return;
    bool startNow = false;
    {
        QMutexLocker locker(&m_lock);
        if (m_stop) {
            m_dropped += mails.size();
        } else {
            for (const Mail &m : mails) {
                if (m_queue.size() >= kBound) {
                    m_queue.removeFirst();
                    ++m_dropped;
                }
                m_queue.append(m);
            }
            startNow = !m_started;
            m_started = true;
        }
        m_wake.wakeOne();
    }
    if (startNow)
        start();
    reportDrops(false);
}

void MailWorker::stop()
{
    QMutexLocker locker(&m_lock);
    m_stop.raise();
    m_wake.wakeAll();
}

int MailWorker::queued() const
{
    QMutexLocker locker(&m_lock);
    return int(m_queue.size());
}

void MailWorker::say(const QString &text)
{
    std::fprintf(stderr, "mail: %s\n", qPrintable(text));
    std::fflush(stderr);
    emit statusText(text);
}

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
        text = final ? tr("%1 alarm mails not sent at the stop").arg(total - m_dropsSaid)
                     : tr("Alarm mail queue full: %1 alarm mails dropped").arg(total - m_dropsSaid);
        m_dropsSaid = total;
        m_dropReport.start();
    }
    say(text);
}

void MailWorker::run()
{
    std::unique_ptr<Smtp> client;
    Settings current;
    qint64 saidPass = -1;
    for (;;) {
        Mail m;
        {
            QMutexLocker locker(&m_lock);
            while (m_queue.isEmpty() && !m_stop) {
                if (client && client->sessionOpen()) {
                    // Nothing more to send: the session ends at once.
                    locker.unlock();
                    client->endSession();
                    locker.relock();
                    continue;
                }
                m_wake.wait(&m_lock);
            }
            if (m_stop)
                break;
            m = m_queue.takeFirst();
        }
        if (!client || m.settings != current) {
            if (client)
                client->endSession();
            current = m.settings;
            client = std::make_unique<Smtp>(current.server, current.account, current.password, current.port);
            client->setCancel(&m_stop);
            client->setSayTlsFailures(false);
        }
        if (!client->sessionOpen())
            ++m_sessions;
        client->sendInSession(current.from, m.to, m.subject, m.body);
        if (client->lastSendAccepted()) {
            ++m_delivered;
            continue;
        }
        if (m_stop) {
            ++m_dropped;
            break;
        }
        ++m_failed;
        if (m.pass != saidPass) {
            saidPass = m.pass;
            say(tr("Alarm mail to %1 not sent: %2").arg(m.to, client->lastSendOutcome()));
        }
    }
    client.reset();
    {
        QMutexLocker locker(&m_lock);
        m_dropped += m_queue.size();
        m_queue.clear();
    }
    reportDrops(true);
}
