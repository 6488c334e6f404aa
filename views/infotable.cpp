/*
 * Fills row 0 with a white-on-blue title cell and blue cells across the other columns, and creates
 * empty items in column 0 of rows 1 to rows-1. It then writes each group's name at its row,
 * spanning its rows.
 */
#include "infotable.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTableWidget>

namespace InfoTable {

void setupGroups(QTableWidget *table, const QString &title, int rows, const QList<Group> &groups)
{
    const QColor headerColor(QStringLiteral("#46A3FF"));
    auto *head = new QTableWidgetItem(title);
    head->setBackground(headerColor);
    head->setForeground(QColor(255, 255, 255, 255));
    head->setFont(QFont(QStringLiteral("Helvetica"), 14));
    table->setItem(0, 0, head);
    for (int c = 1; c < table->columnCount(); ++c) {
        auto *item = new QTableWidgetItem();
        item->setBackground(QBrush(headerColor, Qt::SolidPattern));
        table->setItem(0, c, item);
    }
    for (int r = 1; r < rows; ++r)
        table->setItem(r, 0, new QTableWidgetItem());
    for (const Group &g : groups) {
        table->item(g.row, 0)->setText(g.text);
        // Spans are changed only when they differ, so repeating a call with the same groups leaves
        // them as they are.
        if (table->rowSpan(g.row, 0) != g.span)
            table->setSpan(g.row, 0, g.span, 1);
    }
}

} // namespace InfoTable
