/*
 * Four curve colors, with rightScaleFrom equal to the curve count, which leaves out the right
 * scale.
 */
#include "dynamicchart.h"

DynamicChart::DynamicChart(QWidget *parent)
    : CurveChart({ QColor(255, 0, 255), QColor(0, 255, 0), QColor(0, 255, 255), QColor(255, 0, 0) },
                 CurveCount, parent)
{
}

DynamicChart::~DynamicChart() = default;
