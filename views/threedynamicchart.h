#pragma once

#include "curvechart.h"

// Trend chart of six curves: 0-2 on a left 0..400 scale, 3-5 on a right 0..100 scale, newest sample at the
// right edge.
class ThreeDynamicChart : public CurveChart
{
    Q_OBJECT
public:
    static constexpr int CurveCount = 6;

    explicit ThreeDynamicChart(QWidget *parent = nullptr);
    ~ThreeDynamicChart() override;
};
