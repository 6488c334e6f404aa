/*
 * Paints a fixed pie over the designer form: a dark base ellipse with a band down its sides, a
 * highlighted slice with its own side wall, then a lighter top ellipse 40 pixels higher with the
 * same slice.
 */
#include "chartshowform.h"

#include <cmath>

#include <QPainter>
#include <QPolygon>

#include "ui_chartshowform.h"

namespace {

// Rim point of the top ellipse (centre 150,100, radii 140 and 80), counter-clockwise from the
// right; y is subtracted because screen y grows downward. Example: 270 gives (150,180), the front
// rim.
QPoint topPoint(double degrees)
{
    const double a = degrees * M_PI / 180.0;
    return QPoint(static_cast<int>(150 + 140 * std::cos(a) + 0.5),
                  static_cast<int>(100 - 80 * std::sin(a) + 0.5));
}

} // namespace

chartShowForm::chartShowForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::chartShowForm)
{
    ui->setupUi(this);
}

chartShowForm::~chartShowForm()
{
    delete ui;
}

void chartShowForm::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.setPen(Qt::NoPen);
        painter.setRenderHint(QPainter::Antialiasing);

        painter.setBrush(QColor(97, 35, 35));
        painter.drawEllipse(10, 60, 280, 160);
        painter.drawRect(10, 100, 280, 40);

        painter.setBrush(Qt::darkYellow);
        // Qt counts angles in sixteenths of a degree, so the slice runs from 230 to 290 degrees,
        // centred on the front at 270.
        painter.drawPie(10, 60, 280, 160, 230 * 16, 60 * 16);
        const QPoint a = topPoint(230);
        const QPoint b = topPoint(290);
        QPolygon side;
        // The wall joins both rim points to the points 40 pixels below them, the gap between the
        // two ellipses.
        side << a << b << b + QPoint(0, 40) << a + QPoint(0, 40);
        painter.drawPolygon(side, Qt::OddEvenFill);

        painter.setBrush(QColor(156, 56, 56));
        painter.drawEllipse(10, 20, 280, 160);
        painter.setBrush(Qt::yellow);
        painter.drawPie(10, 20, 280, 160, 230 * 16, 60 * 16);
    }
    QWidget::paintEvent(event);
}
