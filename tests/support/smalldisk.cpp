/*
 * Reruns the test program inside a private mount namespace on a small tmpfs. unshare -m creates
 * the namespace, so the mount is not seen outside the child. The shell script mounts the tmpfs on
 * dir, then execs the program with the flag, dir and the extra arguments. The result holds both
 * output streams, and mounted tells whether the file system could be set up.
 */
#include "smalldisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "peerprocess.h"

SmallDiskChild runOnSmallDisk(const QString &dir, int sizeKb, const QString &childFlag,
                              const QString &mountOptions, const QStringList &childArgs)
{
    SmallDiskChild result;
    QDir().mkpath(dir);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR is the directory holding dir, so the child's temporary files go there.
    env.insert(QStringLiteral("TMPDIR"), QFileInfo(dir).absolutePath());
    child.setProcessEnvironment(env);
    PeerProcess::tieToTest(child);
    // With sizeKb 64 and options ",nr_inodes=200", the mount options read size=64k,nr_inodes=200.
    // A failed mount exits with 77. After shift 3, "$@" holds only childArgs.
    const QString script = QStringLiteral("mount -t tmpfs -o size=%1k%2 tmpfs \"$1\" || exit 77; d=\"$1\"; "
                                          "p=\"$2\"; f=\"$3\"; shift 3; exec \"$p\" \"$f\" \"$d\" \"$@\"")
                               .arg(sizeKb)
                               .arg(mountOptions);
    child.start(QStringLiteral("unshare"),
                QStringList { QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                              QStringLiteral("sh"), dir, QCoreApplication::applicationFilePath(), childFlag }
                    + childArgs);
    // A time-out or a crash counts as not finished, and the child is then killed.
    result.finished = child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit;
    if (!result.finished)
        child.kill();
    child.waitForFinished(5000);
    result.exitCode = child.exitCode();
    result.said = child.readAllStandardError();
    result.out = child.readAllStandardOutput();
    // Exit 77 means the mount failed. Exit 1 with "unshare" on stderr means unshare itself failed.
    // Both count as not mounted.
    result.mounted = !(result.exitCode == 77 || (result.exitCode == 1 && result.said.contains("unshare")));
    return result;
}
