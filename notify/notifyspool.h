#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// Messages kept across a stop in a file of the program directory: one
// record a line, its fields tab-separated and percent-encoded, under a
// header naming the kind. The file is written completely and read back
// before it counts, and only its owner may read it (it holds addresses and
// numbers). Each record carries an id; what has gone out is marked in a
// journal beside the file, so a replay that a crash cuts short sends
// nothing twice.
class NotifySpool
{
public:
    NotifySpool(const QString &fileName, const QByteArray &header);

    QString fileName() const { return m_file; }
    QString journalName() const { return m_file + QStringLiteral(".done"); }

    // Replaces the file by these records (none: removes it). False, with
    // the old file kept, when it cannot be written or read back as written.
    bool write(const QList<QStringList> &records);
    // The records not marked done. A file that is not a regular file or
    // lacks the header is kept aside (and said) and gives nothing.
    // skipped counts records that have not the given number of fields.
    QList<QStringList> read(int fields, int *skipped = nullptr);
    // Marks a record's id as gone out; false when the journal cannot take it.
    bool markDone(const QString &id);
    // Removes the file and its journal.
    void clear();

    // The ids marked so far.
    QSet<QString> doneIds() const;

    // An id no earlier record has.
    static QString newId();

private:
    QString m_file;
    QByteArray m_header;
};
