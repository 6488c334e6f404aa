/*
 * Returns fixed Qt style sheet strings: a light blue background, a horizontal blue-to-white
 * gradient for buttons, and blue table header sections with white text and a grey border.
 */
#include "adminstyle.h"

QString AdminStyle::background()
{
    return QStringLiteral("background-color: rgb(205, 240, 255);");
}

QString AdminStyle::button()
{
    return QStringLiteral("background-color: qlineargradient(spread:reflect, x1:0, y1:0, x2:1, y2:0, stop:0 "
                          "rgba(70, 163, 255, 255), stop:1 rgba(255, 255, 255, 255));");
}

QString AdminStyle::header()
{
    return QStringLiteral("QHeaderView::section {background-color:rgb(70,163,255);color:rgb(255,255,255);"
                          "padding-left: 4px;border: 1px solid #6c6c6c;font: 12pt;};");
}
