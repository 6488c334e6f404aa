#include "mapplacegrid.h"

#include <algorithm>

namespace {

// Division rounding towards minus infinity.
int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

MapPlaceGrid::MapPlaceGrid(int columns, QSize slot, int margin, int placed, int wanted)
    : m_columns(std::max(1, columns))
    , m_slot(slot)
    , m_margin(margin)
{
    // An icon covers at most two slots each way, so the wanted free slots lie
    // among the first 4 x placed + wanted; slots further on are never asked for.
    m_taken.assign(static_cast<size_t>(4) * std::max(0, placed) + std::max(0, wanted) + 1, false);
}

int MapPlaceGrid::columnsFor(int paneWidth, QSize slot, int margin)
{
    return std::max(1, (paneWidth - margin) / (slot.width() + margin));
}

QPoint MapPlaceGrid::corner(int index) const
{
    return QPoint(m_margin + (index % m_columns) * (m_slot.width() + m_margin),
                  m_margin + (index / m_columns) * (m_slot.height() + m_margin));
}

void MapPlaceGrid::take(const QRect &rect)
{
    if (rect.isEmpty())
        return;
    const int pitchX = m_slot.width() + m_margin;
    const int pitchY = m_slot.height() + m_margin;
    // Slot c spans [margin + c * pitchX, margin + c * pitchX + width): it meets the
    // rectangle when it starts before the rectangle's end and ends after its start.
    const int endX = rect.x() + rect.width();
    const int endY = rect.y() + rect.height();
    const int firstColumn = std::max(0, floorDiv(rect.x() - m_margin - m_slot.width(), pitchX) + 1);
    const int lastColumn = std::min(m_columns - 1, floorDiv(endX - m_margin - 1, pitchX));
    const int firstRow = std::max(0, floorDiv(rect.y() - m_margin - m_slot.height(), pitchY) + 1);
    const int rows = static_cast<int>((m_taken.size() + m_columns - 1) / m_columns);
    const int lastRow = std::min(rows - 1, floorDiv(endY - m_margin - 1, pitchY));
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const size_t index = static_cast<size_t>(r) * m_columns + c;
            if (index < m_taken.size())
                m_taken[index] = true;
        }
    }
}

QPoint MapPlaceGrid::takeFree()
{
    while (m_next < static_cast<int>(m_taken.size()) && m_taken[m_next])
        ++m_next;
    if (m_next >= static_cast<int>(m_taken.size()))
        return corner(0);
    m_taken[m_next] = true;
    return corner(m_next++);
}
