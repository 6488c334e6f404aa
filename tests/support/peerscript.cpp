/*
 * Locates peer scripts under the test source directory and reads the port a peer announces on its
 * output.
 */
#include "peerscript.h"

#include <QRegularExpression>

#include "peerprocess.h"

QString peerScript(const QString &name)
{
    return QStringLiteral(QV_TEST_SOURCE_DIR) + QStringLiteral("/peers/") + name;
}

quint16 readyPort(PeerProcess &peer)
{
    // Waits up to 30 s for "READY ", then takes the digits after the first match. A missing number
    // gives 0.
    if (!peer.waitForOutput("READY ", 30000))
        return 0;
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("READY (\\d+)")).match(QString::fromUtf8(peer.output()));
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
}
