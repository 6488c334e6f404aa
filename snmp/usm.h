#pragma once

#include <atomic>
#include <functional>

#include <QList>
#include <QRecursiveMutex>

#include "octetstr.h"

// Shortest pass phrase the user-based security model accepts (RFC 3414).
constexpr int USM_MIN_PASS_PHRASE = 8;

// One entry of the user name table.
struct UsmUserNameTableEntry
{
    OctetStr usmUserName;
    OctetStr usmUserSecurityName;
    long usmUserAuthProtocol = 1;
    long usmUserPrivProtocol = 1;
    OctetStr authPassPhrase;
    OctetStr privPassPhrase;
};

// The SNMPv3 user table of the station: security names with their
// authentication and privacy protocols and pass phrases. Requests use the
// table as it is when they are sent; the engine localises the keys per
// agent and drops them when the table changes.
class USM
{
public:
    USM() = default;
    USM(const USM &) = delete;
    USM &operator=(const USM &) = delete;

    // Replaces the entry of that name, if any.
    int add_usm_user(const OctetStr &securityName, long authProtocol, long privProtocol,
                     const OctetStr &authPassword, const OctetStr &privPassword);
    int delete_usm_user(const OctetStr &securityName);

    // Walking and lookups need the table lock; the entries stay valid while
    // it is held.
    void lock_user_name_table() { m_lock.lock(); }
    void unlock_user_name_table() { m_lock.unlock(); }
    void lock_user_table() { m_lock.lock(); }
    void unlock_user_table() { m_lock.unlock(); }
    const UsmUserNameTableEntry *get_user(const OctetStr &securityName) const;
    const UsmUserNameTableEntry *peek_first_user() const;
    const UsmUserNameTableEntry *peek_next_user(const UsmUserNameTableEntry *entry) const;

    // Copy of one entry, locking by itself; false when the name is unknown.
    bool find_user(const OctetStr &securityName, UsmUserNameTableEntry *out) const;
    int user_count() const;
    void clear();

    // How names and pass phrases are stored in the user file and read back:
    // the application hands in its scrambler once, for every table (both
    // leave the text as it is until then).
    using TextCoding = std::function<QString(const QString &)>;
    static void set_file_scrambling(TextCoding scramble, TextCoding unscramble);

    // The user file: "QVUSM" format version 1, names and pass phrases
    // scrambled, written atomically with mode 0600.
    // A failed save leaves the old file as it was; saveError() says why.
    int save_users(const char *fileName) const;
    QString saveError() const { return m_saveError; }
    int load_users(const char *fileName);

    // Grows by one at every change of the table.
    quint64 generation() const { return m_generation.load(); }

private:
    int indexOf(const OctetStr &securityName) const;

    mutable QRecursiveMutex m_lock;
    mutable QString m_saveError;
    QList<UsmUserNameTableEntry> m_users;
    std::atomic<quint64> m_generation { 0 };
};
