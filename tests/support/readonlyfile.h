#pragma once

#include <QString>

// Makes a file read-only for the calling thread while the object lives:
// mode 0444 and, when the thread runs as root, without the capabilities
// that pass over file modes (they are per thread and come back at the end).
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const QString &file);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    bool ok() const { return m_ok; }

private:
    QString m_file;
    bool m_ok = false;
    bool m_dropped = false;
    unsigned m_effective[2] = { 0, 0 };
};
