#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QtGlobal>

// The station's SNMPv3 users as the library holds them, localised to each
// engine they meet: the agents polled, the station's own engine (informs
// are sent to it) and engines known only from their notifications (up to a
// bound). Applies a changed user table before the next request, so the old
// keys of a changed name never answer again. I/O thread only.
class LocalisedUsers
{
public:
    // Localises the station's user name for engineId (once); false when
    // the user is unknown or its pass phrases cannot be turned into keys.
    bool ensure(const QByteArray &engineId, const QByteArray &name);
    // The agent of engineId is polled with name: its traps are
    // authenticated with that user, through every change of the table.
    void notePolled(const QByteArray &engineId, const QByteArray &name);
    // A user localised for an engine known only from a notification; the
    // oldest such go beyond a bound (polled engines keep theirs).
    void noteNotifyEngine(const QByteArray &engineId, const QByteArray &name);
    void remove(const QByteArray &engineId, const QByteArray &name);
    // Applies a changed table (withLocal: the listener is open and its
    // informs need the station's own engine).
    void refresh(bool withLocal);
    // The next refresh applies the table anew.
    void invalidate() { m_generation = ~0ull; }
    // Removes every user this object localised (the library is closing).
    void removeAll();

private:
    struct Created
    {
        QByteArray engineId;
        QByteArray name;
    };

    QList<Created> m_created;
    // Engine ID -> the user names it was polled with.
    QHash<QByteArray, QSet<QByteArray>> m_engineUsers;
    quint64 m_generation = ~0ull;
    // Engines known only from notifications, oldest first.
    QList<Created> m_notifyEngines;
    // Unlocalised keys by user, protocol and kind, for the current table.
    QHash<QByteArray, QByteArray> m_keyCache;
};
