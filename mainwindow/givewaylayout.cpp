/*
 * Lays out fields in a single row and shrinks them by rank when the row is too narrow. insertField
 * and addItem store each item with a rank and a floor. sizeHint asks for the sum of the visible
 * widths. setGeometry first gives each visible field its hinted width, then takes back the excess
 * in two passes in rank order. It places the fields from the left, mirrored for right-to-left
 * widgets.
 */
#include "givewaylayout.h"

#include <algorithm>

#include <QStyle>
#include <QWidget>

GiveWayLayout::GiveWayLayout(QWidget *parent)
    : QLayout(parent)
{
    // No outer margins; fields sit 6 px apart.
    setContentsMargins(0, 0, 0, 0);
    setSpacing(6);
}

GiveWayLayout::~GiveWayLayout()
{
    // Deleting a QWidgetItem does not delete its widget: the widgets stay children of the layout's
    // parent widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void GiveWayLayout::insertField(int index, QWidget *field, int rank, int floor)
{
    // Reparents the field to the widget this layout manages, so it is shown and deleted with it.
    addChildWidget(field);
    const Field f { new QWidgetItem(field), rank, floor };
    if (index < 0 || index > m_fields.size())
        m_fields.append(f);
    else
        m_fields.insert(index, f);
    invalidate();
}

int GiveWayLayout::indexOfField(const QWidget *field) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).item->widget() == field)
            return i;
    }
    return -1;
}

void GiveWayLayout::addItem(QLayoutItem *item)
{
    // Items added through plain QLayout calls get rank 0 and floor 0, so they are among the first
    // to give way, down to nothing.
    m_fields.append({ item, 0, 0 });
    invalidate();
}

int GiveWayLayout::count() const
{
    return int(m_fields.size());
}

QLayoutItem *GiveWayLayout::itemAt(int index) const
{
    return index >= 0 && index < m_fields.size() ? m_fields.at(index).item : nullptr;
}

QLayoutItem *GiveWayLayout::takeAt(int index)
{
    if (index < 0 || index >= m_fields.size())
        return nullptr;
    QLayoutItem *item = m_fields.takeAt(index).item;
    invalidate();
    return item;
}

Qt::Orientations GiveWayLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

QSize GiveWayLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const Field &f : m_fields) {
        if (f.item->isEmpty())
            continue;
        const QSize hint = f.item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    if (shown > 1)
        width += spacing() * (shown - 1);
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize GiveWayLayout::minimumSize() const
{
    // The width is only the margins, so the row can be squeezed to nothing; how fields give way is
    // decided in setGeometry. The height still keeps the tallest visible minimum.
    int height = 0;
    for (const Field &f : m_fields) {
        if (!f.item->isEmpty())
            height = std::max(height, f.item->minimumSize().height());
    }
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), height + m.top() + m.bottom());
}

void GiveWayLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect room = contentsRect();
    QList<int> shown;
    QList<int> widths(m_fields.size(), 0);
    int need = 0;
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).item->isEmpty())
            continue;
        widths[i] = m_fields.at(i).item->sizeHint().width();
        need += widths.at(i);
        shown << i;
    }
    if (shown.size() > 1)
        need += spacing() * int(shown.size() - 1);

    // Example, spacing 6: A (rank 0, floor 20, hint 100) and B (rank 1, floor Whole, hint 80) need
    // 186. In a room of 90, over is 96. Pass one: A gives 80 (to 20), over 16; B gives nothing.
    // Pass two: A gives 16, leaving 4.
    int over = need - room.width();
    if (over > 0) {
        QList<int> order = shown;
        std::stable_sort(order.begin(), order.end(),
                         [this](int a, int b) { return m_fields.at(a).rank < m_fields.at(b).rank; });
        // keep is the width the field must still hold in this pass; give never exceeds what is
        // still over.
        auto giveWay = [&](int i, int keep) {
            const int give = std::min(over, std::max(0, widths.at(i) - keep));
            widths[i] -= give;
            over -= give;
            // A field gone also frees its spacing.
            if (give > 0 && widths.at(i) == 0)
                over -= spacing();
        };
        for (int i : order) {
            const Field &f = m_fields.at(i);
            if (over > 0)
                giveWay(i, f.floor == Whole ? widths.at(i) : std::min(f.floor, widths.at(i)));
        }
        // Second pass, same rank order: each field may now go down to zero.
        for (int i : order) {
            if (over > 0)
                giveWay(i, 0);
        }
    }

    QWidget *owner = parentWidget();
    const Qt::LayoutDirection direction = owner ? owner->layoutDirection() : Qt::LeftToRight;
    int x = room.left();
    for (int i : shown) {
        const int w = widths.at(i);
        const QRect r(x, room.top(), w, room.height());
        m_fields.at(i).item->setGeometry(QStyle::visualRect(direction, room, r));
        // A field squeezed to zero takes no spacing, matching the spacing already counted as freed
        // in giveWay.
        if (w > 0)
            x += w + spacing();
    }
}
