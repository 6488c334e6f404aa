/*
 * Screen is a QFrame that owns its own QPainter and three pixmaps, of which only the second is
 * drawn on and exposed through picture(). The accessors let callers read the plot layout, tick
 * counts and sample count that initNumber computes.
 */
#pragma once

#include <QFrame>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QVector>

// Framed curve area: axes, grid and titles on an off-screen picture, sliding window of samples.
class Screen : public QFrame
{
    Q_OBJECT
public:
    explicit Screen(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Screen() override;

    void setXTitle(const QString &title) { xTitle = title; }
    void setYTitle(const QString &title) { yTitle = title; }
    void animate(double value);
    void updateCurve(QPainter &painter);
    void initNumber();
    void initCordinate(QPainter &painter);
    // This hides rather than overrides QWidget::minimumSize, so only calls made through a Screen
    // see 80x80. initNumber uses it as the lower bound for the pixmap size.
    QSize minimumSize() const { return QSize(80, 80); }

    QRect plotArea() const { return plotRect; }
    int xTicks() const { return xTickCount; }
    int yTicks() const { return yTickCount; }
    int sampleCount() const { return static_cast<int>(samples.size()); }
    QString xAxisTitle() const { return xTitle; }
    const QPixmap &picture() const { return pictures[1]; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double lastValue = 0;
    int xTickCount = 0;
    int yTickCount = 0;
    QVector<double> samples;
    // Set to true in the constructor and cleared in hideEvent; no shown code sets it back to true.
    bool shown = true;
    QPixmap pictures[3];
    QRect plotRect;
    QRect curveRect;
    QRect yTitleRect;
    QRect xTitleRect;
    QPainter painter;
    QString yTitle;
    QString xTitle;
};
