#pragma once

#include <functional>

#include <QFont>
#include <QString>
#include <QStringList>

#include "logfileindex.h"
#include "reportprinter.h"
#include "tablewidget.h"

class QComboBox;
class QHeaderView;
class QLineEdit;
class QWidget;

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

// SQL conditions on a record of a log file, true where the text shown in report column index is
// known to fit it on one line (fit as the report tells it). textFits: the text is the stored value
// as it is; codeFits: the text is caption(code) of a stored code from 0 to codes - 1.
QString textFits(const QString &column, int index, const ReportPrinter::RowFit &fit, int extraChars = 0,
                 bool numeric = false);
QString codeFits(const QString &column, int index, int codes, const std::function<QString(int)> &caption,
                 const ReportPrinter::RowFit &fit);
// True where some text may not fit: none of fits holds for every column.
QString mayNotFit(const QStringList &fits);
// A code column's value, null where its caption fits (so that such rows go in one run).
QString codeOrNull(const QString &column, int index, int codes, const std::function<QString(int)> &caption,
                   const ReportPrinter::RowFit &fit);
// The rows of the index that may be taller than one line, read through where, and the runs of the
// others' codes (SQL expressions), whose texts codeRow makes.
ReportPrinter::TallRowReader tallRows(const LogFileIndex &index, const LogFileIndex::RowMaker &makeRow,
                                      const std::function<QString(const ReportPrinter::RowFit &)> &where,
                                      const std::function<QStringList(const ReportPrinter::RowFit &)> &codes,
                                      const LogFileIndex::RowMaker &codeRow);
// As LogFileIndex::read, telling the progress when the station's own write held the file.
TableWidget::Rows heldRead(const LogFileIndex &index, qsizetype first, qsizetype count,
                           const LogFileIndex::RowMaker &makeRow, bool *busy);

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
