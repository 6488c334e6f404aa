#pragma once

#include <QSharedMemory>
#include <QString>

// The one-byte segment that keeps a second instance from starting. A segment
// left behind by a crashed instance is reclaimed.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &key);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process now holds the segment.
    bool claim();

private:
    QString m_key;
    QSharedMemory m_memory;
};
