/*
 * Reads and rewrites a text file of engine boot counters, one "<hex engine ID> <count>" line per
 * engine. Both functions read the file through readLines, which trims each line and drops blank
 * ones. The getter takes the first line whose ID matches. The setter rewrites every matching line,
 * or appends one, and then replaces the whole file.
 */
#include "bootcounter.h"

#include <cstdio>

#include <QByteArray>
#include <QFile>
#include <QList>

#include "octetstr.h"
#include "snmpdefs.h"

#include "../core/wholefile.h"

namespace {

QList<QByteArray> readLines(const char *fileName, bool *opened)
{
    QList<QByteArray> lines;
    QFile file(QFile::decodeName(fileName));
    *opened = file.open(QIODevice::ReadOnly);
    if (!*opened)
        return lines;
    while (!file.atEnd()) {
        // Trimming strips the line ending and any surrounding spaces, so neither becomes part of
        // the ID or the count.
        const QByteArray line = file.readLine(4096).trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

} // namespace

int getBootCounter(const char *fileName, const OctetStr &engineId, unsigned int &boot)
{
    // Zeroed first, so every error return leaves the counter at 0.
    boot = 0;
    if (!fileName)
        return SNMP_CLASS_ERROR;
    bool opened = false;
    const QList<QByteArray> lines = readLines(fileName, &opened);
    if (!opened)
        return SNMP_CLASS_ERROR;
    // toHex gives lowercase digits, so a line written with uppercase hex never matches.
    const QByteArray hex = engineId.bytes().toHex();
    for (const QByteArray &line : lines) {
        // Splits on single spaces: "0a1b 7" gives two parts, while "0a1b  7" gives three and is
        // skipped.
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && parts.at(0) == hex) {
            bool ok = false;
            const uint n = parts.at(1).toUInt(&ok);
            // A matching ID with a count that is not a number is an error, even if a later line
            // would match.
            if (!ok)
                return SNMP_CLASS_ERROR;
            boot = n;
            return SNMP_CLASS_SUCCESS;
        }
    }
    return SNMP_CLASS_ERROR;
}

int saveBootCounter(const char *fileName, const OctetStr &engineId, unsigned int boot)
{
    if (!fileName)
        return SNMP_CLASS_ERROR;
    bool opened = false;
    // Here a file that cannot be opened is not an error: lines stays empty and the file is created
    // with this one entry.
    QList<QByteArray> lines = readLines(fileName, &opened);
    const QByteArray hex = engineId.bytes().toHex();
    const QByteArray entry = hex + ' ' + QByteArray::number(boot);
    bool replaced = false;
    for (QByteArray &line : lines) {
        // Every line whose first word matches is replaced, so duplicate entries all end up with
        // the new count.
        if (line.split(' ').value(0) == hex) {
            line = entry;
            replaced = true;
        }
    }
    if (!replaced)
        lines.append(entry);
    QByteArray bytes;
    for (const QByteArray &line : std::as_const(lines))
        bytes += line + '\n';
    // Written whole or not at all: a full disk keeps the old count.
    QString error;
    if (!WholeFile::replace(QFile::decodeName(fileName), bytes, &error, 0644)) {
        std::fprintf(stderr, "The SNMPv3 boot counter could not be saved: %s\n", qPrintable(error));
        return SNMP_CLASS_ERROR;
    }
    return SNMP_CLASS_SUCCESS;
}
