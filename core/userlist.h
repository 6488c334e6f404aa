#pragma once

// Look-ups on user_list beside the list routines of api.h. An account's
// `code` holds its stored value: a password hash, or the scrambled password
// of an older user list until that account logs in again.

#include <QString>

// Index in user_list of the first account with this exact name whose stored
// value accepts the password; -1 when none.
int find_user(const QString &name, const QString &code);
// True when the password is the current one of the named account.
bool check_user_code(const QString &name, const QString &code);
// Replaces a stored value of the older form by a hash of the password,
// in "user.db" and user_list. 0 done or nothing to do, 1 no such account
// or wrong password, -1 the file is missing or the update failed.
int sRehash_user(const QString &name, const QString &code);
// Loads smtp.db and sms.db when another program held them at start and they
// have come free since; false while one is still held.
bool recipients_load_held();
// Reads user.db when it could not be read at start (another program held
// it, or it could not be opened) and can be now; false while it still
// cannot, with why saying what keeps it (empty: another program holds it).
// GUI thread (user_list is its own).
bool user_load_held(QString *why = nullptr);
