#include "qcustlabel.h"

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

void QCustLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    QPainter painter(this);
    // drawText with a rectangle and flags draws plain text.
    painter.drawText(QRect(0, 0, 120, 10), Qt::AlignLeft, caption);
}
