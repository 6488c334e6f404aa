/*
 * Builds snmpd lines: first a read-only community for loopback, then an override line for each
 * non-empty, non-comment line of the data file, with MODEL replaced by the quoted model name. The
 * result is empty when the file cannot be read.
 */
#include "upsagent.h"

#include <QFile>

QStringList singleUpsAgentLines()
{
    QStringList lines = { QStringLiteral("rocommunity public 127.0.0.0/8") };
    QFile data(QStringLiteral(QV_TEST_SOURCE_DIR "/peers/snmp_ups_single.txt"));
    if (!data.open(QIODevice::ReadOnly))
        return {};
    while (!data.atEnd()) {
        const QString line = QString::fromUtf8(data.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines << QStringLiteral("override ")
                    + QString(line).replace(QLatin1String("MODEL"), QLatin1String("\"Model 100\""));
    }
    return lines;
}
