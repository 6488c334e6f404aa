/*
 * A spin box whose designed range is recorded on the first showStored and then widened to take in
 * a stored value outside it. stepBy jumps between that value and the range's nearer end without
 * stopping in the gap, and validate calls a typed gap value Intermediate.
 */
#include "periodspinbox.h"

#include <algorithm>

#include <QLineEdit>

PeriodSpinBox::PeriodSpinBox(QWidget *parent)
    : QSpinBox(parent)
{
}

void PeriodSpinBox::showStored(int value)
{
    // Only the first call records the designed range; setRange below widens it, so later calls
    // must not read it again.
    if (!m_rangeKnown) {
        m_low = minimum();
        m_high = maximum();
        m_rangeKnown = true;
    }
    m_stored = value;
    m_outside = value < m_low || value > m_high;
    setRange(std::min(value, m_low), std::max(value, m_high));
    setValue(value);
}

bool PeriodSpinBox::showsStoredOutside() const
{
    return m_outside && value() == m_stored;
}

bool PeriodSpinBox::offered(int v) const
{
    return !m_rangeKnown || (v >= m_low && v <= m_high) || (m_outside && v == m_stored);
}

void PeriodSpinBox::stepBy(int steps)
{
    if (!m_rangeKnown || !m_outside || steps == 0) {
        QSpinBox::stepBy(steps);
        return;
    }
    const qint64 now = value();
    const qint64 step = qint64(singleStep()) * steps;
    qint64 next = now + step;
    if (now == m_stored) {
        // From the stored value into the range: its nearer end first.
        const bool inward = (m_stored < m_low) == (steps > 0);
        if (!inward)
            return;
        // Example: range 5 to 60, step 5, stored 0, one step up: 5 + 5 - 5 = 5, the low end.
        next = m_stored < m_low ? m_low + step - singleStep() : m_high + step + singleStep();
        next = std::clamp<qint64>(next, m_low, m_high);
    } else if (next < m_low) {
        // Below the range from inside it: to a stored value below, else to the low end.
        next = m_stored < m_low ? m_stored : m_low;
    } else if (next > m_high) {
        next = m_stored > m_high ? m_stored : m_high;
    }
    if (next != now)
        setValue(int(next));
    selectAll();
}

QValidator::State PeriodSpinBox::validate(QString &input, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Acceptable)
        return state;
    // The special value text is accepted as it stands.
    if (!specialValueText().isEmpty() && input == specialValueText())
        return state;
    // A value between the stored one and the range may still become one
    // of the range as typing goes on.
    return offered(valueFromText(input)) ? state : QValidator::Intermediate;
}
