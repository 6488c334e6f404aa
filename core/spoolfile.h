#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

// A file of records kept from one run for the next (events, mail, SMS).
//
// A write goes to a new file beside the spool, is synced, read back and
// compared, and only then replaces the spool: a write that fails (a full
// disk, no access) leaves the old spool exactly as it was and says why.
// Every line ends in a check of its own and the file in a line holding the
// record count, so a damaged line costs that record only: it is skipped
// and said, every other line is read, and the spool as it was is kept
// aside (0600) before anything replaces it. A spool of the build before
// (one digest of the whole) is read whole or not at all. Only a plain
// file of this user is read or appended to, without ever following a link
// or blocking (a link, a FIFO, a device or a directory in its place is
// refused); what is kept aside is made 0600.
//
// Every record carries a sequence number. What a reader has handed on is
// marked in a companion file ("<spool>.taken", appended and synced); a
// later read of the same spool leaves those records out, also after a
// crash. A reader that can record its progress in the very transaction that
// takes the records (as the event files do) uses id() and the numbers.
class SpoolFile
{
    Q_DECLARE_TR_FUNCTIONS(SpoolFile)

public:
    struct Record
    {
        qint64 seq = 0;
        QList<QByteArray> fields;
    };

    enum class ReadStatus
    {
        Absent, // no spool
        Read, // read and checked
        NotRegular, // something other than a regular file in its place
        Damaged, // not a spool of this kind, cut short or altered
        Failed // could not be opened or read now (access, descriptors)
    };

    // kind is the first line: it names what the spool holds and its format.
    SpoolFile(const QString &fileName, const QByteArray &kind);
    ~SpoolFile();
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;

    QString fileName() const { return m_file; }
    QString takenFileName() const { return m_file + QStringLiteral(".taken"); }

    // Reads the spool; records() then holds those not marked taken, in order.
    ReadStatus read(qint64 maxBytes = kMaxBytes);
    const QList<Record> &records() const { return m_records; }
    // Records of the spool read that were marked taken before.
    int takenCount() const { return m_taken; }
    // Identity of the spool last read or written (hex); records of another
    // spool never pass for records of this one.
    QByteArray id() const { return m_id; }
    // Lines of the spool read that were damaged or missing (said, and the
    // spool kept aside as it was).
    int skipped() const;

    // Replaces the spool by these records, numbered 1..n under a new id.
    // False when the new spool could not be written completely: the old one
    // is then left untouched and errorString() says why.
    bool write(const QList<QList<QByteArray>> &records);
    // Marks records of the spool last read or written as handed on (synced
    // before it returns).
    bool markTaken(const QList<qint64> &seqs);
    // Removes the spool and its marks.
    bool remove();
    // Moves the spool (and its marks) aside as
    // "<spool>.yyyyMMdd-hhmmss.broken", says why on stderr and tells the
    // window. Returns the new name, empty when it could not be moved.
    QString keepAside(const QString &why);

    QString errorString() const { return m_error; }

    // Opens a plain file of this user in the program directory, never
    // following a link and never blocking; -1 with errno set (see
    // openError()) when it cannot be opened or is not such a file.
    static int openPlain(const QString &file, int flags, mode_t mode = 0);
    static QString openError(int code);
    // The errno of openPlain() for something that is not a plain file of ours.
    static bool isNotPlain(int code);
    // A field on one line: '%', tab, CR and LF percent-encoded.
    static QByteArray escapedField(const QByteArray &field);
    // Writes every byte (a short write is continued); false with errno set.
    static bool writeAll(int fd, const QByteArray &bytes);
    // Reads the whole file behind fd, at most maxBytes (more is an error,
    // errno E2BIG); false with errno set.
    static bool readAll(int fd, qint64 maxBytes, QByteArray *out);

    // A copy of bytes (what file held) as "<file>.yyyyMMdd-hhmmss.broken",
    // 0600; its name, empty when it could not be written (said).
    static QString keepCopyAside(const QString &file, const QByteArray &bytes);

    // What the last read of each spool or queue left out, for the status
    // of its notifier (lines 0 forgets it).
    struct Skipped
    {
        int lines = 0;
        QString text;
    };
    static void noteSkipped(const QString &file, int lines, const QString &text);
    // "1 damaged line skipped (line 4)", "9 damaged lines skipped (lines 2,
    // 5-9 and 3 more)": lines (numbers from 1, ascending) as at most
    // kListedRuns numbers or runs.
    static QString damagedLinesText(const QList<qsizetype> &lines);
    static constexpr int kListedRuns = 5;
    static Skipped skippedAtRead(const QStringList &files);

    static constexpr qint64 kMaxBytes = 256 * 1024 * 1024;

private:
    QByteArray encoded(const QList<QList<QByteArray>> &records, const QByteArray &id) const;
    bool parse(const QByteArray &bytes);
    bool parseWhole(const QByteArray &bytes);
    bool parseLines(const QByteArray &bytes);
    QString skippedText(const QString &keptAs) const;
    bool readTaken(QList<qint64> *seqs);
    void closeTaken();

    QString m_file;
    QByteArray m_kind;
    QByteArray m_id;
    QList<Record> m_records;
    int m_taken = 0;
    int m_takenFd = -1;
    bool m_oldFormat = false;
    QList<qsizetype> m_damagedLines;
    qint64 m_missing = 0;
    bool m_endMissing = false;
    QString m_error;
};
