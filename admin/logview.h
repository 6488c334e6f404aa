#pragma once

#include <functional>

#include <QFont>
#include <QString>
#include <QStringList>

#include "logfileindex.h"
#include "tablewidget.h"

class QComboBox;
class QHeaderView;
class QLineEdit;
class QWidget;
class ReportPrinter;

// Pieces shared by the log dialogs.
namespace LogView {

// Fills the device chooser with the listed IPs and selects the current device.
void fillDeviceIps(QComboBox *box, int currentIndex);
// A chooser's list: dark text on white, the highlighted item white on dark blue, a few items high
// with a scroll bar whatever the style.
void styleList(QComboBox *box);
// The listed device at index gives its IP to ip and its name to nameEdit; an index off the list
// changes nothing.
void selectDevice(int index, QString &ip, QLineEdit *nameEdit);
// Shows the indexed rows, each made by makeRow when its page is shown; print and save need rows and
// a logged-in operator. While another program holds the file, the rows last read stay and the table
// says so.
void showRows(TableWidget *table, const LogFileIndex &index, const LogFileIndex::RowMaker &makeRow,
              QWidget *print, QWidget *save);
// Report head: one bold line of three "label:value" cells on every page.
void printHead(ReportPrinter &report, const QStringList &labels, const QStringList &values);

// The font of the header style's titles.
QFont headerFont(const QHeaderView *header);
// A fixed header height that holds the titles' font.
void fitHeaderHeight(QHeaderView *header);
// Width of a column that shows the title, or a text of the table's font, whole.
int titleWidth(const QHeaderView *header, const QString &title);
int cellWidth(const QWidget *table, const QString &text);
// A date and time as the log files hold it, for sizing its column.
QString timeSample();

} // namespace LogView
