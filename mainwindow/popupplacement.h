#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where the alarm pop-up rests over open dialogs: over none of their
// buttons, then none of their fields, labels, pickers, headers and title
// bars (the fewest touched, none at its left end where it can, then the
// least of them covered), then clear of an area kept free (the status bar),
// then over as little of their lists and tables as can be, beside the
// dialogs where the screen has room, and the nearest to its corner.
class PopupPlacement
{
public:
    // What an open dialog shows, in screen coordinates.
    struct Dialog
    {
        // With the window manager's frame.
        QRect frame;
        // Push, tool, check and radio buttons, tab bars.
        QList<QRect> buttons;
        // Labels, input fields, pickers, headers of tables, group titles, the title bar.
        QList<QRect> fields;
        // Tables, lists and text areas, of which a part may be covered.
        QList<QRect> views;
    };

    // The dialog's buttons, fields and views where they are shown now.
    static Dialog dialogOf(const QWidget *dialog);
    // The top left corner of a pop-up of this size within screen; corner:
    // its place when no dialog is open.
    static QPoint place(const QRect &screen, const QSize &size, const QPoint &corner, const QRect &clearArea,
                        const QList<Dialog> &dialogs);
};
