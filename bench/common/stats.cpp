/*
 * Sorts its own copy of the timings and takes the upper middle element as the median and the last
 * as the maximum; for example, 4, 1, 3, 2 give median 3 and maximum 4.
 */
#include "stats.h"

#include <algorithm>

Stats stats(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return { ms.at(ms.size() / 2), ms.last() };
}
