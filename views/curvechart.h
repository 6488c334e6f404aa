#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QPen>
#include <QRectF>
#include <QStringList>
#include <QTime>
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
    void initValue();
    void setCurveData(int curve, const QVector<double> &data);
    void updateVector(int curve);

    // Samples currently kept by a curve, newest first.
    QVector<double> curveSamples(int curve) const;
    // Samples a curve keeps: plot width / 5 of the last paint.
    int visibleCount() const;
    QRectF plotArea() const { return plotRect; }
    // The eleven labels of the time axis, left to right, for the clock time now.
    static QStringList timeLabels(const QTime &now);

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
    bool hasRightScale() const { return rightScaleFrom < curveCount(); }

    const int rightScaleFrom;
    double marginX = 0;
    double marginY = 0;
    QVector<QVector<double>> curves;
    QList<QPen> pens;
    QMap<int, QVector<double>> curveMap;
    bool useAntialiasing = true;
    bool showHorizontalLines = true;
    QRectF plotRect;
    QColor horizontalLineColor = Qt::black;
    int leftScaleMax = 400;
    int leftScaleMin = 0;
    int rightScaleMax = 100;
    int rightScaleMin = 0;
};
