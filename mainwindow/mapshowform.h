#pragma once

#include <QPixmap>
#include <QWidget>

// Placeholder until the map view lands: an empty page with its signals.
class MapShowForm : public QWidget
{
    Q_OBJECT
public:
    explicit MapShowForm(QWidget *parent = nullptr);

    void ForTimerRefresh();

public slots:
    void isRefreshMapView();
    void changeBackground(const QPixmap &picture);

signals:
    void doubleClickDev(const QString &ip);
    void addDeviceSignals();
    void deleteDevSignals(const QString &ip, const QString &name);

private:
    QPixmap m_background;
};
