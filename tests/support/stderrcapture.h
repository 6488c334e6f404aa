#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Sends what the process writes on stderr to a file while the object lives.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // What was written since the capture began.
    QByteArray text();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
