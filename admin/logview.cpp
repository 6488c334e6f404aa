/*
 * Shared helpers for the log dialogs: device choosers filled from ups_list under data_lock, a
 * table fed page by page from a LogFileIndex, a three-cell report head, and SQL text that lets a
 * report read only the rows that may need more than one line. textFits and codeFits build
 * per-column conditions; mayNotFit joins them into the where clause, and codeOrNull into the run
 * codes, that tallRows passes to LogFileIndex::readTall whenever the report asks with a new fit.
 * The width helpers measure header titles in a 12-point header font and cells in the table's font,
 * each with a fixed margin.
 */
#include "logview.h"

#include <algorithm>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QReadLocker>
#include <QVariant>

#include "adminstyle.h"
#include "inital.h"
#include "reportprinter.h"
#include "reportprogress.h"

namespace LogView {

namespace {
    // headerFont sets this size on the header's own font; fitHeaderHeight then keeps at least
    // kHeaderHeight pixels.
    constexpr int kHeaderPointSize = 12; // the header style's font
    constexpr int kHeaderHeight = 20;
    // Left padding and borders of a header section, and room around a cell's text.
    constexpr int kTitleMargin = 4 + 2 + 8;
    constexpr int kCellMargin = 12;
} // namespace

// The IPs are copied while the read lock is held and added to the box after it is released, so the
// box is filled without data_lock held.
void fillDeviceIps(QComboBox *box, int currentIndex)
{
    // Clearing first drops the IPs of an earlier fill, so currentIndex counts in ups_list order of
    // the new list.
    box->clear();
    QStringList ips;
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &ups : ups_list)
            ips << ups.ip;
    }
    box->addItems(ips);
    box->setCurrentIndex(currentIndex);
}

void styleList(QComboBox *box)
{
    // The box itself keeps the viewers' background.
    box->setStyleSheet(
        QStringLiteral("QComboBox { combobox-popup: 0; %1 }"
                       "QComboBox QAbstractItemView { background-color: white; color: black;"
                       " selection-background-color: rgb(0, 84, 166); selection-color: white; }")
            .arg(AdminStyle::background()));
}

// ip and the name are read in one locked section, so both come from the same entry even if
// ups_list changes meanwhile.
void selectDevice(int index, QString &ip, QLineEdit *nameEdit)
{
    QString name;
    {
        QReadLocker locker(&data_lock);
        if (index < 0 || index >= ups_list.size())
            return;
        ip = ups_list.at(index).ip;
        name = ups_list.at(index).name;
    }
    // Set only after the lock is released.
    nameEdit->setText(name);
}

void showRows(TableWidget *table, const LogFileIndex &index, const LogFileIndex::RowMaker &makeRow,
              QWidget *print, QWidget *save)
{
    const bool any = index.size() > 0;
    // A page asked for in another file is not this one's.
    const QVariant shown = table->property("logFile");
    // The first call finds no property and only records the path; a later call drops the pending
    // page only when the file differs.
    if (shown.isValid() && shown.toString() != index.filePath())
        table->dropPendingPage();
    table->setProperty("logFile", index.filePath());
    // A held file left the index as it was: the page on screen stays without another read.
    if (!index.busy() || table->rowCount() != index.size()) {
        // The reader keeps index by reference and copies makeRow, so the index must live as long
        // as the table may read through it.
        table->setRows(index.size(),
                       TableWidget::BusyRowReader(
                           [&index, makeRow](qsizetype first, qsizetype count, bool *busy, bool *byStation) {
                               return index.read(first, count, makeRow, busy, byStation);
                           }));
    }
    table->setBusy(index.busy(), index.busyByStation());
    // No rows disables both buttons; with rows they are enabled only when Globa.auto_level is
    // nonzero, and otherwise left as they were.
    if (!any) {
        print->setEnabled(false);
        save->setEnabled(false);
    } else if (Globa.auto_level != 0) {
        print->setEnabled(true);
        save->setEnabled(true);
    }
}

void printHead(ReportPrinter &report, const QStringList &labels, const QStringList &values)
{
    QStringList cells;
    // Missing labels or values give empty text, so there are always three cells, 33, 33 and 34
    // wide.
    for (int i = 0; i < 3; ++i)
        cells << labels.value(i) + QStringLiteral(":") + values.value(i);
    report.setHead(cells, { 33, 33, 34 });
}

namespace {
    // A GLOB pattern matching the texts of a shape, whose 0 stands for any digit.
    QString shapePattern(const QString &shape)
    {
        // Example: shape "00*" gives "[0-9][0-9][*]"; wildcards are bracketed so GLOB takes them
        // literally, and a quote is doubled for the SQL string literal.
        QString pattern;
        for (const QChar c : shape) {
            if (c == QLatin1Char('0'))
                pattern += QStringLiteral("[0-9]");
            else if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('['))
                pattern += QLatin1Char('[') + c + QLatin1Char(']');
            else if (c == QLatin1Char('\''))
                pattern += QStringLiteral("''");
            else
                pattern += c;
        }
        return pattern;
    }
} // namespace

// For a condition of a WHERE clause, tested there in order: the likeliest first, so that a record
// mostly costs one test a column. numeric: a column of numeric affinity, which may hold reals, whose
// text as SQLite gives it is not always the one shown.
QString textFits(const QString &column, int index, const ReportPrinter::RowFit &fit, int extraChars,
                 bool numeric)
{
    QStringList either;
    // Shapes describe the stored text alone, so they are tried only when no extra characters are
    // added to it.
    if (extraChars == 0) {
        for (const QString &shape : fit.shapes.value(index))
            either << QStringLiteral("%1 glob '%2'").arg(column, shapePattern(shape));
    }
    // Example: asciiLengths 10 with extraChars 2 gives length <= 8, and the text must be ASCII,
    // since its byte length then equals its character length.
    const int length = fit.asciiLengths.value(index) - extraChars;
    if (length > 0) {
        either << QStringLiteral("(length(%1) <= %2 and length(cast(%1 as blob)) = length(%1))")
                      .arg(column)
                      .arg(length);
    }
    // With no test to make, only a null counts as fitting.
    if (either.isEmpty())
        return QStringLiteral("%1 is null").arg(column);
    // "and" binds tighter than "or": the tests hold only for a value that is not real, and a null
    // fits either way.
    if (numeric) {
        return QStringLiteral("((%2) and typeof(%1) <> 'real' or %1 is null)")
            .arg(column, either.join(QStringLiteral(" or ")));
    }
    return QStringLiteral("(%2 or %1 is null)").arg(column, either.join(QStringLiteral(" or ")));
}

QString codeFits(const QString &column, int index, int codes, const std::function<QString(int)> &caption,
                 const ReportPrinter::RowFit &fit)
{
    QStringList fitting;
    // Example: codes 3 with only captions 0 and 2 fitting gives "col in (0,2)".
    for (int code = 0; code < codes; ++code) {
        if (fit.fits(index, caption(code)))
            fitting << QString::number(code);
    }
    // No caption fits: the constant false.
    if (fitting.isEmpty())
        return QStringLiteral("0");
    return QStringLiteral("%1 in (%2)").arg(column, fitting.join(QLatin1Char(',')));
}

QString mayNotFit(const QStringList &fits)
{
    // Example: fits a and b give "not (a and b)": true where at least one column may not fit.
    return QStringLiteral("not (%1)").arg(fits.join(QStringLiteral(" and ")));
}

QString codeOrNull(const QString &column, int index, int codes, const std::function<QString(int)> &caption,
                   const ReportPrinter::RowFit &fit)
{
    // Example: with codes 0 and 2 fitting, a row with code 1 yields 1, rows with 0 or 2 yield
    // null.
    return QStringLiteral("case when %1 then null else %2 end")
        .arg(codeFits(column, index, codes, caption, fit), column);
}

ReportPrinter::TallRowReader tallRows(const LogFileIndex &index, const LogFileIndex::RowMaker &makeRow,
                                      const std::function<QString(const ReportPrinter::RowFit &)> &where,
                                      const std::function<QStringList(const ReportPrinter::RowFit &)> &codes,
                                      const LogFileIndex::RowMaker &codeRow)
{
    // where and codes are built anew from each call's fit, so a new page layout changes the SQL;
    // index is held by reference and must outlive the reader.
    return [&index, makeRow, where, codes, codeRow](
               qsizetype first, qsizetype count, const ReportPrinter::RowFit &fit, ReportPrinter::Rows *rows,
               QVector<qsizetype> *positions, QVector<ReportPrinter::Run> *runs, bool *busy) {
        bool byStation = false;
        const bool told = index.readTall(first, count, where(fit), codes(fit), makeRow, codeRow, rows,
                                         positions, runs, busy, &byStation);
        // The station's own write is told to the progress here; readTall's result and busy pass
        // through unchanged.
        if (byStation)
            ReportProgress::heldByStation();
        return told;
    };
}

// As LogFileIndex::read, telling the progress when the station's own write held the file.
TableWidget::Rows heldRead(const LogFileIndex &index, qsizetype first, qsizetype count,
                           const LogFileIndex::RowMaker &makeRow, bool *busy)
{
    bool byStation = false;
    TableWidget::Rows rows = index.read(first, count, makeRow, busy, &byStation);
    // byStation stays local; only busy reaches the caller.
    if (byStation)
        ReportProgress::heldByStation();
    return rows;
}

QFont headerFont(const QHeaderView *header)
{
    QFont font = header->font();
    font.setPointSize(kHeaderPointSize);
    return font;
}

void fitHeaderHeight(QHeaderView *header)
{
    // Example: a font 18 pixels high gives max(20, 24) = 24.
    header->setFixedHeight(std::max(kHeaderHeight, QFontMetrics(headerFont(header)).height() + 6));
}

int titleWidth(const QHeaderView *header, const QString &title)
{
    // kTitleMargin adds 14 pixels for padding and borders.
    return QFontMetrics(headerFont(header)).horizontalAdvance(title) + kTitleMargin;
}

int cellWidth(const QWidget *table, const QString &text)
{
    // Measured in the table's font, not the header's.
    return QFontMetrics(table->font()).horizontalAdvance(text) + kCellMargin;
}

QString timeSample()
{
    return QStringLiteral("0000-00-00 00:00:00");
}

} // namespace LogView
