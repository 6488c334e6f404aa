#pragma once

#include <QFileDevice>
#include <QString>

// Gives a file narrower permissions for the calling thread while the object
// lives (read-only by default): the mode and, when the thread runs as root,
// without the capabilities that pass over file modes (they are per thread
// and come back at the end). The file is owner read-write afterwards.
class RestrictedFile
{
public:
    explicit RestrictedFile(const QString &file,
                            QFileDevice::Permissions permissions
                            = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ~RestrictedFile();
    RestrictedFile(const RestrictedFile &) = delete;
    RestrictedFile &operator=(const RestrictedFile &) = delete;

    // Whether the file can no longer be opened for writing.
    bool ok() const { return m_ok; }

private:
    QString m_file;
    bool m_ok = false;
    bool m_dropped = false;
    unsigned m_effective[2] = { 0, 0 };
};
