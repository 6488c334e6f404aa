#pragma once

#include <QString>
#include <QStringList>

class QRegularExpression;

// What writes of this station that a crash or a kill cut short leave in its
// program directory: the new file of a whole-file write, of a spool or of a
// notifier's queue ("<file>.new-..."), the scratch directory of a settings
// write (".param.ini.edit-..."). Removed at the start, by their exact name
// forms and for this station's own files only; any other file stays.
class StationLeftovers
{
public:
    // How many were removed (each said on stderr).
    static int remove(const QString &programDir);

    // The paths beside `fileName` named `prefix` + a full match of `suffix`.
    static QStringList named(const QString &fileName, const QString &prefix,
                             const QRegularExpression &suffix);
};
