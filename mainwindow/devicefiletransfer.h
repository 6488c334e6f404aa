#pragma once

#include <QString>

// Import and export of the whole device list file. A target is only ever
// replaced by a complete copy.
class DeviceFileTransfer
{
public:
    enum Result
    {
        Done = 0,
        Unchanged = 1, // nothing to do: no devices, the list file itself, no choice
        Refused = 2, // the file holds an invalid address
        Held = 3, // another program holds the device list: nothing imported, try again
        Failed = -1 // a copy could not be made or put in place
    };

    // Replaces the device list file with a copy of source. The copy's
    // addresses are stored in canonical form; the old list file is kept aside.
    // Waits a moment only for another program's lock on the list (Held).
    static Result importFile(const QString &source);
    // Replaces target with a copy of the device list file.
    static Result exportFile(const QString &target);

    // Why the last copy failed (empty when it did not).
    static QString lastError();
    // Path the last import kept the old list file under.
    static QString lastBackup();
};
