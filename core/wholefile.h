#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

// A file written whole: the bytes go to a new file beside the target (in
// the form of StationLeftovers, created exclusively, never through a link),
// every write is checked, the new file is synced and its size checked, and
// only then does it replace the target by a rename (the directory synced after). A failure at any step
// removes the new file and leaves the target exactly as it was; errorString()
// says what failed. A target that is not a plain file (a directory, a link,
// a FIFO) is refused.
class WholeFile
{
public:
    explicit WholeFile(const QString &fileName, mode_t mode = 0600);
    ~WholeFile();
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    bool open();
    bool write(const QByteArray &bytes);
    // Puts the new file in place; false when anything before failed.
    bool commit();
    // Drops the new file; the target stays as it was.
    void cancel();

    QString fileName() const { return m_file; }
    QString errorString() const { return m_error; }

    // open(), write(bytes), commit() in one; error gets errorString().
    static bool replace(const QString &fileName, const QByteArray &bytes, QString *error = nullptr,
                        mode_t mode = 0600);
    // The target may be replaced: absent, or a plain file (not a link).
    // False with why set otherwise.
    static bool replaceable(const QString &fileName, QString *why);

private:
    bool fail(const QString &step, int code);

    QString m_file;
    mode_t m_mode;
    QByteArray m_temp;
    int m_fd = -1;
    qint64 m_written = 0;
    bool m_failed = false;
    QString m_error;
};
