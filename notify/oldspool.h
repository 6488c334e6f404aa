#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "spoolfile.h"

// The alarm mail and SMS spools of the build before SpoolFile took them
// (f8cbba8): a header line, one record a line (tab-separated,
// percent-encoded fields, a random id first) and "<spool>.done" naming
// what of it went out. A station that ran that build may have left one; it
// is read once, written anew as a SpoolFile and its journal removed.
namespace OldSpool {

// Records of the old spool not marked done, each with its id first; done
// receives the marks. False when file does not begin with header.
bool read(const QString &file, const QByteArray &header, QList<QStringList> *records, QSet<QString> *done);

// Reads spool; a spool of the old format (header) is first written anew
// by convert (records not done, the marks) and read back. A conversion that
// cannot be written leaves the old file as it was and gives Failed.
SpoolFile::ReadStatus readConverting(
    SpoolFile &spool, const QByteArray &header,
    const std::function<QList<QList<QByteArray>>(const QList<QStringList> &, const QSet<QString> &)> &convert,
    int *converted = nullptr);

// readConverting for a replay at start: true when spool.records() holds
// what to send. A spool that is not ours is kept aside (and said); one that
// cannot be read now is left as it is and *unread set.
bool readForReplay(
    SpoolFile &spool, const QByteArray &header,
    const std::function<QList<QList<QByteArray>>(const QList<QStringList> &, const QSet<QString> &)> &convert,
    bool *unread);

} // namespace OldSpool
