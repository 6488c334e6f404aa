#pragma once

#include <QStringList>

#include "api.h"

class QListWidget;
class QWidget;

// Editing of the recipient lists (addresses, phone numbers) of the notification
// dialogs: the list widget always shows the entries in the same order.
namespace EntryList {

void show(QListWidget *view, const QStringList &entries);
// Enables the modify and delete buttons once an entry is selected.
void enableEditButtons(const QListWidget *view, QWidget *modify, QWidget *remove);
// Row of the current item when it names an entry, else -1.
int editableRow(const QListWidget *view, const QStringList &entries);
void append(QListWidget *view, QStringList &entries, const QString &entry);
void replace(QListWidget *view, QStringList &entries, int row, const QString &entry);
void removeCurrent(QListWidget *view, QStringList &entries);
// Tells the operator what became of a stored list (failedText when it could
// not be stored); false when the dialog stays open for another try. The box
// has no parent: a modal box owned by a modal dialog locks the focus of some
// window managers in a loop.
bool tellStored(ListStore result, const QString &file, const QString &failedText);

} // namespace EntryList
