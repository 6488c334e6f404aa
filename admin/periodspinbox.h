#pragma once

#include <QSpinBox>

// A period box that offers its range and also shows a stored value outside
// it (0 for every second): the arrows go from that value straight into the
// range and back, never to a value in between, and such a value cannot be
// typed.
class PeriodSpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit PeriodSpinBox(QWidget *parent = nullptr);

    // Shows value; the range set so far is the one offered.
    void showStored(int value);
    // Whether the box shows the stored value outside the offered range.
    bool showsStoredOutside() const;

    void stepBy(int steps) override;
    QValidator::State validate(QString &input, int &pos) const override;

private:
    bool offered(int value) const;

    bool m_rangeKnown = false;
    int m_low = 0;
    int m_high = 0;
    bool m_outside = false;
    int m_stored = 0;
};
