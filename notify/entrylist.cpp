/*
 * Helpers that keep a QListWidget and the QStringList it shows in step. append adds to both,
 * replace rewrites the entry and redraws the view, and removeCurrent takes the current row out of
 * both. tellStored turns a ListStore result into a message box and tells the caller whether to go
 * on.
 */
#include "entrylist.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QMessageBox>

namespace EntryList {

void show(QListWidget *view, const QStringList &entries)
{
    view->clear();
    view->addItems(entries);
}

void enableEditButtons(const QListWidget *view, QWidget *modify, QWidget *remove)
{
    // It only ever enables; the dialogs disable the buttons themselves when they refresh.
    if (!view->selectedItems().isEmpty()) {
        modify->setEnabled(true);
        remove->setEnabled(true);
    }
}

int editableRow(const QListWidget *view, const QStringList &entries)
{
    const int row = view->currentRow();
    // The result is -1 when there is no current row, or when the row lies past the list, so
    // at(row) is always in range.
    return row >= 0 && row < entries.size() ? row : -1;
}

void append(QListWidget *view, QStringList &entries, const QString &entry)
{
    entries.append(entry);
    view->addItem(entry);
}

void replace(QListWidget *view, QStringList &entries, int row, const QString &entry)
{
    // row must be in range, as editableRow ensures. The view is rebuilt from the list rather than
    // edited in place.
    entries[row] = entry;
    show(view, entries);
}

void removeCurrent(QListWidget *view, QStringList &entries)
{
    const int row = view->currentRow();
    if (row < 0)
        return;
    // removeOne drops the first entry equal to the row's text, then takeItem gives the item to the
    // caller, which deletes it.
    entries.removeOne(view->item(row)->text());
    delete view->takeItem(row);
}

bool tellStored(ListStore result, const QString &file, const QString &failedText)
{
    // Stored and Waiting go on; only Busy returns false so the caller's dialog stays open with
    // nothing changed.
    switch (result) {
    case ListStore::Stored:
        return true;
    case ListStore::Waiting:
        QMessageBox::information(
            nullptr, QCoreApplication::translate("EntryList", "Warning"),
            QCoreApplication::translate("EntryList",
                                        "%1 is held by another program and not loaded yet. "
                                        "The list is used now and stored in it once it is "
                                        "loaded.")
                .arg(file),
            QMessageBox::Yes);
        return true;
    case ListStore::Busy:
        QMessageBox::warning(
            nullptr, QCoreApplication::translate("EntryList", "Warning"),
            QCoreApplication::translate("EntryList",
                                        "%1 is held by another program: try again. Nothing was "
                                        "changed.")
                .arg(file),
            QMessageBox::Yes);
        return false;
    case ListStore::Failed:
        break;
    }
    // Failed, and any value not listed above, shows failedText but still returns true, because the
    // list is used even though it was not stored.
    QMessageBox::warning(nullptr, QCoreApplication::translate("EntryList", "Warning"), failedText,
                         QMessageBox::Yes);
    return true;
}

} // namespace EntryList
