/*
 * Lists page numbers without storing items: data formats a row's number plus one into itemText,
 * and setCount grows or shrinks the count inside begin and end insert or remove calls so attached
 * views follow.
 */
#include "pagelistmodel.h"

#include <algorithm>

PageListModel::PageListModel(const QString &itemText, QObject *parent)
    : QAbstractListModel(parent)
    , m_itemText(itemText)
{
}

void PageListModel::setCount(int count)
{
    // Negative counts become 0; example: 5 to 8 inserts rows 5 to 7, 8 to 3 removes rows 3 to 7,
    // and an equal count signals nothing.
    count = std::max(count, 0);
    if (count > m_count) {
        beginInsertRows(QModelIndex(), m_count, count - 1);
        m_count = count;
        endInsertRows();
    } else if (count < m_count) {
        beginRemoveRows(QModelIndex(), count, m_count - 1);
        m_count = count;
        endRemoveRows();
    }
}

int PageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant PageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_count)
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return m_itemText.arg(index.row() + 1);
    return QVariant();
}
