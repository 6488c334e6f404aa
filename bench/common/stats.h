#pragma once

#include <QList>

// Median and maximum of a series of timings.
struct Stats
{
    double median = 0;
    double max = 0;
};

// The statistics of ms (not empty).
Stats stats(QList<double> ms);
