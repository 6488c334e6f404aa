// Remembered login: Globa's login fields and the auto_* keys of "param.ini".

#include "autologin.h"

#include <QWriteLocker>

#include "api.h"
#include "inital.h"
#include "passwordhash.h"
#include "settingsfile.h"

int find_auto_login(const QString &name, const QString &remembered, bool *byPassword)
{
    if (byPassword)
        *byPassword = false;
    for (int i = 0; i < user_list.size(); ++i) {
        const _USER &user = user_list.at(i);
        if (user.name == name && PasswordHash::autoLoginToken(name, user.code) == remembered)
            return i;
    }
    for (int i = 0; i < user_list.size(); ++i) {
        const _USER &user = user_list.at(i);
        if (user.name == name && PasswordHash::verify(remembered, user.code)) {
            if (byPassword)
                *byPassword = true;
            return i;
        }
    }
    return -1;
}

// Globa.auto_code and the auto_code key hold the account's login token,
// never the password; the key is empty unless flag is 1.
int set_auto_login(const QString &name, const QString &code, unsigned char level, unsigned char flag,
                   QString *error)
{
    const int index = find_auto_login(name, code);
    const QString token
        = index >= 0 ? PasswordHash::autoLoginToken(name, user_list.at(index).code) : QString();
    {
        QWriteLocker locker(&global_lock);
        Globa.auto_name = name;
        Globa.auto_code = token;
        Globa.auto_flag = flag;
        Globa.auto_level = level;
    }
    // The file is read afresh and written whole; said on stderr when not.
    const bool written = SettingsFile::write(
        path.ini_file,
        { { QStringLiteral("auto_name"), getXorEncryptDecrypt(name, 0) },
          { QStringLiteral("auto_code"), flag == 1 ? getXorEncryptDecrypt(token, 0) : QString() },
          { QStringLiteral("auto_level"), static_cast<int>(level) },
          { QStringLiteral("auto_flag"), static_cast<int>(flag) } },
        error);
    return written ? 0 : -1;
}
