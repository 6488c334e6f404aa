#pragma once

#include <functional>

#include <QDateTime>

// Source of the local time for the event engine, the self-test check and the
// data writer. Tests install their own source; the default is the system clock.
class Clock
{
public:
    using Source = std::function<QDateTime()>;

    static QDateTime now();
    // An empty source restores the system clock.
    static void setSource(const Source &source);
    static void reset() { setSource(Source()); }
};
