/*
 * Draws a device icon: the label's picture with a caption over it on a translucent white rounded
 * box, cut with "..." to the width left beside the picture. returnText picks the name or the IP by
 * the shared display flag, read under global_lock, and stores it in caption, which captionRect and
 * paintEvent both use. The caption changes only when returnText is called.
 */
#include "qcustlabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QReadLocker>

#include "inital.h"

QCustLabel::QCustLabel(QWidget *parent)
    : QLabel(parent)
{
    setStyleSheet(QStringLiteral("background:transparent"));
    setFixedSize(200, 50);
    setTextFormat(Qt::PlainText);
}

QString QCustLabel::returnText()
{
    bool names = false;
    {
        QReadLocker locker(&global_lock);
        names = Globa.name_display_flag != 0;
    }
    caption = names ? name : ip;
    return caption;
}

void QCustLabel::setRfreshPixmap(const QPixmap &picture)
{
    setPixmap(picture);
}

QRect QCustLabel::captionRect() const
{
    // Beside the picture, which the label draws at the left, vertically centred.
    const int left = pixmap().isNull() ? 0 : pixmap().width() + 4;
    const QFontMetrics fm(font());
    const int room = qMax(0, width() - left);
    const QString text = fm.elidedText(caption, Qt::ElideRight, qMax(0, room - 6));
    // The box is the text's advance plus 7 and never wider than the room: a 50-pixel text gives a
    // 57-pixel box.
    const int w = qMin(room, fm.horizontalAdvance(text) + 7);
    const int h = qMin(height(), fm.height() + 2);
    return QRect(left, (height() - h) / 2, w, h);
}

void QCustLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (caption.isEmpty())
        return;
    QPainter painter(this);
    const QRect box = captionRect();
    // A light backing keeps the caption readable on any background picture.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRoundedRect(box, 3, 3);
    painter.setPen(QColor(0, 0, 0));
    const QString text
        = QFontMetrics(font()).elidedText(caption, Qt::ElideRight, qMax(0, width() - box.left() - 6));
    // drawText with a rectangle and flags draws plain text.
    painter.drawText(box.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
}
