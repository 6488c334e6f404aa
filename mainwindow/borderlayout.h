/*
 * Declares a QLayout that puts each item at one of five positions. The wrapper list pairs every
 * item with its Position in insertion order, and that order decides stacking along each edge.
 */
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

// Arranges items along the borders of a rectangle around a centre item.
class BorderLayout : public QLayout
{
    Q_OBJECT
public:
    // The numeric order of these values plays no part in placement; setGeometry tests each item's
    // Position by equality.
    enum Position
    {
        West,
        North,
        South,
        East,
        Center
    };

    BorderLayout(QWidget *parent, int margin = 0, int spacing = -1);
    explicit BorderLayout(int spacing = -1);
    ~BorderLayout() override;

    void addItem(QLayoutItem *item) override;
    void addWidget(QWidget *widget, Position position);
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QLayoutItem *takeAt(int index) override;

    void add(QLayoutItem *item, Position position);

private:
    struct ItemWrapper
    {
        ItemWrapper(QLayoutItem *i, Position p)
            : item(i)
            , position(p)
        {
        }
        QLayoutItem *item;
        Position position;
    };

    enum SizeType
    {
        MinimumSize,
        SizeHint
    };
    QSize calculateSize(SizeType sizeType) const;

    // Owns the wrappers; its index is the one itemAt and takeAt use.
    QList<ItemWrapper *> list;
};
