#pragma once

#include <QAbstractListModel>
#include <QString>

// The page numbers 1 to count as list items, made when shown, so that a list of thousands of
// pages costs nothing to fill.
class PageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // itemText holds "%1" for the page number.
    explicit PageListModel(const QString &itemText, QObject *parent = nullptr);

    void setCount(int count);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QString m_itemText;
    int m_count = 0;
};
