#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "tablewidget.h"

class QComboBox;
class QLineEdit;
class QSqlQuery;
class QTextStream;
class QWidget;

// Pieces shared by the data and event log dialogs.
namespace LogView {

// Fills the device chooser with the listed IPs and selects the current device.
void fillDeviceIps(QComboBox *box, int currentIndex);
// The listed device at index gives its IP to ip and its name to nameEdit; an index off the list
// changes nothing.
void selectDevice(int index, QString &ip, QLineEdit *nameEdit);
// All rows of the query on a log file, newest first, each made by toRow.
TableWidget::Rows readRows(const QString &connectionName, const QString &filePath, const QString &sql,
                           const std::function<TableWidget::Row(const QSqlQuery &)> &toRow);
// Shows the rows; print and save need rows and a logged-in operator.
void showRows(TableWidget *table, TableWidget::Rows rows, QWidget *print, QWidget *save);
// Report head: one bold line of three "label:value" cells, then the opening of the grid.
QString reportHead(const QStringList &labels, const QStringList &values);
// Grid rows and the grid's end.
QString reportRows(const TableWidget::Rows &rows);
// Writes a text export in the system encoding; false with the reason in error when the file does not
// open.
bool writeText(const QString &fileName, const std::function<void(QTextStream &)> &write, QString *error);

} // namespace LogView
