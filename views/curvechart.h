#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QPen>
#include <QRectF>
#include <QStringList>
#include <QVector>
#include <QWidget>

// Trend chart of a fixed set of curves, newest sample at the right edge. The first curves use the
// left 0..400 scale; any curves from rightScaleFrom on use a right 0..100 scale, drawn only then.
class CurveChart : public QWidget
{
    Q_OBJECT
public:
    ~CurveChart() override;

    void addData(int curve, double value);
    // A sample taken at this time (milliseconds since the epoch).
    void addData(int curve, double value, qint64 atMsecs);
    void initValue();
    void setCurveData(int curve, const QVector<double> &data);
    void updateVector(int curve);

    // Samples currently kept by a curve, newest first.
    QVector<double> curveSamples(int curve) const;
    // Samples a curve shows: plot width / 5 of the last paint (0 before the first).
    int visibleCount() const;
    // Samples a curve keeps: those it shows, or all up to a bound before the first paint.
    int keptCount() const;
    static constexpr int kKeptBeforePaint = 1000;
    QRectF plotArea() const { return plotRect; }
    // Time of sample i of a curve (newest first), milliseconds since the epoch; -1 when none.
    qint64 sampleTime(int curve, int i) const;
    // Where sample i of a curve is drawn on the time axis (the last paint's frame).
    double sampleX(int i) const;

    // A tick of the time axis: at a sample's place, labelled with that sample's time.
    struct TimeTick
    {
        int x = 0;
        int sample = 0;
        QString label;
    };
    // The ticks of the last paint's frame, right to left.
    QVector<TimeTick> timeTicks() const;
    // Rectangle the label of a tick is written in.
    QRect timeLabelRect(const TimeTick &tick) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setUseAntialiasing(bool use);
    bool getUseAntialiasing() const;
    void setHorizontalLineColor(const QColor &color);

protected:
    CurveChart(const QList<QColor> &colors, int rightScaleFrom, QWidget *parent);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initVariables();
    void resetVariables(QPainter *painter);
    void drawBox(QPainter *painter);
    void drawText(QPainter *painter);
    void drawGraph(QPainter *painter);
    int curveCount() const { return static_cast<int>(curves.size()); }
    int longestCurve() const;
    void trimCurves();
    bool hasRightScale() const { return rightScaleFrom < curveCount(); }

    const int rightScaleFrom;
    double marginX = 0;
    double marginY = 0;
    QVector<QVector<double>> curves;
    QVector<QVector<qint64>> stamps;
    QList<QPen> pens;
    QMap<int, QVector<double>> curveMap;
    bool useAntialiasing = true;
    bool showHorizontalLines = true;
    QRectF plotRect;
    bool painted = false;
    QColor horizontalLineColor = Qt::black;
    int leftScaleMax = 400;
    int leftScaleMin = 0;
    int rightScaleMax = 100;
    int rightScaleMin = 0;
};
