/*
 * Lowercases the locale name's first two letters; under the C locale, a LANG holding an underscore
 * supplies them.
 */
#include "userlanguage.h"

#include <QLocale>

QString userLanguageFor(const QString &localeName, const QString &langEnv)
{
    const QString lang = langEnv.toLower();
    QString result = localeName.toLower().left(2);
    // For example, locale "C" with LANG "de_DE.UTF-8" gives "de", while LANG "POSIX" keeps "c".
    if (result == QLatin1String("c") && lang.size() > 2 && lang.contains(QLatin1Char('_')))
        result = lang.left(2);
    return result;
}

QString UserLanguage()
{
    return userLanguageFor(QLocale::system().name(), qEnvironmentVariable("LANG"));
}
