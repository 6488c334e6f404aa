/*
 * Gives the station's secret-holding files owner-only access. prepare() creates a missing file
 * with mode 0600 or tightens an existing one through restrict(), and holdsSecrets() recognises
 * such files by their base name.
 */
#include "privatefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

bool PrivateFile::prepare(const QString &fileName)
{
    if (QFile::exists(fileName))
        return restrict(fileName);
    // Created with the final mode at once: no moment with wider access.
    const QByteArray native = QFile::encodeName(fileName);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL fails when the name appeared after the exists() check. In that case the existing file
    // is restricted, and any other failure returns false.
    if (fd < 0)
        return QFile::exists(fileName) &&restrict(fileName);
    ::close(fd);
    return restrict(fileName);
}

bool PrivateFile::restrict(const QString &fileName)
{
    return QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool PrivateFile::holdsSecrets(const QString &fileName)
{
    static const QStringList names
        = { QStringLiteral("param.ini"), QStringLiteral("user.db"), QStringLiteral("smtp.db"),
            QStringLiteral("sms.db"), QStringLiteral("usm_users.bin") };
    // Only the base name is compared, so a path in any directory matches.
    return names.contains(QFileInfo(fileName).fileName());
}
