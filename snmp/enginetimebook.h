#pragma once

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

// The SNMPv3 engines the station polls, by agent address and port, and the
// boots and time the library's timing cache holds for them: taken from what
// an agent reports, dropped when an agent's engine is no longer its own,
// and held provisionally while a time-window report is checked. I/O thread
// only.
class EngineTimeBook
{
public:
    // The engine of the agent at key (addressKey), or nullptr.
    const QByteArray *find(quint64 key) const;
    QByteArray engineAt(quint64 key) const { return m_engines.value(key); }
    void setEngine(quint64 key, const QByteArray &engineId) { m_engines.insert(key, engineId); }
    // The next request to the agent at key finds its engine again, unless
    // it was found anew since an attempt went out to the engine used.
    void forget(quint64 key, const QByteArray &used = QByteArray());
    // The boots and time an engine reported in clear, unless those known
    // are within its time window.
    void take(const QByteArray &engineId, quint32 boots, quint32 time);
    // The cache forgets the engine's boots and time.
    void drop(const QByteArray &engineId);
    // Every polled engine's time moves on by seconds (tests).
    void advance(int seconds);
    // While an authenticated time-window report is read: the cache holds
    // the boots and time it carries, and what it held before is put back
    // by release unless the library accepted the report.
    void holdForReport(const QByteArray &engineId, quint32 boots, quint32 time);
    void release(bool accepted);

private:
    QHash<quint64, QByteArray> m_engines;
    struct Held
    {
        bool active = false;
        QByteArray engineId;
        bool hadEntry = false;
        quint32 boots = 0;
        quint32 time = 0;
        bool authenticated = false;
    } m_held;
};
