#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QPen>
#include <QRectF>
#include <QVector>
#include <QWidget>

// Trend chart of six curves: 0-2 on a left 0..400 scale, 3-5 on a right 0..100 scale, newest sample at the
// right edge.
class ThreeDynamicChart : public QWidget
{
    Q_OBJECT
public:
    static constexpr int CurveCount = 6;

    explicit ThreeDynamicChart(QWidget *parent = nullptr);
    ~ThreeDynamicChart() override;

    void addData(int curve, double value);
    void initValue();
    void setCurveData(int curve, const QVector<double> &data);
    void updateVector(int curve);

    // Samples currently kept by a curve, newest first.
    QVector<double> curveSamples(int curve) const;
    // Samples a curve keeps: plot width / 5 of the last paint.
    int visibleCount() const;
    QRectF plotArea() const { return plotRect; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setUseAntialiasing(bool use);
    bool getUseAntialiasing() const;
    void setHorizontalLineColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initVariables();
    void resetVariables(QPainter *painter);
    void drawBox(QPainter *painter);
    void drawText(QPainter *painter);
    void drawGraph(QPainter *painter);

    double marginX = 0;
    double marginY = 0;
    QVector<double> curves[CurveCount];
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
