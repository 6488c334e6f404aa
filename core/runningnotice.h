#pragma once

#include <QString>

// Tells the operator that another station holds the program: a line on
// stderr and the information box, in the desktop's language.
class RunningNotice
{
public:
    static void show(const QString &programDir);
};
