/*
 * Declares the window's public run, file-reading and size-hint methods, three private timer-style
 * slots, and an object pointer that starts null.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

// Top-level window stub; its operations do nothing.
class Widget : public QWidget
{
    Q_OBJECT
public:
    explicit Widget(QWidget *parent = nullptr);

    void run();
    void readFile();
    double readCurveDate();
    QSize sizeHint() const override;

private slots:
    void tick();
    void start();
    void stop();

private:
    QString text;
    QStringList texts;
    QObject *object = nullptr;
};
