#include "mapshowform.h"

#include <utility>

#include <QAbstractScrollArea>
#include <QCursor>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHash>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QReadLocker>
#include <QSet>
#include <QTimer>
#include <QVector>

#include "adddevdialog.h"
#include "api.h"
#include "inital.h"
#include "mapplacegrid.h"
#include "qcustlabel.h"

namespace {

const QString kDragType = QStringLiteral("application/x-dnditemdata");
const QString kBuiltInMap = QStringLiteral(":/images/map.jpg");

struct IconState
{
    QString ip;
    QString name;
    unsigned char comm_lost = 1;
    quint32 alarm_mask = 0;
    int x = 0;
    int y = 0;
};

// Takes a drag of a device icon: a move within the map, the proposed
// action from elsewhere.
void acceptIconDrag(QDropEvent *event, const QObject *map)
{
    if (!event->mimeData()->hasFormat(kDragType)) {
        event->ignore();
        return;
    }
    if (event->source() == map) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}

MapIconState::State iconState(const IconState &s)
{
    if (s.comm_lost == 1)
        return MapIconState::Lost;
    if (s.alarm_mask != 0)
        return MapIconState::Alarm;
    return MapIconState::Normal;
}

QString statePicture(MapIconState::State state)
{
    switch (state) {
    case MapIconState::Lost:
        return QStringLiteral(":/images/offline.png");
    case MapIconState::Alarm:
        return QStringLiteral(":/images/alarm.png");
    case MapIconState::Normal:
        break;
    }
    return QStringLiteral(":/images/online.png");
}

// Icons of devices never placed (still at 0, 0) are laid out down the left
// edge in free places, so that none hides another.
constexpr int kIconWidth = 200;
constexpr int kIconHeight = 50;
constexpr int kSlotMargin = 8;
// New icons made in one pass of the event loop; the others follow in the
// next passes, so that a map of 1000 devices never holds the window long.
constexpr int kIconsPerPass = 100;

int loggedInLevel()
{
    QReadLocker locker(&global_lock);
    return Globa.auto_level;
}

} // namespace

MapShowForm::MapShowForm(QWidget *parent)
    : QWidget(parent)
{
    if (!mapPath.isEmpty())
        m_background.load(mapPath);
    if (m_background.isNull())
        m_background.load(kBuiltInMap);
    setAcceptDrops(true);
    m_dragFlag = false;
    m_saveTimer = new QTimer(this);
    m_saveTimer->setObjectName(QStringLiteral("placeSaveTimer"));
    m_saveTimer->setInterval(0);
    connect(m_saveTimer, &QTimer::timeout, this, &MapShowForm::saveGivenPlaces);
    m_buildTimer = new QTimer(this);
    m_buildTimer->setObjectName(QStringLiteral("iconBuildTimer"));
    m_buildTimer->setInterval(0);
    m_buildTimer->setSingleShot(true);
    connect(m_buildTimer, &QTimer::timeout, this, &MapShowForm::ForTimerRefresh);
}

void MapShowForm::ForTimerRefresh()
{
    if (m_dragFlag) {
        m_refreshPending = true;
        return;
    }
    m_refreshPending = false;

    QVector<IconState> states;
    {
        QReadLocker locker(&data_lock);
        states.reserve(ups_list.size());
        for (const _UPS &ups : ups_list) {
            IconState s;
            s.ip = ups.ip;
            s.name = ups.name;
            s.comm_lost = ups.comm_lost;
            s.alarm_mask = ups.alarm_mask;
            s.x = ups.pointx;
            s.y = ups.pointy;
            states.append(s);
        }
    }
    // Icons of devices still listed are kept and brought up to date; the
    // others go (with an icon a drop replaced, and anything else on the map).
    QHash<QString, QCustLabel *> icons;
    {
        QSet<QString> listed;
        listed.reserve(states.size());
        for (const IconState &s : states)
            listed.insert(s.ip);
        const QList<QWidget *> children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        for (QWidget *w : children) {
            auto *icon = qobject_cast<QCustLabel *>(w);
            if (icon && !icon->isHidden() && listed.contains(icon->ip) && !icons.contains(icon->ip))
                icons.insert(icon->ip, icon);
            else
                delete w;
        }
    }

    // A hidden map's pane may not have its size yet: places are given once it is shown.
    const bool visible = isVisible();
    m_stale = false;
    int placed = 0;
    for (IconState &s : states) {
        // A place given earlier and not yet in the list (its store is pending or failed).
        if (s.x == 0 && s.y == 0 && m_given.contains(s.ip)) {
            s.x = m_given.value(s.ip).x();
            s.y = m_given.value(s.ip).y();
        }
        if (s.x != 0 || s.y != 0)
            ++placed;
    }
    const QSize iconSize(kIconWidth, kIconHeight);
    MapPlaceGrid grid(MapPlaceGrid::columnsFor(paneSize().width(), iconSize, kSlotMargin), iconSize,
                      kSlotMargin, placed, states.size() - placed);
    for (const IconState &s : states) {
        if (s.x != 0 || s.y != 0)
            grid.take(QRect(QPoint(s.x, s.y), iconSize));
    }
    QSize extent(0, 0);
    int made = 0;
    bool more = false;
    for (const IconState &s : states) {
        QCustLabel *icon = icons.value(s.ip);
        const bool fresh = !icon;
        if (fresh && made == kIconsPerPass) {
            // Made, and given its place, in a later pass, in list order as now.
            more = true;
            continue;
        }
        if (fresh) {
            icon = new QCustLabel(this);
            icon->ip = s.ip;
            ++made;
        }
        setIconState(icon, iconState(s));
        icon->name = s.name;
        QPoint at(s.x, s.y);
        if (at.isNull()) {
            at = grid.takeFree();
            // Given once, when the map is seen, and kept: stored as the device's place.
            if (visible) {
                m_given.insert(s.ip, at);
                m_unsaved.append(s.ip);
            } else {
                m_stale = true;
            }
        }
        if (icon->pos() != at)
            icon->move(at);
        const QString before = icon->caption;
        if (icon->returnText() != before && !fresh)
            icon->update();
        if (fresh)
            icon->show();
        extent
            = extent.expandedTo(QSize(at.x() + kIconWidth + kSlotMargin, at.y() + kIconHeight + kSlotMargin));
    }
    // Large enough for every icon: a scroll area around the map reaches them all.
    setMinimumSize(extent);
    if (more)
        m_buildTimer->start();
    else if (!m_unsaved.isEmpty() && !m_saveTimer->isActive())
        m_saveTimer->start();
}

// Stores the places given to new icons, all in one transaction, once the
// icons are up.
void MapShowForm::saveGivenPlaces()
{
    m_saveTimer->stop();
    QList<QPair<QString, QPoint>> places;
    places.reserve(m_unsaved.size());
    for (const QString &ip : std::as_const(m_unsaved)) {
        if (m_given.contains(ip))
            places.append({ ip, m_given.value(ip) });
    }
    m_unsaved.clear();
    // Stored: the list holds them from now on. Not stored: kept here for this run.
    if (sSave_PointsXY(places) >= 0) {
        for (const QPair<QString, QPoint> &place : std::as_const(places))
            m_given.remove(place.first);
    }
}

// Size of the pane the map is seen in: the scroll area's view when there is one.
QSize MapShowForm::paneSize() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area->viewport()->size();
    }
    return size();
}

void MapShowForm::setIconState(QCustLabel *icon, MapIconState::State state)
{
    if (icon->state == state)
        return;
    icon->state = state;
    icon->setRfreshPixmap(QPixmap(statePicture(state)));
}

void MapShowForm::updateIconStates(const QVector<MapIconState> &states)
{
    // A running gesture shows the pressed icon darkened: left alone until it ends.
    if (m_dragFlag)
        return;
    QHash<QString, QCustLabel *> icons;
    for (QCustLabel *icon : findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly))
        icons.insert(icon->ip, icon);
    bool same = icons.size() == states.size();
    for (int i = 0; same && i < states.size(); ++i)
        same = icons.contains(states.at(i).ip);
    if (!same) {
        // A hidden map is brought up to the list when it is shown.
        if (isVisible())
            ForTimerRefresh();
        else
            m_stale = true;
        return;
    }
    for (const MapIconState &s : states) {
        QCustLabel *icon = icons.value(s.ip);
        setIconState(icon, s.state);
        const QString before = icon->caption;
        icon->name = s.name;
        if (icon->returnText() != before)
            icon->update();
    }
}

void MapShowForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once the pane is laid out.
    if (m_stale)
        QTimer::singleShot(0, this, [this]() {
            if (m_stale && isVisible())
                ForTimerRefresh();
        });
}

void MapShowForm::isRefreshMapView()
{
    ForTimerRefresh();
}

void MapShowForm::changeBackground(const QPixmap &picture)
{
    m_background = picture;
    m_scaled = QPixmap();
    update();
}

const QPixmap &MapShowForm::scaledBackground()
{
    static const QPixmap builtIn(kBuiltInMap);
    // A background that did not load falls back to the built-in map.
    const QPixmap &source = m_background.isNull() ? builtIn : m_background;
    // Scaled to the pane; a map larger than its pane repeats it.
    const QSize pane = paneSize().boundedTo(size()).expandedTo(QSize(1, 1));
    if (m_scaled.isNull() || m_scaledFor != pane || m_scaledKey != source.cacheKey()) {
        m_scaled = source.isNull() ? QPixmap()
                                   : source.scaled(pane, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        m_scaledFor = pane;
        m_scaledKey = source.cacheKey();
    }
    return m_scaled;
}

void MapShowForm::paintEvent(QPaintEvent *event)
{
    const QPixmap &picture = scaledBackground();
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.fillRect(event->rect(), QBrush(picture));
}

void MapShowForm::mousePressEvent(QMouseEvent *event)
{
    auto *icon = qobject_cast<QCustLabel *>(childAt(event->position().toPoint()));
    if (!icon) {
        m_dragFlag = false;
        return;
    }
    m_pressedPixmap = icon->pixmap();
    m_pressedIp = icon->ip;
    m_pressedName = icon->name;
    icon->returnText();

    if (loggedInLevel() != 2)
        return;
    m_dragFlag = true;

    if (event->button() == Qt::RightButton) {
        m_menu = new QMenu(icon);
        m_menu->setObjectName(QStringLiteral("iconMenu"));
        m_menu->setStyleSheet(QStringLiteral("background-color: rgb(205, 240, 255)"));
        m_menu->addAction(QIcon(QStringLiteral(":/images/plus.png")), tr("Add Device"), this,
                          &MapShowForm::addDevice);
        m_menu->addAction(QIcon(QStringLiteral(":/images/minus.png")), tr("Delete Device"), this,
                          &MapShowForm::delDevice);
        m_menu->exec(QCursor::pos());
        m_dragFlag = false;
        // The icons were kept while the menu was open; rebuild once it is gone.
        if (m_refreshPending)
            QTimer::singleShot(0, this, &MapShowForm::ForTimerRefresh);
        return;
    }

    const QPoint hotSpot = event->position().toPoint() - icon->pos();
    QByteArray itemData;
    {
        QDataStream out(&itemData, QIODevice::WriteOnly);
        out << m_pressedPixmap << hotSpot;
    }
    auto *mime = new QMimeData;
    mime->setData(kDragType, itemData);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(m_pressedPixmap);
    drag->setHotSpot(hotSpot);

    QPixmap darkened = m_pressedPixmap;
    if (!darkened.isNull()) {
        QPainter painter(&darkened);
        painter.fillRect(darkened.rect(), QColor(127, 127, 127, 127));
    }
    icon->setPixmap(darkened);

    const QPointer<QCustLabel> guard(icon);
    const QPixmap picture = m_pressedPixmap;
    const QString ip = m_pressedIp;
    const QString name = m_pressedName;
    if (drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction) == Qt::MoveAction) {
        if (guard)
            guard->close();
    } else if (guard) {
        guard->setPixmap(picture);
        guard->ip = ip;
        guard->name = name;
        guard->returnText();
        guard->show();
    }
    m_dragFlag = false;
    // A rebuild asked for during the drag.
    if (m_refreshPending)
        QTimer::singleShot(0, this, &MapShowForm::ForTimerRefresh);
}

void MapShowForm::mouseDoubleClickEvent(QMouseEvent *event)
{
    auto *icon = qobject_cast<QCustLabel *>(childAt(event->position().toPoint()));
    if (!icon)
        return;
    emit doubleClickDev(icon->ip);
}

void MapShowForm::dragEnterEvent(QDragEnterEvent *event)
{
    acceptIconDrag(event, this);
}

void MapShowForm::dragMoveEvent(QDragMoveEvent *event)
{
    acceptIconDrag(event, this);
}

void MapShowForm::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasFormat(kDragType)) {
        event->ignore();
        return;
    }
    QByteArray itemData = event->mimeData()->data(kDragType);
    QDataStream in(&itemData, QIODevice::ReadOnly);
    QPixmap picture;
    QPoint hotSpot;
    in >> picture >> hotSpot;

    const QPoint corner = event->position().toPoint() - hotSpot;
    auto *icon = new QCustLabel(this);
    icon->setRfreshPixmap(picture);
    icon->ip = m_pressedIp;
    icon->name = m_pressedName;
    icon->returnText();
    icon->move(corner);
    icon->show();
    icon->setAttribute(Qt::WA_DeleteOnClose);

    if (dragStartedHere(event)) {
        event->setDropAction(Qt::MoveAction);
        m_given.remove(m_pressedIp);
        m_unsaved.removeAll(m_pressedIp);
        const int saved = sSave_PointXY(m_pressedIp, corner.x(), corner.y());
        event->accept();
        if (saved == LIST_HELD || saved == -1)
            tellPlaceNotSaved(m_pressedIp, saved);
    } else {
        event->acceptProposedAction();
    }
    m_dragFlag = false;
}

// The icon goes back to the stored place; the box does not hold the map.
// It belongs to the window: the map's own children go at each rebuild.
void MapShowForm::tellPlaceNotSaved(const QString &ip, int result)
{
    const QString why = result == LIST_HELD ? AddDevDialog::heldText()
                                            : tr("The device list could not be written.");
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Warning"),
                                tr("The new place of %1 was not stored. %2").arg(ip, why), QMessageBox::Ok,
                                window() == this ? nullptr : window());
    box->setObjectName(QStringLiteral("placeNotSaved"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    QTimer::singleShot(0, this, &MapShowForm::ForTimerRefresh);
}

bool MapShowForm::dragStartedHere(const QDropEvent *event) const
{
    return event->source() == this;
}

void MapShowForm::addDevice()
{
    emit addDeviceSignals();
}

void MapShowForm::delDevice()
{
    if (!m_pressedIp.isEmpty())
        emit deleteDevSignals(m_pressedIp, m_pressedName);
}
