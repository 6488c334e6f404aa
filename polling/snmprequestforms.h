#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVector>

#include "snmppollrequest.h"

// What each agent was found to do with the follow-up's request forms. A
// poorer form (GETNEXT instead of GETBULK, plain GETs instead of GETNEXT) is
// remembered only after the agent refused the richer one (an error status,
// an empty answer, or nothing but exceptions), or left it unanswered in
// UNANSWERED_CYCLES cycles in a row while the poorer one answered; never
// after a single time-out. The richer form is tried again every retry
// interval and once the agent has been lost and is back (it may have
// restarted). Where plain GETs look for the alarm rows is kept here too: a
// search for rows not found rests after a whole sweep, for the same interval.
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
    // What the last reading of ip's alarm table found (its rows, the bit
    // each named, the highest id ever seen) and where the search for rows
    // not found stands.
    SnmpAlarmRows alarmRows(const QString &ip);
    void setAlarmIds(const QString &ip, const QVector<quint32> &ids, const QVector<qint8> &bits = {});
    // Plain GETs: the id from which a search for alarm rows not yet found
    // goes on in ip's next cycle (0: none goes on), and the ids its sweep
    // has asked so far.
    void setAlarmScan(const QString &ip, quint32 from, quint32 searched = 0);
    // The search of ip swept every id it looks at: it rests for the retry
    // interval. True the first time since ip's table was last read whole.
    bool restSearch(const QString &ip);

    void clear();

    // How long a refused form stays remembered before it is tried again.
    static constexpr qint64 RETRY_MS = 3600 * 1000;
    // Cycles in a row in which a richer form went unanswered while a poorer
    // one answered, before the richer one is remembered as refused.
    static constexpr int UNANSWERED_CYCLES = 3;
    // Test seam: a shorter interval (0 restores the default).
    static void setRetryInterval(qint64 ms);
    static qint64 retryInterval();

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
    struct Search
    {
        quint32 from = 0;
        quint32 searched = 0;
        // When the search came to rest (-1: it does not rest); said: that
        // was said.
        qint64 restSince = -1;
        bool said = false;
    };
    struct Rows
    {
        QVector<quint32> ids;
        QVector<qint8> bits;
        quint32 highest = 0;
    };
    QHash<QString, Search> m_alarmScan;
    QSet<QString> m_bothForms;
    QHash<QString, Rows> m_alarmIds;
};
