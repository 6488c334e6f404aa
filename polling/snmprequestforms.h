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
// an empty answer, or nothing but exceptions), or left it unanswered in
// UNANSWERED_CYCLES cycles in a row while the poorer one answered; never
// after a single time-out. The richer form is tried again every retry
// interval and once the agent has been lost and is back (it may have
// restarted). Where plain GETs look for the alarm rows is kept here too.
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
    // ip answered form itself: a richer form tried again works, and form's
    // run of cycles without answer ends.
    void answered(const QString &ip, Form form);
    // form went unanswered in a cycle of ip in which a poorer form answered;
    // the UNANSWERED_CYCLES-th cycle in a row remembers it as refused.
    void unanswered(const QString &ip, Form form);
    // ip stopped answering: what it refused is tried again when it is back.
    void lost(const QString &ip);

    // The agent lists the alarm rows in both instance forms.
    bool bothForms(const QString &ip);
    void setBothForms(const QString &ip);
    // The alarm row ids the last walk of ip's alarm table found.
    QVector<quint32> alarmIds(const QString &ip);
    void setAlarmIds(const QString &ip, const QVector<quint32> &ids);
    // Plain GETs: the id from which a search for alarm rows not yet found
    // goes on in ip's next cycle (0: none goes on).
    quint32 alarmScan(const QString &ip);
    void setAlarmScan(const QString &ip, quint32 from);

    void clear();

    // How long a refused form stays remembered before it is tried again.
    static constexpr qint64 RETRY_MS = 3600 * 1000;
    // Cycles in a row in which a richer form went unanswered while a poorer
    // one answered, before the richer one is remembered as refused.
    static constexpr int UNANSWERED_CYCLES = 3;
    // Test seam: a shorter interval (0 restores the default).
    static void setRetryInterval(qint64 ms);

private:
    struct Memory
    {
        Form form = Bulk;
        qint64 since = 0;
    };
    // Cycles in a row without answer in GETBULK and in GETNEXT.
    struct Unanswered
    {
        int cycles[2] = { 0, 0 };
    };
    qint64 now() const { return m_clock.elapsed(); }
    // The caller holds m_lock.
    void remember(const QString &ip, Form form);

    QMutex m_lock;
    QElapsedTimer m_clock;
    QHash<QString, Memory> m_refused;
    QHash<QString, Unanswered> m_unanswered;
    QHash<QString, quint32> m_alarmScan;
    QSet<QString> m_bothForms;
    QHash<QString, QVector<quint32>> m_alarmIds;
};
