#include "popupplacement.h"

#include <algorithm>
#include <tuple>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCalendarWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QWidget>

namespace {

// Room kept free around a dialog's buttons and fields.
constexpr int kMargin = 6;
// The least of a field's width taken as its start.
constexpr int kStart = 48;
// Places weighed at most along the edges, and the grid's step beyond them.
constexpr qint64 kMostPlaces = 10000;
constexpr int kGrid = 16;

// What the pop-up would cover at a place, most weighty first; compared as a whole.
struct Cover
{
    qint64 buttons = 0;
    qint64 buttonArea = 0;
    qint64 fields = 0;
    qint64 starts = 0;
    qint64 fieldArea = 0;
    qint64 clearArea = 0;
    qint64 views = 0;
    qint64 dialogs = 0;
    qint64 distance = 0;

    bool operator<(const Cover &o) const
    {
        return std::tie(buttons, buttonArea, fields, starts, fieldArea, clearArea, views, dialogs, distance)
            < std::tie(o.buttons, o.buttonArea, o.fields, o.starts, o.fieldArea, o.clearArea, o.views,
                       o.dialogs, o.distance);
    }
};

// The area of place that rects cover; *touched: how many of them it touches.
qint64 overlap(const QRect &place, const QList<QRect> &rects, qint64 *touched = nullptr)
{
    qint64 sum = 0;
    for (const QRect &r : rects) {
        const QRect both = place.intersected(r);
        if (both.isEmpty())
            continue;
        sum += qint64(both.width()) * both.height();
        if (touched)
            ++*touched;
    }
    return sum;
}

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Something the operator reads or types in.
bool isField(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return !label->text().isEmpty() || !label->pixmap().isNull();
    if (qobject_cast<const QScrollBar *>(w))
        return false;
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
        || qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSlider *>(w)
        || qobject_cast<const QCalendarWidget *>(w) || (w->focusPolicy() & Qt::ClickFocus);
}

// The title of a group box, where its style draws it.
QRect groupTitle(const QGroupBox *box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = Qt::Alignment(box->alignment());
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable())
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    if (box->isFlat())
        option.features |= QStyleOptionFrame::Flat;
    QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    if (box->isCheckable())
        title |= box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
    return title.translated(box->mapToGlobal(QPoint(0, 0)));
}

// The shown children of w within clip, each sorted by what it is.
void collect(const QWidget *w, const QRect &clip, PopupPlacement::Dialog *out)
{
    for (const QObject *object : w->children()) {
        if (!object->isWidgetType())
            continue;
        const auto *child = static_cast<const QWidget *>(object);
        if (child->isWindow() || !child->isVisible())
            continue;
        const QRect r = globalRect(child).intersected(clip);
        if (r.isEmpty())
            continue; // scrolled away or cut by its parent
        if (qobject_cast<const QAbstractButton *>(child) || qobject_cast<const QTabBar *>(child)) {
            out->buttons.append(r);
        } else if (qobject_cast<const QHeaderView *>(child)) {
            out->fields.append(r);
        } else if (qobject_cast<const QAbstractScrollArea *>(child)) {
            out->views.append(r);
            // Its headers and the widgets shown in it.
            collect(child, r, out);
        } else if (const auto *box = qobject_cast<const QGroupBox *>(child)) {
            // Its title (and check box), then what it holds.
            if (!box->title().isEmpty() || box->isCheckable()) {
                const QRect title = groupTitle(box).intersected(r);
                if (!title.isEmpty())
                    out->fields.append(title);
            }
            collect(child, r, out);
        } else if (isField(child)) {
            out->fields.append(r);
        } else {
            collect(child, r, out);
        }
    }
}

} // namespace

PopupPlacement::Dialog PopupPlacement::dialogOf(const QWidget *dialog)
{
    Dialog out;
    const QRect inner = dialog->geometry();
    out.frame = dialog->frameGeometry();
    // The title bar with its buttons; a window manager that tells no frame
    // still draws one above a framed window.
    if (out.frame == inner && !(dialog->windowFlags() & Qt::FramelessWindowHint)) {
        const int title = dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, dialog);
        out.frame.setTop(inner.top() - title);
    }
    if (out.frame.top() < inner.top())
        out.fields.append(
            QRect(out.frame.left(), out.frame.top(), out.frame.width(), inner.top() - out.frame.top()));
    collect(dialog, inner, &out);
    return out;
}

QPoint PopupPlacement::place(const QRect &screen, const QSize &size, const QPoint &corner,
                             const QRect &clearArea, const QList<Dialog> &dialogs)
{
    if (dialogs.isEmpty())
        return corner;
    QList<QRect> buttons;
    QList<QRect> fields;
    // The left end of each field, where its text begins.
    QList<QRect> starts;
    QList<QRect> views;
    QList<QRect> frames;
    const QMargins margin(kMargin, kMargin, kMargin, kMargin);
    for (const Dialog &d : dialogs) {
        frames.append(d.frame);
        for (const QRect &r : d.buttons)
            buttons.append(r.marginsAdded(margin));
        for (const QRect &r : d.fields) {
            fields.append(r.marginsAdded(margin));
            const int start = std::max(r.width() / 3, std::min(r.width(), kStart));
            starts.append(QRect(r.topLeft(), QSize(start, r.height())).marginsAdded(margin));
        }
        views += d.views;
    }

    // Places along the edges of the screen and of everything to keep clear
    // (beside a dialog's frame among them); a dialog with very many fields
    // is looked at on a grid instead.
    const int w = size.width();
    const int h = size.height();
    const int left = screen.x();
    const int top = screen.y();
    const int right = std::max(left, screen.x() + screen.width() - w);
    const int bottom = std::max(top, screen.y() + screen.height() - h);
    QSet<int> xs { left, right, std::clamp(corner.x(), left, right) };
    QSet<int> ys { top, bottom, std::clamp(corner.y(), top, bottom) };
    for (const QList<QRect> *rects : { &buttons, &fields, &starts, &views, &frames }) {
        for (const QRect &r : *rects) {
            xs << std::clamp(r.left() - w, left, right) << std::clamp(r.right() + 1, left, right);
            ys << std::clamp(r.top() - h, top, bottom) << std::clamp(r.bottom() + 1, top, bottom);
        }
    }
    if (clearArea.isValid())
        ys << std::clamp(clearArea.top() - h, top, bottom);
    if (qint64(xs.size()) * ys.size() > kMostPlaces) {
        xs = { left, right, std::clamp(corner.x(), left, right) };
        ys = { top, bottom, std::clamp(corner.y(), top, bottom) };
        for (int x = left; x < right; x += kGrid)
            xs << x;
        for (int y = top; y < bottom; y += kGrid)
            ys << y;
    }
    // In a fixed order: of places alike the first is taken.
    QList<int> columns = xs.values();
    QList<int> rows = ys.values();
    std::sort(columns.begin(), columns.end());
    std::sort(rows.begin(), rows.end());
    QPoint best = corner;
    Cover bestCover;
    bool first = true;
    for (int x : std::as_const(columns)) {
        for (int y : std::as_const(rows)) {
            const QRect place(x, y, w, h);
            Cover c;
            c.buttonArea = overlap(place, buttons, &c.buttons);
            // Cheaper than the rest: a place that touches more buttons is out already.
            if (!first && c.buttons > bestCover.buttons)
                continue;
            c.fieldArea = overlap(place, fields, &c.fields);
            overlap(place, starts, &c.starts);
            c.clearArea = clearArea.isValid() ? overlap(place, { clearArea }) : 0;
            c.views = overlap(place, views);
            c.dialogs = overlap(place, frames);
            const qint64 dx = x - corner.x();
            const qint64 dy = y - corner.y();
            c.distance = dx * dx + dy * dy;
            if (first || c < bestCover) {
                best = QPoint(x, y);
                bestCover = c;
                first = false;
            }
        }
    }
    return best;
}
