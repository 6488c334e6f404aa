#pragma once

#include <QString>

// A directory of its own under the system temporary directory, for the files
// of a peer that runs as another user (snmpsim drops to nobody): every
// directory above it is open to that user wherever the clone and TMPDIR lie.
// Others may pass through it but not list it. Removed with what it holds.
class PeerFilesDir
{
public:
    PeerFilesDir();
    ~PeerFilesDir();
    PeerFilesDir(const PeerFilesDir &) = delete;
    PeerFilesDir &operator=(const PeerFilesDir &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // The system's temporary directory, whatever TMPDIR says.
    static QString systemTempPath();

private:
    QString m_path;
};
