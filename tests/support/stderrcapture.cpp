/*
 * Redirects file descriptor 2 to a temporary file for the object's lifetime and puts the saved
 * descriptor back on restore() or destruction. text() rereads the whole file on each call.
 */
#include "stderrcapture.h"

#include <cstdio>

#include <unistd.h>

#include <QFile>

StderrCapture::StderrCapture()
{
    // If the file cannot be opened, m_saved stays -1, nothing is redirected, and restore() has
    // nothing to do.
    if (!m_file.open())
        return;
    // Buffered stdio output is flushed first, so text written before the capture goes to the old
    // stderr.
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(m_file.handle(), STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    restore();
}

void StderrCapture::restore()
{
    if (m_saved < 0)
        return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    // Setting -1 makes any later restore() call do nothing, for example in the destructor after
    // lines().
    m_saved = -1;
}

QByteArray StderrCapture::text()
{
    std::fflush(stderr);
    // The file is opened again by name, so reading it leaves m_file's descriptor, which stderr
    // writes through, where it is.
    QFile f(m_file.fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList StderrCapture::linesSoFar()
{
    return QString::fromUtf8(text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList StderrCapture::lines()
{
    restore();
    return linesSoFar();
}
