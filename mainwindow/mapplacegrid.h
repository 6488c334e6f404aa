#pragma once

#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>

// Free places for map icons: slots of one icon's size laid out row by row
// across a pane, then on below it. Each slot is marked once an icon covers
// any part of it, so finding the next free one costs no scan of the icons.
class MapPlaceGrid
{
public:
    // columns slots a row; room for the first `wanted` free slots to be found.
    MapPlaceGrid(int columns, QSize slot, int margin, int placed, int wanted);

    // Marks the slots an icon at rect covers.
    void take(const QRect &rect);
    // The next free slot's top-left corner, taken; the first slot when none is left.
    QPoint takeFree();

    // Slots a row in a pane this wide.
    static int columnsFor(int paneWidth, QSize slot, int margin);

private:
    QPoint corner(int index) const;

    int m_columns;
    QSize m_slot;
    int m_margin;
    std::vector<bool> m_taken;
    int m_next = 0;
};
