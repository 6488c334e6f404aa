/*
 * Lets items of one tree be dragged to another tree of this class. A left press records where it
 * began, and a move with the left button held starts a drag once it has gone the platform's drag
 * distance. The drag carries the current item's first-column text and a small person icon. Drops
 * are accepted as a move only from another RTreeWidget; drags from the same tree or from elsewhere
 * are ignored. Accepting only sets the move action; no item is added or removed here.
 */
#include "rtreewidget.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>

RTreeWidget::RTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    setAcceptDrops(true);
}

void RTreeWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        startPos = event->position().toPoint();
    QTreeWidget::mousePressEvent(event);
}

void RTreeWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        const int distance = (event->position().toPoint() - startPos).manhattanLength();
        if (distance >= QApplication::startDragDistance())
            performDrag();
    }
    QTreeWidget::mouseMoveEvent(event);
}

void RTreeWidget::performDrag()
{
    QTreeWidgetItem *item = currentItem();
    if (!item)
        return;
    auto *mimeData = new QMimeData;
    mimeData->setText(item->text(0));
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeData);
    drag->setPixmap(QPixmap(QStringLiteral(":/images/person.png")).scaled(22, 22));
    drag->exec(Qt::MoveAction);
}

bool RTreeWidget::acceptsFrom(const QObject *source) const
{
    // Qt gives a null source for a drag from another application.
    return source && source != this && qobject_cast<const RTreeWidget *>(source);
}

void RTreeWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsFrom(event->source())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void RTreeWidget::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptsFrom(event->source())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void RTreeWidget::dropEvent(QDropEvent *event)
{
    if (acceptsFrom(event->source())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}
