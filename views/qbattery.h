#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

class QTimer;

// Upright battery gauge for 0..100 whose fill moves in small animated steps.
class QBattery : public QWidget
{
    Q_OBJECT
public:
    explicit QBattery(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    double level() const { return currentLevel; }
    double target() const { return targetLevel; }
    QString text() const { return levelText; }
    bool animating() const;
    // Fill colour used at the current level: red below 20, green otherwise.
    bool lowLevel() const { return currentLevel < 20; }

signals:
    void valueChanged(qreal value);

public slots:
    void setValue(qreal value);

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void UpdateGraph();

private:
    QTimer *updateTimer = nullptr;
    bool decreasing = false;
    double margin = 0;
    double currentLevel = 0;
    double targetLevel = 0;
    QRectF bodyRect;
    QString levelText = QStringLiteral("0.0");
};
