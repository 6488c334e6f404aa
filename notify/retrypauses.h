#pragma once

#include <atomic>

#include <QtGlobal>

// The growing pause of a notifier whose peer did not take a message: the
// first pause after one failure, doubled at each further failure in a row
// up to the longest. Safe from any thread.
class RetryPauses
{
public:
    RetryPauses(int firstMs, int longestMs);

    // Values of 0 or below restore the defaults given at construction.
    void set(int firstMs, int longestMs);
    // The pause after `failures` failures in a row (1 and below: the first).
    qint64 after(int failures) const;

private:
    const int m_defaultFirst;
    const int m_defaultLongest;
    std::atomic<int> m_first;
    std::atomic<int> m_longest;
};
