#pragma once

#include <QLayout>
#include <QList>

// A row of fields, left to right, each at its whole width while the row has
// room for all. When it has not, the fields of lowest rank give way first:
// first every field down to its floor, in rank order, then down to nothing,
// in the same order. A field whose floor is Whole keeps its whole width as
// long as any field of lower rank or any floor can still give.
class GiveWayLayout : public QLayout
{
    Q_OBJECT
public:
    static constexpr int Whole = -1;

    explicit GiveWayLayout(QWidget *parent = nullptr);
    ~GiveWayLayout() override;

    // Puts field at index (at the end when out of range).
    void insertField(int index, QWidget *field, int rank, int floor = 0);
    int indexOfField(const QWidget *field) const;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Field
    {
        QLayoutItem *item;
        int rank;
        int floor;
    };
    QList<Field> m_fields;
};
