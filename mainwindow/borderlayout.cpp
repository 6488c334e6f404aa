/*
 * Implements the border layout: each added item is wrapped with its Position in list, which owns
 * the wrappers, while the layout owns the QLayoutItems until takeAt hands one back. setGeometry
 * places North and South rows first, because their total height fixes the band left for West, East
 * and Center. calculateSize sums item sizes per edge for both sizeHint and minimumSize.
 */
#include "borderlayout.h"

#include <QWidgetItem>

BorderLayout::BorderLayout(QWidget *parent, int margin, int spacing)
    : QLayout(parent)
{
    setContentsMargins(margin, margin, margin, margin);
    setSpacing(spacing);
}

BorderLayout::BorderLayout(int spacing)
{
    setSpacing(spacing);
}

BorderLayout::~BorderLayout()
{
    // takeAt(0) removes the first wrapper each round until the list is empty, and the item it
    // returns is deleted here, so every item still held goes with the layout.
    QLayoutItem *l;
    while ((l = takeAt(0)))
        delete l;
}

void BorderLayout::addItem(QLayoutItem *item)
{
    // Items added through the generic QLayout path carry no position and go to West.
    add(item, West);
}

void BorderLayout::addWidget(QWidget *widget, Position position)
{
    // Reparented to the layout's widget, as QLayout::addWidget does.
    addChildWidget(widget);
    add(new QWidgetItem(widget), position);
}

Qt::Orientations BorderLayout::expandingDirections() const
{
    return Qt::Horizontal | Qt::Vertical;
}

bool BorderLayout::hasHeightForWidth() const
{
    return false;
}

int BorderLayout::count() const
{
    return list.size();
}

QLayoutItem *BorderLayout::itemAt(int index) const
{
    if (index < 0 || index >= list.size())
        return nullptr;
    return list.at(index)->item;
}

QSize BorderLayout::minimumSize() const
{
    return calculateSize(MinimumSize);
}

void BorderLayout::setGeometry(const QRect &rect)
{
    ItemWrapper *center = nullptr;
    int eastWidth = 0;
    int westWidth = 0;
    int northHeight = 0;
    int southHeight = 0;
    int centerHeight = 0;
    const int s = spacing();

    QLayout::setGeometry(rect);

    // North items stack downward in list order, each at its hint height across the full width;
    // South items stack upward from the bottom, so the first South item added sits lowest.
    for (ItemWrapper *wrapper : list) {
        QLayoutItem *item = wrapper->item;
        if (wrapper->position == North) {
            item->setGeometry(QRect(rect.x(), northHeight, rect.width(), item->sizeHint().height()));
            northHeight += item->geometry().height() + s;
        } else if (wrapper->position == South) {
            item->setGeometry(
                QRect(item->geometry().x(), item->geometry().y(), rect.width(), item->sizeHint().height()));
            southHeight += item->geometry().height() + s;
            // Example: a 600-high rect at y 0, spacing 6, South hints 30 then 20: the first goes
            // to 600-36+6 = 570, the second to 600-62+6 = 544, ending 6 above the first.
            item->setGeometry(QRect(rect.x(), rect.y() + rect.height() - southHeight + s,
                                    item->geometry().width(), item->geometry().height()));
        } else if (wrapper->position == Center) {
            center = wrapper;
        }
    }

    // Each North and South item added its height plus one spacing, so the middle band gets what
    // those rows and their gaps leave.
    centerHeight = rect.height() - northHeight - southHeight;

    for (ItemWrapper *wrapper : list) {
        QLayoutItem *item = wrapper->item;
        if (wrapper->position == West) {
            item->setGeometry(
                QRect(rect.x() + westWidth, northHeight, item->sizeHint().width(), centerHeight));
            westWidth += item->geometry().width() + s;
        } else if (wrapper->position == East) {
            item->setGeometry(
                QRect(item->geometry().x(), item->geometry().y(), item->sizeHint().width(), centerHeight));
            eastWidth += item->geometry().width() + s;
            item->setGeometry(QRect(rect.x() + rect.width() - eastWidth + s, northHeight,
                                    item->geometry().width(), item->geometry().height()));
        }
    }

    // Only the last Center item in list is kept in center, so it alone is given the space between
    // the West and East columns.
    if (center)
        center->item->setGeometry(
            QRect(westWidth, northHeight, rect.width() - eastWidth - westWidth, centerHeight));
}

QSize BorderLayout::sizeHint() const
{
    return calculateSize(SizeHint);
}

QLayoutItem *BorderLayout::takeAt(int index)
{
    if (index >= 0 && index < list.size()) {
        // The wrapper is freed here, but the item goes back to the caller, who owns it from then
        // on.
        ItemWrapper *layoutStruct = list.takeAt(index);
        QLayoutItem *item = layoutStruct->item;
        delete layoutStruct;
        return item;
    }
    return nullptr;
}

void BorderLayout::add(QLayoutItem *item, Position position)
{
    list.append(new ItemWrapper(item, position));
}

QSize BorderLayout::calculateSize(SizeType sizeType) const
{
    QSize totalSize(-1, -1);
    for (const ItemWrapper *wrapper : list) {
        const Position position = wrapper->position;
        const QSize itemSize
            = sizeType == MinimumSize ? wrapper->item->minimumSize() : wrapper->item->sizeHint();
        // Center counts in both sums; North and South add only heights, West and East only widths.
        if (position == North || position == South || position == Center)
            totalSize.rheight() += itemSize.height();
        if (position == West || position == East || position == Center)
            totalSize.rwidth() += itemSize.width();
    }
    return totalSize;
}
