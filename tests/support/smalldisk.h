#pragma once

#include <QByteArray>
#include <QString>

// Runs this test program again as "<program> <childFlag> <dir>" in a mount
// namespace of its own, with a tmpfs of sizeKb KiB mounted on dir: a small
// file system the child can fill without touching anything else.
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

SmallDiskChild runOnSmallDisk(const QString &dir, int sizeKb, const QString &childFlag);
