/*
 * Draws a half-dial gauge: three coloured sectors over 160 degrees, a gradient pie covering the
 * dial above the shown value, six divider lines, 21 ticks with six labels from minValue to
 * maxValue, and a box with the number. setValue stores the reading and a direction, and a 10 ms
 * timer moves shownValue toward value in half-unit steps. shownValue sets the cover's size.
 * resetVariables derives every radius from the widget size at each paint, so the other drawing
 * methods must run after it, in paintEvent's order.
 */
#include "datachart.h"

#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>

DataChart::DataChart(QWidget *parent)
    : QWidget(parent)
    , radioFirst { 0, 1, 2 }
    , radioSecond { 1, 1, 1 }
    , radioColors { QColor(128, 128, 128), QColor(25, 255, 40), QColor(237, 0, 0) }
{
    updateTimer = new QTimer(this);
    updateTimer->setInterval(10);
    connect(updateTimer, &QTimer::timeout, this, &DataChart::UpdateGraph);
    updateTimer->start();
}

DataChart::~DataChart() = default;

void DataChart::setValue(double v)
{
    if (!(v < value) && !(v > value))
        return; // equal, or not a number
    // The direction chosen here decides which way UpdateGraph steps and which comparison stops the
    // timer.
    decreasing = v < value;
    value = v;
    shownValue = v;
    update();
}

void DataChart::setMinValue(double v)
{
    minValue = v;
}

void DataChart::setMaxValue(double v)
{
    maxValue = v;
}

void DataChart::setUnitText(const QString &text)
{
    unitText = text;
}

void DataChart::setRadioValue(const QList<int> &first, const QList<int> &second)
{
    radioFirst = first;
    radioSecond = second;
}

// Moves shownValue half a unit per tick in the direction setValue chose and stops the timer once
// it reaches or passes value, so it may end up to half a unit beyond it.
void DataChart::UpdateGraph()
{
    if (decreasing) {
        shownValue -= 0.5;
        if (value >= shownValue)
            updateTimer->stop();
    } else {
        shownValue += 0.5;
        if (shownValue >= value)
            updateTimer->stop();
    }
    update();
}

// With the default range 60..300, a shown value of 180 gives a = 120 * 160 / 240 = 80 degrees, so
// the cover spans (160 - 80) * 16 = 1280; a range of zero or less leaves a at 0 and the cover over
// the whole dial.
int DataChart::coverSpan() const
{
    const double range = maxValue - minValue;
    double a = 0;
    if (range > 0) {
        if (shownValue < minValue)
            a = 0;
        else if (shownValue > maxValue)
            a = 160;
        else
            a = (shownValue - minValue) * 160 / range;
    }
    return static_cast<int>((160 - a) * 16);
}

QStringList DataChart::scaleLabels() const
{
    QStringList out;
    int label = static_cast<int>(minValue);
    for (int i = 0; i <= 100; i += 20) {
        out << tr("%1").arg(label);
        // The step is the range over five, cut to an int: 60..300 gives 60, 108, 156, 204, 252,
        // 300, while a range not divisible by five leaves the last label short of maxValue.
        label += static_cast<int>((maxValue - minValue) / 5);
    }
    return out;
}

void DataChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    resetVariables(&painter);
    drawColorPies(&painter);
    drawGraph(&painter);
    drawCoverLines(&painter);
    drawCoverCircle(&painter);
    drawMarkAndText(&painter);
    drawTextRect(&painter);
}

void DataChart::resetVariables(QPainter *painter)
{
    painter->save();
    // The dial is a half circle standing near the bottom edge, so its radius is bounded by half
    // the width and by the full height: 400 by 300 gives radius 200 and sector radius 140.
    radius = qMin(width() / 2, height());
    sectorRadius = 0.7 * radius;
    halfSectorRadius = 0.35 * radius;
    majorTickLength = radius / 20;
    minorTickLength = 0.035 * radius;
    tickGap = 0.005 * radius;
    painter->restore();
}

void DataChart::drawColorPies(QPainter *painter)
{
    painter->save();
    const double cx = width() / 2;
    // The sectors' circle is centred 10 pixels above the bottom edge, the same centre the other
    // drawing methods use.
    sectorRect = QRectF(cx - sectorRadius, height() - sectorRadius - 10, 2 * sectorRadius, 2 * sectorRadius);
    painter->setPen(QPen(QColor(128, 128, 128), 0, Qt::SolidLine));
    painter->setBrush(QColor(188, 249, 197));
    // Angles are in sixteenths of a degree, counterclockwise from the right: green spans 90 to 170
    // degrees, yellow 50 to 90, pink 10 to 50.
    painter->drawPie(sectorRect, 1440, 1280);
    painter->setBrush(QColor(255, 255, 110));
    painter->drawPie(sectorRect, 800, 640);
    painter->setBrush(QColor(249, 188, 197));
    painter->drawPie(sectorRect, 160, 640);
    painter->restore();
}

void DataChart::drawGraph(QPainter *painter)
{
    painter->save();
    const QPointF c(width() / 2, height() - 10);
    QRadialGradient gradient(c, sectorRadius, c);
    gradient.setColorAt(0.0, QColor(231, 241, 254));
    gradient.setColorAt(0.7, QColor(221, 221, 221));
    gradient.setColorAt(1.0, QColor(166, 211, 115));
    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    // Starting at 10 degrees, the cover hides the high end of the dial down to the shown value,
    // leaving the zones from the left end up to it visible.
    painter->drawPie(sectorRect, 160, coverSpan());
    painter->restore();
}

void DataChart::drawCoverLines(QPainter *painter)
{
    painter->save();
    painter->translate(width() / 2, height() - 10);
    painter->setPen(QPen(QColor(47, 47, 47), 0));
    // A line along +y turned clockwise by 100 degrees points to the dial's left end at 170
    // degrees, and by 260 to its right end at 10; the six lines are 32 degrees apart, on the major
    // ticks.
    const double rotations[] = { 100, 132, 164, 196, 228, 260 };
    for (double r : rotations) {
        painter->save();
        painter->rotate(r);
        painter->drawLine(QPointF(0, 0.525 * radius), QPointF(0, sectorRadius));
        painter->restore();
    }
    painter->restore();
}

void DataChart::drawCoverCircle(QPainter *painter)
{
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::NoBrush);
    const QPointF c(width() / 2, height() - 10);
    const QRectF r(c.x() - halfSectorRadius, c.y() - halfSectorRadius, 2 * halfSectorRadius,
                   2 * halfSectorRadius);
    painter->drawChord(r, 160, 2560);
    painter->restore();
}

void DataChart::drawMarkAndText(QPainter *painter)
{
    painter->save();
    painter->translate(width() / 2, height() - 10);
    const QFontMetrics fm(font());
    int label = static_cast<int>(minValue);
    const double inner = sectorRadius + tickGap;
    // Every fifth step of 0..100 gives 21 ticks 8 degrees apart, at 1.6 degrees per step. Every
    // twentieth step is a labelled major tick, six in all, starting with minValue at the left end.
    for (int i = 0; i <= 100; ++i) {
        if (i % 5 != 0)
            continue;
        painter->save();
        painter->rotate(100 + 1.6 * i);
        if (i % 20 == 0) {
            painter->setPen(QPen(QColor(16, 49, 98), 0));
            painter->drawLine(QPointF(0, inner), QPointF(0, inner + majorTickLength));
            const QString text = tr("%1").arg(label);
            const double w = fm.horizontalAdvance(text);
            const double h = fm.height();
            // Moves out past the tick and turns half a turn so the text reads upright despite the
            // rotation.
            painter->translate(-w / 2, 0.76 * radius + h);
            painter->rotate(180);
            painter->setPen(Qt::black);
            painter->drawText(QPointF(-w, h / 2), text);
            label += static_cast<int>((maxValue - minValue) / 5);
        } else {
            painter->setPen(QPen(QColor(47, 47, 47), 0));
            painter->drawLine(QPointF(0, inner), QPointF(0, inner + minorTickLength));
        }
        painter->restore();
    }
    painter->restore();
}

void DataChart::drawTextRect(QPainter *painter)
{
    painter->save();
    // u is a third of the ring between the half and full sector radii. The box is 4u wide and 2u
    // high, standing on the bottom edge, and its font size is u cut to an int, left at the default
    // when that is 0.
    const double u = (sectorRadius - halfSectorRadius) / 3;
    const QRectF box(width() / 2 - 2 * u, height() - 2 * u, 4 * u, 2 * u);
    painter->setOpacity(0.7);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 255));
    const int round = static_cast<int>(u);
    // With Qt::RelativeSize the corner radii are percentages of half the box's width and height.
    painter->drawRoundedRect(box, round, round, Qt::RelativeSize);
    painter->setOpacity(1);
    painter->setPen(Qt::white);
    QFont f;
    if (round > 0)
        f.setPointSize(round);
    painter->setFont(f);
    // Shows value, not shownValue, with up to six significant digits.
    painter->drawText(box, Qt::AlignCenter, tr("%1").arg(value, 0, 'g', 6));
    painter->restore();
}

void DataChart::drawInnerCircle(QPainter *painter)
{
    painter->save();
    const QPointF c(width() / 2, height());
    const double r = 0.85 * radius;
    QRadialGradient gradient(QPointF(width() / 2.0, height() / 2.0), 1.7 * radius);
    gradient.setColorAt(0, QColor(180, 180, 180));
    gradient.setColorAt(1, QColor(130, 130, 130));
    painter->setPen(Qt::NoPen);
    painter->setBrush(gradient);
    painter->drawChord(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 0, 180 * 16);
    painter->restore();
}

void DataChart::drawOuterCircle(QPainter *painter)
{
    painter->save();
    const QPointF c(width() / 2, height());
    const double r = radius;
    QRadialGradient gradient(QPointF(width() / 2.0, height() / 2.0), 2 * radius);
    gradient.setColorAt(0, QColor(130, 130, 130));
    gradient.setColorAt(0.9, QColor(130, 130, 130));
    gradient.setColorAt(0.95, QColor(200, 200, 200));
    gradient.setColorAt(1, QColor(130, 130, 130));
    painter->setBrush(gradient);
    painter->drawChord(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 0, 180 * 16);
    painter->restore();
}
