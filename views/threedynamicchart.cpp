/*
 * Passes six fixed curve colours and the count 3 to CurveChart; nothing else is set up.
 */
#include "threedynamicchart.h"

ThreeDynamicChart::ThreeDynamicChart(QWidget *parent)
    : CurveChart({ QColor(255, 255, 0), QColor(0, 255, 0), QColor(255, 0, 0), QColor(255, 221, 26),
                   QColor(85, 170, 0), QColor(170, 0, 0) },
                 3, parent)
{
}

ThreeDynamicChart::~ThreeDynamicChart() = default;
