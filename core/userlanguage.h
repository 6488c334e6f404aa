#pragma once

#include <QString>

// Two-letter interface language: the locale's, or LANG's under the C locale.
QString UserLanguage();
// The same rule on given inputs (for tests).
QString userLanguageFor(const QString &localeName, const QString &langEnv);
