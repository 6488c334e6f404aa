#include "dynamicchart.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLineF>
#include <QPainter>
#include <QVarLengthArray>

DynamicChart::DynamicChart(QWidget *parent)
    : QWidget(parent)
{
    initVariables();
    setStyleSheet(QStringLiteral("background-color: rgb(222, 237, 253);"));
    const QColor colors[CurveCount]
        = { QColor(255, 0, 255), QColor(0, 255, 0), QColor(0, 255, 255), QColor(255, 0, 0) };
    for (const QColor &c : colors)
        pens.append(QPen(c, 0, Qt::SolidLine));
}

DynamicChart::~DynamicChart() = default;

void DynamicChart::initVariables()
{
    useAntialiasing = true;
    showHorizontalLines = true;
    horizontalLineColor = Qt::black;
}

int DynamicChart::visibleCount() const
{
    return static_cast<int>(plotRect.width() / 5);
}

QVector<double> DynamicChart::curveSamples(int curve) const
{
    if (curve < 0 || curve >= CurveCount)
        return {};
    return curves[curve];
}

void DynamicChart::addData(int curve, double value)
{
    if (curve >= 0 && curve < CurveCount) {
        curves[curve].prepend(value);
        if (curves[curve].size() == 1)
            curves[curve].prepend(value);
    }
    updateVector(curve);
}

void DynamicChart::updateVector(int curve)
{
    if (curve >= 0 && curve < CurveCount) {
        const int count = visibleCount();
        if (curves[curve].size() > count)
            curves[curve].resize(count);
    }
    for (int k = 0; k < CurveCount; ++k)
        setCurveData(k, curves[k]);
}

void DynamicChart::initValue()
{
    for (int k = 0; k < CurveCount; ++k) {
        curves[k].clear();
        setCurveData(k, curves[k]);
    }
    update();
}

void DynamicChart::setCurveData(int curve, const QVector<double> &data)
{
    curveMap.insert(curve, data);
    update();
}

QSize DynamicChart::sizeHint() const
{
    return QSize(350, 350);
}

QSize DynamicChart::minimumSizeHint() const
{
    return QSize(280, 280);
}

void DynamicChart::setUseAntialiasing(bool use)
{
    useAntialiasing = use;
    update();
}

bool DynamicChart::getUseAntialiasing() const
{
    return useAntialiasing;
}

void DynamicChart::setHorizontalLineColor(const QColor &color)
{
    horizontalLineColor = color;
    update();
}

void DynamicChart::resizeEvent(QResizeEvent *)
{
    updateVector(0);
    updateVector(1);
    updateVector(2);
}

void DynamicChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (useAntialiasing)
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    resetVariables(&painter);
    drawBox(&painter);
    drawText(&painter);
    drawGraph(&painter);
}

void DynamicChart::resetVariables(QPainter *painter)
{
    painter->save();
    marginX = width() / 13.0;
    marginY = height() / 13.0;
    painter->restore();
}

void DynamicChart::drawBox(QPainter *painter)
{
    painter->save();
    painter->setPen(QPen(Qt::black, 0));
    painter->setBrush(Qt::NoBrush);
    plotRect = QRectF(marginX, marginY, width() - 2 * marginX, height() - 2 * marginY);
    painter->drawRect(plotRect);
    if (showHorizontalLines) {
        painter->setPen(QPen(horizontalLineColor, 0, Qt::DotLine));
        for (int k = 1; k <= 9; ++k) {
            const double y = plotRect.top() + k * plotRect.height() / 10;
            painter->drawLine(QPointF(plotRect.left(), y), QPointF(plotRect.right(), y));
        }
    }
    painter->restore();
}

void DynamicChart::drawText(QPainter *painter)
{
    painter->save();
    const QFontMetrics fm(font());
    for (int i = 0; i <= 10; ++i) {
        const QString label = tr("%1").arg(leftScaleMax - 40 * i);
        const double y = plotRect.top() + i * plotRect.height() / 10 + 0.5 * fm.height();
        painter->drawText(QPointF(plotRect.left() - 5 - fm.horizontalAdvance(label), y), label);
    }
    const QTime now = QTime::currentTime();
    const double bottom = plotRect.top() + plotRect.height();
    for (int i = 0; i <= 10; ++i) {
        const QString label = now.addSecs(10 * i - 40).toString(QStringLiteral("hh:mm:ss"));
        const int x = static_cast<int>(plotRect.left() + i * plotRect.width() / 10) + (i < 10 ? 1 : 0);
        painter->drawLine(x, static_cast<int>(bottom), x, static_cast<int>(bottom + 5));
        painter->drawText(QRect(x - 50, static_cast<int>(bottom + 5), 100, 15),
                          Qt::AlignHCenter | Qt::AlignTop, label);
    }
    painter->restore();
}

void DynamicChart::drawGraph(QPainter *painter)
{
    painter->save();
    const double xR = plotRect.right();
    const double yB = plotRect.bottom();
    const double h = plotRect.height();
    auto y = [&](double v) { return yB - v * h / 400; };
    for (auto it = curveMap.constBegin(); it != curveMap.constEnd(); ++it) {
        const QVector<double> &s = it.value();
        if (s.size() < 2 || it.key() < 0 || it.key() >= pens.size())
            continue;
        QVarLengthArray<QLineF, 256> lines;
        lines.append(QLineF(xR, y(s[0]), xR, y(s[1])));
        for (int i = 2; i < s.size(); ++i)
            lines.append(QLineF(xR - 5 * (i - 2), y(s[i - 1]), xR - 5 * (i - 1), y(s[i])));
        painter->setPen(pens.at(it.key()));
        painter->setBrush(Qt::NoBrush);
        painter->drawLines(lines.constData(), static_cast<int>(lines.size()));
    }
    painter->restore();
}
