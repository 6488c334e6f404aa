/*
 * Paints a one-line plain-text label that a layout may squeeze to no width. isElided compares the
 * text's advance with the contents width less both margins. That one test decides whether
 * paintEvent draws the text cut with a trailing ellipsis, and whether a ToolTip event shows the
 * whole text, which happens only when no tool tip of its own is set.
 */
#include "elidedlabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Width 0 lets a crowded row squeeze it, and the height from QLabel keeps one line visible.
    return QSize(0, QLabel::minimumSizeHint().height());
}

bool ElidedLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    if (!isElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    // What is left of a cut text starts at its beginning.
    const Qt::Alignment align = (alignment() & Qt::AlignVertical_Mask) | Qt::AlignLeading;
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), align), palette(),
                          isEnabled(), shown, foregroundRole());
}
