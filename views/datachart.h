#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

class QTimer;

// Half-dial gauge over 160 degrees with green, yellow and pink zones up to the reading.
class DataChart : public QWidget
{
    Q_OBJECT
public:
    explicit DataChart(QWidget *parent = nullptr);
    ~DataChart() override;

    void setValue(double v);
    void setMinValue(double v);
    void setMaxValue(double v);
    void setUnitText(const QString &text);
    void setRadioValue(const QList<int> &first, const QList<int> &second);

    double getValue() const { return value; }
    double getMinValue() const { return minValue; }
    double getMaxValue() const { return maxValue; }
    double getShownValue() const { return shownValue; }
    QString getUnitText() const { return unitText; }
    // Span of the covering pie in sixteenths of a degree; the shown value is clamped to the scale.
    int coverSpan() const;
    // Texts of the six major tick labels.
    QStringList scaleLabels() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void UpdateGraph();

private:
    void resetVariables(QPainter *painter);
    void drawColorPies(QPainter *painter);
    void drawGraph(QPainter *painter);
    void drawCoverLines(QPainter *painter);
    void drawCoverCircle(QPainter *painter);
    void drawMarkAndText(QPainter *painter);
    void drawTextRect(QPainter *painter);
    void drawInnerCircle(QPainter *painter);
    void drawOuterCircle(QPainter *painter);

    double value = 0;
    double maxValue = 300;
    double minValue = 60;
    double radius = 0;
    double sectorRadius = 0;
    double halfSectorRadius = 0;
    double shownValue = 0;
    double majorTickLength = 0;
    double minorTickLength = 0;
    double tickGap = 0;
    bool decreasing = false;
    QTimer *updateTimer = nullptr;
    QRectF sectorRect;
    QString unitText = QStringLiteral("V");
    QList<int> radioFirst;
    QList<int> radioSecond;
    QList<QColor> radioColors;
};
