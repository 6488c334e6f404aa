/*
 * Hashes and checks login passwords. make() derives a PBKDF2-SHA256 key with a fresh random salt
 * and writes the four-part text. parse() splits that text and checks its ranges and sizes.
 * verify() derives the key again from the stored salt and iterations and compares it byte for
 * byte. A stored value that does not parse goes to the older scrambled-password path, and
 * autoLoginToken() signs the name with the stored value.
 */
#include "passwordhash.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include "api.h"

namespace {

const QString kPrefix = QStringLiteral("pbkdf2-sha256");
// The upper bound keeps a stored value from asking for an unbounded amount of derivation work at
// each login.
constexpr int kMaxIterations = 10000000;

struct ParsedHash
{
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

bool parse(const QString &stored, ParsedHash *out)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    // "pbkdf2-sha256$100000$<salt>$<key>" splits into exactly four parts, and a salt or key
    // containing '$' would break that count.
    if (parts.size() != 4 || parts.at(0) != kPrefix)
        return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    // Texts like "0", "-5", "abc" or anything above ten million make the whole value count as no
    // hash.
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    const auto salt
        = QByteArray::fromBase64Encoding(parts.at(2).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key
        = QByteArray::fromBase64Encoding(parts.at(3).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Base64 with stray characters aborts the decode. The salt must be non-empty and the key
    // exactly kKeyBytes (32) long, the length derive() produces.
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() != PasswordHash::kKeyBytes)
        return false;
    out->iterations = iterations;
    out->salt = salt.decoded;
    out->key = key.decoded;
    return true;
}

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              PasswordHash::kKeyBytes);
}

// Comparison whose time does not depend on where the texts differ.
bool equalBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

} // namespace

QString PasswordHash::make(const QString &password, int iterations)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // The salt is filled in 32-bit words, so kSaltBytes must stay a multiple of 4: 16 bytes take 4
    // words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltBytes / 4);
    const QByteArray key = derive(password, salt, iterations);
    return kPrefix + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$')
        + QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(key.toBase64());
}

bool PasswordHash::isHash(const QString &stored)
{
    ParsedHash parsed;
    // Uses the same checks as verify(), so a text accepted here is always checked by PBKDF2 there.
    return parse(stored, &parsed);
}

bool PasswordHash::verify(const QString &password, const QString &stored)
{
    ParsedHash parsed;
    // Anything that fails parse(), including a malformed text beginning with the prefix, is
    // compared on the older-file path.
    if (parse(stored, &parsed))
        return equalBytes(derive(password, parsed.salt, parsed.iterations), parsed.key);
    // Older files keep the scrambled password itself.
    return getXorEncryptDecrypt(stored, 1) == password;
}

QString PasswordHash::autoLoginToken(const QString &name, const QString &stored)
{
    // An account without a stored value gets no token, so an empty remembered token cannot match
    // it.
    if (stored.isEmpty())
        return QString();
    // The NUL byte separates the fixed label from the name. The stored value is the HMAC key, so a
    // changed password gives a different token.
    const QByteArray message = QByteArrayLiteral("auto-login") + '\0' + name.toUtf8();
    const QByteArray mac
        = QMessageAuthenticationCode::hash(message, stored.toUtf8(), QCryptographicHash::Sha256);
    // 32 MAC bytes make 44 Base64 characters after "token$".
    return QStringLiteral("token$") + QString::fromLatin1(mac.toBase64());
}
