/*
 * Checks two widget helpers without showing a window. BorderLayout is filled with boxes of fixed
 * size hints, and its size hints, item list and the placement of its five regions in a 400 by 300
 * rectangle are compared with values worked out by hand. An RTreeWidget subclass has its drag
 * handlers called directly with events that have no drag source, and the test expects them to be
 * refused with no row added.
 */
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>
#include <QtTest>

#include "borderlayout.h"
#include "rtreewidget.h"

namespace {

// A widget with a fixed size hint.
class Box : public QWidget
{
public:
    // The hint is fixed at construction, so every size the layout computes follows from the
    // numbers passed in.
    explicit Box(QSize hint)
        : m_hint(hint)
    {
    }
    QSize sizeHint() const override { return m_hint; }
    // Half the hint, so the minimumSize check can be told apart from the sizeHint check: the
    // centre's 100 by 100 hint gives a 50 by 50 minimum.
    QSize minimumSizeHint() const override { return m_hint / 2; }

private:
    QSize m_hint;
};

// Tree whose drag handlers tests can call.
class Tree : public RTreeWidget
{
public:
    // Public wrappers around the protected Qt handlers, so the test can pass hand-made events
    // without starting a real drag.
    void enter(QDragEnterEvent *e) { dragEnterEvent(e); }
    void drop(QDropEvent *e) { dropEvent(e); }
};

} // namespace

class TestSpareWidgets : public QObject
{
    Q_OBJECT
private slots:
    void borderLayoutPlacesItems();
    void borderLayoutList();
    void treeRefusesForeignDrags();
};

void TestSpareWidgets::borderLayoutPlacesItems()
{
    QWidget host;
    // The 4 shows up below as the gap between the centre and each edge region, and nothing is
    // inset at the outer edges.
    auto *layout = new BorderLayout(&host, 0, 4);
    auto *north = new Box(QSize(50, 20));
    auto *south = new Box(QSize(50, 30));
    auto *west = new Box(QSize(40, 10));
    auto *east = new Box(QSize(60, 10));
    auto *centre = new Box(QSize(100, 100));
    layout->addWidget(north, BorderLayout::North);
    layout->addWidget(south, BorderLayout::South);
    layout->addWidget(west, BorderLayout::West);
    layout->addWidget(east, BorderLayout::East);
    layout->addWidget(centre, BorderLayout::Center);

    // Sizes: north, south and centre add heights; west, east and centre widths.
    QCOMPARE(layout->sizeHint(), QSize(-1 + 40 + 60 + 100, -1 + 20 + 30 + 100));
    // Minimums use the halved hints: width 20 + 30 + 50 from west, east and centre, and height 10
    // + 15 + 50 from north, south and centre.
    QCOMPARE(layout->minimumSize(), QSize(-1 + 20 + 30 + 50, -1 + 10 + 15 + 50));

    layout->setGeometry(QRect(0, 0, 400, 300));
    QCOMPARE(north->geometry(), QRect(0, 0, 400, 20));
    QCOMPARE(south->geometry(), QRect(0, 300 - 30, 400, 30));
    // North is 20 high plus a 4 gap, so the middle row starts at y 24. South takes 30 plus 4,
    // leaving 300 - 24 - 34 = 242 for west, centre and east.
    const int centreHeight = 300 - 24 - 34;
    QCOMPARE(west->geometry(), QRect(0, 24, 40, centreHeight));
    QCOMPARE(east->geometry(), QRect(400 - 60, 24, 60, centreHeight));
    // The centre starts after west's 40 and a gap (x 44) and ends before east's 60 and a gap, so
    // it is 400 - 44 - 64 = 292 wide.
    QCOMPARE(centre->geometry(), QRect(44, 24, 400 - 44 - 64, centreHeight));
    QCOMPARE(layout->expandingDirections(), Qt::Horizontal | Qt::Vertical);
    QVERIFY(!layout->hasHeightForWidth());
}

void TestSpareWidgets::borderLayoutList()
{
    BorderLayout layout(3);
    QCOMPARE(layout.spacing(), 3);
    QCOMPARE(layout.count(), 0);
    QVERIFY(!layout.itemAt(0));
    // Out-of-range indexes, negative ones included, give null instead of failing.
    QVERIFY(!layout.takeAt(-1));
    auto *item = new QSpacerItem(10, 10);
    layout.addItem(item);
    // add() with a region goes into the same list as addItem(), so count is 2.
    layout.add(new QSpacerItem(5, 5), BorderLayout::Center);
    QCOMPARE(layout.count(), 2);
    QCOMPARE(layout.itemAt(0), item);
    QVERIFY(!layout.itemAt(2));
    // takeAt hands the item back to the caller, which then has to delete it.
    QLayoutItem *taken = layout.takeAt(0);
    QCOMPARE(taken, item);
    delete taken;
    QCOMPARE(layout.count(), 1);
    // The remaining item goes with the layout.
}

void TestSpareWidgets::treeRefusesForeignDrags()
{
    Tree tree;
    tree.addTopLevelItem(new QTreeWidgetItem(QStringList { "a" }));
    QMimeData mime;
    mime.setText(QStringLiteral("a"));
    // No source (another program, or a plain widget): refused, nothing added.
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, {});
    // Accepted beforehand, so only the handler can turn it into refused.
    enter.accept();
    tree.enter(&enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, {});
    drop.accept();
    tree.drop(&drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(tree.topLevelItemCount(), 1);
    // Refusing this drag does not switch drops off for the tree.
    QVERIFY(tree.acceptDrops());
}

QTEST_MAIN(TestSpareWidgets)
#include "tst_sparewidgets.moc"
