#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs this test program again as "<program> <childFlag> <dir> <childArgs>"
// in a mount namespace of its own, with a tmpfs of sizeKb KiB mounted on dir
// (mountOptions added to its options, as ",nr_inodes=200"): a small file
// system the child can fill without touching anything else. The child's
// TMPDIR is the directory holding dir.
struct SmallDiskChild
{
    // False when no file system of the test's own can be mounted here
    // (said then holds why); the caller skips.
    bool mounted = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray said;
};

SmallDiskChild runOnSmallDisk(const QString &dir, int sizeKb, const QString &childFlag,
                              const QString &mountOptions = QString(), const QStringList &childArgs = {});
