/*
 * Creates the hidden, randomly named files and directories that writes put beside a target, and at
 * start removes what interrupted writes left of them in the program directory. remove() first
 * deletes every plain file of this user whose name has this build's form, then walks fixed lists
 * of names for the two older ".new-" forms. Of those, it deletes only suffixes that surelyOldForm
 * accepts and reports other look-alikes through sayLeft. The station id's ".new" file goes only
 * when it holds nothing but a hex id, and settings leftovers are handed to SettingsFile. Each
 * removal goes through removeOwnPlainFile, which checks again with lstat that the path is a
 * regular file of the effective user.
 */
#include "stationleftovers.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "settingsfile.h"
#include "spoolfile.h"
#include "stationid.h"

namespace {

// The marker appears both in the names created here and in the glob remove() lists, so the two
// must stay in step.
const QString kMarker = QStringLiteral(".qvtmp-");
// Sixteen hex digits hold a full 64-bit random value; shorter numbers are padded with zeros, so
// every name has the fixed length newFileForm requires.
constexpr int kRandomDigits = 16;
// Only a name collision (EEXIST) leads to another try, up to this many.
constexpr int kAttempts = 16;

const QRegularExpression &newFileForm()
{
    // The whole name must match: a dot, the target's name, the marker and exactly sixteen
    // lowercase hex digits.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("\\..+\\.qvtmp-[0-9a-f]{16}")));
    return form;
}

// What an earlier build wrote as station.id's new file: the id in hex and a
// line end, nothing else.
bool holdsOnlyAnId(const QString &file)
{
    const int fd = SpoolFile::openPlain(file, O_RDONLY);
    if (fd < 0)
        return false;
    QByteArray bytes;
    // The cap is twice the id's hex length, so a much longer file fails to read and is not taken
    // for an id.
    const bool read = SpoolFile::readAll(fd, 4 * StationId::kSize, &bytes);
    ::close(fd);
    static const QRegularExpression id(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{%1}\n").arg(2 * StationId::kSize)));
    // Both must hold: the whole file read, and exactly 2 * kSize hex digits followed by one
    // newline.
    return read && id.match(QString::fromLatin1(bytes)).hasMatch();
}

// The new files of earlier builds: "<file>.new-" and a random part.
enum class OldForm
{
    Base36, // a 64-bit number in base 36 (whole-file writes)
    SixLetters // mkostemp's six letters or digits (spools and queues)
};

bool looksLikeOldForm(const QString &suffix, OldForm form)
{
    static const QRegularExpression base36(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-z]{1,13}")));
    static const QRegularExpression six(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{6}")));
    return (form == OldForm::Base36 ? base36 : six).match(suffix).hasMatch();
}

// Exactly what those builds made, and random as no hand types it: a 64-bit
// number has 11 to 13 digits in base 36 (all but one in 140), letters and
// digits mixed; mkostemp's six hold a digit and letters of both cases.
bool surelyOldForm(const QString &suffix, OldForm form)
{
    if (!looksLikeOldForm(suffix, form))
        return false;
    bool digit = false;
    bool upper = false;
    bool lower = false;
    // Records which classes occur; looksLikeOldForm has already limited the suffix to letters and
    // digits.
    for (const QChar c : suffix) {
        digit = digit || c.isDigit();
        upper = upper || c.isUpper();
        lower = lower || c.isLower();
    }
    if (form == OldForm::SixLetters)
        return digit && upper && lower;
    // The largest 64-bit number in base 36; no leading zero.
    static const QString largest = QStringLiteral("3w5e11264sgsf");
    // Below thirteen characters a suffix is always in range. At thirteen, string order equals
    // numeric order, since '0'-'9' sort before 'a'-'z'. For example, "3w5e11264sgsg" exceeds the
    // largest and is not removed, and an eleven-letter suffix with no digit fails too.
    return suffix.size() >= 11 && suffix.at(0) != QLatin1Char('0')
        && (suffix.size() < largest.size() || suffix <= largest) && digit && lower;
}

int removeOldForm(const QString &file, OldForm form)
{
    const QString prefix = QFileInfo(file).fileName() + QStringLiteral(".new-");
    static const QRegularExpression any(QRegularExpression::anchoredPattern(QStringLiteral(".+")));
    int removed = 0;
    for (const QString &leftover : StationLeftovers::named(file, prefix, any)) {
        const QString suffix = QFileInfo(leftover).fileName().mid(prefix.size());
        // Names not even resembling the old form are passed over silently; only look-alikes that
        // fail the strict test are reported.
        if (!looksLikeOldForm(suffix, form))
            continue;
        struct stat st;
        // lstat keeps a link from counting as a file. Entries that are not plain files of this
        // user are neither removed nor reported.
        const bool plain = ::lstat(QFile::encodeName(leftover).constData(), &st) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid();
        if (plain && surelyOldForm(suffix, form) && StationLeftovers::removeOwnPlainFile(leftover))
            ++removed;
        else if (plain)
            StationLeftovers::sayLeft(leftover);
    }
    return removed;
}

} // namespace

int StationLeftovers::createBeside(const QString &target, mode_t mode, QByteArray *name)
{
    const QFileInfo info(target);
    // Built once; each attempt changes only the random part.
    const QByteArray base = QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName() + kMarker);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QByteArray path = base
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                  .rightJustified(kRandomDigits, '0');
        // With O_CREAT and O_EXCL, any existing entry of that name, a link included, makes open
        // fail rather than be reused.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            // open's mode is reduced by the umask, so fchmod sets it exactly. On failure the new
            // file is unlinked, and fchmod's errno is restored after close and unlink.
            if (::fchmod(fd, mode) != 0) {
                const int code = errno;
                ::close(fd);
                ::unlink(path.constData());
                errno = code;
                return -1;
            }
            *name = path;
            return fd;
        }
        // Any error other than a collision ends at once, with open's errno.
        if (errno != EEXIST)
            return -1;
    }
    // Every attempt collided.
    errno = EEXIST;
    return -1;
}

bool StationLeftovers::createDirectoryBeside(const QString &target, QString *path)
{
    const QFileInfo info(target);
    const QString base = info.path() + QStringLiteral("/.") + info.fileName() + kMarker;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString made = base
            + QString::number(QRandomGenerator::system()->generate64(), 16)
                  .rightJustified(kRandomDigits, QLatin1Char('0'));
        // An existing entry of the name, a link included, fails with EEXIST and leads to a new
        // name.
        if (::mkdir(QFile::encodeName(made).constData(), S_IRWXU) == 0) {
            *path = made;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool StationLeftovers::isNewFileName(const QString &name)
{
    return newFileForm().match(name).hasMatch();
}

int StationLeftovers::remove(const QString &programDir)
{
    // An empty directory would make dir "/", so nothing is scanned.
    if (programDir.isEmpty())
        return 0;
    const QString dir = programDir + QLatin1Char('/');
    int removed = 0;
    // This build's new files, of whatever file.
    const QStringList names = QDir(dir).entryList({ QStringLiteral(".*") + kMarker + QLatin1Char('*') },
                                                  QDir::AllEntries | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        // The glob only preselects; the exact form is checked before anything is removed.
        if (isNewFileName(name) && removeOwnPlainFile(dir + name))
            ++removed;
    }
    // The forms of earlier builds. Written whole (WholeFile): settings,
    // SNMPv3 users and boot counter, the device list and its import copy.
    static const QStringList whole { QStringLiteral("param.ini"), QStringLiteral("usm_users.bin"),
                                     QStringLiteral("snmpv3_boot_counter"), QStringLiteral("device.db"),
                                     QStringLiteral("device.db.import") };
    // Spools and queues (SpoolFile, NotifyJournal).
    static const QStringList spools { QStringLiteral("events.spool"), QStringLiteral("mail.spool"),
                                      QStringLiteral("sms.spool"), QStringLiteral("mail.queue"),
                                      QStringLiteral("sms.queue") };
    // Whole-file writes used the base-36 suffix; spools and queues used six mixed characters.
    for (const QString &name : whole)
        removed += removeOldForm(dir + name, OldForm::Base36);
    for (const QString &name : spools)
        removed += removeOldForm(dir + name, OldForm::SixLetters);
    // The station id's one new file, known by what it holds.
    const QString idFile = StationId::fileOf(programDir) + QStringLiteral(".new");
    const QFileInfo idInfo(idFile);
    // A link or non-file at this name is neither removed nor reported.
    if (idInfo.isFile() && !idInfo.isSymLink()) {
        if (holdsOnlyAnId(idFile) && removeOwnPlainFile(idFile))
            ++removed;
        else
            sayLeft(idFile);
    }
    removed += SettingsFile::removeLeftovers(dir + QStringLiteral("param.ini"));
    return removed;
}

QStringList StationLeftovers::named(const QString &fileName, const QString &prefix,
                                    const QRegularExpression &suffix)
{
    const QFileInfo info(fileName);
    // absolutePath makes the returned paths absolute even for a relative fileName.
    const QString dir = info.absolutePath() + QLatin1Char('/');
    QStringList paths;
    const QStringList names
        = QDir(dir).entryList({ prefix + QLatin1Char('*') }, QDir::AllEntries | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        // The patterns passed in this file are anchored, so they must cover the whole part after
        // the prefix.
        if (suffix.match(name.mid(prefix.size())).hasMatch())
            paths << dir + name;
    }
    return paths;
}

bool StationLeftovers::removeOwnPlainFile(const QString &file)
{
    const QByteArray native = QFile::encodeName(file);
    struct stat st;
    // lstat follows no link: a link, directory or FIFO fails S_ISREG, and another user's file is
    // left.
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if (::unlink(native.constData()) != 0)
        return false;
    // Each removal is said on its own line.
    std::fprintf(stderr, "%s\n", qPrintable(tr("%1: left by a write that was cut short; removed").arg(file)));
    std::fflush(stderr);
    return true;
}

void StationLeftovers::sayLeft(const QString &file)
{
    std::fprintf(
        stderr, "%s\n",
        qPrintable(tr("%1: named like a new file an earlier build of the station left, but not surely "
                      "one; left as it is")
                       .arg(file)));
    std::fflush(stderr);
}
