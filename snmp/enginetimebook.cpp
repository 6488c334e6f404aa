/*
 * Keeps the station's map from agent key to engine ID, and mirrors engine boots and time into the
 * library's timing cache. take stores clear-text values unless the cached ones already agree. drop
 * removes one engine while restoring the others that share its hash slot. holdForReport puts a
 * report's values in provisionally and saves what was there, and release rolls them back if the
 * report was not accepted. A second holdForReport before release discards the first one's saved
 * state.
 */
#include "enginetimebook.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/lcd_time.h>

#include <QList>

#include "snmplibrary.h"

const QByteArray *EngineTimeBook::find(quint64 key) const
{
    const auto it = m_engines.constFind(key);
    // The pointer refers into the hash, so a later setEngine or forget may invalidate it.
    return it == m_engines.constEnd() ? nullptr : &it.value();
}

void EngineTimeBook::forget(quint64 key, const QByteArray &used)
{
    const auto it = m_engines.constFind(key);
    // Found anew since that attempt went out: the new engine stays.
    if (it == m_engines.constEnd() || (!used.isEmpty() && it.value() != used))
        return;
    // Copied before remove, because it.value() refers to the entry that remove destroys.
    const QByteArray engineId = it.value();
    m_engines.remove(key);
    // The cached boots and time of the engine are no longer the agent's.
    drop(engineId);
}

void EngineTimeBook::take(const QByteArray &engineId, quint32 boots, quint32 time)
{
    const auto *engine = reinterpret_cast<const u_char *>(engineId.constData());
    const u_int length = u_int(engineId.size());
    u_int knownBoots = 0;
    u_int knownTime = 0;
    // The window of RFC 3414 is 150 s.
    if (search_enginetime_list(engine, length)) {
        // Example: the cache holds boots 3 and time 1000. A report of 3/1100 differs by 100 s,
        // within 150 s, so the cache is kept. A report of 3/1200, or any other boots value, drops
        // the entry and stores the new values.
        if (get_enginetime(engine, length, &knownBoots, &knownTime, FALSE) == SNMPERR_SUCCESS
            && knownBoots == boots && qAbs(qint64(knownTime) - qint64(time)) <= 150)
            return;
        // An authenticated entry takes no unauthenticated time.
        drop(engineId);
    }
    // Stored unauthenticated (FALSE), since these values came in clear.
    set_enginetime(engine, length, boots, time, FALSE);
}

void EngineTimeBook::drop(const QByteArray &engineId)
{
    // The library empties the whole hash slot of the engine, so the other
    // engines of that slot (the station's own among them) are put back.
    struct Kept
    {
        QByteArray id;
        u_int boots = 0;
        u_int time = 0;
        u_int authenticated = 0;
    };
    const auto *engine = reinterpret_cast<const u_char *>(engineId.constData());
    // The same hash the library's cache uses, so slot names the bucket that free_enginetime will
    // empty.
    const int slot = hash_engineID(engine, u_int(engineId.size()));
    // Only engines this book maps and the local engine are candidates; any other engine in the
    // slot is not put back.
    QList<QByteArray> candidates = m_engines.values();
    candidates.append(SnmpLibrary::localEngineId());
    QList<Kept> kept;
    for (const QByteArray &id : std::as_const(candidates)) {
        const auto *other = reinterpret_cast<const u_char *>(id.constData());
        if (id == engineId || hash_engineID(other, u_int(id.size())) != slot)
            continue;
        const Enginetime e = search_enginetime_list(other, u_int(id.size()));
        Kept k;
        k.id = id;
        // Candidates without a cache entry are skipped, so restoring creates nothing new.
        if (!e || get_enginetime(other, u_int(id.size()), &k.boots, &k.time, FALSE) != SNMPERR_SUCCESS)
            continue;
        k.authenticated = e->authenticatedFlag;
        kept.append(k);
    }
    // Runs only after every kept entry has been read, because the entries are gone afterwards.
    free_enginetime(const_cast<u_char *>(engine), size_t(engineId.size()));
    for (const Kept &k : std::as_const(kept))
        set_enginetime(reinterpret_cast<const u_char *>(k.id.constData()), u_int(k.id.size()), k.boots,
                       k.time, k.authenticated);
}

void EngineTimeBook::advance(int seconds)
{
    // Walks the engine IDs in the map. Engines with no cache entry are skipped, and the moved time
    // is stored as authenticated.
    for (const QByteArray &id : std::as_const(m_engines)) {
        const auto *engine = reinterpret_cast<const u_char *>(id.constData());
        u_int boots = 0;
        u_int time = 0;
        if (get_enginetime(engine, u_int(id.size()), &boots, &time, FALSE) == SNMPERR_SUCCESS)
            set_enginetime(engine, u_int(id.size()), boots, u_int(qint64(time) + seconds), TRUE);
    }
}

void EngineTimeBook::holdForReport(const QByteArray &engineId, quint32 boots, quint32 time)
{
    // Reset first, so nothing from an earlier hold carries into this one.
    m_held = Held();
    m_held.active = true;
    m_held.engineId = engineId;
    const auto *engine = reinterpret_cast<const u_char *>(engineId.constData());
    const u_int length = u_int(engineId.size());
    const Enginetime e = search_enginetime_list(engine, length);
    u_int knownBoots = 0;
    u_int knownTime = 0;
    // The prior entry's boots, time and flag are saved only when one exists, so release can
    // restore exactly that entry.
    if (e && get_enginetime(engine, length, &knownBoots, &knownTime, FALSE) == SNMPERR_SUCCESS) {
        m_held.hadEntry = true;
        m_held.boots = knownBoots;
        m_held.time = knownTime;
        m_held.authenticated = e->authenticatedFlag;
    }
    // Unlike take, the report's values are stored as authenticated.
    set_enginetime(engine, length, boots, time, TRUE);
}

void EngineTimeBook::release(bool accepted)
{
    // Accepted: the report's values stay. Rejected: the saved entry is restored or, with none
    // before, the engine is dropped. Without an active hold, only the reset happens.
    if (m_held.active && !accepted) {
        const auto *engine = reinterpret_cast<const u_char *>(m_held.engineId.constData());
        const u_int length = u_int(m_held.engineId.size());
        if (m_held.hadEntry)
            set_enginetime(engine, length, m_held.boots, m_held.time, m_held.authenticated);
        else
            drop(m_held.engineId);
    }
    m_held = Held();
}
