/*
 * Computes the retry pause: the first pause, doubled for each further failure and capped at the
 * longest; the limits are atomics, so set() can change them while after() runs.
 */
#include "retrypauses.h"

#include <algorithm>

RetryPauses::RetryPauses(int firstMs, int longestMs)
    : m_defaultFirst(std::max(firstMs, 1))
    , m_defaultLongest(std::max(longestMs, m_defaultFirst))
    , m_first(m_defaultFirst)
    , m_longest(m_defaultLongest)
{
}

void RetryPauses::set(int firstMs, int longestMs)
{
    const int first = firstMs > 0 ? firstMs : m_defaultFirst;
    m_first = first;
    m_longest = longestMs > 0 ? std::max(longestMs, first) : m_defaultLongest;
}

qint64 RetryPauses::after(int failures) const
{
    const qint64 longest = m_longest;
    qint64 ms = m_first;
    // The loop ends once ms reaches the cap, so a large count cannot overflow; e.g. with first
    // 1000, longest 60000 and 4 failures: 1000, 2000, 4000, 8000.
    for (int k = 1; k < failures && ms < longest; ++k)
        ms *= 2;
    return std::min(ms, longest);
}
