/*
 * Paints a horizontal level meter: a white frame, 25 ticks with labels from -10 to 100 every 10, a
 * gradient bar from the left whose width follows value, and the value as text over it. setValue
 * stores the value and repaints. Of the stored bounds, only maxValue enters the drawing, through
 * barWidth.
 */
#include "psshowslider.h"

#include <QLinearGradient>
#include <QPainter>

psshowslider::psshowslider(QWidget *parent)
    : QWidget(parent)
{
    resize(120, 350);
    maxValue = 130;
    minValue = 0;
    value = 0;
    update();
}

void psshowslider::setValue(double v)
{
    value = v;
    update();
}

int psshowslider::barWidth() const
{
    const int length = width() - 40;
    // The tick labelled t sits at (t + 20) / 5 steps of length / 26, that is at length * (t + 20)
    // / 130. With maxValue 130 the bar therefore ends at the value's place, less 2 for its start
    // at x = 2: a 300-pixel width gives length 260, and value 50 gives a bar of 138.
    return static_cast<int>(length * (value + 20) / maxValue - 2);
}

void psshowslider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.translate(20, height() / 2);
    const int length = width() - 40;

    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(0, 40, 0, -40);
    painter.drawLine(length, 40, length, -40);
    painter.drawLine(0, -30, length, -30);
    painter.drawLine(0, 30, length, 30);

    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const int step = length / 26;
    for (int k = 1; k <= 25; ++k) {
        const int x = k * step;
        // Odd steps get short ticks and even steps get longer labelled ones. The tick labelled 0
        // at step 4 is the longest, and its one-digit text is shifted less.
        if (k % 2 == 1) {
            painter.drawLine(x, -30, x, -25);
        } else if (k == 4) {
            painter.drawLine(x, -35, x, -20);
            painter.drawText(x - 3, -10, QString::number(5 * k - 20));
        } else {
            painter.drawLine(x, -30, x, -20);
            painter.drawText(x - 8, -10, QString::number(5 * k - 20));
        }
    }

    QLinearGradient bar(QPointF(0, 0), QPointF(length, 0));
    // Above 20 the bar shades to green, otherwise to red.
    if (value > 20) {
        bar.setColorAt(0, QColor(220, 220, 220));
        bar.setColorAt(0.7, QColor(0, 180, 0));
        bar.setColorAt(0.8, QColor(0, 255, 0));
        bar.setColorAt(1, QColor(180, 50, 50));
    } else {
        bar.setColorAt(0, QColor(255, 0, 0));
        bar.setColorAt(0.2, QColor(180, 50, 50));
        bar.setColorAt(1, QColor(120, 50, 50));
    }
    painter.setBrush(bar);
    painter.setPen(QPen(QColor(0, 255, 255), 0));
    painter.drawRect(QRect(2, -5, barWidth(), 34));

    painter.setPen(Qt::blue);
    painter.drawText(QRect(2, -5, length, 34), Qt::AlignCenter, QString::number(value, 'g', 6));
}
