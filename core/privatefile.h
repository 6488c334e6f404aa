#pragma once

#include <QString>

// Files holding secrets are readable and writable by their owner only.
class PrivateFile
{
public:
    // Creates the file empty with mode 0600 when it does not exist, so that
    // whatever writes it next starts from the right mode.
    static bool prepare(const QString &fileName);
    // Sets mode 0600 on an existing file.
    static bool restrict(const QString &fileName);
    // Whether the station file of this name holds secrets (settings, users,
    // recipients, SNMPv3 users).
    static bool holdsSecrets(const QString &fileName);
};
