/*
 * Rewrites an INI settings file in steps, and a failed step leaves the original untouched. The
 * current bytes are read without following links. They are copied into a fresh scratch directory
 * beside the file, and QSettings applies the new values to that copy. The copy is renamed and read
 * back to prove every old key survived and every new value is held. Only those checked bytes
 * replace the file, with mode 0600. removeLeftovers() deletes scratch directories that an
 * interrupted write left behind.
 */
#include "settingsfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QScopeGuard>

#include "spoolfile.h"
#include "stationleftovers.h"
#include "wholefile.h"

namespace {

// 4 MiB (4194304 bytes); a larger file is refused as "too large" through E2BIG.
constexpr qint64 kMaxSettingsBytes = 4 * 1024 * 1024;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The text QSettings reads a value back as.
QString storedText(const QVariant &value)
{
    // Values are compared as text because QSettings reads INI scalars back as strings: an int 5
    // set and the text "5" read back both give "5".
    return value.toString();
}

bool writeAll(const QString &file, const QByteArray &bytes, QString *why)
{
    QFile out(file);
    // Success needs the open, a full-length write, a flush and no pending error; a short write
    // also fails.
    const bool ok = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush()
        && out.error() == QFileDevice::NoError;
    if (!ok)
        *why = out.errorString();
    return ok;
}

} // namespace

SettingsFile::SettingsFile(const QString &fileName)
    : m_file(fileName)
{
}

bool SettingsFile::fail(const QString &why)
{
    // The message is prefixed with the file name, printed on stderr and kept for errorString().
    // fail() always returns false, so callers can simply return its result.
    m_error = QStringLiteral("%1: %2").arg(m_file, why);
    std::fprintf(stderr, "%s; the file is as it was\n", qPrintable(m_error));
    std::fflush(stderr);
    return false;
}

// The bytes on the disk now; an absent file is empty.
bool SettingsFile::readCurrent(QByteArray *bytes)
{
    bytes->clear();
    const QByteArray native = QFile::encodeName(m_file);
    // O_NOFOLLOW turns a symbolic link into ELOOP, and O_NONBLOCK keeps a FIFO in the file's place
    // from blocking the open. The fstat check below then refuses anything that is not a regular
    // file.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        return fail(errno == ELOOP ? QStringLiteral("a symbolic link is in its place")
                                   : QStringLiteral("cannot be read (%1)").arg(systemError(errno)));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool isDir = S_ISDIR(st.st_mode);
        ::close(fd);
        return fail(isDir ? QStringLiteral("a directory is in its place")
                          : QStringLiteral("it is not a plain file"));
    }
    const bool read = SpoolFile::readAll(fd, kMaxSettingsBytes, bytes);
    // errno is saved before close() can change it.
    const int code = errno;
    ::close(fd);
    if (!read)
        return fail(code == E2BIG ? QStringLiteral("too large for a settings file")
                                  : QStringLiteral("cannot be read (%1)").arg(systemError(code)));
    return true;
}

bool SettingsFile::write(const Values &values)
{
    // Cleared first, so errorString() is empty after a successful write.
    m_error.clear();
    QByteArray current;
    if (!readCurrent(&current))
        return false;

    // The settings class edits a private copy under a name it has never
    // seen, so nothing of an earlier read of the file counts.
    // The form of the station's new files; removeLeftovers() knows it.
    QString scratch;
    if (!StationLeftovers::createDirectoryBeside(m_file, &scratch))
        return fail(QStringLiteral("no room to prepare the new file (%1)").arg(systemError(errno)));
    // The scratch directory is removed on every return from here on, on success and failure alike.
    const auto dropScratch = qScopeGuard([&scratch] { QDir(scratch).removeRecursively(); });
    const QString edited = scratch + QStringLiteral("/edited.ini");
    QString why;
    // Copying the current bytes keeps the keys the caller does not set; an absent file starts from
    // an empty copy.
    if (!writeAll(edited, current, &why))
        return fail(QStringLiteral("the new file cannot be prepared (%1)").arg(why));

    QStringList kept;
    {
        // The keys are listed before any are set, so kept holds only the file's earlier keys. The
        // block scope destroys QSettings before the rename.
        QSettings ini(edited, QSettings::IniFormat);
        kept = ini.allKeys();
        for (const auto &value : values)
            ini.setValue(value.first, value.second);
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return fail(QStringLiteral("the new settings could not be prepared"));
    }

    // Read back under another new name: every key the file held and every
    // value set must be there.
    const QString checked = scratch + QStringLiteral("/checked.ini");
    if (!QFile::rename(edited, checked))
        return fail(QStringLiteral("the new settings could not be checked"));
    QByteArray bytes;
    {
        QFile in(checked);
        if (!in.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("the new settings could not be checked"));
        // These exact bytes are both checked below and written to the file, so what was verified
        // is what gets stored.
        bytes = in.readAll();
    }
    {
        const QSettings back(checked, QSettings::IniFormat);
        if (back.status() != QSettings::NoError)
            return fail(QStringLiteral("the new settings could not be checked"));
        const QStringList now = back.allKeys();
        // Keys may be added but none lost: a key that was in the file and is missing now stops the
        // write.
        for (const QString &key : std::as_const(kept))
            if (!now.contains(key))
                return fail(QStringLiteral("the new settings lost the key %1").arg(key));
        for (const auto &value : values)
            if (storedText(back.value(value.first)) != storedText(value.second))
                return fail(QStringLiteral("the new settings do not hold %1").arg(value.first));
    }

    QString error;
    // WholeFile's message is kept as it is rather than going through fail(); the new file gets
    // mode 0600.
    if (!WholeFile::replace(m_file, bytes, &error, S_IRUSR | S_IWUSR)) {
        m_error = error;
        std::fprintf(stderr, "%s; the file is as it was\n", qPrintable(m_error));
        std::fflush(stderr);
        return false;
    }
    return true;
}

// A one-call form; error may be null and then gets nothing.
bool SettingsFile::write(const QString &fileName, const Values &values, QString *error)
{
    SettingsFile file(fileName);
    const bool ok = file.write(values);
    if (error)
        *error = file.errorString();
    return ok;
}

int SettingsFile::removeLeftovers(const QString &fileName)
{
    // This build's form, and the one of the build before.
    static const QRegularExpression newForm(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{16}")));
    static const QRegularExpression oldForm(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{6}")));
    // What a write leaves in it: its two copies, and the lock and new file
    // of the settings class writing the first.
    static const QRegularExpression inside(QRegularExpression::anchoredPattern(
        QStringLiteral("edited\\.ini|checked\\.ini|edited\\.ini\\.lock|edited\\.ini\\.[A-Za-z0-9]{6}")));
    const QString name = QLatin1Char('.') + QFileInfo(fileName).fileName();
    // Scratch directories are found by a prefix built from the base name plus a pattern for the
    // rest. For param.ini that is ".param.ini.qvtmp-" with 16 lowercase hex digits, or
    // ".param.ini.edit-" with 6 letters or digits.
    const QStringList dirs = StationLeftovers::named(fileName, name + QStringLiteral(".qvtmp-"), newForm)
        + StationLeftovers::named(fileName, name + QStringLiteral(".edit-"), oldForm);
    int removed = 0;
    for (const QString &dir : dirs) {
        struct stat st;
        // lstat does not follow links, so only real directories owned by this user are considered.
        if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
            || st.st_uid != ::geteuid())
            continue;
        const QStringList entries
            = QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        bool ours = true;
        for (const QString &entry : entries) {
            struct stat est;
            const QByteArray native = QFile::encodeName(dir + QLatin1Char('/') + entry);
            // One entry that a write does not make, or one that is not a plain file of this user,
            // marks the whole directory as not ours.
            if (!inside.match(entry).hasMatch() || ::lstat(native.constData(), &est) != 0
                || !S_ISREG(est.st_mode) || est.st_uid != ::geteuid())
                ours = false;
        }
        if (!ours) {
            std::fprintf(stderr, "%s: holds files a settings write does not make; left as it is\n",
                         qPrintable(dir));
            std::fflush(stderr);
            continue;
        }
        for (const QString &entry : entries)
            ::unlink(QFile::encodeName(dir + QLatin1Char('/') + entry).constData());
        // rmdir fails if anything is still inside, and such a directory is not counted.
        if (::rmdir(QFile::encodeName(dir).constData()) != 0)
            continue;
        std::fprintf(stderr, "%s: left by a settings write that was cut short; removed\n", qPrintable(dir));
        std::fflush(stderr);
        ++removed;
    }
    return removed;
}
