#pragma once

#include <QString>

// Tells the operator that another station holds the program: a line on
// stderr and the information box, in the desktop's language.
class RunningNotice
{
public:
    // Another station works on the program directory.
    static void show(const QString &programDir);
    // Another station runs with the same temporary directory (tempDir), on
    // whatever program directory.
    static void showSegmentHeld(const QString &tempDir);
    // The program directory's lock file is there but cannot be locked (why),
    // so a second station cannot be kept off: the start is refused.
    static void showLockProblem(const QString &lockFile, const QString &why);
};
