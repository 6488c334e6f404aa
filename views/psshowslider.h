#pragma once

#include <QWidget>

// Horizontal scale from -15 to 105 with a level bar and the value over it.
class psshowslider : public QWidget
{
    Q_OBJECT
public:
    explicit psshowslider(QWidget *parent = nullptr);

    void setMaxValue(double v) { maxValue = v; }
    void setMinValue(double v) { minValue = v; }
    double getMaxValue() const { return maxValue; }
    double getMinValue() const { return minValue; }
    double getValue() const { return value; }
    void setValue(double v);
    // Width of the level bar at the current size and value.
    int barWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double maxValue = 130;
    double minValue = 0;
    double value = 0;
};
