/*
 * Draws a framed plotting area into an off-screen pixmap. initNumber sizes the three pixmaps,
 * opens the member painter on the second one, and lays out the plot, tick counts and title
 * rectangles. initCordinate then draws the frame, ticks, grid and titles through that painter.
 * showEvent runs both; hideEvent clears shown, so later shows skip the layout and the axes.
 * animate keeps a sliding window of samples sized to the widget width.
 */
#include "screen.h"

Screen::Screen(QWidget *parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
{
    setLineWidth(2);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    shown = true;
}

Screen::~Screen()
{
    // The painter draws on a member pixmap, so it is ended in the destructor body, before the
    // members are destroyed.
    if (painter.isActive())
        painter.end();
}

void Screen::animate(double value)
{
    lastValue = value;
    // The window holds at most width/4 + 1 samples. At width 400, the first sample is dropped
    // whenever more than 100 are stored, leaving 101.
    if (samples.size() > width() / 4)
        samples.removeFirst();
    samples.append(value);
    // Drawing happens only while initNumber has the painter open.
    if (painter.isActive())
        updateCurve(painter);
}

void Screen::updateCurve(QPainter &p)
{
    const int b = plotRect.bottom();
    const int x = curveRect.right();
    p.drawLine(x, b + 5, x, b + 10);
}

void Screen::initNumber()
{
    // Ending the painter first lets begin reopen it on the newly sized pixmap.
    if (painter.isActive())
        painter.end();
    // minimumSize returns 80x80, so the pictures are at least that large.
    const QSize size = this->size().expandedTo(minimumSize());
    for (QPixmap &pic : pictures) {
        pic = QPixmap(size);
        pic.fill(palette().color(backgroundRole()));
    }
    painter.begin(&pictures[1]);
    lastValue = 0;
    xTitle = QObject::tr("Time (hh:mm:ss)");
    samples.append(0);

    const QRect w = painter.window();
    // Leaves 44 px on the left for the y labels and title, 44 px below for the x ticks and title,
    // and 10 px on the top and right.
    plotRect = QRect(w.left() + 44, w.top() + 10, w.width() - 54, w.height() - 54);
    const int pw = plotRect.width();
    // The edges are trimmed to a multiple of 25 so that ticks fall evenly. For example, a width of
    // 312 is cut by 12, putting the right edge 300 px from the left and giving 301/5 = 60 x ticks.
    if (pw % 25 != 0)
        plotRect.setRight(plotRect.left() + pw - (pw % 25));
    const int ph = plotRect.height();
    if (ph % 25 != 0)
        plotRect.setBottom(plotRect.top() + ph - (ph % 25));
    xTickCount = plotRect.width() / 5;
    yTickCount = plotRect.height() / 5;
    curveRect = plotRect;
    yTitleRect = QRect(w.left(), plotRect.top(), 16, plotRect.height());
    xTitleRect = QRect(plotRect.left(), plotRect.bottom() + 20, plotRect.width(), 20);
}

void Screen::initCordinate(QPainter &p)
{
    if (!shown || !p.isActive())
        return;
    p.setPen(Qt::blue);
    p.drawRect(plotRect);

    const QPen dotted(Qt::blue, 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    // Minor y ticks fall every 5 px. Every fifth tick is longer and gets a dotted grid line and a
    // label of 10*i/5, so the labels read 0, 10, 20 going up.
    for (int i = 0; i <= yTickCount; ++i) {
        const int y = plotRect.bottom() - 5 * i;
        p.setPen(Qt::blue);
        p.drawLine(plotRect.left() - 5, y, plotRect.left(), y);
        if (i % 5 == 0) {
            p.drawLine(plotRect.left() - 10, y, plotRect.left(), y);
            p.setPen(dotted);
            p.drawLine(plotRect.left(), y, plotRect.right(), y);
            p.setPen(Qt::black);
            p.drawText(QRect(QPoint(plotRect.left() - 26, y - 7), QPoint(plotRect.left() - 11, y + 13)),
                       Qt::AlignCenter, QString::number(10 * i / 5));
        }
    }

    p.save();
    p.setPen(Qt::black);
    // The y title is drawn rotated by -90 degrees about the centre of its strip, and save and
    // restore undo that transform.
    p.translate(yTitleRect.center());
    p.rotate(-90);
    p.drawText(
        QRect(-yTitleRect.height() / 2, -yTitleRect.width() / 2, yTitleRect.height(), yTitleRect.width()),
        Qt::AlignCenter, yTitle);
    p.restore();

    for (int j = 0; j <= xTickCount; ++j) {
        const int x = plotRect.left() + 5 * j;
        p.setPen(Qt::blue);
        p.drawLine(x, plotRect.bottom(), x, plotRect.bottom() + 5);
        // Every tenth x tick, 50 px apart, gets a dotted vertical grid line.
        if (j % 10 == 0) {
            p.setPen(dotted);
            p.drawLine(x, plotRect.bottom(), x, plotRect.top());
        }
    }
    p.setPen(Qt::black);
    p.drawText(xTitleRect, Qt::AlignCenter, xTitle);
}

void Screen::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (shown)
        initNumber();
    initCordinate(painter);
}

void Screen::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    shown = false;
}
