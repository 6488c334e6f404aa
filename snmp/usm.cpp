/*
 * Holds the SNMPv3 user table in a list guarded by a recursive mutex. Users are keyed by security
 * name, and an add or a load replaces an entry of the same name instead of adding a second one. A
 * generation counter grows on every add, delete, clear and load so callers can tell the table
 * changed. The table is saved to and read from a QDataStream file with a magic number, version and
 * count. Names and pass phrases go through an application-supplied scrambler kept in statics with
 * a lock of their own.
 */
#include "usm.h"

#include <cstdio>

#include <sys/stat.h>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include "snmpdefs.h"

#include "../core/wholefile.h"

namespace {

// Checked on load together with the version; any other value refuses the file.
constexpr quint32 USM_FILE_MAGIC = 0x5156554D; // "QVUM"
constexpr quint16 USM_FILE_VERSION = 1;

// The scrambler is shared by every table, so it has its own lock apart from each table's m_lock.
QMutex s_codingLock;
USM::TextCoding s_scramble;
USM::TextCoding s_unscramble;

// Bytes go through the scrambler as Latin-1 text so that every byte
// survives the round trip.
QString scramble(const OctetStr &value)
{
    const QString text = QString::fromLatin1(value.bytes());
    QMutexLocker locker(&s_codingLock);
    // With no scrambler set, the bytes are stored as the Latin-1 text itself.
    return s_scramble ? s_scramble(text) : text;
}

OctetStr unscramble(const QString &stored)
{
    QMutexLocker locker(&s_codingLock);
    return OctetStr((s_unscramble ? s_unscramble(stored) : stored).toLatin1());
}

// add_usm_user() refuses unknown protocol IDs, while load_users() maps them to none.
bool knownAuth(long id)
{
    return id == SNMP_AUTHPROTOCOL_NONE || id == SNMP_AUTHPROTOCOL_HMACMD5 || id == SNMP_AUTHPROTOCOL_HMACSHA;
}

bool knownPriv(long id)
{
    return id == SNMP_PRIVPROTOCOL_NONE || id == SNMP_PRIVPROTOCOL_DES || id == SNMP_PRIVPROTOCOL_AES128
        || id == SNMP_PRIVPROTOCOL_AES192 || id == SNMP_PRIVPROTOCOL_AES256;
}

} // namespace

// Callers hold m_lock. A linear search returns the first match, or -1.
int USM::indexOf(const OctetStr &securityName) const
{
    for (int i = 0; i < m_users.size(); ++i)
        if (m_users.at(i).usmUserSecurityName == securityName)
            return i;
    return -1;
}

// Invalid input returns an error with the table untouched. The user name is set equal to the
// security name.
int USM::add_usm_user(const OctetStr &securityName, long authProtocol, long privProtocol,
                      const OctetStr &authPassword, const OctetStr &privPassword)
{
    if (securityName.empty() || !knownAuth(authProtocol) || !knownPriv(privProtocol))
        return SNMPv3_USM_ERROR;
    UsmUserNameTableEntry entry;
    entry.usmUserName = securityName;
    entry.usmUserSecurityName = securityName;
    entry.usmUserAuthProtocol = authProtocol;
    entry.usmUserPrivProtocol = privProtocol;
    entry.authPassPhrase = authPassword;
    entry.privPassPhrase = privPassword;
    // The entry is built before locking, so the lock covers only the lookup and update.
    QMutexLocker locker(&m_lock);
    const int i = indexOf(securityName);
    if (i >= 0)
        m_users[i] = entry;
    else
        m_users.append(entry);
    ++m_generation;
    return SNMPv3_USM_OK;
}

int USM::delete_usm_user(const OctetStr &securityName)
{
    QMutexLocker locker(&m_lock);
    const int i = indexOf(securityName);
    if (i < 0)
        return SNMPv3_USM_UNKNOWN_SECURITY_NAME;
    m_users.removeAt(i);
    ++m_generation;
    return SNMPv3_USM_OK;
}

const UsmUserNameTableEntry *USM::get_user(const OctetStr &securityName) const
{
    QMutexLocker locker(&m_lock);
    const int i = indexOf(securityName);
    // The pointer points into the list and may move with any change, hence the table lock
    // described in the header. The recursive mutex lets this be called while the caller already
    // holds lock_user_table().
    return i < 0 ? nullptr : &m_users.at(i);
}

const UsmUserNameTableEntry *USM::peek_first_user() const
{
    QMutexLocker locker(&m_lock);
    return m_users.isEmpty() ? nullptr : &m_users.at(0);
}

// Finds the successor by comparing addresses. A pointer to the last entry, or one not in the
// table, gives null.
const UsmUserNameTableEntry *USM::peek_next_user(const UsmUserNameTableEntry *entry) const
{
    QMutexLocker locker(&m_lock);
    for (int i = 0; i + 1 < m_users.size(); ++i)
        if (&m_users.at(i) == entry)
            return &m_users.at(i + 1);
    return nullptr;
}

// A null out makes this a plain existence test.
bool USM::find_user(const OctetStr &securityName, UsmUserNameTableEntry *out) const
{
    QMutexLocker locker(&m_lock);
    const int i = indexOf(securityName);
    if (i < 0)
        return false;
    if (out)
        *out = m_users.at(i);
    return true;
}

int USM::user_count() const
{
    QMutexLocker locker(&m_lock);
    return int(m_users.size());
}

void USM::clear()
{
    QMutexLocker locker(&m_lock);
    m_users.clear();
    ++m_generation;
}

void USM::set_file_scrambling(TextCoding scramble, TextCoding unscramble)
{
    QMutexLocker locker(&s_codingLock);
    s_scramble = std::move(scramble);
    s_unscramble = std::move(unscramble);
}

// The lock is held only while serializing. The fixed stream version keeps the format independent
// of the Qt version running.
int USM::save_users(const char *fileName) const
{
    m_saveError.clear();
    if (!fileName || !*fileName)
        return SNMPv3_USM_FILECREATE_ERROR;
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        out.setVersion(QDataStream::Qt_6_0);
        QMutexLocker locker(&m_lock);
        // Header, count, then five fields per user in this order; load_users() reads them in the
        // same order.
        out << USM_FILE_MAGIC << USM_FILE_VERSION << quint32(m_users.size());
        for (const UsmUserNameTableEntry &u : m_users)
            out << scramble(u.usmUserSecurityName) << qint32(u.usmUserAuthProtocol)
                << qint32(u.usmUserPrivProtocol) << scramble(u.authPassPhrase) << scramble(u.privPassPhrase);
        // A stream error returns before any file is touched.
        if (out.status() != QDataStream::Ok)
            return SNMPv3_USM_FILEWRITE_ERROR;
    }
    // Written whole or not at all: a failed write keeps the old table.
    if (!WholeFile::replace(QFile::decodeName(fileName), bytes, &m_saveError, S_IRUSR | S_IWUSR)) {
        // m_saveError was filled by WholeFile::replace and stays readable through saveError().
        std::fprintf(stderr, "The SNMPv3 users could not be saved: %s\n", qPrintable(m_saveError));
        return SNMPv3_USM_FILEWRITE_ERROR;
    }
    return SNMPv3_USM_OK;
}

// Every record is read into a local list before the table is touched, so a truncated or corrupt
// file changes nothing. A count above 10000 refuses the file before any record is read.
int USM::load_users(const char *fileName)
{
    if (!fileName || !*fileName)
        return SNMPv3_USM_FILEOPEN_ERROR;
    QFile file(QFile::decodeName(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return SNMPv3_USM_FILEOPEN_ERROR;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint16 version = 0;
    quint32 count = 0;
    in >> magic >> version >> count;
    if (in.status() != QDataStream::Ok || magic != USM_FILE_MAGIC || version != USM_FILE_VERSION
        || count > 10000)
        return SNMPv3_USM_FILEREAD_ERROR;
    QList<UsmUserNameTableEntry> users;
    for (quint32 i = 0; i < count; ++i) {
        QString name, authPass, privPass;
        qint32 auth = 0, priv = 0;
        in >> name >> auth >> priv >> authPass >> privPass;
        if (in.status() != QDataStream::Ok)
            return SNMPv3_USM_FILEREAD_ERROR;
        UsmUserNameTableEntry entry;
        entry.usmUserSecurityName = unscramble(name);
        entry.usmUserName = entry.usmUserSecurityName;
        // Unknown protocol IDs become none, so the user still loads, without that protocol.
        entry.usmUserAuthProtocol = knownAuth(auth) ? auth : SNMP_AUTHPROTOCOL_NONE;
        entry.usmUserPrivProtocol = knownPriv(priv) ? priv : SNMP_PRIVPROTOCOL_NONE;
        entry.authPassPhrase = unscramble(authPass);
        entry.privPassPhrase = unscramble(privPass);
        // Records with an empty name are skipped without a message.
        if (!entry.usmUserSecurityName.empty())
            users.append(entry);
    }
    // Such a user's requests are refused: said once per load.
    QStringList tooShort;
    for (const UsmUserNameTableEntry &u : std::as_const(users)) {
        const bool authShort
            = u.usmUserAuthProtocol != SNMP_AUTHPROTOCOL_NONE && u.authPassPhrase.len() < USM_MIN_PASS_PHRASE;
        // The privacy pass phrase is checked only when authentication is also used.
        const bool privShort = u.usmUserAuthProtocol != SNMP_AUTHPROTOCOL_NONE
            && u.usmUserPrivProtocol != SNMP_PRIVPROTOCOL_NONE
            && u.privPassPhrase.len() < USM_MIN_PASS_PHRASE;
        if (authShort || privShort)
            tooShort << QString::fromLocal8Bit(u.usmUserSecurityName.bytes());
    }
    if (!tooShort.isEmpty())
        qWarning("%s: pass phrases shorter than %d characters for %s; their requests will be refused",
                 fileName, USM_MIN_PASS_PHRASE, qPrintable(tooShort.join(QStringLiteral(", "))));
    // File entries replace same-named users and are added otherwise; users not in the file stay.
    // The generation grows even when the file holds no users.
    QMutexLocker locker(&m_lock);
    for (const UsmUserNameTableEntry &u : users) {
        const int i = indexOf(u.usmUserSecurityName);
        if (i >= 0)
            m_users[i] = u;
        else
            m_users.append(u);
    }
    ++m_generation;
    return SNMPv3_USM_OK;
}
