#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

class QRegularExpression;

// The new files this station writes beside a file before it replaces it
// (whole-file writes, spools, a notifier's queue, the station id), and what
// writes that a crash or a kill cut short leave of them in its program
// directory.
//
// Every new file is named ".<file>.qvtmp-<16 hex digits>": hidden, with a
// marker of the station's own and a random part, a form no one types by
// hand; the start removes every plain file of this user of that form. The
// forms of earlier builds ("<file>.new-...") are removed only where the
// name is exactly the random form those builds made; a file that merely
// looks like one is left and said once. The scratch directory of a settings
// write (of the same form, or ".param.ini.edit-..." of the build before) is
// removed when it holds nothing but what a write puts there.
class StationLeftovers
{
    Q_DECLARE_TR_FUNCTIONS(StationLeftovers)

public:
    // How many were removed (each said on stderr).
    static int remove(const QString &programDir);

    // Creates a new file beside target in the one form of this station's
    // new files (exclusively, never through a link, mode as given whatever
    // the umask); its descriptor, or -1 with errno set. name gets its path.
    static int createBeside(const QString &target, mode_t mode, QByteArray *name);
    // The same for a scratch directory (mode 0700); false with errno set.
    static bool createDirectoryBeside(const QString &target, QString *path);
    // Whether a file name (no directory) is of that form.
    static bool isNewFileName(const QString &name);

    // The paths beside `fileName` named `prefix` + a full match of `suffix`.
    static QStringList named(const QString &fileName, const QString &prefix,
                             const QRegularExpression &suffix);
    // Removes file when it is a plain file of this user, and says so.
    static bool removeOwnPlainFile(const QString &file);
    // Says once that file, named like a leftover of an earlier build, was
    // left as it is.
    static void sayLeft(const QString &file);
};
