/*
 * Keeps a fixed set of sample curves, each with a parallel vector of timestamps, newest first, and
 * paints them as a scrolling trend chart. addData prepends a sample, and updateVector trims it and
 * copies every curve into curveMap, which is what drawGraph paints. Each paint first lays out the
 * frame in drawBox, which sets plotRect. It then trims all curves to the samples that fit and
 * draws scale labels, time ticks and curves. Trimming depends on the last painted width, so before
 * the first paint a curve may keep up to kKeptBeforePaint samples.
 */
#include "curvechart.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLineF>
#include <QPainter>
#include <QtMath>
#include <QVarLengthArray>

// There is one curve, one timestamp vector and one cosmetic pen per color, so the color count
// fixes curveCount for the chart's life.
CurveChart::CurveChart(const QList<QColor> &colors, int rightScaleFrom, QWidget *parent)
    : QWidget(parent)
    , rightScaleFrom(rightScaleFrom)
    , curves(colors.size())
    , stamps(colors.size())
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

// Samples a curve may keep now. Until the chart is first painted its plot has
// no size: what comes meanwhile (a tab just opened) is kept for that paint.
int CurveChart::keptCount() const
{
    return painted ? visibleCount() : kKeptBeforePaint;
}

// Cuts each curve and its stamps to keptCount and republishes only the curves it cut into
// curveMap. It calls no update because paintEvent calls it between laying out the frame and
// drawing.
void CurveChart::trimCurves()
{
    const int count = keptCount();
    for (int k = 0; k < curveCount(); ++k) {
        if (curves[k].size() > count) {
            curves[k].resize(count);
            stamps[k].resize(count);
            curveMap.insert(k, curves[k]);
        }
    }
}

QVector<double> CurveChart::curveSamples(int curve) const
{
    if (curve < 0 || curve >= curveCount())
        return {};
    return curves[curve];
}

void CurveChart::addData(int curve, double value)
{
    addData(curve, value, QDateTime::currentMSecsSinceEpoch());
}

// An out-of-range curve index adds nothing but still republishes all curves through updateVector.
void CurveChart::addData(int curve, double value, qint64 atMsecs)
{
    if (curve >= 0 && curve < curveCount()) {
        curves[curve].prepend(value);
        stamps[curve].prepend(atMsecs);
        // A curve's first sample is stored twice, so at once it has the two samples drawGraph
        // needs: adding 7 to an empty curve gives [7, 7].
        if (curves[curve].size() == 1) {
            curves[curve].prepend(value);
            stamps[curve].prepend(atMsecs);
        }
    }
    updateVector(curve);
}

// Trims only the named curve to keptCount, then copies every curve into curveMap; each copy
// schedules a repaint through setCurveData.
void CurveChart::updateVector(int curve)
{
    if (curve >= 0 && curve < curveCount()) {
        const int count = keptCount();
        if (curves[curve].size() > count) {
            curves[curve].resize(count);
            stamps[curve].resize(count);
        }
    }
    for (int k = 0; k < curveCount(); ++k)
        setCurveData(k, curves[k]);
}

// curveMap receives the empty vectors, so drawGraph skips every curve until new samples come.
void CurveChart::initValue()
{
    for (int k = 0; k < curveCount(); ++k) {
        curves[k].clear();
        stamps[k].clear();
        setCurveData(k, curves[k]);
    }
    update();
}

qint64 CurveChart::sampleTime(int curve, int i) const
{
    if (curve < 0 || curve >= curveCount() || i < 0 || i >= stamps[curve].size())
        return -1;
    return stamps[curve][i];
}

// Five pixels per sample, as in drawGraph: sample 3 lands at right - 10, samples 0 and 1 at right.
double CurveChart::sampleX(int i) const
{
    // The two newest samples share the right edge.
    return plotRect.right() - 5.0 * qMax(0, i - 1);
}

// Ties go to the lower index; this curve's times label the axis.
int CurveChart::longestCurve() const
{
    int best = 0;
    for (int k = 1; k < curveCount(); ++k) {
        if (stamps[k].size() > stamps[best].size())
            best = k;
    }
    return best;
}

QVector<CurveChart::TimeTick> CurveChart::timeTicks() const
{
    QVector<TimeTick> ticks;
    // A plot narrower than one sample step gets no ticks.
    if (plotRect.width() < 5)
        return ticks;
    const QFontMetrics fm(font());
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("00:00:00"));
    // About ten steps across the frame, never closer than a label is wide.
    const int step = qMax(qCeil((labelWidth + 10) / 5.0), qRound(plotRect.width() / 50.0));
    // The right edge's label ends at the edge: the next one keeps clear of it.
    const int firstStep = step + 1 + qCeil((labelWidth + 8) / 10.0);
    // With a label 50 pixels wide and a 500-pixel plot, step is max(12, 10) = 12 and firstStep is
    // 12 + 1 + 6 = 19, so ticks fall on samples 0, 19, 31, 43 and so on, the second at right - 90.
    const int curve = longestCurve();
    for (int i = 0;; i += (i == 0 ? firstStep : step)) {
        // Sample 0 stands at the right edge with sample 1; its tick is the first.
        const double x = sampleX(i);
        // Stops at the first sample left of the frame; ticks past the curve's last sample are
        // still placed, only unlabelled, since sampleTime gives -1 there.
        if (x < plotRect.left())
            break;
        TimeTick tick;
        tick.x = qRound(x);
        tick.sample = i;
        const qint64 at = sampleTime(curve, i);
        // A label that would reach past the frame's left edge is left out.
        const bool room = i == 0 || tick.x - (labelWidth + 8) / 2 >= plotRect.left();
        if (at >= 0 && room)
            tick.label = QDateTime::fromMSecsSinceEpoch(at).toString(QStringLiteral("hh:mm:ss"));
        ticks.append(tick);
    }
    return ticks;
}

QRect CurveChart::timeLabelRect(const TimeTick &tick) const
{
    const QFontMetrics fm(font());
    const int w = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 8;
    // Width is the widest time text plus 8 pixels, centred on the tick, with its top 6 pixels
    // under the frame.
    QRect r(tick.x - w / 2, static_cast<int>(plotRect.bottom()) + 6, w, fm.height() + 2);
    // Kept under the frame at either end, clear of the value labels beside it.
    const int right = qMin(width() - 1, static_cast<int>(plotRect.right()));
    if (r.right() > right)
        r.moveRight(right);
    if (r.left() < 0)
        r.moveLeft(0);
    return r;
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

// Trims only curves 0 to 2, against keptCount from the last paint's frame; paintEvent trims all
// curves to the new frame before drawing.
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
    // Order matters: drawBox sets plotRect, painted then switches keptCount from kKeptBeforePaint
    // to the frame's width, and trimCurves runs before labels and curves read the samples.
    resetVariables(&painter);
    drawBox(&painter);
    painted = true;
    trimCurves();
    drawText(&painter);
    drawGraph(&painter);
}

void CurveChart::resetVariables(QPainter *painter)
{
    painter->save();
    // Margins are a thirteenth of the widget's size; drawBox widens them where labels need more
    // room.
    marginX = width() / 13.0;
    marginY = height() / 13.0;
    painter->restore();
}

void CurveChart::drawBox(QPainter *painter)
{
    painter->save();
    painter->setPen(QPen(Qt::black, 0));
    painter->setBrush(Qt::NoBrush);
    // Room for the value labels beside the frame and the time labels under it, whatever the size.
    const QFontMetrics fm(font());
    // The left margin fits the text 400 plus 10 pixels; the right one fits one and a half widths
    // of 100 plus 10, and only when a right scale exists.
    const double left = qMax(marginX, fm.horizontalAdvance(QStringLiteral("400")) + 10.0);
    const double right
        = qMax(marginX, hasRightScale() ? fm.horizontalAdvance(QStringLiteral("100")) * 1.5 + 10.0 : 0.0);
    const double bottom = qMax(marginY, fm.height() + 10.0);
    plotRect
        = QRectF(left, marginY, qMax(0.0, width() - left - right), qMax(0.0, height() - marginY - bottom));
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
        // Left labels run from leftScaleMax down in steps of 40 and right labels from
        // rightScaleMax down in steps of 10. There are eleven of each, one per gridline and frame
        // edge, with the baseline half a font height under the line.
        const QString label = tr("%1").arg(leftScaleMax - 40 * i);
        const double y = plotRect.top() + i * plotRect.height() / 10 + 0.5 * fm.height();
        painter->drawText(QPointF(plotRect.left() - 5 - fm.horizontalAdvance(label), y), label);
        if (hasRightScale()) {
            const QString right = tr("%1").arg(rightScaleMax - 10 * i);
            painter->drawText(QPointF(plotRect.right() + 5 + fm.horizontalAdvance(right) / 2.0, y), right);
        }
    }
    // Each tick stands under a sample and is labelled with that sample's time.
    const double bottom = plotRect.bottom();
    for (const TimeTick &tick : timeTicks()) {
        painter->drawLine(tick.x, static_cast<int>(bottom), tick.x, static_cast<int>(bottom + 5));
        if (!tick.label.isEmpty())
            painter->drawText(timeLabelRect(tick), Qt::AlignHCenter | Qt::AlignTop, tick.label);
    }
    painter->restore();
}

void CurveChart::drawGraph(QPainter *painter)
{
    painter->save();
    const double xR = plotRect.right();
    const double yB = plotRect.bottom();
    const double h = plotRect.height();
    for (auto it = curveMap.constBegin(); it != curveMap.constEnd(); ++it) {
        // Curves from rightScaleFrom on map 0..100 to the frame height and the others 0..400: in a
        // 300-pixel frame a left value of 200 sits 150 pixels above the bottom.
        const double scale = it.key() >= rightScaleFrom ? 100 : 400;
        auto y = [&](double v) { return yB - v * h / scale; };
        const QVector<double> &s = it.value();
        // Curves with fewer than two samples, or without a pen, are not drawn.
        if (s.size() < 2 || it.key() < 0 || it.key() >= pens.size())
            continue;
        QVarLengthArray<QLineF, 256> lines;
        // The newest two samples form a vertical segment at the right edge; segment i then joins
        // sample i-1 to sample i, 5 pixels further left each, matching sampleX.
        lines.append(QLineF(xR, y(s[0]), xR, y(s[1])));
        for (int i = 2; i < s.size(); ++i)
            lines.append(QLineF(xR - 5 * (i - 2), y(s[i - 1]), xR - 5 * (i - 1), y(s[i])));
        painter->setPen(pens.at(it.key()));
        painter->setBrush(Qt::NoBrush);
        painter->drawLines(lines.constData(), static_cast<int>(lines.size()));
    }
    painter->restore();
}
