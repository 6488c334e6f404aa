#pragma once

#include <QString>

// Points the program paths at dir, creates its directories and loads the
// event texts and device information tables.
void prepareProgramDir(const QString &dir);
