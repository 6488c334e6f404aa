/*
 * Creates library USM users localised to given engine IDs from the station's own user table, and
 * removes them again. ensure reads a user's protocols and pass phrases from the station's USM,
 * hashes each pass phrase once per table, localises it with generate_kul and adds the user
 * read-only. m_created records every addition so that remove and removeAll can undo them. refresh
 * acts only when the table's generation changes: it drops every created user and rebuilds those of
 * polled engines and, if asked, of the local engine. noteNotifyEngine keeps the engines known only
 * from notifications within a bound.
 */
#include "localisedusers.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/snmpusm.h>
#include <net-snmp/library/transform_oids.h>

#include "octetstr.h"
#include "snmpdefs.h"
#include "snmplibrary.h"
#include "usm.h"
#include "v3mp.h"

namespace {

// Engines that only sent notifications keep localised keys up to this many.
constexpr int MAX_TRAP_ENGINES = 1024;

// Any unrecognised id, SNMP_AUTHPROTOCOL_NONE included, maps to no authentication. The MD5 and SHA
// cases keep the length set before the switch.
const oid *authOid(long id, size_t *length)
{
    *length = USM_AUTH_PROTO_MD5_LEN;
    switch (id) {
    case SNMP_AUTHPROTOCOL_HMACMD5:
        return usmHMACMD5AuthProtocol;
    case SNMP_AUTHPROTOCOL_HMACSHA:
        return usmHMACSHA1AuthProtocol;
    default:
        *length = OID_LENGTH(usmNoAuthProtocol);
        return usmNoAuthProtocol;
    }
}

// Protocol OID, the key length it needs and the key extension type.
const oid *privOid(long id, size_t *length, u_int *keyLength, int *privType)
{
    *keyLength = 16;
    *privType = 0;
    // The key length stays 16 for DES and AES128, while AES192 needs 24 and AES256 needs 32.
    // Unknown ids map to no privacy with privType 0.
    switch (id) {
    case SNMP_PRIVPROTOCOL_DES:
        *length = OID_LENGTH(usmDESPrivProtocol);
        *privType = USM_CREATE_USER_PRIV_DES;
        return usmDESPrivProtocol;
    case SNMP_PRIVPROTOCOL_AES128:
        *length = OID_LENGTH(usmAESPrivProtocol);
        *privType = USM_CREATE_USER_PRIV_AES;
        return usmAESPrivProtocol;
    case SNMP_PRIVPROTOCOL_AES192:
        *length = OID_LENGTH(usmAES192PrivProtocol);
        *keyLength = 24;
        *privType = USM_CREATE_USER_PRIV_AES192;
        return usmAES192PrivProtocol;
    case SNMP_PRIVPROTOCOL_AES256:
        *length = OID_LENGTH(usmAES256PrivProtocol);
        *keyLength = 32;
        *privType = USM_CREATE_USER_PRIV_AES256;
        return usmAES256PrivProtocol;
    default:
        *length = OID_LENGTH(usmNoPrivProtocol);
        return usmNoPrivProtocol;
    }
}

// The unlocalised key of a pass phrase, computed once per user table.
bool passKey(QHash<QByteArray, QByteArray> &cache, const QByteArray &cacheKey, const oid *auth,
             size_t authLength, const QByteArray &pass, QByteArray *ku)
{
    // A cache hit skips the length check and the hashing; refresh clears the cache when the
    // table's generation changes.
    const auto it = cache.constFind(cacheKey);
    if (it != cache.constEnd()) {
        *ku = it.value();
        return true;
    }
    // Pass phrases shorter than USM_MIN_PASS_PHRASE fail before hashing. Failures are not cached,
    // so each later ensure tries again.
    if (pass.size() < USM_MIN_PASS_PHRASE)
        return false;
    u_char key[USM_LENGTH_KU_HASHBLOCK];
    size_t keyLength = sizeof(key);
    // keyLength goes in as the buffer size and comes back as the digest length.
    if (generate_Ku(auth, u_int(authLength), reinterpret_cast<const u_char *>(pass.constData()),
                    size_t(pass.size()), key, &keyLength)
        != SNMPERR_SUCCESS)
        return false;
    *ku = QByteArray(reinterpret_cast<const char *>(key), int(keyLength));
    cache.insert(cacheKey, *ku);
    return true;
}

} // namespace

bool LocalisedUsers::ensure(const QByteArray &engineId, const QByteArray &name)
{
    const auto *engine = reinterpret_cast<const u_char *>(engineId.constData());
    // An existing library user for this engine and name counts as localised, and nothing about it
    // is checked or updated.
    if (usm_get_user(engine, size_t(engineId.size()), name.constData()))
        return true;
    UsmUserNameTableEntry entry;
    entry.usmUserAuthProtocol = SNMP_AUTHPROTOCOL_NONE;
    entry.usmUserPrivProtocol = SNMP_PRIVPROTOCOL_NONE;
    // Both protocols start at NONE, so an entry that find_user leaves unset yields a user without
    // authentication.
    if (v3MP::I && v3MP::I->get_usm())
        v3MP::I->get_usm()->find_user(OctetStr(name), &entry);

    struct usmUser *user = usm_create_user();
    if (!user)
        return false;
    // The user holds its own copies of the engine ID and names, independent of the QByteArrays
    // passed in.
    user->engineID = static_cast<u_char *>(netsnmp_memdup(engine, size_t(engineId.size())));
    user->engineIDLen = size_t(engineId.size());
    user->name = strdup(name.constData());
    user->secName = strdup(name.constData());
    size_t authLength = 0;
    const oid *auth = authOid(entry.usmUserAuthProtocol, &authLength);
    // Any protocol OID the new user already holds is freed before it is replaced.
    SNMP_FREE(user->authProtocol);
    user->authProtocol = snmp_duplicate_objid(auth, authLength);
    user->authProtocolLen = authLength;
    bool ok = true;
    if (entry.usmUserAuthProtocol != SNMP_AUTHPROTOCOL_NONE) {
        QByteArray ku;
        // The cache key joins name, kind and auth protocol id; for example, user ops with protocol
        // id 2 gives "ops/a2".
        ok = passKey(m_keyCache, name + "/a" + QByteArray::number(entry.usmUserAuthProtocol), auth,
                     authLength, entry.authPassPhrase.bytes(), &ku);
        if (ok) {
            // The buffer holds SNMP_MAXBUF_SMALL bytes, and authKeyLen goes in as that size and
            // comes back as the localised key's length.
            user->authKey = static_cast<u_char *>(calloc(1, SNMP_MAXBUF_SMALL));
            user->authKeyLen = SNMP_MAXBUF_SMALL;
            ok = generate_kul(auth, u_int(authLength), user->engineID, user->engineIDLen,
                              reinterpret_cast<u_char *>(ku.data()), size_t(ku.size()), user->authKey,
                              &user->authKeyLen)
                == SNMPERR_SUCCESS;
        }
        if (ok && entry.usmUserPrivProtocol != SNMP_PRIVPROTOCOL_NONE) {
            size_t privLength = 0;
            u_int keyLength = 0;
            int privType = 0;
            const oid *priv = privOid(entry.usmUserPrivProtocol, &privLength, &keyLength, &privType);
            SNMP_FREE(user->privProtocol);
            user->privProtocol = snmp_duplicate_objid(priv, privLength);
            user->privProtocolLen = privLength;
            // The privacy pass phrase is hashed and localised with the auth protocol, as USM
            // derives privacy keys. Its cache key uses "/p" so it never collides with the auth
            // key.
            ok = passKey(m_keyCache, name + "/p" + QByteArray::number(entry.usmUserAuthProtocol), auth,
                         authLength, entry.privPassPhrase.bytes(), &ku);
            if (ok) {
                user->privKey = static_cast<u_char *>(calloc(1, SNMP_MAXBUF_SMALL));
                user->privKeyLen = SNMP_MAXBUF_SMALL;
                ok = generate_kul(auth, u_int(authLength), user->engineID, user->engineIDLen,
                                  reinterpret_cast<u_char *>(ku.data()), size_t(ku.size()), user->privKey,
                                  &user->privKeyLen)
                    == SNMPERR_SUCCESS;
            }
            // Example: SHA localises to 20 bytes, but AES256 needs 32, so the key is extended by
            // the method privType selects. MD5's 16 bytes are extended for AES192 (24) but suffice
            // for DES and AES128.
            if (ok && user->privKeyLen < keyLength)
                ok = netsnmp_extend_kul(keyLength, const_cast<oid *>(auth), u_int(authLength), privType,
                                        user->engineID, u_int(user->engineIDLen), &user->privKey,
                                        &user->privKeyLen, SNMP_MAXBUF_SMALL)
                    == SNMPERR_SUCCESS;
        }
    }
    // On any failure the half-built user is freed, along with whatever keys it holds, and it is
    // never added.
    if (!ok) {
        usm_free_user(user);
        return false;
    }
    user->userStatus = RS_ACTIVE;
    // Recorded in m_created only after usm_add_user, so removeAll touches only users that were
    // added.
    user->userStorageType = ST_READONLY;
    usm_add_user(user);
    m_created.append({ engineId, name });
    return true;
}

void LocalisedUsers::notePolled(const QByteArray &engineId, const QByteArray &name)
{
    // A set, so the same engine and name noted twice are stored once.
    m_engineUsers[engineId].insert(name);
}

void LocalisedUsers::noteNotifyEngine(const QByteArray &engineId, const QByteArray &name)
{
    // Duplicates are not merged: noting the same engine twice takes two places within the bound.
    m_notifyEngines.append({ engineId, name });
    while (m_notifyEngines.size() > MAX_TRAP_ENGINES) {
        const Created old = m_notifyEngines.takeFirst();
        // Example: the 1025th entry pushes out the oldest, whose user is removed unless that
        // engine was polled with that name.
        if (!m_engineUsers.value(old.engineId).contains(old.name))
            remove(old.engineId, old.name); // polled engines keep theirs
    }
}

void LocalisedUsers::remove(const QByteArray &engineId, const QByteArray &name)
{
    // The user is removed from the library if present, then the first matching record is removed
    // from m_created.
    struct usmUser *user = usm_get_user(reinterpret_cast<const u_char *>(engineId.constData()),
                                        size_t(engineId.size()), name.constData());
    if (user) {
        usm_remove_user(user);
        usm_free_user(user);
    }
    for (int i = 0; i < m_created.size(); ++i) {
        if (m_created.at(i).engineId == engineId && m_created.at(i).name == name) {
            m_created.removeAt(i);
            break;
        }
    }
}

void LocalisedUsers::refresh(bool withLocal)
{
    USM *usm = v3MP::I ? v3MP::I->get_usm() : nullptr;
    // With no station USM the generation is 0 and is compared like any other value; invalidate's
    // ~0 forces the next call through.
    const quint64 generation = usm ? usm->generation() : 0;
    if (generation == m_generation)
        return;
    m_generation = generation;
    // Localised keys of the old table must not answer for the new one.
    removeAll();
    // Their users went with removeAll, so the list starts empty.
    m_notifyEngines.clear();
    m_keyCache.clear();
    // Traps of the agents polled so far are authenticated with the new keys.
    for (auto it = m_engineUsers.cbegin(); it != m_engineUsers.cend(); ++it)
        for (const QByteArray &name : it.value())
            ensure(it.key(), name);
    // Informs are sent to the local engine: its users must exist before any arrives.
    if (usm && withLocal) {
        const QByteArray local = SnmpLibrary::localEngineId();
        // The lock covers only the walk over names; ensure, which looks users up in the same USM,
        // runs after unlocking.
        usm->lock_user_name_table();
        QList<QByteArray> names;
        for (const UsmUserNameTableEntry *e = usm->peek_first_user(); e; e = usm->peek_next_user(e))
            names.append(e->usmUserSecurityName.bytes());
        usm->unlock_user_name_table();
        // Failures of ensure are ignored, both here and for the polled engines above.
        for (const QByteArray &name : std::as_const(names))
            ensure(local, name);
    }
}

void LocalisedUsers::removeAll()
{
    // Only users this object created are removed, and any of them already gone from the library
    // are skipped.
    for (const Created &u : std::as_const(m_created)) {
        struct usmUser *user = usm_get_user(reinterpret_cast<const u_char *>(u.engineId.constData()),
                                            size_t(u.engineId.size()), u.name.constData());
        if (user) {
            usm_remove_user(user);
            usm_free_user(user);
        }
    }
    m_created.clear();
}
