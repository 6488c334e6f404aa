/*
 * Reads the spool format of the earlier build and rewrites it as a SpoolFile. read() parses the
 * header, the records and the ".done" marks. readConverting() calls it only when SpoolFile::read()
 * reports Damaged, hands the records and marks to the caller's convert, writes the result through
 * SpoolFile, removes the old journal and reads the spool again. readForReplay() turns the
 * resulting status into whether there is anything to send.
 */
#include "oldspool.h"

#include <cstdio>

#include <QFile>
#include <QFileInfo>

namespace OldSpool {

bool read(const QString &file, const QByteArray &header, QList<QStringList> *records, QSet<QString> *done)
{
    records->clear();
    done->clear();
    QFile in(file);
    // SpoolFile has already refused anything but a regular file.
    if (!QFileInfo(file).isFile() || !in.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = in.readAll().split('\n');
    // A different first line means the file is not in the old format, so readConverting() returns
    // SpoolFile's own status.
    if (lines.isEmpty() || lines.first() != header)
        return false;
    QFile journal(file + QStringLiteral(".done"));
    // A missing journal only means that nothing was marked done.
    if (QFileInfo(journal).isFile() && journal.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : journal.readAll().split('\n')) {
            if (!line.isEmpty())
                done->insert(QString::fromLatin1(line));
        }
    }
    for (qsizetype k = 1; k < lines.size(); ++k) {
        if (lines.at(k).isEmpty())
            continue;
        QStringList fields;
        for (const QByteArray &f : lines.at(k).split('\t'))
            fields << QString::fromUtf8(QByteArray::fromPercentEncoding(f));
        // Records with an empty id, or whose id is marked done as a whole, are dropped; the field
        // count is not checked here, so convert has to check it.
        if (!fields.first().isEmpty() && !done->contains(fields.first()))
            records->append(fields);
    }
    return true;
}

SpoolFile::ReadStatus readConverting(
    SpoolFile &spool, const QByteArray &header,
    const std::function<QList<QList<QByteArray>>(const QList<QStringList> &, const QSet<QString> &)> &convert,
    int *converted)
{
    if (converted)
        *converted = 0;
    const SpoolFile::ReadStatus status = spool.read();
    QList<QStringList> old;
    QSet<QString> done;
    // Only a spool that SpoolFile found Damaged and that starts with the old header is converted;
    // every other status is returned unchanged.
    if (status != SpoolFile::ReadStatus::Damaged || !read(spool.fileName(), header, &old, &done))
        return status;
    const QString journal = spool.fileName() + QStringLiteral(".done");
    const QList<QList<QByteArray>> records = convert(old, done);
    // convert gave nothing: both files go and the spool counts as absent.
    if (records.isEmpty()) {
        // Everything of it went out before.
        spool.remove();
        QFile::remove(journal);
        return SpoolFile::ReadStatus::Absent;
    }
    // On failure the old file and its journal stay on disk, and Failed makes readForReplay() set
    // *unread.
    if (!spool.write(records)) {
        std::fprintf(stderr, "%s: written by the build before; it cannot be written in the new form now (%s) and "
                             "is left as it was\n",
                     qPrintable(spool.fileName()), qPrintable(spool.errorString()));
        std::fflush(stderr);
        return SpoolFile::ReadStatus::Failed;
    }
    // The old journal is removed only once the new form has been written.
    QFile::remove(journal);
    if (converted)
        *converted = int(records.size());
    std::fprintf(stderr, "%s: written by the build before; %d records read and kept in the new form\n",
                 qPrintable(spool.fileName()), int(records.size()));
    std::fflush(stderr);
    // Read again, so the caller's spool holds the converted records and this read's status is
    // returned.
    return spool.read();
}

bool readForReplay(
    SpoolFile &spool, const QByteArray &header,
    const std::function<QList<QList<QByteArray>>(const QList<QStringList> &, const QSet<QString> &)> &convert,
    bool *unread)
{
    *unread = false;
    switch (readConverting(spool, header, convert)) {
    case SpoolFile::ReadStatus::Absent:
        return false;
    case SpoolFile::ReadStatus::Failed:
        // Left as it is for a later start; that run's stop does not replace it.
        *unread = true;
        return false;
    case SpoolFile::ReadStatus::NotRegular:
    // Damaged here means the file is neither a readable SpoolFile nor in the old format.
    case SpoolFile::ReadStatus::Damaged:
        // Not ours: kept aside (and said), never read.
        spool.keepAside(spool.errorString());
        return false;
    case SpoolFile::ReadStatus::Read:
        break;
    }
    return true;
}

} // namespace OldSpool
