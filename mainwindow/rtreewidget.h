#pragma once

#include <QPoint>
#include <QTreeWidget>

// A tree whose items can be dragged to another tree of this class.
class RTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit RTreeWidget(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void performDrag();
    bool acceptsFrom(const QObject *source) const;

    QPoint startPos;
};
