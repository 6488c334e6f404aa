/*
 * Keeps records across a stop in one owner-only text file. write() builds the whole file (a header
 * line, then one tab-joined, percent-encoded line per record), commits it through QSaveFile and
 * reads it back before it counts. read() checks the header and leaves out records whose id
 * markDone() has appended to the ".done" journal. A successful write() or a clear() removes that
 * journal, because its ids name the records being replaced.
 */
#include "notifyspool.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include "brokenfile.h"

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Percent-encoding each field's UTF-8 leaves no tab or newline inside a field, so both separators
// stay unambiguous; e.g. {"a\tb", "c"} becomes "a%09b\tc\n".
QByteArray encodeRecord(const QStringList &record)
{
    QByteArray line;
    for (int k = 0; k < record.size(); ++k) {
        if (k > 0)
            line += '\t';
        line += record.at(k).toUtf8().toPercentEncoding();
    }
    return line + '\n';
}

// Splits on tabs before decoding, so an encoded tab inside a field never splits it.
QStringList decodeRecord(const QByteArray &line)
{
    QStringList fields;
    for (const QByteArray &f : line.split('\t'))
        fields << QString::fromUtf8(QByteArray::fromPercentEncoding(f));
    return fields;
}

} // namespace

NotifySpool::NotifySpool(const QString &fileName, const QByteArray &header)
    : m_file(fileName)
    , m_header(header)
{
}

// Two 64-bit system random values in unpadded hex, so the id's length varies up to 32 digits; no
// earlier id is checked against.
QString NotifySpool::newId()
{
    const quint64 a = QRandomGenerator::system()->generate64();
    const quint64 b = QRandomGenerator::system()->generate64();
    return QString::number(a, 16) + QString::number(b, 16);
}

bool NotifySpool::write(const QList<QStringList> &records)
{
    // An empty list removes the spool and its journal rather than leaving a file that holds only
    // the header.
    if (records.isEmpty()) {
        clear();
        return true;
    }
    QByteArray text = m_header + '\n';
    for (const QStringList &r : records)
        text += encodeRecord(r);
    {
        // QSaveFile writes to a temporary file and replaces m_file only on commit(), so a failure
        // before the commit leaves the old file as it was.
        QSaveFile out(m_file);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        out.setPermissions(kOwnerOnly);
        if (out.write(text) != text.size() || !out.commit())
            return false;
    }
    // What is on the disk is what was meant.
    QFile back(m_file);
    // The read-back compares every byte with the text meant; any difference returns false and the
    // journal is kept.
    if (!back.open(QIODevice::ReadOnly) || back.readAll() != text)
        return false;
    back.setPermissions(kOwnerOnly);
    // The marks belong to the records replaced.
    QFile::remove(journalName());
    return true;
}

QSet<QString> NotifySpool::doneIds() const
{
    QSet<QString> ids;
    QFile f(journalName());
    // A missing journal, or anything but a regular file in its place, gives no ids; the empty
    // piece after the last newline is skipped.
    if (!QFileInfo(f).isFile() || !f.open(QIODevice::ReadOnly))
        return ids;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            ids.insert(QString::fromLatin1(line));
    }
    return ids;
}

QList<QStringList> NotifySpool::read(int fields, int *skipped)
{
    if (skipped)
        *skipped = 0;
    const QFileInfo info(m_file);
    // A dangling link fails exists() but passes isSymLink(), so it falls through to be kept aside
    // rather than treated as absent.
    if (!info.exists() && !info.isSymLink())
        return {};
    QFile in(m_file);
    // A link, a directory or an unreadable file is moved aside with BrokenFile::keepAside and
    // gives no records.
    if (!info.isFile() || info.isSymLink() || !in.open(QIODevice::ReadOnly)) {
        BrokenFile::keepAside(m_file);
        return {};
    }
    const QList<QByteArray> lines = in.readAll().split('\n');
    in.close();
    if (lines.isEmpty() || lines.first() != m_header) {
        // Not ours: kept aside, never overwritten by the next stop.
        BrokenFile::keepAside(m_file);
        return {};
    }
    const QSet<QString> done = doneIds();
    QList<QStringList> records;
    // Starts at 1 to pass over the header; blank lines, such as the one after the final newline,
    // are neither counted nor returned.
    for (int k = 1; k < lines.size(); ++k) {
        if (lines.at(k).isEmpty())
            continue;
        const QStringList r = decodeRecord(lines.at(k));
        // A record with the wrong number of fields or an empty id only counts in *skipped.
        if (r.size() != fields || r.first().isEmpty()) {
            if (skipped)
                ++*skipped;
            continue;
        }
        if (!done.contains(r.first()))
            records.append(r);
    }
    return records;
}

bool NotifySpool::markDone(const QString &id)
{
    const QByteArray name = QFile::encodeName(journalName());
    // O_APPEND keeps each mark at the end of the journal, O_NOFOLLOW refuses a link in its place,
    // and 0600 gives a new journal the same owner-only mode as the spool.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const QByteArray line = id.toLatin1() + '\n';
    // True only after fdatasync, so a mark that was reported survives a crash; a short write gives
    // false.
    const bool ok = ::write(fd, line.constData(), size_t(line.size())) == line.size() && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

void NotifySpool::clear()
{
    QFile::remove(m_file);
    QFile::remove(journalName());
}
