#pragma once

#include <QString>

// Salted PBKDF2-SHA256 hashes of login passwords, kept in the text form
// "pbkdf2-sha256$<iterations>$<salt base64>$<key base64>". A stored value in
// any other form is the scrambled password of an older user list.
class PasswordHash
{
public:
    static constexpr int kIterations = 100000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kKeyBytes = 32;

    // New hash of the password with a fresh random salt.
    static QString make(const QString &password, int iterations = kIterations);
    // True when the text is a hash of the form above.
    static bool isHash(const QString &stored);
    // True when the password is the one the stored value stands for (a hash,
    // or the scrambled password of an older file).
    static bool verify(const QString &password, const QString &stored);
    // Value remembered for automatic login: bound to the account's name and
    // stored value, so it stops matching when the password changes, and it
    // does not reveal the password.
    static QString autoLoginToken(const QString &name, const QString &stored);
};
