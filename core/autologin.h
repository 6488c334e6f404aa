#pragma once

// Matching of the remembered login against user_list (set_auto_login itself
// is declared in api.h).

#include <QString>

// Index in user_list of the account the remembered name and value stand
// for, -1 when none. The value is the account's login token; a clear
// password remembered by an older release is accepted too, and then
// *byPassword is set.
int find_auto_login(const QString &name, const QString &remembered, bool *byPassword = nullptr);
