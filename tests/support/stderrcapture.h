#pragma once

#include <QByteArray>
#include <QStringList>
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
    // Its lines so far; the capture goes on.
    QStringList linesSoFar();
    // Ends the capture and returns its lines.
    QStringList lines();

private:
    void restore();

    QTemporaryFile m_file;
    int m_saved = -1;
};
