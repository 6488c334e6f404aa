/*
 * Exercises the map view against a real device database: each test writes device rows into a
 * temporary directory, loads them into the shared device list, and checks how MapShowForm builds,
 * places, updates, drags and offers menus for its device icons, and how MapSetDialog sets the
 * background. init resets the shared globals, writes kDevices to device.db, points the path
 * globals at the temporary directory, loads the list and sets each device's lost and alarm flags;
 * cleanup puts the globals back. The helpers in the anonymous namespace find visible icons by ip,
 * compare pictures pixel by pixel, answer popup menus from a timer, read SQLite's change counter
 * and compute the reference free slot that MapPlaceGrid must match. Writes to ups_list go through
 * data_lock and writes to Globa go through global_lock.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QReadLocker>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWriteLocker>
#include <QtTest>

#include "api.h"
#include "devicedb.h"
#include "filechooser.h"
#include "inital.h"
#include "mapplacegrid.h"
#include "mapsetdialog.h"
#include "mapshowform.h"
#include "modalanswer.h"
#include "qcustlabel.h"

namespace {

using Device = DeviceRow;

// Three placed devices given as ip, name, x, y. init gives them the lost, alarm and normal states,
// in that order. The first name holds rich-text markup, and icon names are compared to it as
// written.
const QList<Device> kDevices = {
    { QStringLiteral("127.78.0.1"), QStringLiteral("lost <b>and</b> alarm"), 10, 10 },
    { QStringLiteral("127.78.0.2"), QStringLiteral("alarm"), 300, 40 },
    { QStringLiteral("127.78.0.3"), QStringLiteral("normal"), 40, 300 },
};



// Writes the user level and the caption setting under global_lock. A nameFlag of 0 makes captions
// show the ip and 1 makes them show the name, as captionsFollowTheSetting checks. The level is
// cast to unsigned char, so only values 0 to 255 survive.
void setLevel(int level, int nameFlag = 0)
{
    QWriteLocker locker(&global_lock);
    Globa.auto_level = static_cast<unsigned char>(level);
    Globa.name_display_flag = nameFlag;
}

// Only direct children are searched, and icons with their own hidden flag are skipped. isHidden
// ignores the parent, so the icons of a hidden map still count.
QList<QCustLabel *> visibleIcons(const MapShowForm &map)
{
    QList<QCustLabel *> icons;
    for (QCustLabel *icon : map.findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly)) {
        if (!icon->isHidden())
            icons << icon;
    }
    return icons;
}

// Returns the first visible icon with this ip, or nullptr if there is none. A hidden icon that
// carries the same ip is passed over.
QCustLabel *iconOf(const MapShowForm &map, const QString &ip)
{
    for (QCustLabel *icon : visibleIcons(map)) {
        if (icon->ip == ip)
            return icon;
    }
    return nullptr;
}

// Both sides are converted to ARGB32 so that a difference in pixel format alone does not fail the
// comparison. QImage equality then compares the size and every pixel.
bool samePicture(const QPixmap &a, const QString &resource)
{
    return a.toImage().convertToFormat(QImage::Format_ARGB32)
        == QPixmap(resource).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Closes the next popup menu, or triggers its action with this text.
void handleNextMenu(QObject *owner, const QString &actionText, bool *seen, QString *objectName)
{
    // The timer is parented to owner, so deleting m_helpers in cleanup also removes a timer that
    // is still polling. The popup's exec blocks inside mousePress, so the timer ticks from the
    // menu's own event loop.
    auto *timer = new QTimer(owner);
    timer->setInterval(20);
    // The lambda captures by value, so the poll count lives on the heap to persist across ticks.
    // After 3000 ticks of 20 ms (about 60 s) without a popup the timer gives up and leaves *seen
    // false.
    auto *tries = new int(0);
    QObject::connect(timer, &QTimer::timeout, timer, [=]() {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            if (++*tries > 3000) {
                timer->stop();
                timer->deleteLater();
                delete tries;
            }
            return;
        }
        // The timer is stopped and released before the menu is touched, so a later tick cannot act
        // on the same menu twice.
        timer->stop();
        timer->deleteLater();
        delete tries;
        *seen = true;
        *objectName = menu->objectName();
        for (QAction *a : menu->actions()) {
            if (a->text() == actionText) {
                // Making the action active and pressing Return triggers it as a user would, which
                // also closes the menu.
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // When no action has that text, closing the menu ends its exec unused. An empty actionText
        // is used for this.
        menu->close();
    });
    timer->start();
}

// The map with its drop handler reachable; a drop counts as one of its own
// drags while ownDrag is set (the offscreen platform runs no real drags).
class DropMap : public MapShowForm
{
public:
    // Set by a test just before it calls drop, to make the map take the drop as the end of one of
    // its own drags.
    bool ownDrag = false;
    // Makes the protected dropEvent callable, because the offscreen platform delivers no real
    // drops.
    void drop(QDropEvent *event) { dropEvent(event); }

protected:
    bool dragStartedHere(const QDropEvent *) const override { return ownDrag; }
};

// SQLite's file change counter (header bytes 24 to 27): one more for each
// transaction that changed the file.
quint32 fileChangeCounter(const QString &file)
{
    // Returns 0 if the file cannot be opened or holds fewer than 28 bytes.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = f.read(28);
    if (header.size() < 28)
        return 0;
    // The four bytes are read big-endian. For example, bytes 00 00 01 02 give 258.
    return (quint32(quint8(header[24])) << 24) | (quint32(quint8(header[25])) << 16)
        | (quint32(quint8(header[26])) << 8) | quint32(quint8(header[27]));
}

// The free place a search of every slot against every icon finds: the first
// slot, row by row, that no icon overlaps.
QPoint firstFreeSlot(const QList<QRect> &taken, int columns)
{
    // Slot n lies at column n % columns and row n / columns, with a pitch of 208 (200 wide plus an
    // 8 gap) and 58 (50 high plus 8), starting at (8, 8). With 3 columns, n = 4 gives column 1,
    // row 1, at (216, 66).
    for (int n = 0; n < 4000; ++n) {
        // A slot spans 200 pixels, so its right edge is its left plus 199. QRect::intersects is
        // false for a rect that starts one pixel past that edge.
        const QRect slot(QPoint(8 + (n % columns) * 208, 8 + (n / columns) * 58), QSize(200, 50));
        bool free = true;
        for (const QRect &r : taken)
            free = free && !r.intersects(slot);
        if (free)
            return slot.topLeft();
    }
    // Returned only when all 4000 slots are covered.
    return QPoint(8, 8);
}

QByteArray dragPayload(const QPixmap &picture, const QPoint &hotSpot)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The picture is written first and the hot spot second, in the layout the tests put under
    // application/x-dnditemdata for the map's drop handler.
    out << picture << hotSpot;
    return payload;
}

} // namespace

// QtTest runs each private slot as a test function, with init before it and cleanup after it.
class TestMapView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void iconsShowStateAndPosition();
    void captionsFollowTheSetting();
    void captionsClearOfTheirPictures();
    void unplacedIconsGetFreePlaces();
    void statesUpdateInPlace();
    void newDevicesGetIconsAtTheNextUpdate();
    void largeMapScrollsToEveryIcon();
    void givenPlacesStay();
    void freePlacesAsAFullSearchFindsThem_data();
    void freePlacesAsAFullSearchFindsThem();
    void newPlacesStoredInOneTransaction();
    void rebuildKeepsTheIconsOfListedDevices();
    void dragMovesAndSavesTheIcon();
    void dropFromElsewhereStoresNothing();
    void iconMenuByLevel_data();
    void iconMenuByLevel();
    void iconMenuDeleteAsksForThatIcon();
    void doubleClickOpensTheDevice();
    void backgroundDialog();

private:
    // Holds device.db and the other files fill_path directs into this directory. It is deleted in
    // cleanup.
    QTemporaryDir *m_dir = nullptr;
    // Parent of the menu-polling timers, so cleanup removes any timer that is still waiting.
    QObject *m_helpers = nullptr;
};

void TestMapView::init()
{
    m_helpers = new QObject;
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // Clears the shared globals left by the previous test before a new database is loaded.
    reset_shared_state();
    // Cleared so that no background chosen by an earlier test carries over. The first test then
    // sees a 1600 by 1200 background.
    mapPath.clear();
    // Writes the three placed rows into a fresh device.db.
    QVERIFY(writeDeviceDb(m_dir->path() + QStringLiteral("/device.db"), kDevices));
    // fill_path must come before device_init so the list is read from this directory's database.
    fill_path(m_dir->path());
    creat_path();
    device_init();
    // The QCOMPARE below leaves init early on a mismatch, and the locker releases data_lock when
    // that happens.
    QWriteLocker locker(&data_lock);
    QCOMPARE(ups_list.size(), kDevices.size());
    // Device 0 is both lost and alarmed, and it shows the offline picture, so the lost state
    // decides before the alarm mask.
    ups_list[0].comm_lost = 1;
    ups_list[0].alarm_mask = 4;
    ups_list[1].comm_lost = 0;
    ups_list[1].alarm_mask = 1;
    // Both flags zero gives the online picture.
    ups_list[2].comm_lost = 0;
    ups_list[2].alarm_mask = 0;
}

void TestMapView::cleanup()
{
    // Drops the chooser lambda, which captured locals of backgroundDialog by reference and must
    // not outlive that test.
    FileChooser::setProvider(nullptr);
    // backgroundDialog points mapForm at a map on its stack, so it has to be cleared once that map
    // is gone.
    mapForm = nullptr;
    mapPath.clear();
    setLevel(0);
    reset_shared_state();
    delete m_dir;
    m_dir = nullptr;
    // Deleting the helper parent also removes any menu timer that is still polling.
    delete m_helpers;
    m_helpers = nullptr;
}

void TestMapView::iconsShowStateAndPosition()
{
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    // No icons before the first rebuild.
    QVERIFY(visibleIcons(map).isEmpty());
    QVERIFY(!map.background().isNull());
    QCOMPARE(map.background().size(), QSize(1600, 1200));

    // The first rebuild creates one icon per listed device at its stored x and y, 200 by 50 in
    // size.
    map.isRefreshMapView();
    QCOMPARE(visibleIcons(map).size(), 3);
    const QStringList pictures = { ":/images/offline.png", ":/images/alarm.png", ":/images/online.png" };
    for (int i = 0; i < kDevices.size(); ++i) {
        QCustLabel *icon = iconOf(map, kDevices.at(i).ip);
        QVERIFY(icon);
        QCOMPARE(icon->pos(), QPoint(kDevices.at(i).x, kDevices.at(i).y));
        QCOMPARE(icon->size(), QSize(200, 50));
        QCOMPARE(icon->name, kDevices.at(i).name);
        QVERIFY2(samePicture(icon->pixmap(), pictures.at(i)), qPrintable(pictures.at(i)));
    }

    // Icons are a snapshot: state changes show at the next rebuild.
    {
        // The change is made under the lock the map reads ups_list with, but the icons keep their
        // old picture until ForTimerRefresh rebuilds them.
        QWriteLocker locker(&data_lock);
        ups_list[0].comm_lost = 0;
        ups_list[0].alarm_mask = 0;
    }
    QVERIFY(samePicture(iconOf(map, kDevices.at(0).ip)->pixmap(), pictures.at(0)));
    map.ForTimerRefresh();
    QCOMPARE(visibleIcons(map).size(), 3);
    QVERIFY(samePicture(iconOf(map, kDevices.at(0).ip)->pixmap(), ":/images/online.png"));
}

void TestMapView::captionsClearOfTheirPictures()
{
    // Name captions (flag 1) are drawn beside the picture for every device.
    setLevel(0, 1);
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    for (const Device &d : kDevices) {
        QCustLabel *icon = iconOf(map, d.ip);
        QVERIFY(icon);
        // The picture as the label draws it: at the left, vertically centred.
        const QSize picture = icon->pixmap().size();
        // Centering example: a 50-pixel-high label with a 32-pixel picture would give a top of (50
        // - 32) / 2 = 9.
        const QRect pictureRect(0, (icon->height() - picture.height()) / 2, picture.width(),
                                picture.height());
        const QRect caption = icon->captionRect();
        QVERIFY(!caption.intersects(pictureRect));
        QVERIFY(icon->rect().contains(caption));
        // The caption rect must be at least one line of the label's font tall, or its text would
        // be clipped.
        QVERIFY(caption.height() >= icon->fontMetrics().height());
        // Dark caption text is drawn there.
        const QImage image = icon->grab().toImage();
        // Counts pixels with a gray value below 80 inside the caption rect. More than 10 of them
        // shows that text was actually painted there.
        int dark = 0;
        for (int y = caption.top(); y <= caption.bottom(); ++y) {
            for (int x = caption.left(); x <= caption.right(); ++x) {
                if (qGray(image.pixel(x, y)) < 80)
                    ++dark;
            }
        }
        QVERIFY2(dark > 10, qPrintable(d.ip));
    }
}

void TestMapView::unplacedIconsGetFreePlaces()
{
    // Three new devices at 0, 0 besides the placed ones: none hides another.
    {
        QWriteLocker locker(&data_lock);
        // New _UPS entries are left at their default place, which reads as (0, 0) from listedPoint
        // below.
        for (int i = 0; i < 3; ++i) {
            _UPS u;
            u.ip = QStringLiteral("127.78.1.%1").arg(i + 1);
            u.name = QStringLiteral("new %1").arg(i + 1);
            ups_list.append(u);
        }
        // (8, 66) is the first slot of the second row (column 0, row 1), so the free-place search
        // has to step over it.
        ups_list[0].pointx = 8;
        ups_list[0].pointy = 66;
    }
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    const QList<QCustLabel *> icons = visibleIcons(map);
    QCOMPARE(icons.size(), 6);
    for (int i = 0; i < icons.size(); ++i) {
        // Every icon has to lie inside the map's rect as well as clear of every other icon.
        QVERIFY(map.rect().contains(icons.at(i)->geometry()));
        for (int j = i + 1; j < icons.size(); ++j)
            QVERIFY2(!icons.at(i)->geometry().intersects(icons.at(j)->geometry()),
                     qPrintable(icons.at(i)->ip + QLatin1Char(' ') + icons.at(j)->ip));
    }
    // Placed icons stay where they are; a new one is not stored anywhere yet.
    QCOMPARE(iconOf(map, kDevices.at(0).ip)->pos(), QPoint(8, 66));
    QCOMPARE(iconOf(map, kDevices.at(1).ip)->pos(), QPoint(kDevices.at(1).x, kDevices.at(1).y));
    // New places are not stored at this point; newPlacesStoredInOneTransaction shows that storing
    // comes after all icons are up.
    QCOMPARE(listedPoint(QStringLiteral("127.78.1.1")), QPoint(0, 0));
}

void TestMapView::statesUpdateInPlace()
{
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    QCustLabel *lost = iconOf(map, kDevices.at(0).ip);
    QVERIFY(samePicture(lost->pixmap(), ":/images/offline.png"));
    // Each entry carries ip, name and state. Device 0 changes both its name and its state in the
    // same call.
    map.updateIconStates({ { kDevices.at(0).ip, QStringLiteral("renamed"), MapIconState::Normal },
                           { kDevices.at(1).ip, kDevices.at(1).name, MapIconState::Lost },
                           { kDevices.at(2).ip, kDevices.at(2).name, MapIconState::Alarm } });
    // The same icons, new pictures.
    QCOMPARE(iconOf(map, kDevices.at(0).ip), lost);
    // The widget pointer is unchanged, so the update reuses the icon instead of making a new one.
    QVERIFY(samePicture(lost->pixmap(), ":/images/online.png"));
    QCOMPARE(lost->name, QStringLiteral("renamed"));
    QVERIFY(samePicture(iconOf(map, kDevices.at(1).ip)->pixmap(), ":/images/offline.png"));
    QVERIFY(samePicture(iconOf(map, kDevices.at(2).ip)->pixmap(), ":/images/alarm.png"));
    QCOMPARE(visibleIcons(map).size(), 3);
}

void TestMapView::newDevicesGetIconsAtTheNextUpdate()
{
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    QCOMPARE(visibleIcons(map).size(), 3);
    {
        QWriteLocker locker(&data_lock);
        _UPS u;
        u.ip = QStringLiteral("127.78.3.1");
        u.name = QStringLiteral("added");
        ups_list.append(u);
    }
    // The list handed in names a device that has no icon yet, and the update creates one for it.
    QVector<MapIconState> states;
    for (const Device &d : kDevices)
        states.append({ d.ip, d.name, MapIconState::Normal });
    states.append({ QStringLiteral("127.78.3.1"), QStringLiteral("added"), MapIconState::Lost });
    // The tree's refresh: every device of the list has its icon.
    map.updateIconStates(states);
    QCOMPARE(visibleIcons(map).size(), 4);
    QVERIFY(iconOf(map, QStringLiteral("127.78.3.1")));
    // Lost maps to the offline picture, the same as comm_lost does in a rebuild.
    QVERIFY(samePicture(iconOf(map, QStringLiteral("127.78.3.1"))->pixmap(), ":/images/offline.png"));
}

// Devices without a place, enough to fill the pane several times over.
static QList<Device> unplacedDevices(int count, int third)
{
    QList<Device> rows;
    for (int i = 0; i < count; ++i)
        rows.append({ QStringLiteral("127.78.%1.%2").arg(third + i / 250).arg(1 + i % 250),
                      QStringLiteral("u%1").arg(i) });
    return rows;
}

void TestMapView::largeMapScrollsToEveryIcon()
{
    const QList<Device> rows = kDevices + unplacedDevices(300, 10);
    // The database is rewritten and the list reloaded, so the map starts from 303 devices.
    QVERIFY(QFile::remove(m_dir->path() + QStringLiteral("/device.db")));
    QVERIFY(writeDeviceDb(m_dir->path() + QStringLiteral("/device.db"), rows));
    reset_shared_state();
    fill_path(m_dir->path());
    device_init();

    QScrollArea area;
    area.setWidgetResizable(true);
    // setWidget makes the scroll area the map's owner, so the map is not deleted separately.
    auto *map = new MapShowForm;
    area.setWidget(map);
    area.resize(800, 600);
    area.show();
    map->ForTimerRefresh();
    // Made a few at a time, in the passes that follow.
    QTRY_COMPARE(visibleIcons(*map).size(), rows.size());
    // Lets pending layout settle before the scroll bar ranges and geometries are read.
    QCoreApplication::processEvents();

    const QList<QCustLabel *> icons = visibleIcons(*map);
    QCOMPARE(icons.size(), rows.size());
    QCustLabel *farthest = icons.first();
    for (int i = 0; i < icons.size(); ++i) {
        const QRect r = icons.at(i)->geometry();
        QVERIFY2(map->rect().contains(r), qPrintable(icons.at(i)->ip));
        // The farthest icon is the one with the largest x + y, the one most likely to lie outside
        // the first view.
        if (r.x() + r.y() > farthest->x() + farthest->y())
            farthest = icons.at(i);
        for (int j = i + 1; j < icons.size(); ++j)
            QVERIFY(!r.intersects(icons.at(j)->geometry()));
    }
    // The map grew past the 800 by 600 viewport on at least one axis.
    QVERIFY(area.horizontalScrollBar()->maximum() > 0 || area.verticalScrollBar()->maximum() > 0);
    // The farthest icon can be scrolled into the pane.
    area.ensureWidgetVisible(farthest);
    QCoreApplication::processEvents();
    // The icon's rect in viewport coordinates after scrolling. It must fit inside the viewport.
    const QRect seen(farthest->mapTo(area.viewport(), QPoint(0, 0)), farthest->size());
    QVERIFY(area.viewport()->rect().contains(seen));
    // The background reaches under it.
    const QImage image = area.viewport()->grab().toImage();
    // The sample point lies inside the icon's rect, 160 pixels from its left edge, and it must not
    // be plain black.
    QVERIFY(image.pixelColor(seen.center() + QPoint(60, 0)) != QColor(0, 0, 0));
}

void TestMapView::givenPlacesStay()
{
    // Five devices without a place, in 127.78.20.x.
    const QList<Device> fresh = unplacedDevices(5, 20);
    QVERIFY(QFile::remove(m_dir->path() + QStringLiteral("/device.db")));
    QVERIFY(writeDeviceDb(m_dir->path() + QStringLiteral("/device.db"), kDevices + fresh));
    reset_shared_state();
    fill_path(m_dir->path());
    device_init();
    const QString file = m_dir->path() + QStringLiteral("/device.db");

    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    QHash<QString, QPoint> given;
    for (const Device &d : fresh) {
        QCustLabel *icon = iconOf(map, d.ip);
        QVERIFY(icon);
        // A position other than (0, 0) shows that the map gave this icon a free place.
        QVERIFY(!icon->pos().isNull());
        given.insert(d.ip, icon->pos());
    }
    // Stored as the devices' places, in the list and in the file.
    for (const Device &d : fresh) {
        // Polled, because storing the new places happens after the icons are made. storedPoint
        // then confirms that the same point reached the file.
        QTRY_COMPARE(listedPoint(d.ip), given.value(d.ip));
        QCOMPARE(storedPoint(file, d.ip), given.value(d.ip));
    }

    // Another device without a place comes, one of them goes: the others stay.
    QCOMPARE(delete_device(fresh.at(0).ip), 0);
    QCOMPARE(add_device(QStringLiteral("127.78.30.1"), 0, 1, QStringLiteral("later")), 0);
    map.ForTimerRefresh();
    for (int i = 1; i < fresh.size(); ++i)
        QCOMPARE(iconOf(map, fresh.at(i).ip)->pos(), given.value(fresh.at(i).ip));
    QCustLabel *later = iconOf(map, QStringLiteral("127.78.30.1"));
    QVERIFY(later);
    for (QCustLabel *icon : visibleIcons(map)) {
        if (icon != later)
            QVERIFY2(!icon->geometry().intersects(later->geometry()), qPrintable(icon->ip));
    }
    // The late device's given place is also written back to the list.
    QTRY_COMPARE(listedPoint(QStringLiteral("127.78.30.1")), later->pos());

    // And after the list is loaded again.
    reset_shared_state();
    fill_path(m_dir->path());
    device_init();
    for (int i = 1; i < fresh.size(); ++i)
        QCOMPARE(listedPoint(fresh.at(i).ip), given.value(fresh.at(i).ip));
}

void TestMapView::freePlacesAsAFullSearchFindsThem_data()
{
    // Placed icons are fed to the grid first, then each unplaced request must match firstFreeSlot
    // over everything taken so far.
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("placed");
    QTest::addColumn<int>("unplaced");
    QTest::addColumn<int>("spread"); // placed icons lie within spread x spread pixels
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make QRandomGenerator produce the same positions on every run. A spread of -1
    // selects the far-off, negative branch.
    QTest::newRow("nothing placed") << 3 << 0 << 40 << 0 << 1u;
    QTest::newRow("a few, scattered") << 3 << 5 << 20 << 800 << 2u;
    QTest::newRow("crowded corner") << 4 << 60 << 100 << 500 << 3u;
    QTest::newRow("one column") << 1 << 30 << 50 << 400 << 4u;
    QTest::newRow("on the slots' edges") << 5 << 200 << 300 << 1500 << 5u;
    QTest::newRow("far off and negative") << 3 << 50 << 60 << -1 << 6u;
    QTest::newRow("a thousand") << 4 << 400 << 600 << 3000 << 7u;
}

// The grid gives the same places, in the same order, as the full search.
void TestMapView::freePlacesAsAFullSearchFindsThem()
{
    QFETCH(int, columns);
    QFETCH(int, placed);
    QFETCH(int, unplaced);
    QFETCH(int, spread);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    QList<QRect> taken;
    // The grid gets the same columns, icon size and 8-pixel gap that firstFreeSlot's 208 by 58
    // pitch assumes.
    MapPlaceGrid grid(columns, QSize(200, 50), 8, placed, unplaced);
    for (int i = 0; i < placed; ++i) {
        QPoint at;
        if (spread < 0)
            at = QPoint(random.bounded(-300, 300) * (i % 2 ? 40 : 1), random.bounded(-300, 300));
        else if (i % 3 == 0)
            // Touching a slot's edge, or a pixel either side of it.
            at = QPoint(8 + random.bounded(columns + 1) * 208 + (random.bounded(2) ? 200 : -200)
                            + random.bounded(-1, 2),
                        8 + random.bounded(spread / 58 + 1) * 58 + (random.bounded(2) ? 50 : -50)
                            + random.bounded(-1, 2));
        else
            at = QPoint(random.bounded(spread + 1), random.bounded(spread + 1));
        // Keeps placed rects off (0, 0), the position the other tests use for a device that has no
        // place yet.
        if (at.isNull())
            at = QPoint(1, 0);
        taken.append(QRect(at, QSize(200, 50)));
        // The grid and the reference list record the same rect.
        grid.take(taken.last());
    }
    for (int i = 0; i < unplaced; ++i) {
        // Each slot the grid gives is added to taken, so the next expected slot skips it, and the
        // order of the slots must match.
        const QPoint expected = firstFreeSlot(taken, columns);
        const QPoint given = grid.takeFree();
        QCOMPARE(given, expected);
        taken.append(QRect(given, QSize(200, 50)));
    }
}

// A first Map Show over many devices without places: every icon gets its
// own place, and all of them are stored with one change of the file.
void TestMapView::newPlacesStoredInOneTransaction()
{
    // Four hundred unplaced devices, more than one pass creates, in 127.78.40.x and 127.78.41.x.
    const QList<Device> fresh = unplacedDevices(400, 40);
    const QString file = m_dir->path() + QStringLiteral("/device.db");
    QVERIFY(QFile::remove(file));
    QVERIFY(writeDeviceDb(file, kDevices + fresh));
    reset_shared_state();
    fill_path(m_dir->path());
    device_init();
    // Read after the load, so any writes made during device_init are not counted.
    const quint32 before = fileChangeCounter(file);

    QScrollArea area;
    area.setWidgetResizable(true);
    auto *map = new MapShowForm;
    area.setWidget(map);
    area.resize(900, 600);
    area.show();
    map->ForTimerRefresh();
    // The first icons at once, the others in the passes that follow; the
    // places are stored once every icon is up.
    const int first = visibleIcons(*map).size();
    // The first pass makes more than the three placed icons but not all of them.
    QVERIFY(first > kDevices.size() && first < kDevices.size() + fresh.size());
    // Nothing is stored while icons are still being made.
    QCOMPARE(listedPoint(fresh.first().ip), QPoint(0, 0));
    QTRY_COMPARE(visibleIcons(*map).size(), kDevices.size() + fresh.size());
    QTRY_VERIFY(listedPoint(fresh.last().ip) != QPoint(0, 0));
    // Exactly one increment means all 400 places were written in a single transaction.
    QCOMPARE(fileChangeCounter(file), before + 1);
    for (const Device &d : fresh) {
        QCustLabel *icon = iconOf(*map, d.ip);
        QVERIFY(icon);
        QCOMPARE(listedPoint(d.ip), icon->pos());
        QCOMPARE(storedPoint(file, d.ip), icon->pos());
    }
    // Nothing more to store at the next rebuild.
    map->ForTimerRefresh();
    QCoreApplication::processEvents();
    QCOMPARE(fileChangeCounter(file), before + 1);
}

// A rebuild after a device went keeps the other icons (no new widgets) and
// drops that device's icon.
void TestMapView::rebuildKeepsTheIconsOfListedDevices()
{
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    QHash<QString, QCustLabel *> before;
    for (QCustLabel *icon : visibleIcons(map))
        before.insert(icon->ip, icon);
    QCOMPARE(before.size(), kDevices.size());
    // The rebuild below runs while the map is hidden. The icons keep their own hidden flag clear,
    // so iconOf still finds them.
    map.hide();
    QCOMPARE(delete_device(kDevices.at(1).ip), 0);
    {
        QWriteLocker locker(&data_lock);
        ups_list[0].comm_lost = 0;
        ups_list[0].alarm_mask = 0;
    }
    map.ForTimerRefresh();
    // Counts all direct children, hidden ones included, so the deleted device's widget is really
    // gone and not just hidden.
    QCOMPARE(map.findChildren<QCustLabel *>(Qt::FindDirectChildrenOnly).size(), kDevices.size() - 1);
    QCOMPARE(iconOf(map, kDevices.at(0).ip), before.value(kDevices.at(0).ip));
    QCOMPARE(iconOf(map, kDevices.at(2).ip), before.value(kDevices.at(2).ip));
    QVERIFY(!iconOf(map, kDevices.at(1).ip));
    // Kept icons are brought up to date: state, place.
    QVERIFY(samePicture(iconOf(map, kDevices.at(0).ip)->pixmap(), ":/images/online.png"));
    QCOMPARE(iconOf(map, kDevices.at(2).ip)->pos(), QPoint(kDevices.at(2).x, kDevices.at(2).y));
}

void TestMapView::captionsFollowTheSetting()
{
    MapShowForm map;
    // The map is never shown, and rebuilding still sets the captions.
    setLevel(0, 0);
    map.ForTimerRefresh();
    for (const Device &d : kDevices)
        QCOMPARE(iconOf(map, d.ip)->caption, d.ip);
    setLevel(0, 1);
    // Changing the setting leaves existing captions alone until the next rebuild.
    QCOMPARE(iconOf(map, kDevices.at(0).ip)->caption, kDevices.at(0).ip);
    map.ForTimerRefresh();
    for (const Device &d : kDevices)
        QCOMPARE(iconOf(map, d.ip)->caption, d.name);
}

void TestMapView::dragMovesAndSavesTheIcon()
{
    // Level 2 is the only level with a drag and an icon menu (see iconMenuByLevel_data).
    setLevel(2);
    DropMap map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    const Device &d = kDevices.at(2);
    // The press is 10 pixels right of and 20 pixels below the corner of device 2's icon at (40,
    // 300).
    const QPoint press(d.x + 10, d.y + 20);

    // The press of an administrator starts a drag at once; one that does not
    // end on the map gives the icon back its picture.
    QTest::mousePress(&map, Qt::LeftButton, {}, press);
    // Offscreen, the drag ends at once with no drop, so the map is no longer dragging and the icon
    // keeps its picture and place.
    QVERIFY(!map.dragging());
    QCustLabel *icon = iconOf(map, d.ip);
    QVERIFY(icon);
    QVERIFY(samePicture(icon->pixmap(), ":/images/online.png"));
    QCOMPARE(icon->pos(), QPoint(d.x, d.y));

    // The drop of that drag: the icon at the drop point minus the hot spot.
    map.ownDrag = true;
    const QPoint drop(500, 400);
    QMimeData mime;
    mime.setData(QStringLiteral("application/x-dnditemdata"),
                 dragPayload(QPixmap(QStringLiteral(":/images/online.png")), press - QPoint(d.x, d.y)));
    QDropEvent event(QPointF(drop), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    map.drop(&event);
    QVERIFY(event.isAccepted());
    QCOMPARE(event.dropAction(), Qt::MoveAction);

    // (500, 400) minus the (10, 20) hot spot gives (490, 380).
    const QPoint corner = drop - QPoint(10, 20);
    QCustLabel *moved = nullptr;
    // The drop produces a new visible icon for the device, other than the pressed one.
    for (QCustLabel *i : visibleIcons(map)) {
        if (i->ip == d.ip && i != icon)
            moved = i;
    }
    QVERIFY(moved);
    QCOMPARE(moved->pos(), corner);
    QCOMPARE(moved->caption, d.ip);
    QVERIFY(samePicture(moved->pixmap(), ":/images/online.png"));
    // The new corner is written to both the list and the file at once, with no polling.
    QCOMPARE(listedPoint(d.ip), corner);
    QCOMPARE(storedPoint(m_dir->path() + QStringLiteral("/device.db"), d.ip), corner);

    // Still there after a rebuild and after loading the list again.
    map.ForTimerRefresh();
    QCOMPARE(visibleIcons(map).size(), 3);
    QCOMPARE(iconOf(map, d.ip)->pos(), corner);
    // Reloading the list from the file shows the moved place persisted.
    reset_shared_state();
    device_init();
    QCOMPARE(listedPoint(d.ip), corner);
}

void TestMapView::dropFromElsewhereStoresNothing()
{
    setLevel(0);
    DropMap map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    // Remember an icon as the last pressed one (level 0 press: no drag).
    QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(kDevices.at(1).x + 5, kDevices.at(1).y + 5));

    QMimeData mime;
    mime.setData(QStringLiteral("application/x-dnditemdata"),
                 dragPayload(QPixmap(QStringLiteral(":/images/alarm.png")), QPoint(4, 6)));
    QDropEvent event(QPointF(100, 100), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    // With ownDrag false the drop is accepted as new data: a fourth icon appears and device 1's
    // stored place is left unchanged.
    map.drop(&event);
    QVERIFY(event.isAccepted());
    QCOMPARE(visibleIcons(map).size(), 4);
    QCOMPARE(listedPoint(kDevices.at(1).ip), QPoint(kDevices.at(1).x, kDevices.at(1).y));
    QCOMPARE(storedPoint(m_dir->path() + QStringLiteral("/device.db"), kDevices.at(1).ip),
             QPoint(kDevices.at(1).x, kDevices.at(1).y));

    // Other data is refused.
    QMimeData text;
    text.setText(QStringLiteral("x"));
    // Only the item-data format is accepted. Plain text is refused and adds no icon.
    QDropEvent other(QPointF(100, 100), Qt::CopyAction, &text, Qt::LeftButton, {});
    map.drop(&other);
    QVERIFY(!other.isAccepted());
    QCOMPARE(visibleIcons(map).size(), 4);
}

void TestMapView::iconMenuByLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("menu");
    QTest::newRow("read only") << 0 << false;
    QTest::newRow("read/write") << 1 << false;
    // Only level 2 gets the icon menu; level 3 gets none either.
    QTest::newRow("administrator") << 2 << true;
    QTest::newRow("manufacturer") << 3 << false;
}

void TestMapView::iconMenuByLevel()
{
    QFETCH(int, level);
    QFETCH(bool, menu);
    setLevel(level);
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();

    bool seen = false;
    QString name;
    // An empty action text makes the helper close any menu it finds, so the test is never left
    // blocked in exec.
    handleNextMenu(m_helpers, QString(), &seen, &name);
    QTest::mousePress(&map, Qt::RightButton, {}, QPoint(kDevices.at(0).x + 5, kDevices.at(0).y + 5));
    if (!menu) {
        // Give a wrongly opened menu the time to show.
        QTest::qWait(200);
    }
    QCOMPARE(seen, menu);
    if (seen)
        QCOMPARE(name, QStringLiteral("iconMenu"));
    QVERIFY(!map.dragging());
    // Polled, because the popup closes through the event loop.
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // Below level 2 a left press starts no drag either.
    if (!menu) {
        QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(kDevices.at(0).x + 5, kDevices.at(0).y + 5));
        QVERIFY(!map.dragging());
        QCOMPARE(iconOf(map, kDevices.at(0).ip)->pos(), QPoint(kDevices.at(0).x, kDevices.at(0).y));
    }
}

void TestMapView::iconMenuDeleteAsksForThatIcon()
{
    setLevel(2);
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    // Both spies are connected before the slot below, so deletes has already counted the emission
    // when the slot runs.
    QSignalSpy deletes(&map, &MapShowForm::deleteDevSignals);
    QSignalSpy adds(&map, &MapShowForm::addDeviceSignals);
    // QPointer turns null if the icon is deleted while the menu runs.
    QPointer<QCustLabel> before(iconOf(map, kDevices.at(1).ip));
    bool keptDuringMenu = false;
    connect(&map, &MapShowForm::deleteDevSignals, &map, [&]() {
        // A rebuild asked for while the menu runs is held back: the icon
        // keeps the state it showed.
        {
            QWriteLocker locker(&data_lock);
            ups_list[1].comm_lost = 1;
        }
        map.isRefreshMapView();
        // True only if the icon survived and still shows the alarm picture, meaning the rebuild
        // requested in the slot did not run yet.
        keptDuringMenu = !before.isNull() && samePicture(before->pixmap(), ":/images/alarm.png");
    });

    bool seen = false;
    QString name;
    handleNextMenu(m_helpers, QStringLiteral("Delete Device"), &seen, &name);
    QTest::mousePress(&map, Qt::RightButton, {}, QPoint(kDevices.at(1).x + 5, kDevices.at(1).y + 5));
    QVERIFY(seen);
    QTRY_COMPARE(deletes.count(), 1);
    // The delete signal carries the device's ip first and its name second.
    QCOMPARE(deletes.at(0).at(0).toString(), kDevices.at(1).ip);
    QCOMPARE(deletes.at(0).at(1).toString(), kDevices.at(1).name);
    QCOMPARE(adds.count(), 0);
    QVERIFY(keptDuringMenu);
    QVERIFY(!map.dragging());
    // Once the menu has closed the held-back rebuild runs.
    QTRY_VERIFY(samePicture(iconOf(map, kDevices.at(1).ip)->pixmap(), ":/images/offline.png"));
    QCOMPARE(visibleIcons(map).size(), 3);

    // seen and name are reused; the second call only checks that choosing Add Device emits
    // addDeviceSignals.
    handleNextMenu(m_helpers, QStringLiteral("Add Device"), &seen, &name);
    QTest::mousePress(&map, Qt::RightButton, {}, QPoint(kDevices.at(0).x + 5, kDevices.at(0).y + 5));
    QTRY_COMPARE(adds.count(), 1);
}

void TestMapView::doubleClickOpensTheDevice()
{
    setLevel(0);
    MapShowForm map;
    map.resize(800, 600);
    map.show();
    map.ForTimerRefresh();
    QSignalSpy opens(&map, &MapShowForm::doubleClickDev);
    const QPoint onIcon(kDevices.at(2).x + 5, kDevices.at(2).y + 5);
    // A press comes before the double click, as with a real mouse.
    QTest::mousePress(&map, Qt::LeftButton, {}, onIcon);
    QTest::mouseDClick(&map, Qt::LeftButton, {}, onIcon);
    QCOMPARE(opens.count(), 1);
    QCOMPARE(opens.at(0).at(0).toString(), kDevices.at(2).ip);
    // On the background, after an icon was pressed: nothing.
    QTest::mouseDClick(&map, Qt::LeftButton, {}, QPoint(700, 580));
    QCOMPARE(opens.count(), 1);
}

void TestMapView::backgroundDialog()
{
    MapShowForm map;
    // The dialog applies the chosen background to the map mapForm points at. cleanup clears it
    // again.
    mapForm = &map;
    const QString picture = m_dir->path() + QStringLiteral("/plan.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    QVERIFY(image.save(picture));
    {
        // Creates the ini file with an unrelated key, so its permissions can be set before the
        // dialog writes to it.
        QSettings ini(path.ini_file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("smtp_code"), QStringLiteral("x"));
    }
    // The file starts owner-only. The checks at the end show that writing Map_path keeps it that
    // way.
    QFile::setPermissions(path.ini_file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    MapSetDialog dlg;
    dlg.show();
    auto *edit = dlg.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    // mapPath was cleared in init, so the field starts empty.
    QCOMPARE(edit->text(), QString());
    // OK with no path: stays open, nothing stored.
    dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
    QVERIFY(dlg.isVisible());
    QCOMPARE(QSettings(path.ini_file, QSettings::IniFormat).value(QStringLiteral("Map_path")), QVariant());

    QStringList asked;
    // Replaces the file dialog. The lambda records what it was asked and returns the prepared
    // picture.
    FileChooser::setProvider(
        [&](const QString &caption, const QString &dir, const QString &filter, bool save) {
            asked << caption << dir << filter << (save ? "save" : "open");
            return picture;
        });
    dlg.findChild<QPushButton *>(QStringLiteral("bt_view"))->click();
    // The chooser is asked for an open dialog with this caption, starting in the application
    // directory and with this image filter.
    QCOMPARE(asked, QStringList({ "Change Background", path.app_dir, "Images (*.png *.xpm *.jpg)", "open" }));
    QCOMPARE(edit->text(), picture);
    dlg.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
    QVERIFY(!dlg.isVisible());

    // The map now shows the 64 by 48 green picture.
    QCOMPARE(map.background().size(), QSize(64, 48));
    QCOMPARE(map.background().toImage().pixelColor(3, 3), QColor(10, 200, 30));
    QCOMPARE(mapPath, picture);
    QCOMPARE(QSettings(path.ini_file, QSettings::IniFormat).value(QStringLiteral("Map_path")).toString(),
             picture);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // No group or other permission bits are set on the ini file after the write, and the owner can
    // still write to it.
    QCOMPARE(QFileInfo(path.ini_file).permissions() & others, QFileDevice::Permissions());
    QVERIFY(QFileInfo(path.ini_file).permissions() & QFileDevice::WriteOwner);

    // The stored path is used by the next map.
    MapShowForm next;
    // A map built after the dialog starts with the stored picture as its background.
    QCOMPARE(next.background().size(), QSize(64, 48));
}

// Creates the application and runs every test slot. The moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMapView)
#include "tst_mapview.moc"
