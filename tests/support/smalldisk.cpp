#include "smalldisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>

#include "peerprocess.h"

SmallDiskChild runOnSmallDisk(const QString &dir, int sizeKb, const QString &childFlag)
{
    SmallDiskChild result;
    QDir().mkpath(dir);
    QProcess child;
    PeerProcess::tieToTest(child);
    const QString script = QStringLiteral("mount -t tmpfs -o size=%1k tmpfs \"$1\" || exit 77; exec \"$2\" "
                                          "\"$3\" \"$1\"")
                               .arg(sizeKb);
    child.start(QStringLiteral("unshare"),
                { QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                  dir, QCoreApplication::applicationFilePath(), childFlag });
    result.finished = child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit;
    if (!result.finished)
        child.kill();
    child.waitForFinished(5000);
    result.exitCode = child.exitCode();
    result.said = child.readAllStandardError();
    result.out = child.readAllStandardOutput();
    result.mounted = !(result.exitCode == 77 || (result.exitCode == 1 && result.said.contains("unshare")));
    return result;
}
