#include "curvechart.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLineF>
#include <QPainter>
#include <QVarLengthArray>

CurveChart::CurveChart(const QList<QColor> &colors, int rightScaleFrom, QWidget *parent)
    : QWidget(parent)
    , rightScaleFrom(rightScaleFrom)
    , curves(colors.size())
{
    initVariables();
    setStyleSheet(QStringLiteral("background-color: rgb(222, 237, 253);"));
    for (const QColor &c : colors)
        pens.append(QPen(c, 0, Qt::SolidLine));
}

CurveChart::~CurveChart() = default;

void CurveChart::initVariables()
{
    useAntialiasing = true;
    showHorizontalLines = true;
    horizontalLineColor = Qt::black;
}

int CurveChart::visibleCount() const
{
    return static_cast<int>(plotRect.width() / 5);
}

QVector<double> CurveChart::curveSamples(int curve) const
{
    if (curve < 0 || curve >= curveCount())
        return {};
    return curves[curve];
}

void CurveChart::addData(int curve, double value)
{
    if (curve >= 0 && curve < curveCount()) {
        curves[curve].prepend(value);
        if (curves[curve].size() == 1)
            curves[curve].prepend(value);
    }
    updateVector(curve);
}

void CurveChart::updateVector(int curve)
{
    if (curve >= 0 && curve < curveCount()) {
        const int count = visibleCount();
        if (curves[curve].size() > count)
            curves[curve].resize(count);
    }
    for (int k = 0; k < curveCount(); ++k)
        setCurveData(k, curves[k]);
}

void CurveChart::initValue()
{
    for (int k = 0; k < curveCount(); ++k) {
        curves[k].clear();
        setCurveData(k, curves[k]);
    }
    update();
}

void CurveChart::setCurveData(int curve, const QVector<double> &data)
{
    curveMap.insert(curve, data);
    update();
}

QSize CurveChart::sizeHint() const
{
    return QSize(350, 350);
}

QSize CurveChart::minimumSizeHint() const
{
    return QSize(280, 280);
}

void CurveChart::setUseAntialiasing(bool use)
{
    useAntialiasing = use;
    update();
}

bool CurveChart::getUseAntialiasing() const
{
    return useAntialiasing;
}

void CurveChart::setHorizontalLineColor(const QColor &color)
{
    horizontalLineColor = color;
    update();
}

void CurveChart::resizeEvent(QResizeEvent *)
{
    updateVector(0);
    updateVector(1);
    updateVector(2);
}

void CurveChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (useAntialiasing)
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    resetVariables(&painter);
    drawBox(&painter);
    drawText(&painter);
    drawGraph(&painter);
}

void CurveChart::resetVariables(QPainter *painter)
{
    painter->save();
    marginX = width() / 13.0;
    marginY = height() / 13.0;
    painter->restore();
}

void CurveChart::drawBox(QPainter *painter)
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

void CurveChart::drawText(QPainter *painter)
{
    painter->save();
    const QFontMetrics fm(font());
    for (int i = 0; i <= 10; ++i) {
        const QString label = tr("%1").arg(leftScaleMax - 40 * i);
        const double y = plotRect.top() + i * plotRect.height() / 10 + 0.5 * fm.height();
        painter->drawText(QPointF(plotRect.left() - 5 - fm.horizontalAdvance(label), y), label);
        if (hasRightScale()) {
            const QString right = tr("%1").arg(rightScaleMax - 10 * i);
            painter->drawText(QPointF(plotRect.right() + 5 + fm.horizontalAdvance(right) / 2.0, y), right);
        }
    }
    const QStringList times = timeLabels(QTime::currentTime());
    const double bottom = plotRect.top() + plotRect.height();
    // Labels that would touch their neighbours are written for every second tick only.
    const int every = fm.horizontalAdvance(times.last()) + 6 > plotRect.width() / 10 ? 2 : 1;
    for (int i = 0; i <= 10; ++i) {
        const QString &label = times.at(i);
        const int x = static_cast<int>(plotRect.left() + i * plotRect.width() / 10) + (i < 10 ? 1 : 0);
        painter->drawLine(x, static_cast<int>(bottom), x, static_cast<int>(bottom + 5));
        if (i % every == 0)
            painter->drawText(QRect(x - 50, static_cast<int>(bottom + 5), 100, 15),
                              Qt::AlignHCenter | Qt::AlignTop, label);
    }
    painter->restore();
}

QStringList CurveChart::timeLabels(const QTime &now)
{
    // The newest sample is at the right edge: that end is now.
    QStringList labels;
    for (int i = 0; i <= 10; ++i)
        labels << now.addSecs(10 * (i - 10)).toString(QStringLiteral("hh:mm:ss"));
    return labels;
}

void CurveChart::drawGraph(QPainter *painter)
{
    painter->save();
    const double xR = plotRect.right();
    const double yB = plotRect.bottom();
    const double h = plotRect.height();
    for (auto it = curveMap.constBegin(); it != curveMap.constEnd(); ++it) {
        const double scale = it.key() >= rightScaleFrom ? 100 : 400;
        auto y = [&](double v) { return yB - v * h / scale; };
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
