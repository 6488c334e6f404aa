/*
 * Draws a battery whose fill animates toward a level from 0 to 100. setValue checks the range,
 * records the target and direction, starts a 5 ms timer and sets the text at once. Each tick moves
 * currentLevel by 0.1 toward the target, emits valueChanged and repaints, stopping once the target
 * is reached or passed. The fill follows currentLevel, so going from 0 to 50 takes 500 ticks.
 */
#include "qbattery.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QtDebug>

QBattery::QBattery(QWidget *parent)
    : QWidget(parent)
{
    updateTimer = new QTimer(this);
    updateTimer->setInterval(5);
    connect(updateTimer, &QTimer::timeout, this, &QBattery::UpdateGraph);
    setValue(0.0);
}

QSize QBattery::sizeHint() const
{
    return QSize(200, 120);
}

bool QBattery::animating() const
{
    return updateTimer->isActive();
}

void QBattery::setValue(qreal value)
{
    // An out-of-range value only logs a warning; the level and text stay as they were.
    if (value < 0 || value > 100) {
        qWarning("The value must be between 0 and 100 !");
        return;
    }
    // Compared with the level drawn now, not the last target, so during an animation a value equal
    // to currentLevel is ignored.
    if (value == currentLevel)
        return;
    decreasing = value < currentLevel;
    updateTimer->start();
    targetLevel = value;
    levelText = QString::number(value, 'g', 6);
    update();
}

void QBattery::UpdateGraph()
{
    if (decreasing) {
        // Steps of 0.1 in floating point, so the level may stop slightly past the target.
        currentLevel -= 0.1;
        if (currentLevel <= targetLevel)
            updateTimer->stop();
    } else {
        currentLevel += 0.1;
        if (currentLevel >= targetLevel)
            updateTimer->stop();
    }
    emit valueChanged(currentLevel);
    update();
}

void QBattery::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();

    // margin first sets the cap's height, a twentieth of the height; the body spans the middle
    // half of the width under it.
    margin = h / 20;
    bodyRect = QRectF(w / 4, margin, 3 * w / 4 - w / 4, h - 2 - margin);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRect(bodyRect);
    QLinearGradient cap(QPointF(3 * w / 8, 0), QPointF(3 * w / 8, margin));
    cap.setColorAt(0, QColor(150, 150, 150));
    cap.setColorAt(0.5, QColor(220, 220, 220));
    cap.setColorAt(1, QColor(150, 150, 150));
    painter.setBrush(cap);
    painter.drawRect(QRectF(3 * w / 8, 0, 5 * w / 8 - 3 * w / 8, margin));
    painter.restore();

    painter.save();
    QLinearGradient fill(bodyRect.topLeft(), bodyRect.bottomRight());
    fill.setColorAt(0, QColor(220, 220, 220));
    // Below 20 the fill shades to red, otherwise to green.
    if (currentLevel < 20) {
        fill.setColorAt(0.7, QColor(180, 50, 50));
        fill.setColorAt(1, QColor(120, 50, 50));
    } else {
        fill.setColorAt(0.7, QColor(0, 180, 0));
        fill.setColorAt(1, QColor(0, 120, 0));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // A level of 50 fills half the body's height, from its bottom.
    const double fillHeight = bodyRect.height() * currentLevel / 100;
    painter.drawRect(
        QRectF(bodyRect.left() + 2, bodyRect.bottom() - fillHeight, bodyRect.width() - 4, fillHeight));
    painter.restore();

    // margin is reused as a twentieth of the width to inset the text rect.
    margin = w / 20;
    painter.setPen(Qt::blue);
    painter.drawText(QRectF(w / 4, margin, 3 * w / 4 - w / 4, h - 2 * margin), Qt::AlignCenter, levelText);
}
