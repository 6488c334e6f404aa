#pragma once

#include <QList>
#include <QString>

class QTableWidget;

// Layout shared by the read-only info tables of the device tabs.
namespace InfoTable {

struct Group
{
    int row;
    int span;
    QString text;
};

// Row 0 becomes the title bar across all columns; column 0 of rows 1..rows-1 gets the group names, each
// spanning its rows.
void setupGroups(QTableWidget *table, const QString &title, int rows, const QList<Group> &groups);

} // namespace InfoTable
