/*
 * mkdtemp creates a uniquely named directory under the system temporary path and fills in the
 * XXXXXX. Mode 0711 lets other users pass through but not list it. An empty path marks failure,
 * and the destructor removes the whole tree.
 */
#include "peerfilesdir.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

PeerFilesDir::PeerFilesDir()
{
    QByteArray pattern = QFile::encodeName(systemTempPath() + QStringLiteral("/qv-peer-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return;
    ::chmod(pattern.constData(), 0711);
    m_path = QFile::decodeName(pattern);
}

PeerFilesDir::~PeerFilesDir()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

QString PeerFilesDir::systemTempPath()
{
#ifdef P_tmpdir
    // P_tmpdir comes from stdio.h and ignores TMPDIR.
    return QFile::decodeName(P_tmpdir);
#else
    return QStringLiteral("/tmp");
#endif
}
