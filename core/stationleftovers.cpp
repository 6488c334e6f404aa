#include "stationleftovers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "settingsfile.h"
#include "spoolfile.h"
#include "wholefile.h"

int StationLeftovers::remove(const QString &programDir)
{
    if (programDir.isEmpty())
        return 0;
    // Written whole (WholeFile): settings, SNMPv3 users and boot counter, the
    // device list and its import copy.
    static const QStringList whole { QStringLiteral("param.ini"), QStringLiteral("usm_users.bin"),
                                     QStringLiteral("snmpv3_boot_counter"), QStringLiteral("device.db"),
                                     QStringLiteral("device.db.import") };
    // Spools and queues (SpoolFile, NotifyJournal).
    static const QStringList spools { QStringLiteral("events.spool"), QStringLiteral("mail.spool"),
                                      QStringLiteral("sms.spool"), QStringLiteral("mail.queue"),
                                      QStringLiteral("sms.queue") };
    const QString dir = programDir + QLatin1Char('/');
    int removed = 0;
    for (const QString &name : whole)
        removed += WholeFile::removeLeftovers(dir + name);
    for (const QString &name : spools)
        removed += SpoolFile::removeLeftovers(dir + name);
    removed += SettingsFile::removeLeftovers(dir + QStringLiteral("param.ini"));
    return removed;
}

QStringList StationLeftovers::named(const QString &fileName, const QString &prefix,
                                    const QRegularExpression &suffix)
{
    const QFileInfo info(fileName);
    const QString dir = info.absolutePath() + QLatin1Char('/');
    QStringList paths;
    const QStringList names
        = QDir(dir).entryList({ prefix + QLatin1Char('*') }, QDir::AllEntries | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        if (suffix.match(name.mid(prefix.size())).hasMatch())
            paths << dir + name;
    }
    return paths;
}
