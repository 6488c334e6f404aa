#pragma once

#include "curvechart.h"

// Trend chart of four curves on one 0..400 scale, newest sample at the right edge.
class DynamicChart : public CurveChart
{
    Q_OBJECT
public:
    static constexpr int CurveCount = 4;

    explicit DynamicChart(QWidget *parent = nullptr);
    ~DynamicChart() override;
};
