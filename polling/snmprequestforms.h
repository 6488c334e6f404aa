#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVector>

// What each agent was found to do with the follow-up's request forms. A
// poorer form (GETNEXT instead of GETBULK, plain GETs instead of GETNEXT) is
// remembered only after the agent refused the richer one (an error status,
// an empty answer, or nothing but exceptions), never after a time-out, and
// the richer form is tried again every retry interval and once the agent
// has been lost and is back (it may have restarted).
class SnmpRequestForms
{
public:
    enum Form
    {
        Bulk,
        Next,
        Get
    };

    SnmpRequestForms();
    // The form a new follow-up of ip starts with.
    Form form(const QString &ip);
    // ip refused form and answered a poorer one.
    void refused(const QString &ip, Form form);
    // ip answered form itself: a richer form tried again works.
    void answered(const QString &ip, Form form);
    // ip stopped answering: what it refused is tried again when it is back.
    void lost(const QString &ip);

    // The agent lists the alarm rows in both instance forms.
    bool bothForms(const QString &ip);
    void setBothForms(const QString &ip);
    // The alarm row ids the last walk of ip's alarm table found.
    QVector<quint32> alarmIds(const QString &ip);
    void setAlarmIds(const QString &ip, const QVector<quint32> &ids);

    void clear();

    // How long a refused form stays remembered before it is tried again.
    static constexpr qint64 RETRY_MS = 3600 * 1000;
    // Test seam: a shorter interval (0 restores the default).
    static void setRetryInterval(qint64 ms);

private:
    struct Memory
    {
        Form form = Bulk;
        qint64 since = 0;
    };
    qint64 now() const { return m_clock.elapsed(); }

    QMutex m_lock;
    QElapsedTimer m_clock;
    QHash<QString, Memory> m_refused;
    QSet<QString> m_bothForms;
    QHash<QString, QVector<quint32>> m_alarmIds;
};
