#pragma once

#include <QHash>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QMenu;
class QTimer;
class QCustLabel;

// What a device icon shows: its state picture and caption.
struct MapIconState
{
    enum State
    {
        Normal = 0,
        Lost = 1,
        Alarm = 2
    };
    QString ip;
    QString name;
    State state = Lost;
};

// The device map: one icon per device on a background picture. An
// administrator moves icons by drag and drop and edits devices from the
// icon menu.
class MapShowForm : public QWidget
{
    Q_OBJECT
public:
    explicit MapShowForm(QWidget *parent = nullptr);

    void ForTimerRefresh();
    // Brings the icons' pictures and captions up to these states; rebuilds
    // when the states name other devices than the icons do (a hidden map
    // once it is shown).
    void updateIconStates(const QVector<MapIconState> &states);
    QPixmap background() const { return m_background; }
    bool dragging() const { return m_dragFlag; }

public slots:
    void isRefreshMapView();
    void changeBackground(const QPixmap &picture);

signals:
    void doubleClickDev(const QString &ip);
    void addDeviceSignals();
    void deleteDevSignals(const QString &ip, const QString &name);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // True when the drag being dropped started on this map.
    virtual bool dragStartedHere(const QDropEvent *event) const;
    // Says that a dropped icon's place could not be stored (result of
    // sSave_PointXY) and puts the icons back where the list has them.
    void tellPlaceNotSaved(const QString &ip, int result);

private slots:
    void addDevice();
    void delDevice();

private:
    const QPixmap &scaledBackground();
    void setIconState(QCustLabel *icon, MapIconState::State state);
    QSize paneSize() const;
    void saveGivenPlaces();

    QPixmap m_background;
    QPixmap m_pressedPixmap;
    QString m_pressedIp;
    QString m_pressedName;
    bool m_dragFlag = false;
    QPointer<QMenu> m_menu;
    // A rebuild asked for while a gesture ran; made once the icon menu closes.
    bool m_refreshPending = false;
    QPixmap m_scaled;
    QSize m_scaledFor;
    qint64 m_scaledKey = 0;
    // Places given to devices that had none, until the list holds them.
    QHash<QString, QPoint> m_given;
    QStringList m_unsaved;
    QTimer *m_saveTimer = nullptr;
    // Makes the icons one pass could not.
    QTimer *m_buildTimer = nullptr;
    // Icons built while hidden, without places of their own yet.
    bool m_stale = false;
};
