#include "entrylist.h"

#include <QListWidget>

namespace EntryList {

void show(QListWidget *view, const QStringList &entries)
{
    view->clear();
    view->addItems(entries);
}

void enableEditButtons(const QListWidget *view, QWidget *modify, QWidget *remove)
{
    if (!view->selectedItems().isEmpty()) {
        modify->setEnabled(true);
        remove->setEnabled(true);
    }
}

int editableRow(const QListWidget *view, const QStringList &entries)
{
    const int row = view->currentRow();
    return row >= 0 && row < entries.size() ? row : -1;
}

void append(QListWidget *view, QStringList &entries, const QString &entry)
{
    entries.append(entry);
    view->addItem(entry);
}

void replace(QListWidget *view, QStringList &entries, int row, const QString &entry)
{
    entries[row] = entry;
    show(view, entries);
}

void removeCurrent(QListWidget *view, QStringList &entries)
{
    const int row = view->currentRow();
    if (row < 0)
        return;
    entries.removeOne(view->item(row)->text());
    delete view->takeItem(row);
}

} // namespace EntryList
