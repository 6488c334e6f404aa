// The paged table, the data, event and SMS log viewers over real files.

#include <cmath>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QMessageBox>
#include <QTimer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QScreen>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QSpinBox>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTranslator>
#include <QWriteLocker>

#include "adminfixture.h"
#include "brokenfile.h"
#include "clock.h"
#include "data_thread.h"
#include "datalogform.h"
#include "event_thread.h"
#include "eventlogform.h"
#include "inital.h"
#include "reportoutput.h"
#include "smseventdialog.h"
#include "foreignlock.h"
#include "sqlconnectionguard.h"
#include "reportprinter.h"
#include "reportprogress.h"
#include "tablewidget.h"

using namespace AdminFixture;

namespace {

// A row for each language the viewers speak, in the column "language".
void addLanguageRows()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Chinese") << "zh";
}

const QString kCreateData = dataTableSql();
const QString kInsertData = QStringLiteral("insert into data values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

QVariantList dataRow(const QString &time, int outputSource, int batteryStatus, const QString &inputV = "220")
{
    return { time, inputV, "49.9",       "221", "50.0", "220/221/219", "1.5", "300",
             "12", 500,    outputSource, 100,   "54.1", "-0.5",        25,    batteryStatus };
}

// Every row of the paged table's list.
TableWidget::Rows allRows(const TableWidget *table)
{
    return table->readRows(0, table->rowCount());
}

// Readings of an on-line single-phase unit as the pollers store them.
void setReadings(const QString &ip, int inputVolts, int outputTenthsHz)
{
    // The write lock covers every change to ups_list made in the loop and is released when locker
    // leaves scope at the end of the function.
    QWriteLocker locker(&data_lock);
    for (_UPS &u : ups_list) {
        // Each other device is marked as lost, so only the device at ip counts as reporting when
        // the data writer runs. Calling this for one address therefore sets comm_lost back to 1 on
        // every other address.
        u.comm_lost = u.ip == ip ? 0 : 1;
        if (u.ip != ip)
            continue;
        // Frequencies are stored in tenths of a hertz. The test expects 499 to show as "49.9" and
        // an outputTenthsHz of 502 to show as "50.2", as dataLogStationFiles checks.
        u.has_readings = 1;
        u.values[SLOT_INPUT_NUM_LINES] = 1;
        u.values[SLOT_OUTPUT_NUM_LINES] = 1;
        u.values[SLOT_BYPASS_NUM_LINES] = 1;
        u.values[SLOT_INPUT_VOLTAGE] = inputVolts;
        u.values[SLOT_INPUT_FREQUENCY] = 499;
        u.values[SLOT_OUTPUT_FREQUENCY] = outputTenthsHz;
        u.values[SLOT_OUTPUT_SOURCE] = 3; // utility
        u.values[SLOT_BATTERY_STATUS] = 2; // normal
    }
}

// Rows written by the station's data writer, one a second from start; the input voltage counts
// from firstVolts so that each row can be told apart.
void writeDataRows(const QString &ip, const QDateTime &start, int count, int firstVolts,
                   int outputTenthsHz = 502)
{
    data_thread writer;
    for (int i = 0; i < count; ++i) {
        // The readings change on every pass, so each saved row carries its own input voltage. With
        // firstVolts 100 and count 45, the rows hold 100 up to 144, and the newest row holds 144.
        setReadings(ip, firstVolts + i, outputTenthsHz);
        const QDateTime when = start.addSecs(i);
        // Clock's source is pinned to this row's time, so ups_save_data stamps the row at start
        // plus i seconds instead of the real time. The lambda captures when by value, so it stays
        // valid after the loop moves on.
        Clock::setSource([when]() { return when; });
        writer.ups_save_data();
    }
    // Returns Clock to its normal source. Without this, every later Clock read in the test would
    // keep the last pinned time.
    Clock::reset();
}

// Text of a PDF file, runs of white space made one blank; empty when there is none.
QString pdfText(const QString &file)
{
    // A missing file gives an empty text before pdftotext is started. Callers can therefore
    // compare the result with QString() after a cancelled or refused print.
    if (!QFileInfo::exists(file))
        return QString();
    QProcess p;
    // -raw keeps the text in drawing order, and "-" sends it to standard output instead of to a
    // file.
    p.start(QStringLiteral("pdftotext"), { QStringLiteral("-raw"), file, QStringLiteral("-") });
    // Waits at most sixty seconds. A timeout, a failed start or a non-zero exit code all give an
    // empty text.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    // simplified() turns line breaks and runs of spaces into single blanks. This lets a test
    // search for a whole printed row (time, address, phone, event and status) as one string, even
    // where the PDF broke it over lines.
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// What the print dialog was when it showed.
struct PrintSeen
{
    // Set once the handler met a QPrintDialog; the other fields are meaningful only when this is
    // true.
    bool shown = false;
    // window, dialogType, modal and overViewer record whether the dialog was a top-level window of
    // type Qt::Dialog, modal, and parented to the viewer whose button opened it.
    bool window = false;
    bool dialogType = false;
    bool modal = false;
    bool overViewer = false;
    // The printer's docName as the viewer set it, for example "DataLog_" followed by the day in
    // yyyyMMdd form.
    QString documentName;
};

// Clicks the viewer's print button and accepts the print dialog (or presses Escape on it); gives the
// text of the PDF written.
QString printThroughDialog(QWidget *viewer, QPushButton *button, const QString &pdf, PrintSeen *seen,
                           bool accept = true)
{
    // The previous report is removed first, so any PDF found afterwards can only come from this
    // click.
    QFile::remove(pdf);
    // The handler must be registered before the click, because the click runs the print dialog and
    // the PDF is read straight after it. The handler returns false for any modal window that is
    // not a QPrintDialog.
    onNextModal(
        [viewer, seen, accept](QWidget *w) {
            auto *dialog = qobject_cast<QPrintDialog *>(w);
            if (!dialog)
                return false;
            seen->shown = true;
            seen->window = dialog->isWindow();
            seen->dialogType = dialog->windowType() == Qt::Dialog;
            seen->modal = dialog->isModal();
            seen->overViewer = dialog->parentWidget() == viewer;
            // Read before the dialog is accepted, while its printer is still the one the viewer
            // configured.
            seen->documentName = dialog->printer()->docName();
            // Accepting lets the viewer print through the printer setup installed in init. Escape
            // closes the dialog as an operator would, and printDialogEscape expects that to write
            // nothing.
            if (accept)
                dialog->accept();
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
            return true;
        },
        30000);
    button->click();
    return pdfText(pdf);
}

// True when the SQLite file holds a table with this exact name, found by counting its entry in
// sqlite_master. A file that does not open, or a query that fails, gives false.
bool hasTable(const QString &file, const QString &table)
{
    bool found = false;
    {
        // The connection has its own name, check_table, so it does not touch the program's default
        // connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check_table"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("select count(*) from sqlite_master where type='table' and name=?"));
            q.addBindValue(table);
            found = q.exec() && q.next() && q.value(0).toInt() == 1;
        }
        db.close();
    }
    // The inner block ends db's lifetime before removeDatabase. Removing a connection while a
    // QSqlDatabase still refers to it makes Qt warn that the connection is still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("check_table"));
    return found;
}

// Builds n rows of three texts: "r0" up to "r(n-1)", then "x" and "extra". With only two titles
// set, the third text has no column, so pagedTable can check that surplus texts are dropped.
TableWidget::Rows makeRows(int n)
{
    TableWidget::Rows rows;
    for (int i = 0; i < n; ++i)
        rows << TableWidget::Row { QStringLiteral("r%1").arg(i), QStringLiteral("x"),
                                   QStringLiteral("extra") };
    return rows;
}

// Gives the cell's text, or an empty string where the grid has no item. Rows past the records on
// the page carry no item.
QString cell(QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// Counts grid rows whose first column has an item, which is how many records the page shows. Of 45
// records, the third page gives 5.
int filledRows(QTableWidget *table)
{
    int n = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        n += table->item(r, 0) ? 1 : 0;
    return n;
}

// Finds a navigation button by its text: "|<", "<", ">" or ">|". It returns null when none
// matches, and the callers that click the result rely on it being found.
QToolButton *pageButton(TableWidget *w, const QString &text)
{
    for (QToolButton *b : w->findChildren<QToolButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Gives the text of the first label that is not the "Current page:" caption; the tests expect this
// to be the page total, such as "Total:3pages". The caption is compared through TableWidget::tr,
// so it is skipped in either language.
QString pageLabel(TableWidget *w)
{
    for (QLabel *l : w->findChildren<QLabel *>()) {
        if (l->text() != TableWidget::tr("Current page:"))
            return l->text();
    }
    return QString();
}

// Lines of one page of a PDF file, as pdftotext gives them in drawing order.
QStringList pdfPageLines(const QString &file, int page)
{
    QProcess p;
    // Passing the same number to -f and -l restricts pdftotext's output to that one page.
    p.start(QStringLiteral("pdftotext"),
            { QStringLiteral("-raw"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
              QString::number(page), file, QStringLiteral("-") });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    // Empty lines are dropped, so the last element is the last printed line of the page, which
    // printAsAsked reads as the foot.
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Holds the page count and the first page's size from pdfinfo; every field stays zero when the
// tool fails or its output lacks a line.
struct PdfInfo
{
    int pages = 0;
    double width = 0; // points, of the first page
    double height = 0;
};

PdfInfo pdfInfo(const QString &file)
{
    PdfInfo info;
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), { file });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return info;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpressionMatch pages = QRegularExpression("Pages:\\s+(\\d+)").match(out);
    const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+)").match(out);
    info.pages = pages.captured(1).toInt();
    info.width = size.captured(1).toDouble();
    info.height = size.captured(2).toDouble();
    return info;
}

// What an operator sets in the print dialog: pages from..to (0: all), copies, collate, reverse.
struct PrintChoice
{
    // from and to are page numbers counted from 1. A from of 0 selects "all", and to is then not
    // applied. The field order matters because tests fill these fields by position, as in
    // PrintChoice { pages + 1, pages + 10 }.
    int from = 0;
    int to = 0;
    int copies = 1;
    bool collate = true;
    bool reverse = false;
};

// Clicks the print button and sets the print dialog's widgets as chosen before accepting it; false
// when the dialog did not show, lacked one of them or no PDF was written.
bool printChosen(QPushButton *button, const PrintChoice &choice, const QString &pdf)
{
    QFile::remove(pdf);
    bool set = false;
    onNextModal(
        [&choice, &set](QWidget *w) {
            auto *dialog = qobject_cast<QPrintDialog *>(w);
            if (!dialog)
                return false;
            // The dialog's widgets are found by their Qt object names. If any one is missing, the
            // dialog is rejected, set stays false and the function returns false.
            auto *all = dialog->findChild<QRadioButton *>("printAll");
            auto *range = dialog->findChild<QRadioButton *>("printRange");
            auto *from = dialog->findChild<QSpinBox *>("from");
            auto *to = dialog->findChild<QSpinBox *>("to");
            auto *copies = dialog->findChild<QSpinBox *>("copies");
            auto *collate = dialog->findChild<QCheckBox *>("collate");
            auto *reverse = dialog->findChild<QCheckBox *>("reverse");
            if (!all || !range || !from || !to || !copies || !collate || !reverse) {
                dialog->reject();
                return true;
            }
            // A positive from switches the dialog to its range button before the spin boxes are
            // set; otherwise the "all" button is checked and the spin boxes are left as they are.
            if (choice.from > 0) {
                range->setChecked(true);
                from->setValue(choice.from);
                to->setValue(choice.to);
            } else {
                all->setChecked(true);
            }
            copies->setValue(choice.copies);
            collate->setChecked(choice.collate);
            reverse->setChecked(choice.reverse);
            set = true;
            dialog->accept();
            return true;
        },
        30000);
    button->click();
    // Both conditions must hold: the widgets were set and a PDF now exists. A range past the end
    // writes no file, so rangePastTheEndIsSaid expects false.
    return set && QFileInfo::exists(pdf);
}

// The first date and time of a page, on one line or two.
QString firstTime(const QStringList &lines)
{
    // The layout may put the date and the time on separate lines. Joining the lines with a blank
    // lets \s+ match either way, and the result is always returned as "date time" with one blank.
    static const QRegularExpression time("(\\d{4}-\\d\\d-\\d\\d)\\s+(\\d\\d:\\d\\d:\\d\\d)");
    const QRegularExpressionMatch m = time.match(lines.join(' '));
    return m.hasMatch() ? m.captured(1) + ' ' + m.captured(2) : QString();
}

// WCAG contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b)
{
    // Computes relative luminance. Each channel is linearised (values up to 0.03928 are divided by
    // 12.92, larger ones go through the 2.4 power curve), then the channels are weighted 0.2126,
    // 0.7152 and 0.0722.
    const auto luminance = [](const QColor &c) {
        const auto channel
            = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Divides the lighter luminance by the darker, each plus 0.05, so the ratio runs from 1 for
    // equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Contrast of the text drawn in the rectangle of the image: its commonest colour is taken as the
// background, the pixel farthest from it as the text.
double textContrast(const QImage &image, const QRect &rect, QColor *background = nullptr)
{
    // Counts every pixel colour in the part of the rectangle that lies inside the image, so a
    // rectangle reaching past the edge is cut rather than read out of range.
    QHash<QRgb, int> counts;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    // The colour with the highest count becomes the background. On a tie, whichever the hash
    // iterates first wins. An empty area leaves common at 0 and best at 1.
    QRgb common = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    }
    // best starts at 1, the contrast of a colour with itself, and keeps the largest ratio of any
    // colour present against the background. Faint anti-aliased edge pixels therefore never pull
    // the result down; only the strongest text pixel counts.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor(common), QColor(it.key())));
    if (background)
        *background = QColor(common);
    return best;
}

// Titles of the viewer's table.
QStringList tableTitles(QTableWidget *table)
{
    // Reads one header item per column; every column is expected to have one, as set by the
    // viewer's titles.
    QStringList titles;
    for (int c = 0; c < table->columnCount(); ++c)
        titles << table->horizontalHeaderItem(c)->text();
    return titles;
}

// The two device log viewers, with the name of their address list.
void deviceViewerRows()
{
    // The combo column is needed because the two viewers name their address list differently, one
    // "combobox_ip" and the other "comboBox_ip".
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<QString>("combo");
    QTest::newRow("data log") << "data"
                              << "combobox_ip";
    QTest::newRow("event log") << "event"
                               << "comboBox_ip";
}

} // namespace

// QtTest runs init before and cleanup after every row of every test function, so each row gets its
// own directory, a freshly started program and an admin login. The _data functions only declare
// columns and rows.
class tst_AdminLogs : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pagedTable_data();
    void pagedTable();
    void dataLogNewestFirstAndExports();
    void dataLogClean();
    void eventLogNewestFirstAndExports();
    void eventLogClean();
    void levelZeroCannotPrintSaveClean();
    void smsLogViewer();
    void dataLogStationFiles();
    void printDialogEscape();
    void smsClearMakesTable_data();
    void smsClearMakesTable();
    void nameSetOutsideDeviceLock_data();
    void nameSetOutsideDeviceLock();
    void columnsFit_data();
    void columnsFit();
    void chineseTexts_data();
    void chineseTexts();
    void printAsAsked_data();
    void printAsAsked();
    void reportPages_data();
    void reportPages();
    void cellsFit_data();
    void cellsFit();
    void viewerFieldsReadable_data();
    void viewerFieldsReadable();
    void pageListBounded();
    void cleanKeysAnswerNo_data();
    void cleanKeysAnswerNo();
    void longJobsShowProgress_data();
    void longJobsShowProgress();
    void cancelLeavesNoReport_data();
    void cancelLeavesNoReport();
    void rangePastTheEndIsSaid_data();
    void rangePastTheEndIsSaid();
    void lockedFileWaitedFor_data();
    void lockedFileWaitedFor();
    void lockedFileRowsSaidMissing_data();
    void lockedFileRowsSaidMissing();
    void smsReportMeasuresEveryRow();
    void ownWriteNotBlamedOnAnother();
    void heldFileKeepsRows_data();
    void heldFileKeepsRows();
    void smsLogOfManyRowsPaged();
    void cancelledPrintKeepsOldFile_data();
    void cancelledPrintKeepsOldFile();
    void shortRangeMeasuresSample();
    void pageTotalAsWholeLayout_data();
    void pageTotalAsWholeLayout();
    void stationWriteHoldsPage_data();
    void stationWriteHoldsPage();
    void jobWaitsForStationWrite_data();
    void jobWaitsForStationWrite();

private:
    // Runs a whole print or save on an open viewer and hands back what came out through text. It
    // is a member because it needs m_pdf and m_dir.
    bool runJob(QDialog *dialog, const QString &viewer, const QString &job, QString *text);

    // Owned by the test object: created in init and deleted and set back to null in cleanup, so
    // every test row works in an empty directory.
    QTemporaryDir *m_dir = nullptr;
    // Where init's printer setup sends every print. Tests read it back with pdftotext and pdfinfo.
    QString m_pdf;
};

void tst_AdminLogs::init()
{
    // init runs before every row of every test, so each row starts with its own temporary
    // directory, a freshly started program and a login.
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    startProgram(m_dir->path());
    // Logs in at level 2. levelZeroCannotPrintSaveClean logs in again at level 0 to check that the
    // buttons go disabled.
    login(QStringLiteral("admin"), 2);
    m_pdf = m_dir->filePath(QStringLiteral("report.pdf"));
    // Every print is written to m_pdf as a PDF, so no real printer is involved. Some tests install
    // their own setup, for example to write to another file or to force a page range.
    ReportOutput::setPrinterSetup([this](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_pdf);
    });
    // Saves go to export.txt in the temporary directory, where the tests read back what was
    // written.
    ReportOutput::setSavePath(m_dir->filePath(QStringLiteral("export.txt")));
    // A show-after of 0 lets the progress dialog appear from the start of a job, so watchProgress
    // sees it even in short jobs.
    ReportProgress::setShowAfter(0);
}

void tst_AdminLogs::cleanup()
{
    // Undoes every hook and setting made by init or by a test (printer setup, clock, save path,
    // progress delays and lock wait), then resets the shared state and deletes the directory with
    // its files, so the next row starts from defaults.
    ReportOutput::setPrinterSetup({});
    Clock::reset();
    ReportOutput::setSavePath(QString());
    ReportProgress::setShowAfter(-1);
    ReportProgress::setLockWait(-1);
    reset_shared_state();
    delete m_dir;
    m_dir = nullptr;
}

void tst_AdminLogs::pagedTable_data()
{
    // rows is the number of records loaded; label, page, shown and firstCell describe what the
    // table should show after the moves and the optional reload.
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("moves"); // f first, p prev, n next, l last, digits: combo index
    QTest::addColumn<int>("reload"); // -1: none, else a new list of that many rows after the moves
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("firstCell");
    QTest::addColumn<QString>("enabled"); // |< < > >|

    // At 20 records a page, 0 records give 0 pages, 20 give 1 page, and 21 give 2 pages, the
    // second holding one record. With no other page to go to, every button is disabled, giving
    // "0000".
    QTest::newRow("empty") << 0 << "" << -1 << "Total:0pages" << 0 << 0 << ""
                           << "0000";
    QTest::newRow("twenty") << 20 << "" << -1 << "Total:1pages" << 0 << 20 << "r0"
                            << "0000";
    QTest::newRow("21 first") << 21 << "" << -1 << "Total:2pages" << 0 << 20 << "r0"
                              << "0011";
    // Going next from the first page of 21 records shows page 1 with the single record r20. On the
    // last page only first and previous are enabled, giving "1100".
    QTest::newRow("21 next") << 21 << "n" << -1 << "Total:2pages" << 1 << 1 << "r20"
                             << "1100";
    // Combo index 2 is the third page. Of 45 records it holds r40 to r44, so five rows are filled.
    QTest::newRow("45 combo 3") << 45 << "2" << -1 << "Total:3pages" << 2 << 5 << "r40"
                                << "1100";
    // Last then previous lands on the middle page of three, where every button is enabled, giving
    // "1111".
    QTest::newRow("45 last prev") << 45 << "lp" << -1 << "Total:3pages" << 1 << 20 << "r20"
                                  << "1111";
    // After a reload, the page on screen is kept while it still exists: page 1 is kept with 100
    // rows. It goes back to the first page when it is gone: 40 rows leave only pages 0 and 1, so
    // page 2 cannot be kept.
    QTest::newRow("page 3 of 3, 40 rows") << 45 << "l" << 40 << "Total:2pages" << 0 << 20 << "r0"
                                          << "0011";
    QTest::newRow("page 2 of 3, 100 rows") << 45 << "n" << 100 << "Total:5pages" << 1 << 20 << "r20"
                                           << "1111";
    QTest::newRow("page 2, 20 rows") << 45 << "n" << 20 << "Total:1pages" << 0 << 20 << "r0"
                                     << "0000";
    QTest::newRow("first after last") << 45 << "lf" << -1 << "Total:3pages" << 0 << 20 << "r0"
                                      << "0011";
}

void tst_AdminLogs::pagedTable()
{
    QFETCH(int, rows);
    QFETCH(QString, moves);
    QFETCH(int, reload);
    QFETCH(QString, label);
    QFETCH(int, page);
    QFETCH(int, shown);
    QFETCH(QString, firstCell);
    QFETCH(QString, enabled);

    // A fresh table, before any titles or rows, is expected to label itself "All pages:0".
    TableWidget w;
    QCOMPARE(pageLabel(&w), QStringLiteral("All pages:0"));
    // Two titles make two columns. makeRows supplies three texts per row, so the third text has no
    // column to go into.
    w.set_title({ "A", "B" });
    w.updata_data(makeRows(rows));
    auto *combo = w.findChild<QComboBox *>();
    // Each character is one operator action. A digit is sent as the combo's activated signal with
    // that index, as a choice from the list would send it.
    for (QChar m : moves) {
        if (m == 'f')
            pageButton(&w, "|<")->click();
        else if (m == 'p')
            pageButton(&w, "<")->click();
        else if (m == 'n')
            pageButton(&w, ">")->click();
        else if (m == 'l')
            pageButton(&w, ">|")->click();
        else
            emit combo->activated(m.digitValue());
    }
    // The reload happens after the moves, so these rows test which page is kept when the row count
    // changes under the current page.
    if (reload >= 0)
        w.updata_data(makeRows(reload));

    QTableWidget *table = w.findChild<QTableWidget *>("tableWidget");
    QVERIFY(table);
    // The grid always keeps 20 rows, whatever the page holds; filledRows tells how many of them
    // carry records.
    QCOMPARE(table->rowCount(), 20);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(pageLabel(&w), label);
    QCOMPARE(w.currentPage(), page);
    // With no pages the combo is empty and its current index is -1.
    QCOMPARE(combo->currentIndex(), w.pageCount() ? page : -1);
    QCOMPARE(filledRows(table), shown);
    QCOMPARE(cell(table, 0, 0), firstCell);
    // Texts beyond the column count are not shown: the last column holds its
    // own text, not the extra one.
    if (shown > 0)
        QCOMPARE(cell(table, 0, 1), QStringLiteral("x"));
    // Builds the four enabled flags as 0 or 1 digits in button order (first, previous, next,
    // last); on the last page this gives "1100".
    const QString state = QString("%1%2%3%4")
                              .arg(int(pageButton(&w, "|<")->isEnabled()))
                              .arg(int(pageButton(&w, "<")->isEnabled()))
                              .arg(int(pageButton(&w, ">")->isEnabled()))
                              .arg(int(pageButton(&w, ">|")->isEnabled()));
    QCOMPARE(state, enabled);
}

void tst_AdminLogs::dataLogNewestFirstAndExports()
{
    // Two devices, so the address list has two entries. The selected device is the second one, at
    // index 1.
    addDevice("10.0.0.5", "other");
    // The device name carries markup and an ampersand, so every output can be checked to show it
    // as plain text.
    addDevice("10.0.0.7", "UPS <b>&1</b>");
    Globa.select_dev_ip = "10.0.0.7";
    Globa.select_dev_name = "UPS <b>&1</b>";
    Globa.select_dev_index = 1;
    // day is the file-name form with no separators; today is the form stored in the rows.
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    // Records are inserted at 08:00, 10:00 and then 09:00. The newest-first order the test expects
    // must therefore come from the viewer, not from the insertion order. The 10:00 row carries
    // "<script>" as its input voltage.
    QVERIFY(execSql(path.data_dir + "/data10.0.0.7" + day + ".db",
                    { kCreateData, kInsertData, kInsertData, kInsertData },
                    { {},
                      dataRow(today + " 08:00:00", 2, 1),
                      dataRow(today + " 10:00:00", 4, 2, "<script>"),
                      dataRow(today + " 09:00:00", 9, -1) }));

    DataLogForm form;
    auto *table = form.findChild<TableWidget *>();
    QVERIFY(table);
    QCOMPARE(form.findChild<QComboBox *>("combobox_ip")->count(), 2);
    QCOMPARE(form.findChild<QLineEdit *>("lineEdit_name")->text(), QStringLiteral("UPS <b>&1</b>"));
    const TableWidget::Rows rows = allRows(table);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).value(0), today + " 10:00:00");
    QCOMPARE(rows.at(1).value(0), today + " 09:00:00");
    QCOMPARE(rows.at(2).value(0), today + " 08:00:00");
    // Output source code 2 and battery code 1 are expected to read "Utility Supply" and "Normal";
    // codes 4 and 2 read "Battery Supply" and "Low".
    QCOMPARE(rows.at(2).value(10), QStringLiteral("Utility Supply"));
    QCOMPARE(rows.at(2).value(15), QStringLiteral("Normal"));
    QCOMPARE(rows.at(0).value(10), QStringLiteral("Battery Supply"));
    QCOMPARE(rows.at(0).value(15), QStringLiteral("Low"));
    // Numbers outside the tables show an empty text.
    QCOMPARE(rows.at(1).value(10), QString());
    QCOMPARE(rows.at(1).value(15), QString());
    QCOMPARE(rows.at(2).value(5), QStringLiteral("220/221/219"));
    QCOMPARE(rows.at(2).value(13), QStringLiteral("-0.5"));
    // Output frequency in tenths of a hertz.
    QCOMPARE(rows.at(2).value(9), QStringLiteral("50.0"));

    auto *print = form.findChild<QPushButton *>("Data_Print");
    auto *save = form.findChild<QPushButton *>("Data_Save");
    QVERIFY(print->isEnabled());
    QVERIFY(save->isEnabled());

    PrintSeen seen;
    const QString pdf = printThroughDialog(&form, print, m_pdf, &seen);
    QVERIFY(seen.shown);
    QVERIFY(seen.window);
    QVERIFY(seen.dialogType);
    QVERIFY(seen.modal);
    QVERIFY(seen.overViewer);
    // The document name is "DataLog_" followed by the day in yyyyMMdd form.
    QCOMPARE(seen.documentName, "DataLog_" + day);
    QVERIFY2(pdf.contains("Device IP:10.0.0.7"), qPrintable(pdf));
    QVERIFY(pdf.contains("Device Name:UPS <b>&1</b>"));
    QVERIFY(pdf.contains("Date:" + day));
    QVERIFY(pdf.contains("<script>"));
    QVERIFY2(pdf.contains("220/221/219"), qPrintable(pdf));
    QVERIFY(pdf.contains(today + " 10:00:00"));
    // Comparing positions in the flattened text checks the order: the 10:00 row is printed before
    // 09:00, and 09:00 before 08:00.
    QVERIFY(pdf.indexOf(today + " 10:00:00") < pdf.indexOf(today + " 09:00:00"));
    QVERIFY(pdf.indexOf(today + " 09:00:00") < pdf.indexOf(today + " 08:00:00"));

    // The save writes to the export.txt path set in init and asks nothing further.
    save->click();
    const QStringList lines = readText(m_dir->filePath("export.txt")).split('\n');
    QCOMPARE(lines.size(), 6); // 5 lines, each ended by "\n"
    // The first line pairs labels with values, all separated by commas, so the name's markup
    // appears exactly as stored.
    QCOMPARE(lines.at(0), "Device IP:,10.0.0.7,Device Name:,UPS <b>&1</b>,Date:," + day);
    // Sixteen titles, one for each value of a data row.
    QCOMPARE(lines.at(1).split(',').size(), 16);
    QVERIFY(lines.at(1).startsWith("Date/Time,Input Voltage(V),Input Frequency(Hz),Bypass Voltage(V)"));
    QVERIFY(lines.at(2).startsWith(today + " 10:00:00,<script>,49.9,"));
    // The oldest row written out in full: the stored 500 appears as 50.0, and the two codes appear
    // as their texts.
    QCOMPARE(lines.at(4),
             today
                 + " 08:00:00,220,49.9,221,50.0,220/221/219,1.5,300,12,50.0,Utility Supply,100,"
                   "54.1,-0.5,25,Normal");
    QCOMPARE(lines.at(5), QString());

    // A day without a file: nothing to print or save.
    form.findChild<QDateEdit *>("DateEdit")->setDate(QDate::currentDate().addDays(-3));
    // Changing the date reloads at once. With no file for that day the list is empty, so print and
    // save are disabled.
    QCOMPARE(table->pageCount(), 0);
    QVERIFY(!print->isEnabled());
    QVERIFY(!save->isEnabled());
    // Looking at a day that has no records must not create that day's file.
    QVERIFY(!QFileInfo::exists(path.data_dir + "/data10.0.0.7"
                               + QDate::currentDate().addDays(-3).toString("yyyyMMdd") + ".db"));
}

void tst_AdminLogs::dataLogClean()
{
    addDevice("10.0.0.7", "ups");
    addDevice("10.0.0.70", "ups2");
    Globa.select_dev_ip = "10.0.0.7";
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    const QString mine = path.data_dir + "/data10.0.0.7" + day + ".db";
    const QString older = path.data_dir + "/data10.0.0.720140301.db";
    const QString other = path.data_dir + "/data10.0.0.70" + day + ".db";
    for (const QString &f : { mine, older, other })
        QVERIFY(execSql(f, { kCreateData, kInsertData }, { {}, dataRow("2014-03-01 00:00:00", 2, 1) }));

    DataLogForm form;
    auto *clean = form.findChild<QPushButton *>("Data_Clean");
    QVERIFY(clean->isEnabled());

    // No keeps every file. The box's title and text are captured through BoxAnswer.
    BoxAnswer no;
    answerNextBox(QMessageBox::No, &no);
    clean->click();
    QVERIFY(no.seen);
    QCOMPARE(no.title, QStringLiteral("warning"));
    QCOMPARE(no.text, QStringLiteral("Delete Records?"));
    QVERIFY(QFileInfo::exists(mine));

    BoxAnswer yes;
    answerNextBox(QMessageBox::Yes, &yes);
    clean->click();
    QVERIFY(yes.seen);
    QVERIFY(!QFileInfo::exists(mine));
    QVERIFY(!QFileInfo::exists(older));
    QVERIFY(QFileInfo::exists(other));
    // The table and the print button reflect the removal at once, without a reload.
    QCOMPARE(form.findChild<TableWidget *>()->rowCount(), 0);
    QVERIFY(!form.findChild<QPushButton *>("Data_Print")->isEnabled());
}

void tst_AdminLogs::eventLogNewestFirstAndExports()
{
    addDevice("10.0.0.7", "UPS-1 <x>");
    Globa.select_dev_ip = "10.0.0.7";
    Globa.select_dev_name = "UPS-1 <x>";
    // Event files are kept per year, named log, then the address, then the year, then .db.
    const int year = QDate::currentDate().year();
    const QString y = QString::number(year);
    const QString insert = "insert into log(time,event) values(?,?)";
    // The codes stored are 1, 49, 150 and -3. The test expects 150 to show the event list's last
    // text and -3 an empty one.
    QVERIFY(execSql(path.log_dir + "/log10.0.0.7" + y + ".db",
                    { "create table log(time varchar,event INTEGER)", insert, insert, insert, insert },
                    { {},
                      QVariantList { y + "-01-02 10:00:00", 1 },
                      QVariantList { y + "-01-03 10:00:00", 49 },
                      QVariantList { y + "-01-01 10:00:00", 150 },
                      QVariantList { y + "-01-01 09:00:00", -3 } }));
    // A file from two years back with a single record of code 51, reached only through the year
    // list.
    QVERIFY(execSql(path.log_dir + "/log10.0.0.7" + QString::number(year - 2) + ".db",
                    { "create table log(time varchar,event INTEGER)", insert },
                    { {}, QVariantList { QString::number(year - 2) + "-05-05 05:05:05", 51 } }));

    EventLogForm form;
    auto *years = form.findChild<QComboBox *>("comboBox");
    // The year list has ten entries: this year first and the year nine years back last.
    QCOMPARE(years->count(), 10);
    QCOMPARE(years->itemText(0), y);
    QCOMPARE(years->itemText(9), QString::number(year - 9));
    auto *table = form.findChild<TableWidget *>();
    const TableWidget::Rows rows = allRows(table);
    QCOMPARE(rows.size(), 4);
    // Rows come newest first by time: the third day, then the second, then the first day at 10:00
    // before the first day at 09:00.
    QCOMPARE(rows.at(0), (TableWidget::Row { y + "-01-03 10:00:00", event_log.at(49) }));
    QCOMPARE(rows.at(1), (TableWidget::Row { y + "-01-02 10:00:00", QString("Battery fault") }));
    QCOMPARE(rows.at(2), (TableWidget::Row { y + "-01-01 10:00:00", event_log.last() }));
    QCOMPARE(rows.at(3), (TableWidget::Row { y + "-01-01 09:00:00", QString() }));

    PrintSeen seen;
    const QString pdf = printThroughDialog(&form, form.findChild<QPushButton *>("Event_Print"), m_pdf, &seen);
    QVERIFY(seen.window);
    QVERIFY(seen.dialogType);
    QVERIFY(seen.modal);
    QCOMPARE(seen.documentName, "EventLog_" + y);
    // The print's head is one line with the address, the name and the year.
    QVERIFY2(pdf.contains("Device Ip:10.0.0.7 Device Name:UPS-1 <x> Date:" + y), qPrintable(pdf));
    QVERIFY(pdf.contains("Date/Time Event"));
    QVERIFY(pdf.contains(y + "-01-03 10:00:00 " + event_log.at(49)));
    QVERIFY(pdf.contains(y + "-01-02 10:00:00 Battery fault"));
    QVERIFY(pdf.indexOf(y + "-01-02 10:00:00") < pdf.indexOf(y + "-01-01 09:00:00"));

    form.findChild<QPushButton *>("Event_Save")->click();
    const QString text = readText(m_dir->filePath("export.txt"));
    // The export ends every line with a newline, the last one included. The unknown code leaves an
    // empty field after the final comma.
    QCOMPARE(text,
             "Device Ip:10.0.0.7,Device Name:UPS-1 <x>,Year:" + y + "\nDate/Time,Event\n" + y
                 + "-01-03 10:00:00," + event_log.at(49) + "\n" + y + "-01-02 10:00:00,Battery fault\n" + y
                 + "-01-01 10:00:00," + event_log.last() + "\n" + y + "-01-01 09:00:00,\n");

    // The year comes from the item's position.
    years->setCurrentIndex(2);
    // Index 2 is two years back, whose only record has code 51.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(allRows(table).at(0).value(1), event_log.at(51));
    // Index 1 has no file, so there are no rows and save is disabled.
    years->setCurrentIndex(1);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!form.findChild<QPushButton *>("Event_Save")->isEnabled());
}

void tst_AdminLogs::eventLogClean()
{
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    const QString y = QString::number(QDate::currentDate().year());
    const QString a = path.log_dir + "/log10.0.0.7" + y + ".db";
    // b is another year's file of the same address; a single Yes removes both.
    const QString b = path.log_dir + "/log10.0.0.72012.db";
    // Each file gets only the table and no records.
    for (const QString &f : { a, b })
        QVERIFY(execSql(f, { "create table log(time varchar,event INTEGER)" }));
    EventLogForm form;
    BoxAnswer yes;
    answerNextBox(QMessageBox::Yes, &yes);
    form.findChild<QPushButton *>("Event_Clean")->click();
    QVERIFY(yes.seen);
    QCOMPARE(yes.text, QStringLiteral("Delete Records?"));
    QVERIFY(!QFileInfo::exists(a));
    QVERIFY(!QFileInfo::exists(b));
}

void tst_AdminLogs::levelZeroCannotPrintSaveClean()
{
    // The login at level 0 replaces the admin login made in init, for this test only.
    login("viewer", 0);
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    const QDate today = QDate::currentDate();
    QVERIFY(execSql(path.data_dir + "/data10.0.0.7" + today.toString("yyyyMMdd") + ".db",
                    { kCreateData, kInsertData },
                    { {}, dataRow(today.toString("yyyy-MM-dd") + " 01:00:00", 2, 1) }));
    QVERIFY(execSql(path.log_dir + "/log10.0.0.7" + QString::number(today.year()) + ".db",
                    { "create table log(time varchar,event INTEGER)", "insert into log values('x',1)" }));
    // One SMS record, so the SMS viewer also has something it could print or save.
    QVERIFY(execSql(path.data_dir + "/sms_log.db",
                    { "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)",
                      "insert into sms values('t','10.0.0.7','123',1,1)" }));

    DataLogForm data;
    QCOMPARE(data.findChild<TableWidget *>()->rowCount(), 1);
    EventLogForm events;
    QCOMPARE(events.findChild<TableWidget *>()->rowCount(), 1);
    SMSEventDialog smsLog;
    // The global rowCount is expected to hold the SMS viewer's record count.
    QCOMPARE(rowCount, 1);
    // All three viewers show their rows at level 0, yet every print, save and clean button is
    // disabled.
    for (const char *name : { "Data_Print", "Data_Save", "Data_Clean" })
        QVERIFY2(!data.findChild<QPushButton *>(name)->isEnabled(), name);
    for (const char *name : { "Event_Print", "Event_Save", "Event_Clean" })
        QVERIFY2(!events.findChild<QPushButton *>(name)->isEnabled(), name);
    for (const char *name : { "bt_print", "bt_save", "bt_clear" })
        QVERIFY2(!smsLog.findChild<QPushButton *>(name)->isEnabled(), name);
}

void tst_AdminLogs::smsLogViewer()
{
    const QString file = path.data_dir + "/sms_log.db";
    {
        // No log yet: ten empty rows, nothing to export, no file made.
        SMSEventDialog empty;
        // Clear stays enabled even with no records, while save and print do not.
        QCOMPARE(rowCount, 0);
        QCOMPARE(empty.findChild<TableWidget *>()->rowCount(), 0);
        QCOMPARE(empty.findChild<TableWidget *>()->pageCount(), 0);
        QVERIFY(!empty.findChild<QPushButton *>("bt_save")->isEnabled());
        QVERIFY(!empty.findChild<QPushButton *>("bt_print")->isEnabled());
        QVERIFY(empty.findChild<QPushButton *>("bt_clear")->isEnabled());
        QVERIFY(!QFileInfo::exists(file));
    }
    QStringList statements {
        "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)"
    };
    QList<QVariantList> binds { {} };
    // 25 records one minute apart. The last, i = 24, is the newest, with code 150 and flag 0;
    // flags alternate through i % 2.
    for (int i = 0; i < 25; ++i) {
        statements << "insert into sms values(?,?,?,?,?)";
        binds << QVariantList { QString("2014-03-01 10:%1:00").arg(i, 2, 10, QChar('0')), "10.0.0.7",
                                "+86<13>", i == 24 ? 150 : 1, i % 2 };
    }
    QVERIFY(execSql(file, statements, binds));

    SMSEventDialog dialog;
    auto *table = dialog.findChild<QTableWidget *>("tableWidget");
    auto *paged = dialog.findChild<TableWidget *>();
    QCOMPARE(rowCount, 25);
    // Twenty rows a page, as the other viewers.
    QCOMPARE(paged->rowCount(), 25);
    QCOMPARE(paged->pageCount(), 2);
    // The newest record tops the first page and, with flag 0, reads "Faild". The next record (i =
    // 23, flag 1, code 1) reads "Success" and "Battery fault".
    QCOMPARE(cell(table, 0, 0), QStringLiteral("2014-03-01 10:24:00"));
    QCOMPARE(cell(table, 0, 3), event_log.last());
    QCOMPARE(cell(table, 0, 4), QStringLiteral("Faild"));
    QCOMPARE(cell(table, 1, 3), QStringLiteral("Battery fault"));
    QCOMPARE(cell(table, 1, 4), QStringLiteral("Success"));
    // 25 records make two pages. The second page holds five, with the oldest in its fifth grid row
    // and nothing below it.
    paged->lastpage();
    QCOMPARE(cell(table, 4, 0), QStringLiteral("2014-03-01 10:00:00"));
    QCOMPARE(cell(table, 5, 0), QString());
    paged->firstpage();

    // A load that finds the log unchanged leaves the rows on screen as they
    // are; a changed record is shown by the next one.
    table->item(0, 0)->setData(Qt::UserRole, 42);
    // The marker put in UserRole survives a refresh that finds nothing changed, which shows the
    // items were not rebuilt.
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    QCOMPARE(table->item(0, 0)->data(Qt::UserRole).toInt(), 42);
    QCOMPARE(rowCount, 25);
    // flag=1-flag flips the newest record's status. The next refresh must show "Success", and
    // flipping it back restores "Faild".
    QVERIFY(execSql(file, { "update sms set flag=1-flag where time='2014-03-01 10:24:00'" }));
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    QCOMPARE(cell(table, 0, 4), QStringLiteral("Success"));
    QVERIFY(execSql(file, { "update sms set flag=1-flag where time='2014-03-01 10:24:00'" }));
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    QCOMPARE(cell(table, 0, 4), QStringLiteral("Faild"));

    dialog.findChild<QPushButton *>("bt_save")->click();
    const QStringList lines = readText(m_dir->filePath("export.txt")).split('\n');
    // 27 pieces: the title line, 25 records, and the empty text after the final newline. The SMS
    // export has no device header line.
    QCOMPARE(lines.size(), 27);
    QCOMPARE(lines.at(0), QStringLiteral("Date/Time,IP,Phone,Event Description,Status"));
    // lines.at(2) is the second newest record, i = 23.
    QCOMPARE(lines.at(2), QStringLiteral("2014-03-01 10:23:00,10.0.0.7,+86<13>,Battery fault,Success"));

    PrintSeen seen;
    const QString pdf
        = printThroughDialog(&dialog, dialog.findChild<QPushButton *>("bt_print"), m_pdf, &seen);
    QVERIFY(seen.window);
    QVERIFY(seen.modal);
    QVERIFY(seen.documentName.startsWith("SMSLog_"));
    QVERIFY2(pdf.startsWith("Date/Time IP Phone Event Description Status"), qPrintable(pdf));
    QVERIFY(pdf.contains("2014-03-01 10:23:00 10.0.0.7 +86<13> Battery fault Success"));
    // All 25 records are printed, not only the 20 on the page on screen.
    for (int i = 0; i < 25; ++i)
        QVERIFY(pdf.contains(QString("2014-03-01 10:%1:00").arg(i, 2, 10, QChar('0'))));

    BoxAnswer yes;
    answerNextBox(QMessageBox::Yes, &yes);
    dialog.findChild<QPushButton *>("bt_clear")->click();
    QVERIFY(yes.seen);
    QCOMPARE(yes.title, QStringLiteral("warning"));
    // The next load shows the empty log and keeps the rows.
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    // After the clear and a refresh: no records, an empty grid and save disabled. A record
    // inserted afterwards shows at the next refresh.
    QCOMPARE(rowCount, 0);
    QCOMPARE(paged->rowCount(), 0);
    QCOMPARE(table->item(0, 0), nullptr);
    QVERIFY(!dialog.findChild<QPushButton *>("bt_save")->isEnabled());
    QVERIFY(execSql(file, { "insert into sms values('t','ip','u',1,1)" }));
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    QCOMPARE(rowCount, 1);
}

void tst_AdminLogs::dataLogStationFiles()
{
    addDevice("10.0.0.7", "ups");
    addDevice("10.0.0.8", "other");
    Globa.select_dev_ip = "10.0.0.7";
    Globa.select_dev_index = 0;
    const QDateTime start(QDate::currentDate(), QTime(6, 0, 0));
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    // The file name the station's data writer uses for this address and day.
    const QString file = data_thread::dataFile("10.0.0.7", day);
    // 45 rows from 06:00:00 with voltages 100 to 144 for the selected device, and 3 rows with
    // voltages 300 to 302 for the other device at the same times.
    writeDataRows("10.0.0.7", start, 45, 100);
    writeDataRows("10.0.0.8", start, 3, 300);

    DataLogForm form;
    auto *table = form.findChild<TableWidget *>();
    QTableWidget *cells = table->findChild<QTableWidget *>("tableWidget");
    auto *pages = table->findChild<QComboBox *>();
    // 45 rows at 20 a page make 3 pages.
    QCOMPARE(table->rowCount(), 45);
    QCOMPARE(table->pageCount(), 3);
    // Newest first; output frequency in tenths like the other frequencies, the file keeps 502.
    QCOMPARE(cell(cells, 0, 0), start.addSecs(44).toString("yyyy-MM-dd hh:mm:ss"));
    // The newest row, written at start plus 44 s, carries voltage 144.
    QCOMPARE(cell(cells, 0, 1), QStringLiteral("144"));
    QCOMPARE(cell(cells, 0, 2), QStringLiteral("49.9"));
    QCOMPARE(cell(cells, 0, 9), QStringLiteral("50.2"));
    QCOMPARE(cell(cells, 0, 10), QStringLiteral("Utility Supply"));
    QCOMPARE(cell(cells, 0, 15), QStringLiteral("Normal"));
    {
        // A separate connection reads the stored value directly, to show that the file keeps 502
        // while the grid shows 50.2.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("select output_f from data limit 1") && q.next());
        QCOMPARE(q.value(0).toInt(), 502);
        // finish releases the query's statement and close ends the connection inside the block;
        // removeDatabase follows once the handle is out of scope.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("peek");

    // Pages are read when shown: a row changed in the file shows on its page.
    pageButton(table, ">")->click();
    // While page 1 is on screen, the oldest row (voltage 100) is renamed in the file. It lives on
    // the last page, which is read only when that page is shown.
    QVERIFY(execSql(file, { "update data set input_v='changed' where input_v='100'" }));
    pageButton(table, ">|")->click();
    QCOMPARE(table->currentPage(), 2);
    // The last page holds rows 40 to 44, so the oldest row, now "changed", is the fifth.
    QCOMPARE(cell(cells, 4, 1), QStringLiteral("changed"));

    // A reload takes the new rows and keeps the page list and the page.
    int removed = 0;
    int reset = 0;
    connect(pages->model(), &QAbstractItemModel::rowsRemoved, this, [&removed]() { ++removed; });
    connect(pages->model(), &QAbstractItemModel::modelReset, this, [&reset]() { ++reset; });
    // One more row makes 46, still 3 pages. Page 2 now holds rows 40 to 45: the first is voltage
    // 145 - 40 = 105, and the oldest, "changed", is the sixth.
    writeDataRows("10.0.0.7", start.addSecs(45), 1, 145);
    QMetaObject::invokeMethod(&form, "RefreshDataLogInfo");
    QCOMPARE(table->rowCount(), 46);
    QCOMPARE(table->currentPage(), 2);
    QCOMPARE(pages->count(), 3);
    QCOMPARE(removed + reset, 0);
    QCOMPARE(cell(cells, 5, 1), QStringLiteral("changed"));
    QCOMPARE(cell(cells, 0, 1), QStringLiteral("105"));
    // A row older than the newest goes to its place in time.
    QVERIFY(execSql(file,
                    { "insert into data select * from data where input_v='120'",
                      "update data set input_v='late' where rowid=(select max(rowid) from data)" }));
    // The copied row has the time of voltage 120 (start plus 20 s) but a newer rowid and the text
    // "late". The test expects it at index 25, just before the original at index 26, both behind
    // the 25 newer rows 145 down to 121.
    QMetaObject::invokeMethod(&form, "RefreshDataLogInfo");
    QCOMPARE(table->rowCount(), 47);
    const TableWidget::Rows rows = allRows(table);
    QCOMPARE(rows.at(0).value(1), QStringLiteral("145"));
    QCOMPARE(rows.at(25).value(1), QStringLiteral("late"));
    QCOMPARE(rows.at(26).value(1), QStringLiteral("120"));
    QCOMPARE(rows.at(46).value(1), QStringLiteral("changed"));
    // And a newer row after that one.
    writeDataRows("10.0.0.7", start.addSecs(46), 1, 146);
    // 146 goes first, pushing "late" and 120 down by one, to indexes 26 and 27.
    QMetaObject::invokeMethod(&form, "RefreshDataLogInfo");
    QCOMPARE(table->rowCount(), 48);
    const TableWidget::Rows merged = allRows(table);
    QCOMPARE(merged.at(0).value(1), QStringLiteral("146"));
    QCOMPARE(merged.at(1).value(1), QStringLiteral("145"));
    QCOMPARE(merged.at(26).value(1), QStringLiteral("late"));
    QCOMPARE(merged.at(27).value(1), QStringLiteral("120"));

    // Rows gone from the file: it is read again whole.
    QVERIFY(execSql(file, { "delete from data where input_v in ('late','changed','101')" }));
    // Deleting "late", "changed" (100) and 101 leaves 45 rows with voltages 102 to 146. The list
    // is expected to be read again and still have 3 pages.
    QMetaObject::invokeMethod(&form, "RefreshDataLogInfo");
    QCOMPARE(table->rowCount(), 45);
    QCOMPARE(table->pageCount(), 3);
    QCOMPARE(pages->count(), 3);

    // Export and print stream every row, newest first.
    form.findChild<QPushButton *>("Data_Save")->click();
    const QStringList lines = readText(m_dir->filePath("export.txt")).split('\n');
    // 45 rows plus the header, the titles and the empty text after the final newline make 48
    // pieces.
    QCOMPARE(lines.size(), 45 + 3);
    // lines.at(2) is the newest row, 146 at start plus 46 s; lines.at(46), the last record, is 102
    // at start plus 2 s.
    QVERIFY(lines.at(2).startsWith(start.addSecs(46).toString("yyyy-MM-dd hh:mm:ss") + ",146,49.9,"));
    QVERIFY(lines.at(2).contains(",50.2,Utility Supply,"));
    QVERIFY(lines.at(46).startsWith(start.addSecs(2).toString("yyyy-MM-dd hh:mm:ss") + ",102,"));
    PrintSeen seen;
    const QString pdf = printThroughDialog(&form, form.findChild<QPushButton *>("Data_Print"), m_pdf, &seen);
    QVERIFY(seen.window);
    // The times at start plus 0 s and plus 1 s belonged to the deleted rows 100 and 101 and must
    // be absent. Every later time is printed, including start plus 20 s, which 120 still holds.
    for (int i = 0; i <= 46; ++i) {
        const QString time = start.addSecs(i).toString("yyyy-MM-dd hh:mm:ss");
        QVERIFY2(pdf.contains(time) == (i >= 2), qPrintable(time + " in " + pdf.left(3000)));
    }
    // Only hh:mm:ss is compared, to show that the newest row is printed before the oldest.
    QVERIFY(pdf.indexOf(start.addSecs(46).toString("hh:mm:ss"))
            < pdf.indexOf(start.addSecs(2).toString("hh:mm:ss")));
    QVERIFY(pdf.contains("50.2 Utility Supply"));

    // The other device's file.
    form.findChild<QComboBox *>("combobox_ip")->setCurrentIndex(1);
    // Choosing the second address loads that device's own file: 3 rows on page 0, one entry in the
    // page list, and the newest voltage 302.
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->currentPage(), 0);
    QCOMPARE(pages->count(), 1);
    QCOMPARE(cell(cells, 0, 1), QStringLiteral("302"));
}

void tst_AdminLogs::printDialogEscape()
{
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    // Events are written through the event engine's own insert_log into the file eventFile names
    // for the current time.
    event_thread engine;
    const QString file = event_thread::eventFile("10.0.0.7", QDateTime::currentDateTime());
    for (int code : { 1, 51, 49, 99 })
        engine.insert_log(QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss"), file, code);

    EventLogForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *print = form.findChild<QPushButton *>("Event_Print");
    PrintSeen seen;
    // With accept false, the handler presses Escape, so no PDF is written and the text comes back
    // empty.
    QCOMPARE(printThroughDialog(&form, print, m_pdf, &seen, false), QString());
    QVERIFY(seen.shown);
    QVERIFY(seen.window);
    // Escape closed the print dialog alone.
    QVERIFY(form.isVisible());
    QVERIFY(!QFileInfo::exists(m_pdf));
    // The same viewer prints normally after an escape. seen is reused and simply overwritten.
    const QString pdf = printThroughDialog(&form, print, m_pdf, &seen);
    QVERIFY2(pdf.contains(event_log.at(99)), qPrintable(pdf));
    QVERIFY(pdf.contains(event_log.at(51)));
}

// Three starting files: a normal log with records, a database without an sms table, and an empty
// database. Clear must leave an sms table in each of them.
void tst_AdminLogs::smsClearMakesTable_data()
{
    QTest::addColumn<QStringList>("statements");
    const QString create
        = "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)";
    QTest::newRow("log with records")
        << QStringList { create, "insert into sms values('t','10.0.0.7','1',1,1)" };
    QTest::newRow("log without its table") << QStringList { "create table other(x INTEGER)" };
    QTest::newRow("empty file") << QStringList {};
}

void tst_AdminLogs::smsClearMakesTable()
{
    QFETCH(QStringList, statements);
    const QString file = path.data_dir + "/sms_log.db";
    // execSql is expected to create the file even with no statements, as the existence check
    // requires.
    QVERIFY(execSql(file, statements));
    QVERIFY(QFileInfo::exists(file));
    SMSEventDialog dialog;
    BoxAnswer yes;
    answerNextBox(QMessageBox::Yes, &yes);
    dialog.findChild<QPushButton *>("bt_clear")->click();
    QVERIFY(yes.seen);
    // After Yes the file holds a table named sms, whatever it held before.
    QVERIFY(hasTable(file, "sms"));
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    QCOMPARE(rowCount, 0);
    // The log takes records again.
    QVERIFY(execSql(file, { "insert into sms(time,ip,user,event,flag) values('t','ip','u',1,1)" }));
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    QCOMPARE(rowCount, 1);
}

void tst_AdminLogs::nameSetOutsideDeviceLock_data()
{
    deviceViewerRows();
}

void tst_AdminLogs::nameSetOutsideDeviceLock()
{
    QFETCH(QString, viewer);
    QFETCH(QString, combo);
    addDevice("10.0.0.7", "first");
    addDevice("10.0.0.8", "second");
    std::unique_ptr<QDialog> form;
    if (viewer == "data")
        form = std::make_unique<DataLogForm>();
    else
        form = std::make_unique<EventLogForm>();
    auto *name = form->findChild<QLineEdit *>("lineEdit_name");
    // The name field's own handlers may need the device list.
    int changes = 0;
    int lockedOut = 0;
    // On every change of the name field, the handler tries the write side of data_lock without
    // blocking. If anyone holds the lock, the try fails and the change counts as made under it. A
    // blocking lock here could hang if this thread already held it.
    connect(name, &QLineEdit::textChanged, this, [&]() {
        ++changes;
        if (data_lock.tryLockForWrite())
            data_lock.unlock();
        else
            ++lockedOut;
    });
    // Selecting index 1 must set the name once, to the second device's name, while data_lock is
    // free.
    form->findChild<QComboBox *>(combo)->setCurrentIndex(1);
    QCOMPARE(name->text(), QStringLiteral("second"));
    QCOMPARE(changes, 1);
    QCOMPARE(lockedOut, 0);
}

void tst_AdminLogs::columnsFit_data()
{
    addLanguageRows();
}

void tst_AdminLogs::columnsFit()
{
    QFETCH(QString, language);
    QTranslator translator;
    // For Chinese, the translator goes in first and the program is started and logged in again, so
    // its text tables are built with the translation.
    if (language == "zh") {
        QVERIFY(translator.load(":/zh.qm"));
        QApplication::installTranslator(&translator);
        startProgram(m_dir->path()); // text tables in Chinese
        login("admin", 2);
    }
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    const QDateTime now = QDateTime::currentDateTime();
    // 25 data rows over the last 30 s, one event and one SMS record, so every viewer has at least
    // one row to measure.
    writeDataRows("10.0.0.7", now.addSecs(-30), 25, 220);
    event_thread engine;
    engine.insert_log(now.toString("yyyy-MM-dd hh:mm:ss"), event_thread::eventFile("10.0.0.7", now), 49);
    QVERIFY(execSql(path.data_dir + "/sms_log.db",
                    { "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)",
                      "insert into sms values(?,'10.0.0.7','13800000000',49,1)" },
                    { {}, { now.toString("yyyy-MM-dd hh:mm:ss") } }));

    DataLogForm data;
    EventLogForm events;
    SMSEventDialog smsLog;
    const QList<QDialog *> dialogs { &data, &events, &smsLog };
    const QStringList names { "datalog", "eventlog", "smslog" };
    const QString shots = qEnvironmentVariable("QV_SCREENS_DIR");
    for (int i = 0; i < dialogs.size(); ++i) {
        QDialog *dialog = dialogs.at(i);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTableWidget *table = dialog->findChild<QTableWidget *>("tableWidget");
        QVERIFY(table);
        QHeaderView *header = table->horizontalHeader();
        // Titles are measured in a 12-point copy of the header font, and the header must be at
        // least as tall as that font's line.
        QFont titleFont = header->font();
        titleFont.setPointSize(12);
        const QFontMetrics titles(titleFont);
        const QFontMetrics texts(table->font());
        QVERIFY2(header->height() >= titles.height(), qPrintable(names.at(i)));
        // The date and time stand on one line, whole.
        const QString time = cell(table, 0, 0);
        QVERIFY(!time.isEmpty());
        // Six pixels of room beyond the advance of the first cell's date and time.
        QVERIFY2(table->columnWidth(0) >= texts.horizontalAdvance(time) + 6,
                 qPrintable(QString("%1: %2 < %3")
                                .arg(names.at(i))
                                .arg(table->columnWidth(0))
                                .arg(texts.horizontalAdvance(time))));
        // Every title but the stretched last one is whole.
        for (int c = 0; c + 1 < table->columnCount(); ++c) {
            const QString title = table->horizontalHeaderItem(c)->text();
            // Four pixels of room beyond each title's advance in the 12-point font.
            QVERIFY2(table->columnWidth(c) >= titles.horizontalAdvance(title) + 4,
                     qPrintable(QString("%1 column %2 %3").arg(names.at(i)).arg(c).arg(title)));
        }
        // Pictures are saved only when QV_SCREENS_DIR is set.
        if (!shots.isEmpty())
            dialog->grab().save(QString("%1/%2-%3.png").arg(shots, names.at(i), language));
    }
    // Removes the translator, so tests that follow in this run use English texts again.
    if (language == "zh")
        QApplication::removeTranslator(&translator);
}

// Each row names a translation context, a source text and the Chinese expected from zh.qm. Sources
// keep their %1 and %2 markers and spellings such as "Faild" exactly as the code uses them.
void tst_AdminLogs::chineseTexts_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("chinese");

    QTest::newRow("paged table") << "TableWidget"
                                 << "Current page:" << QString::fromUtf8("当前页:");
    QTest::newRow("data log") << "DataLogForm"
                              << "Delete Records?" << QString::fromUtf8("删除记录?");
    QTest::newRow("event log") << "EventLogForm"
                               << "Year" << QString::fromUtf8("年份");
    QTest::newRow("sms log") << "SMSEventDialog"
                             << "Faild" << QString::fromUtf8("失败");
    QTest::newRow("held file") << "TableWidget"
                               << "Another program is using this file: the rows shown are those last read. "
                                  "They are read again in a few seconds."
                               << QString::fromUtf8(
                                      "另一个程序正在使用该文件：显示的是上次读取的记录，几秒后将重新读取。");
    QTest::newRow("report not written") << "ReportOutput"
                                        << "%1 could not be written: %2. The file there before is kept."
                                        << QString::fromUtf8("%1 无法写入：%2。原有文件保持不变。");
    QTest::newRow("print not written")
        << "ReportOutput"
        << "The report could not be written to %1: %2. The file there before is kept."
        << QString::fromUtf8("报表无法写入 %1：%2。原有文件保持不变。");
    QTest::newRow("password") << "ChangePWDialog"
                              << "user code error!" << QString::fromUtf8("用户密码错误!");
    QTest::newRow("settings") << "SystemSetDialog"
                              << "To change the protocol" << QString::fromUtf8("更改协议");
    QTest::newRow("usm editor") << "Properties"
                                << "Add new user" << QString::fromUtf8("添加新用户");
}

void tst_AdminLogs::chineseTexts()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, chinese);
    QTranslator translator;
    QVERIFY(translator.load(":/zh.qm"));
    // translate takes the context and the source as C strings. An entry missing from zh.qm gives
    // an empty string, which fails the comparison.
    QCOMPARE(translator.translate(qPrintable(context), qPrintable(source)), chinese);
}

namespace {

// Fills the log the viewer reads with count records a second apart, the newest at noon today.
void fillLog(const QString &viewer, int count, const QString &phone = "+8613800138000")
{
    // Times run up to noon: record i is at noon minus (count - 1 - i) seconds. A count of 3 gives
    // 11:59:58, 11:59:59 and 12:00:00.
    const QDateTime noon(QDate::currentDate(), QTime(12, 0, 0));
    const auto time
        = [&noon, count](int i) { return noon.addSecs(i - count + 1).toString("yyyy-MM-dd hh:mm:ss"); };
    if (viewer == "data") {
        QStringList statements { kCreateData };
        QList<QVariantList> binds { {} };
        for (int i = 0; i < count; ++i) {
            statements << kInsertData;
            // Voltages cycle from 200 to 249, so neighbouring rows differ.
            binds << dataRow(time(i), 2, 1, QString::number(200 + i % 50));
        }
        QVERIFY(
            execSql(path.data_dir + "/data10.0.0.7" + noon.toString("yyyyMMdd") + ".db", statements, binds));
    } else if (viewer == "event") {
        // The oldest event, with code 49, goes through insert_log into the year's file for noon.
        // The others are plain inserts into that file: code 1 for odd i and 51 for even i.
        event_thread engine;
        const QString file = event_thread::eventFile("10.0.0.7", noon);
        engine.insert_log(time(0), file, 49);
        QStringList statements;
        QList<QVariantList> binds;
        for (int i = 1; i < count; ++i) {
            statements << "insert into log(time,event) values(?,?)";
            binds << QVariantList { time(i), i % 2 ? 1 : 51 };
        }
        QVERIFY(execSql(file, statements, binds));
    } else {
        QStringList statements {
            "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)"
        };
        QList<QVariantList> binds { {} };
        for (int i = 0; i < count; ++i) {
            statements << "insert into sms values(?,?,?,?,?)";
            // Every SMS record has code 49 and alternating flags. phone may hold several numbers,
            // as cellsFit passes.
            binds << QVariantList { time(i), "192.168.100.200", phone, 49, i % 2 };
        }
        QVERIFY(execSql(path.data_dir + "/sms_log.db", statements, binds));
    }
}

// Any viewer name other than "data" or "event" opens the SMS dialog.
std::unique_ptr<QDialog> openViewer(const QString &viewer)
{
    if (viewer == "data")
        return std::make_unique<DataLogForm>();
    if (viewer == "event")
        return std::make_unique<EventLogForm>();
    return std::make_unique<SMSEventDialog>();
}

// Returns the print button of whichever viewer is passed, found by that viewer's own name for it,
// or null if none of the three names exists.
QPushButton *printButton(QDialog *viewer)
{
    for (const char *name : { "Data_Print", "Event_Print", "bt_print" }) {
        if (auto *button = viewer->findChild<QPushButton *>(name))
            return button;
    }
    return nullptr;
}

// Texts of the program in Chinese while it lives.
class Chinese
{
public:
    // Installs the translator even when loading failed. loaded() reports which, and speak passes
    // that on so the test can stop.
    explicit Chinese(const QString &dir)
    {
        m_loaded = m_translator.load(":/zh.qm");
        QApplication::installTranslator(&m_translator);
        // The program is started again so its text tables take the translation, then the admin
        // login is repeated.
        startProgram(dir); // text tables in Chinese
        login("admin", 2);
    }
    // Removing the translator restores English texts for the tests that follow.
    ~Chinese() { QApplication::removeTranslator(&m_translator); }
    bool loaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded = false;
};

} // namespace

namespace {

// Texts in Chinese while chinese lives when the language is "zh"; false when they did not load.
bool speak(const QString &language, const QString &dir, std::unique_ptr<Chinese> *chinese)
{
    // For any language but "zh" nothing changes, the answer is true and chinese stays empty.
    if (language != "zh")
        return true;
    *chinese = std::make_unique<Chinese>(dir);
    return (*chinese)->loaded();
}

// A print and a save, in English and in Chinese.
void jobLanguageRows()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("language");
    for (const char *language : { "en", "zh" }) {
        // Four rows in all: a print and a save, each in English and in Chinese.
        QTest::addRow("print %s", language) << "print" << QString::fromLatin1(language);
        QTest::addRow("save %s", language) << "save" << QString::fromLatin1(language);
    }
}

// The rows of one day of the data log, one a second from midnight.
QString fillDay(int count)
{
    return fillDataDay("10.0.0.7", QDate::currentDate(), count);
}

// The events of this year, one a second from New Year: firstEvent, then the code event gives
// (an SQL expression on the record number n).
QString fillYear(int count, int firstEvent = 49, const QString &event = QStringLiteral("1"))
{
    // The recursive query runs n from 1 to count - 1 and inserts one record at New Year plus n
    // seconds. Together with the first record from insert_log there are count records, one a
    // second: a count of 3000 ends at 00:49:59.
    const QDate first(QDate::currentDate().year(), 1, 1);
    event_thread engine;
    const QString file = event_thread::eventFile("10.0.0.7", QDateTime(first, QTime(0, 0)));
    engine.insert_log(first.toString("yyyy-MM-dd") + " 00:00:00", file, firstEvent);
    // event is pasted into the query as SQL text, so callers pass an expression on n, such as a
    // case that picks code 51 for some records.
    const QString insert
        = QString(
              "with recursive c(n) as (select 1 union all select n + 1 from c where n < %1) "
              "insert into log(time, event) select strftime('%Y-%m-%d %H:%M:%S', ?, '+' || n || ' seconds'), "
              "%2 from c")
              .arg(count - 1)
              .arg(event);
    // An empty path tells the caller that the inserts failed.
    if (!execSql(file, { insert }, { { first.toString("yyyy-MM-dd") + " 00:00:00" } }))
        return QString();
    return file;
}

// Selects the UPS and fills the viewer's file with count rows: today's data or this year's events.
QString fillViewerLog(const QString &viewer, int count)
{
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    return viewer == "data" ? fillDay(count) : fillYear(count);
}

// The start of the progress text while another program holds the file.
QString anotherProgramWaiting()
{
    // section keeps the text before the first "%1". Because tr gives the format in the current
    // language, this prefix matches the waiting label in either language, whatever seconds it
    // shows.
    return ReportProgress::tr("Another program is using the file: waiting for it (%1 s of at most %2 s).")
        .section("%1", 0, 0);
}

// What the report's progress dialog said while it showed.
struct ProgressSeen
{
    // Distinct successive labels. A label equal to the previous one is not added again.
    QStringList labels;
    bool shown = false;
};

// Watches for the report's progress dialog while owner lives, records its texts and hands it to act.
void watchProgress(ProgressSeen *seen, QObject *owner, std::function<void(QProgressDialog *)> act = {})
{
    onNextModal(
        [seen, act](QWidget *w) {
            auto *dialog = qobject_cast<QProgressDialog *>(w);
            if (!dialog || dialog->objectName() != "reportProgress")
                return false;
            seen->shown = true;
            // value(size - 1) gives an empty text on an empty list, so the first non-empty label
            // is always recorded.
            if (seen->labels.value(seen->labels.size() - 1) != dialog->labelText())
                seen->labels << dialog->labelText();
            if (act)
                act(dialog);
            return false;
        },
        -1, owner);
}

// The texts made from format ("%1 of %2") with the total given; -1 when one has another total.
int countOf(const QStringList &labels, const QString &format, qsizetype total)
{
    // escape puts a backslash before every character that is not a letter, digit or underscore,
    // "%" included. That is why the markers are searched for as "\%1" and "\%2" before they become
    // digit groups.
    QString pattern = QRegularExpression::escape(format);
    pattern.replace(QStringLiteral("\\%1"), QStringLiteral("(\\d+)"));
    pattern.replace(QStringLiteral("\\%2"), QStringLiteral("(\\d+)"));
    const QRegularExpression match(QRegularExpression::anchoredPattern(pattern));
    int n = 0;
    for (const QString &label : labels) {
        const QRegularExpressionMatch m = match.match(label);
        if (!m.hasMatch())
            continue;
        // Each matching label must name the given total and a count not past it. With a total of
        // 120, "3 of 120" counts, while "121 of 120" or "3 of 119" makes the function return -1.
        if (m.captured(2).toLongLong() != total || m.captured(1).toLongLong() > total)
            return -1;
        ++n;
    }
    return n;
}

// Date and time texts in a text.
int timesIn(const QString &text)
{
    // Counts full dates with times; a date standing alone is not counted.
    static const QRegularExpression time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    return int(text.count(time));
}

void shoot(QWidget *w, const QString &name)
{
    const QString shots = qEnvironmentVariable("QV_SCREENS_DIR");
    if (!shots.isEmpty())
        w->grab().save(QString("%1/%2.png").arg(shots, name));
}

// The next message box with this object name while owner lives: its text, and a picture of it;
// answered with its first button.
void answerReportBox(const QString &name, BoxSeen *seen, const QString &shot, QObject *owner)
{
    onNextModal(
        [name, seen, shot](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            // Only a message box with the given object name is handled. An empty shot means no
            // picture is taken.
            if (!box || box->objectName() != name)
                return false;
            seen->seen = true;
            seen->title = box->windowTitle();
            seen->text = box->text();
            if (!shot.isEmpty())
                shoot(box, shot);
            // Clicks the first of the box's buttons, in the order buttons() returns them.
            box->buttons().first()->click();
            return true;
        },
        -1, owner);
}

} // namespace

void tst_AdminLogs::printAsAsked_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("collate");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QList<int>>("pages"); // pages of the whole report, in the order printed

    // pages lists page numbers of the whole report in print order. Two collated copies of pages 2
    // to 3 give 2, 3, 2, 3; two uncollated copies of 1 to 2 give 1, 1, 2, 2; reverse flips the
    // order within each copy.
    QTest::newRow("pages 1 to 2") << 1 << 2 << 1 << true << false << QList<int> { 1, 2 };
    QTest::newRow("page 2 alone") << 2 << 2 << 1 << true << false << QList<int> { 2 };
    QTest::newRow("pages 2 to 3, two copies collated")
        << 2 << 3 << 2 << true << false << QList<int> { 2, 3, 2, 3 };
    QTest::newRow("pages 1 to 2, two copies not collated")
        << 1 << 2 << 2 << false << false << QList<int> { 1, 1, 2, 2 };
    QTest::newRow("pages 1 to 3 reversed") << 1 << 3 << 1 << true << true << QList<int> { 3, 2, 1 };
    QTest::newRow("pages 1 to 2 reversed, two copies collated")
        << 1 << 2 << 2 << true << true << QList<int> { 2, 1, 2, 1 };
}

void tst_AdminLogs::printAsAsked()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, copies);
    QFETCH(bool, collate);
    QFETCH(bool, reverse);
    QFETCH(QList<int>, pages);
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    // 150 data records, enough for a whole report of at least four pages.
    fillLog("data", 150);
    DataLogForm form;
    QPushButton *print = printButton(&form);

    // The whole report once: the first time on each of its pages.
    QVERIFY(printChosen(print, PrintChoice {}, m_pdf));
    const PdfInfo whole = pdfInfo(m_pdf);
    QVERIFY2(whole.pages >= 4, qPrintable(QString::number(whole.pages)));
    // firsts starts with a blank entry, so firsts.at(p) is page p's first time, matching the page
    // numbers counted from 1 in pages.
    QStringList firsts { QString() };
    for (int page = 1; page <= whole.pages; ++page) {
        firsts << firstTime(pdfPageLines(m_pdf, page));
        QVERIFY(!firsts.last().isEmpty());
        // Each page's first time must differ from every earlier one, so a page can be recognised
        // by that time alone.
        QVERIFY(!firsts.mid(1, page - 1).contains(firsts.last()));
    }

    // Each page is numbered "n / m" in the whole report, at its foot.
    const QString total = QStringLiteral(" / %1").arg(whole.pages);
    // The foot is the last non-blank line of a page.
    const auto foot = [this](int page) {
        QStringList lines = pdfPageLines(m_pdf, page);
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        return lines.isEmpty() ? QString() : lines.last().trimmed();
    };
    for (int page = 1; page <= whole.pages; ++page)
        QCOMPARE(foot(page), QString::number(page) + total);

    QVERIFY(printChosen(print, PrintChoice { from, to, copies, collate, reverse }, m_pdf));
    // The printed file has one page per entry in pages. Each page must start with the first time
    // of the page it copies and keep that page's number: page 2 of a 4-page report reads "2 / 4"
    // even when it is printed first.
    QCOMPARE(pdfInfo(m_pdf).pages, pages.size());
    for (int i = 0; i < pages.size(); ++i) {
        QCOMPARE(firstTime(pdfPageLines(m_pdf, i + 1)), firsts.at(pages.at(i)));
        // A range keeps the report's numbers.
        QCOMPARE(foot(i + 1), QString::number(pages.at(i)) + total);
    }
}

void tst_AdminLogs::reportPages_data()
{
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("landscape");
    // Each viewer in both languages. Only the data log is expected in landscape, with 120 records;
    // the others use 160 records in portrait.
    for (const QString language : { "en", "zh" }) {
        QTest::addRow("data log %s", qPrintable(language)) << "data" << language << 120 << true;
        QTest::addRow("event log %s", qPrintable(language)) << "event" << language << 160 << false;
        QTest::addRow("sms log %s", qPrintable(language)) << "sms" << language << 160 << false;
    }
}

// Every page carries the head line and the column titles; no title is broken inside a word and
// every date and time stands on one line.
void tst_AdminLogs::reportPages()
{
    QFETCH(QString, viewer);
    QFETCH(QString, language);
    QFETCH(int, records);
    QFETCH(bool, landscape);
    std::unique_ptr<Chinese> chinese;
    QVERIFY(speak(language, m_dir->path(), &chinese));
    addDevice("10.0.0.7", "ups-7");
    Globa.select_dev_ip = "10.0.0.7";
    Globa.select_dev_name = "ups-7";
    fillLog(viewer, records);
    std::unique_ptr<QDialog> dialog = openViewer(viewer);
    auto *table = dialog->findChild<QTableWidget *>("tableWidget");
    QVERIFY(table);
    const QStringList titles = tableTitles(table);
    QString head;
    // Data and event reports start each page with the device address. The SMS report has no head
    // line, so head stays empty and that check is skipped.
    if (viewer == "data")
        head = DataLogForm::tr("Device IP") + ":10.0.0.7";
    else if (viewer == "event")
        head = EventLogForm::tr("Device Ip") + ":10.0.0.7";

    QVERIFY(printChosen(printButton(dialog.get()), PrintChoice {}, m_pdf));
    const PdfInfo info = pdfInfo(m_pdf);
    QVERIFY2(info.pages >= 2, qPrintable(QString::number(info.pages)));
    // Width greater than height tells landscape from portrait, taken from the first page.
    QCOMPARE(info.width > info.height, landscape);
    const QString shots = qEnvironmentVariable("QV_SCREENS_DIR");
    if (!shots.isEmpty()) {
        // pdftoppm renders the first two pages at 60 dpi, only when pictures are asked for.
        QProcess::execute("pdftoppm",
                          { "-png", "-r", "60", "-f", "1", "-l", "2", m_pdf,
                            QString("%1/report-%2-%3").arg(shots, viewer, language) });
    }

    static const QRegularExpression date("\\d{4}-\\d\\d-\\d\\d");
    static const QRegularExpression time("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    int times = 0;
    for (int page = 1; page <= info.pages; ++page) {
        const QStringList lines = pdfPageLines(m_pdf, page);
        const QString where = QString("page %1: %2").arg(page).arg(lines.mid(0, 12).join(" | "));
        if (!head.isEmpty())
            QVERIFY2(lines.value(0).contains(head), qPrintable(where));
        // Every word of every title must appear somewhere on each page. A word cut in two at a
        // line break would not be found.
        for (const QString &title : titles) {
            for (const QString &word : title.split(' ', Qt::SkipEmptyParts)) {
                bool whole = false;
                for (const QString &line : lines)
                    whole = whole || line.contains(word);
                QVERIFY2(whole, qPrintable(QString("%1 missing on %2").arg(word, where)));
            }
        }
        // On each line, the number of dates must equal the number of full date and time texts, so
        // no date stands without its time beside it.
        for (const QString &line : lines) {
            const int dates = int(line.count(date));
            QCOMPARE(int(line.count(time)), dates);
            times += dates;
        }
    }
    // Counted over all pages, the times equal the records: each record is printed exactly once.
    QCOMPARE(times, records);
}

void tst_AdminLogs::cellsFit_data()
{
    addLanguageRows();
}

// Every column but the stretched last one shows the whole texts of its cells.
void tst_AdminLogs::cellsFit()
{
    QFETCH(QString, language);
    std::unique_ptr<Chinese> chinese;
    QVERIFY(speak(language, m_dir->path(), &chinese));
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    for (const QString viewer : { "data", "event", "sms" })
        fillLog(viewer, 3, "+8613800138000;+8613912345678");
    const QString shots = qEnvironmentVariable("QV_SCREENS_DIR");
    for (const QString viewer : { "data", "event", "sms" }) {
        std::unique_ptr<QDialog> dialog = openViewer(viewer);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto *table = dialog->findChild<QTableWidget *>("tableWidget");
        const QFontMetrics texts(table->font());
        int checked = 0;
        for (int c = 0; c + 1 < table->columnCount(); ++c) {
            for (int r = 0; r < table->rowCount(); ++r) {
                const QString text = cell(table, r, c);
                if (text.isEmpty())
                    continue;
                ++checked;
                // Six pixels of room beyond each cell text's advance, as for the time in
                // columnsFit.
                QVERIFY2(table->columnWidth(c) >= texts.horizontalAdvance(text) + 6,
                         qPrintable(QString("%1 column %2 \"%3\": %4 < %5")
                                        .arg(viewer)
                                        .arg(c)
                                        .arg(text)
                                        .arg(table->columnWidth(c))
                                        .arg(texts.horizontalAdvance(text))));
            }
        }
        // At least one cell was measured, so an empty table cannot pass.
        QVERIFY(checked > 0);
        if (!shots.isEmpty())
            dialog->grab().save(QString("%1/cells-%2-%3.png").arg(shots, viewer, language));
    }
}

void tst_AdminLogs::viewerFieldsReadable_data()
{
    deviceViewerRows();
}

// The highlighted address of the open list and the name beside it read at least as well as the
// usual minimum contrast of text (4.5:1).
void tst_AdminLogs::viewerFieldsReadable()
{
    QFETCH(QString, viewer);
    QFETCH(QString, combo);
    addDevice("10.0.0.7", "first");
    addDevice("10.0.0.8", "second");
    // Three devices with the middle one selected, so the highlighted entry is neither the first
    // nor the last.
    addDevice("10.0.0.9", "third");
    Globa.select_dev_ip = "10.0.0.8";
    Globa.select_dev_name = "second";
    Globa.select_dev_index = 1;
    std::unique_ptr<QDialog> dialog = openViewer(viewer);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    auto *name = dialog->findChild<QLineEdit *>("lineEdit_name");
    QCOMPARE(name->text(), QStringLiteral("second"));
    QColor nameBackground;
    // The field is grabbed and measured 3 pixels inside its edges, keeping the frame out of the
    // colour count.
    const double nameContrast
        = textContrast(name->grab().toImage(), name->rect().adjusted(3, 3, -3, -3), &nameBackground);

    auto *box = dialog->findChild<QComboBox *>(combo);
    QCOMPARE(box->currentIndex(), 1);
    // The popup is opened. QTRY_VERIFY waits until it is visible, and then the current row must be
    // the selected device's.
    box->showPopup();
    QAbstractItemView *list = box->view();
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(list->currentIndex().row(), 1);
    QVERIFY(list->selectionModel()->isSelected(list->currentIndex()));
    QColor background;
    const QImage image = list->viewport()->grab().toImage();
    // Measured inside the highlighted entry's rectangle, so the commonest colour there is the
    // highlight and the farthest one is its text.
    const double highlighted = textContrast(image, list->visualRect(list->currentIndex()), &background);
    const QString shots = qEnvironmentVariable("QV_SCREENS_DIR");
    if (!shots.isEmpty()) {
        image.save(QString("%1/address-list-%2.png").arg(shots, viewer));
        dialog->grab().save(QString("%1/viewer-%2.png").arg(shots, viewer));
    }
    // The popup is closed before the checks, so a failed check does not leave it open.
    box->hidePopup();
    // 4.5 to 1 applies to both the name field and the highlighted entry.
    QVERIFY2(nameContrast >= 4.5,
             qPrintable(QString("name %1 on %2").arg(nameContrast).arg(nameBackground.name())));
    QVERIFY2(highlighted >= 4.5,
             qPrintable(QString("highlight %1 on %2").arg(highlighted).arg(background.name())));
    // It shows the name; it is not a field to type in.
    QVERIFY(name->isReadOnly());
}

// A day of 4,324 pages: the page list opens as a short list with a scroll bar.
void tst_AdminLogs::pageListBounded()
{
    TableWidget widget;
    widget.set_title({ "a", "b", "c" });
    // 86,480 rows, exactly 4,324 full pages of 20.
    const qsizetype rows = 4324 * 20;
    // setRows takes the row count and a loader. Each call returns rows first to first + count - 1,
    // labelled by their index.
    widget.setRows(rows, [](qsizetype first, qsizetype count) {
        TableWidget::Rows page;
        for (qsizetype i = first; i < first + count; ++i)
            page << TableWidget::Row { QString::number(i), "x", "y" };
        return page;
    });
    QCOMPARE(widget.pageCount(), 4324);
    widget.resize(800, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QComboBox *pages = widget.findChild<QComboBox *>();
    QVERIFY(pages);
    QCOMPARE(pages->count(), 4324);
    // Page entries are numbered from 1, so index 4323 reads "4324".
    QCOMPARE(pages->itemText(4323), QStringLiteral("4324"));
    pages->showPopup();
    QWidget *popup = pages->view()->window();
    QTRY_VERIFY(popup->isVisible());
    const int screen = pages->screen()->availableGeometry().height();
    const int height = popup->height();
    const bool scrolls = pages->view()->verticalScrollBar()->isVisible();
    QAbstractItemView *list = pages->view();
    const double highlighted
        = textContrast(list->viewport()->grab().toImage(), list->visualRect(list->currentIndex()));
    const QString shots = qEnvironmentVariable("QV_SCREENS_DIR");
    if (!shots.isEmpty())
        popup->grab().save(shots + "/page-list.png");
    pages->hidePopup();
    // The popup may take at most half the screen's available height, and it must scroll.
    QVERIFY2(height <= screen / 2, qPrintable(QString("%1 of %2").arg(height).arg(screen)));
    QVERIFY(scrolls);
    QVERIFY2(highlighted >= 4.5, qPrintable(QString::number(highlighted)));
    // A page far down the list is still chosen through it.
    pages->activated(4000);
    // Index 4000 in the list is page 4000 as currentPage counts, shown as 4001.
    QCOMPARE(widget.currentPage(), 4000);
    QCOMPARE(pages->currentIndex(), 4000);
}

// Defines main for this test class. The member definitions that follow need only the class
// declaration above.
QTEST_MAIN(tst_AdminLogs)
void tst_AdminLogs::cleanKeysAnswerNo_data()
{
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<int>("key");
    for (const char *viewer : { "data", "event", "sms" }) {
        // Six rows: each of the three viewers with Return and with Escape.
        QTest::addRow("%s log, Return", viewer) << QString::fromLatin1(viewer) << int(Qt::Key_Return);
        QTest::addRow("%s log, Escape", viewer) << QString::fromLatin1(viewer) << int(Qt::Key_Escape);
    }
}

// Return and Escape on "Delete Records?" keep the records.
void tst_AdminLogs::cleanKeysAnswerNo()
{
    QFETCH(QString, viewer);
    QFETCH(int, key);
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    fillLog(viewer, 3);
    const QDate today = QDate::currentDate();
    // The file the viewer reads: today's data file, this year's event file by way of eventFile, or
    // the single SMS log.
    const QString file = viewer == "data"
        ? path.data_dir + "/data10.0.0.7" + today.toString("yyyyMMdd") + ".db"
        : viewer == "event" ? event_thread::eventFile("10.0.0.7", QDateTime(today, QTime(12, 0)))
                            : path.data_dir + "/sms_log.db";
    QVERIFY(QFileInfo::exists(file));
    std::unique_ptr<QDialog> dialog = openViewer(viewer);
    QPushButton *clean = nullptr;
    // Keeps the first of the three clean button names that the viewer has.
    for (const char *name : { "Data_Clean", "Event_Clean", "bt_clear" })
        clean = clean ? clean : dialog->findChild<QPushButton *>(name);
    QVERIFY(clean && clean->isEnabled());
    BoxAnswer box;
    // pressOnNextBox answers the confirmation with a key instead of a button click.
    pressOnNextBox(Qt::Key(key), &box);
    clean->click();
    QVERIFY(box.seen);
    QCOMPARE(box.text, QStringLiteral("Delete Records?"));
    // No is the default button, so Return answers No, and Escape must do the same.
    QCOMPARE(box.defaultButton, QMessageBox::tr("&No"));
    QVERIFY(QFileInfo::exists(file));
    const QString table = viewer == "data" ? "data" : viewer == "event" ? "log" : "sms";
    QVERIFY(hasTable(file, table));
    // Counts the viewer's table with a separate connection. rows stays -1 if the file does not
    // open or the query fails.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count_rows"));
    db.setDatabaseName(file);
    int rows = -1;
    if (db.open()) {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("select count(*) from %1").arg(table)) && q.next())
            rows = q.value(0).toInt();
    }
    db.close();
    // The handle is emptied before removeDatabase, so no QSqlDatabase refers to the connection
    // when it is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("count_rows"));
    QCOMPARE(rows, 3);
}

void tst_AdminLogs::longJobsShowProgress_data()
{
    jobLanguageRows();
}

// A long print or export shows how far it is, lets the window's timers run, and gives every row.
void tst_AdminLogs::longJobsShowProgress()
{
    QFETCH(QString, job);
    QFETCH(QString, language);
    std::unique_ptr<Chinese> chinese;
    QVERIFY(speak(language, m_dir->path(), &chinese));
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    // 6000 rows make a print of more than 100 pages and a long save.
    constexpr int kRows = 6000;
    QVERIFY(!fillDay(kRows).isEmpty());
    DataLogForm form;
    QCOMPARE(form.findChild<TableWidget *>()->rowCount(), kRows);

    int ticks = 0;
    // A 10 ms timer counts ticks. A count above 0 afterwards means the event loop turned during
    // the job.
    QTimer clock;
    connect(&clock, &QTimer::timeout, [&ticks]() { ++ticks; });
    clock.start(10);
    ProgressSeen seen;
    bool shot = false;
    auto owner = std::make_unique<QObject>();
    // A picture of the dialog is taken the first time its bar shows a value above 0.
    watchProgress(&seen, owner.get(), [&shot, &job, &language](QProgressDialog *dialog) {
        if (!shot && dialog->value() > 0) {
            shot = true;
            shoot(dialog, QString("progress-%1-%2").arg(job, language));
        }
    });
    QString text;
    // tr gives the format in the current language, so countOf also matches Chinese labels.
    const QString page = ReportPrinter::tr("Printing page %1 of %2");
    if (job == "print") {
        QVERIFY(printChosen(printButton(&form), PrintChoice {}, m_pdf));
        text = pdfText(m_pdf);
        const int pages = pdfInfo(m_pdf).pages;
        QVERIFY(pages > 100);
        // At least one label reads "Printing page n of t" with the PDF's own page count as t.
        QVERIFY2(countOf(seen.labels, page, pages) > 0, qPrintable(seen.labels.join(" | ")));
    } else {
        form.findChild<QPushButton *>("Data_Save")->click();
        text = readText(m_dir->filePath("export.txt"));
        // kRows + 2 newlines: the header, the titles and one for each row.
        QCOMPARE(text.count('\n'), kRows + 2);
        QVERIFY2(countOf(seen.labels, ReportOutput::tr("Saving row %1 of %2"), kRows) > 0,
                 qPrintable(seen.labels.join(" | ")));
    }
    // Destroying owner ends the watch before the checks.
    owner.reset();
    QVERIFY(seen.shown);
    QVERIFY(shot);
    QCOMPARE(timesIn(text), kRows);
    QVERIFY(ticks > 0);
    // The viewer's timer must still be running after the job.
    QVERIFY(form.findChild<QTimer *>()->isActive());
}

void tst_AdminLogs::cancelLeavesNoReport_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("cancelAt"); // the progress text at which Cancel is clicked
    // Cancel is clicked at the labels of two print phases and of the save. The formats pass
    // through tr, so their prefixes match the labels the dialog shows.
    QTest::newRow("print, laying out") << "print" << ReportPrinter::tr("Laying out the pages: row %1 of %2");
    QTest::newRow("print, printing") << "print" << ReportPrinter::tr("Printing page %1 of %2");
    QTest::newRow("save") << "save" << ReportOutput::tr("Saving row %1 of %2");
}

// Cancel stops a print or an export at once: no PDF is left, a file saved to before keeps its text.
void tst_AdminLogs::cancelLeavesNoReport()
{
    QFETCH(QString, job);
    QFETCH(QString, cancelAt);
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    // 40,000 rows, so each phase runs long enough to reach its cancel point.
    QVERIFY(!fillDay(40000).isEmpty());
    const QString exported = m_dir->filePath("export.txt");
    {
        // An earlier export sits in the save path; a cancelled save must leave its text untouched.
        QFile old(exported);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier export\n");
    }
    DataLogForm form;
    ProgressSeen seen;
    bool cancelled = false;
    // The text before "%1", such as "Printing page ", identifies the phase.
    const QString prefix = cancelAt.section("%1", 0, 0);
    auto owner = std::make_unique<QObject>();
    watchProgress(&seen, owner.get(), [&cancelled, prefix](QProgressDialog *dialog) {
        if (!cancelled && dialog->labelText().startsWith(prefix)) {
            cancelled = true;
            // As the operator does: the dialog's button.
            dialog->findChild<QPushButton *>()->click();
        }
    });
    // printChosen's result is not checked: a cancelled print leaves no PDF, so it returns false.
    if (job == "print")
        printChosen(printButton(&form), PrintChoice {}, m_pdf);
    else
        form.findChild<QPushButton *>("Data_Save")->click();
    owner.reset();
    QVERIFY2(cancelled, qPrintable(seen.labels.join(" | ")));
    QVERIFY(!QFileInfo::exists(m_pdf));
    QCOMPARE(readText(exported), QStringLiteral("an earlier export\n"));
    // No modal window is left open after the cancel.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(form.findChild<QTimer *>()->isActive());
}

void tst_AdminLogs::rangePastTheEndIsSaid_data()
{
    addLanguageRows();
}

void tst_AdminLogs::rangePastTheEndIsSaid()
{
    QFETCH(QString, language);
    std::unique_ptr<Chinese> chinese;
    QVERIFY(speak(language, m_dir->path(), &chinese));
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    fillLog("data", 150);
    DataLogForm form;
    // A whole print first, to learn the page count.
    QVERIFY(printChosen(printButton(&form), PrintChoice {}, m_pdf));
    const int pages = pdfInfo(m_pdf).pages;
    QVERIFY(pages >= 4);

    BoxSeen box;
    QObject owner;
    // The box named pastTheEnd is answered with its first button and pictured.
    answerReportBox("pastTheEnd", &box, "past-the-end-" + language, &owner);
    // A range starting one page past the end. printChosen returns false because no PDF is written.
    QVERIFY(!printChosen(printButton(&form), PrintChoice { pages + 1, pages + 10 }, m_pdf));
    QVERIFY(box.seen);
    // The box states the page count and the range asked for: with 5 pages, "pages 6 to 15".
    QCOMPARE(
        box.text,
        ReportOutput::tr("The report has %1 pages: pages %2 to %3 are past its end. Nothing was printed.")
            .arg(pages)
            .arg(pages + 1)
            .arg(pages + 10));
    QVERIFY(!QFileInfo::exists(m_pdf));
}

// Prints the whole report of the viewer's dialog, or saves it, and reads what came out.
bool tst_AdminLogs::runJob(QDialog *dialog, const QString &viewer, const QString &job, QString *text)
{
    // A print uses the whole report. Its answer depends on printChosen finding the dialog's
    // widgets and a PDF being written.
    if (job == "print") {
        if (!printChosen(printButton(dialog), PrintChoice {}, m_pdf))
            return false;
        *text = pdfText(m_pdf);
        return true;
    }
    // The save button is chosen by viewer: any name other than "data" uses the event log's button,
    // so only those two viewers work here.
    dialog->findChild<QPushButton *>(viewer == "data" ? "Data_Save" : "Event_Save")->click();
    *text = readText(m_dir->filePath("export.txt"));
    return true;
}

void tst_AdminLogs::lockedFileWaitedFor_data()
{
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("language");
    // Print and save for the data and event logs in English, plus one data log print in Chinese.
    for (const char *viewer : { "data", "event" }) {
        QTest::addRow("%s log print", viewer) << QString::fromLatin1(viewer) << "print"
                                              << "en";
        QTest::addRow("%s log save", viewer) << QString::fromLatin1(viewer) << "save"
                                             << "en";
    }
    QTest::newRow("data log print, Chinese") << "data"
                                             << "print"
                                             << "zh";
}

// Another program holding the file makes the job wait, saying so, and go on with every row when
// the file comes free.
void tst_AdminLogs::lockedFileWaitedFor()
{
    QFETCH(QString, viewer);
    QFETCH(QString, job);
    QFETCH(QString, language);
    std::unique_ptr<Chinese> chinese;
    QVERIFY(speak(language, m_dir->path(), &chinese));
    constexpr int kRows = 3000;
    const QString file = fillViewerLog(viewer, kRows);
    QVERIFY(!file.isEmpty());
    std::unique_ptr<QDialog> dialog = openViewer(viewer);
    QCOMPARE(dialog->findChild<TableWidget *>()->rowCount(), kRows);

    // ForeignLock holds the log file before the job starts and keeps it until released.
    ForeignLock lock;
    QVERIFY(lock.hold(file));
    ProgressSeen seen;
    const QString waiting = anotherProgramWaiting();
    auto owner = std::make_unique<QObject>();
    const QString shot = QString("waiting-%1-%2-%3").arg(viewer, job, language);
    // When the progress label says the job waits for another program, a picture is taken and the
    // lock is let go, once, so the job can go on.
    watchProgress(&seen, owner.get(), [&lock, waiting, shot](QProgressDialog *dialog) {
        if (lock.holding() && dialog->labelText().startsWith(waiting)) {
            shoot(dialog, shot);
            lock.release();
        }
    });
    BoxSeen incomplete;
    // An incomplete-report box would be answered and recorded. A complete run must not show one.
    answerReportBox("reportIncomplete", &incomplete, QString(), owner.get());
    QString text;
    QVERIFY(runJob(dialog.get(), viewer, job, &text));
    owner.reset();
    // The lock was released, which only the handler does when it sees a waiting label.
    QVERIFY2(!lock.holding(), qPrintable(seen.labels.join(" | ")));
    // The first label recorded is the waiting one.
    QVERIFY(seen.labels.first().startsWith(waiting));
    QCOMPARE(timesIn(text), kRows);
    QVERIFY(!incomplete.seen);
}

void tst_AdminLogs::lockedFileRowsSaidMissing_data()
{
    jobLanguageRows();
}

// A file held longer than the job waits: the report says which rows it lacks, on the page where
// they belong and in a box after.
void tst_AdminLogs::lockedFileRowsSaidMissing()
{
    QFETCH(QString, job);
    QFETCH(QString, language);
    std::unique_ptr<Chinese> chinese;
    QVERIFY(speak(language, m_dir->path(), &chinese));
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    const QString file = fillDay(2500);
    QVERIFY(!file.isEmpty());
    DataLogForm form;
    QCOMPARE(form.findChild<TableWidget *>()->rowCount(), 2500);

    // A lock wait of 0 makes the job give up on the held file instead of waiting.
    ReportProgress::setLockWait(0);
    ForeignLock lock;
    QVERIFY(lock.hold(file));
    BoxSeen incomplete;
    QObject owner;
    answerReportBox("reportIncomplete", &incomplete, QString("incomplete-%1-%2").arg(job, language), &owner);
    QString text;
    if (job == "print") {
        QVERIFY(printChosen(printButton(&form), PrintChoice {}, m_pdf));
        // pdftotext gives the "fi" ligature as one character.
        text = pdfText(m_pdf).replace(QChar(0xFB01), QStringLiteral("fi"));
        // The print notes the missing rows in blocks of 1000 (1 to 1000, 1001 to 2000, 2001 to
        // 2500), each worded by tr.
        for (const auto &[first, last] :
             { std::pair(1, 1000), std::pair(1001, 2000), std::pair(2001, 2500) }) {
            const QString notice
                = ReportPrinter::tr("Rows %1 to %2 could not be read: another program held the file.")
                      .arg(first)
                      .arg(last);
            // simplified() flattens the notice the same way pdfText flattens the page.
            QVERIFY2(text.contains(notice.simplified()), qPrintable(text.left(2000)));
        }
        const QString shots = qEnvironmentVariable("QV_SCREENS_DIR");
        if (!shots.isEmpty())
            QProcess::execute("pdftoppm",
                              { "-png", "-r", "60", "-f", "1", "-l", "1", m_pdf,
                                QString("%1/missing-rows-%2").arg(shots, language) });
    } else {
        form.findChild<QPushButton *>("Data_Save")->click();
        text = readText(m_dir->filePath("export.txt"));
        // The export holds only the header and titles lines.
        QCOMPARE(text.count('\n'), 2);
    }
    // The job left the lock in place; the test releases it itself at the end.
    QVERIFY(lock.holding());
    QVERIFY(incomplete.seen);
    // The box reports the missing span as "1-2500" of 2500 rows.
    QCOMPARE(
        incomplete.text,
        ReportOutput::tr(
            "The report is incomplete: another program held the file, and rows %1 of %2 could not be read.")
            .arg("1-2500")
            .arg(2500));
    // Not a single row's date and time came out.
    QCOMPARE(timesIn(text), 0);
    lock.release();
}

// The printed SMS report sizes its columns from every row: a long number far down stays whole.
void tst_AdminLogs::smsReportMeasuresEveryRow()
{
    QStringList statements {
        "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)"
    };
    QList<QVariantList> binds { {} };
    // The short number followed by eight more digits, so the long number begins with the short
    // one.
    const QString longNumber = "+861380013800012345678";
    const QDateTime noon(QDate::currentDate(), QTime(12, 0, 0));
    for (int i = 0; i < 80; ++i) {
        statements << "insert into sms values(?,?,?,?,?)";
        // The oldest, printed last, has the long number.
        binds << QVariantList { noon.addSecs(i).toString("yyyy-MM-dd hh:mm:ss"), "192.168.100.200",
                                i == 0 ? longNumber : QString("+8613800138000"), 49, i % 2 };
    }
    QVERIFY(execSql(path.data_dir + "/sms_log.db", statements, binds));
    SMSEventDialog dialog;
    QCOMPARE(rowCount, 80);
    QVERIFY(printChosen(printButton(&dialog), PrintChoice {}, m_pdf));
    const QString text = pdfText(m_pdf);
    QVERIFY2(text.contains(longNumber), qPrintable(text.right(1500)));
    // 80 occurrences: 79 records with the short number, plus the long one, which contains the
    // short number at its start.
    QCOMPARE(int(text.count("+8613800138000")), 80);
}

namespace {

// The longest time the GUI thread did not turn its event loop: between ticks of a short timer, and
// over calls made straight from the test.
class GuiStretches
{
public:
    // The timer fires every 5 ms while the event loop runs. Each tick notes the time since the
    // previous one, so a gap of 800 ms without ticks is noted as 800.
    GuiStretches()
    {
        m_since.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { note(m_since.restart()); });
        m_timer.start(5);
    }
    // work runs on the test's own call stack, and its whole duration is noted. m_since then
    // restarts, so the next tick does not count the same time again.
    void run(const std::function<void()> &work)
    {
        QElapsedTimer took;
        took.start();
        work();
        note(took.elapsed());
        m_since.restart();
    }
    qint64 longest() const { return m_longest; }

private:
    // Keeps only the largest stretch noted.
    void note(qint64 ms) { m_longest = std::max(m_longest, ms); }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace

// Holds the file as the station's writer does through a commit: marked as the station's own write
// and locked against readers, for holdMs or till release.
class OwnCommit : public QThread
{
public:
    // holdMs is the longest the write lasts; release ends it sooner.
    OwnCommit(const QString &file, int holdMs)
        : m_file(file)
        , m_holdMs(holdMs)
    {
    }
    // finish in the destructor releases the thread and waits for it, so the thread never outlives
    // the object.
    ~OwnCommit() override { finish(); }
    // Starts the write and waits till it holds the file.
    bool hold()
    {
        start();
        // Waits up to 30 s for the thread to signal that it has made its attempt on the file.
        return m_held.tryAcquire(1, 30000);
    }
    void release() { m_release.release(); }
    // Ends the write and waits for it.
    void finish()
    {
        // release adds a permit so that run's wait ends, and wait then joins the thread. Calling
        // finish again after the thread has ended returns at once.
        release();
        wait();
    }

protected:
    void run() override
    {
        // BrokenFile::OwnWrite marks the file as the station's own write while writing lives,
        // through the commit.
        const BrokenFile::OwnWrite writing(m_file);
        SqlConnectionGuard guard(QStringLiteral("own_commit"), m_file);
        QSqlQuery query(guard.database());
        // begin exclusive asks SQLite for its exclusive lock on the file; locked records whether
        // both the open and that statement succeeded.
        const bool locked = guard.open() && query.exec(QStringLiteral("begin exclusive"));
        // hold() is signalled whether or not the lock was taken.
        m_held.release();
        // Holds until release is called or holdMs passes, whichever comes first.
        m_release.tryAcquire(1, m_holdMs);
        // A commit follows only a begin that succeeded.
        if (locked)
            query.exec(QStringLiteral("commit"));
    }

private:
    QString m_file;
    int m_holdMs = 0;
    QSemaphore m_held;
    QSemaphore m_release;
};

// Opened on a day the station is writing: the viewer waits for the station's own commit and shows
// the rows, with no note that another program holds the file.
void tst_AdminLogs::ownWriteNotBlamedOnAnother()
{
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    // 30 rows of today.
    const QString file = fillDay(30);
    QVERIFY(!file.isEmpty());
    // Ends by itself while the viewer waits for it.
    OwnCommit commit(file, 300);
    QVERIFY(commit.hold());
    std::unique_ptr<QDialog> dialog = openViewer(QStringLiteral("data"));
    dialog->show();
    auto *paged = dialog->findChild<TableWidget *>();
    auto *note = dialog->findChild<QLabel *>("busyNote");
    QVERIFY(paged && note);
    // 30 rows here means the open waited out the 300 ms commit.
    if (paged->rowCount() != 30) {
        // The commit outlasted the open's wait: a reload reads it at once, and the note never named
        // another program.
        QVERIFY2(!note->text().startsWith(QStringLiteral("Another program")), qPrintable(note->text()));
        // QTRY waits until the commit thread has ended.
        QTRY_VERIFY(!commit.isRunning());
        QMetaObject::invokeMethod(dialog.get(), "RefreshDataLogInfo");
    }
    QCOMPARE(paged->rowCount(), 30);
    // The busy note is hidden once the rows have been read.
    QVERIFY(!note->isVisible());
}

void tst_AdminLogs::heldFileKeepsRows_data()
{
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<QString>("reload");
    // Each viewer with the name of its reload slot, called by name through invokeMethod.
    QTest::newRow("data log") << "data"
                              << "RefreshDataLogInfo";
    QTest::newRow("event log") << "event"
                               << "RefreshEventLogInfo";
}

// While another program holds the file, the viewer keeps the rows it showed, says the file is busy
// and never holds the GUI thread for the lock; it reads the file again when it is free.
void tst_AdminLogs::heldFileKeepsRows()
{
    QFETCH(QString, viewer);
    QFETCH(QString, reload);
    constexpr int kRows = 3000;
    const QString file = fillViewerLog(viewer, kRows);
    QVERIFY(!file.isEmpty());
    std::unique_ptr<QDialog> dialog = openViewer(viewer);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *paged = dialog->findChild<TableWidget *>();
    auto *table = dialog->findChild<QTableWidget *>("tableWidget");
    QCOMPARE(paged->rowCount(), kRows);
    // Moves to page 1 before the lock is taken; its first shown time is kept for comparison.
    paged->nextpage();
    QCOMPARE(paged->currentPage(), 1);
    const QString shown = cell(table, 0, 0);
    QVERIFY(!shown.isEmpty());
    // The slot name as Latin-1 bytes, the form invokeMethod takes.
    const QByteArray slot = reload.toLatin1();

    ForeignLock lock;
    QVERIFY(lock.hold(file));
    GuiStretches gui;
    // A reload and a page change while the lock is held, each timed on the GUI thread.
    gui.run([&]() { QMetaObject::invokeMethod(dialog.get(), slot.constData()); });
    gui.run([&]() { paged->nextpage(); });
    // The reload timer's own tick, too.
    QTest::qWait(5600);
    // No stretch of 1000 ms or more without the event loop turning.
    QVERIFY2(gui.longest() < 1000, qPrintable(QString("GUI thread held %1 ms").arg(gui.longest())));
    QVERIFY(lock.holding());
    QCOMPARE(paged->rowCount(), kRows);
    // 3000 rows at 20 a page make 150 pages.
    QCOMPARE(paged->pageCount(), kRows / 20);
    QCOMPARE(paged->currentPage(), 1);
    // Page 1 still shows the rows read before the lock.
    QCOMPARE(cell(table, 0, 0), shown);
    // Printing stays possible with the rows last read.
    QVERIFY(printButton(dialog.get())->isEnabled());
    auto *note = dialog->findChild<QLabel *>("busyNote");
    QVERIFY(note);
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(),
             TableWidget::tr("Another program is using this file: the rows shown are those "
                             "last read. They are read again in a few seconds."));

    lock.release();
    // With the lock gone, the reload reads the file again and hides the note.
    QMetaObject::invokeMethod(dialog.get(), slot.constData());
    QVERIFY(!note->isVisible());
    paged->nextpage();
    QCOMPARE(paged->currentPage(), 2);
    // Rows are newest first and times have the fixed yyyy-MM-dd hh:mm:ss form, so the next page's
    // first time sorts lower as text.
    QVERIFY(cell(table, 0, 0) < shown);
}

// A log of 100,000 SMS opens and takes a new one without holding the GUI thread: it is paged as the
// other viewers are.
void tst_AdminLogs::smsLogOfManyRowsPaged()
{
    constexpr int kRows = 100000;
    const QString file = path.data_dir + "/sms_log.db";
    const QString start = "2026-01-01 00:00:00";
    // n runs from 0 to 99,999, giving one record a second from start with alternating flags.
    QVERIFY(
        execSql(file,
                { "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)",
                  QString("with recursive c(n) as (select 0 union all select n + 1 from c where n < %1) "
                          "insert into sms select strftime('%Y-%m-%d %H:%M:%S', ?, '+' || n || ' seconds'), "
                          "'10.0.0.7', '+8613800138000', 49, n % 2 from c")
                      .arg(kRows - 1) },
                { {}, { start } }));
    GuiStretches gui;
    std::unique_ptr<SMSEventDialog> dialog;
    // Creating and showing the dialog are timed as one piece of work.
    gui.run([&]() {
        dialog = std::make_unique<SMSEventDialog>();
        dialog->show();
    });
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // 50 ms lets queued work run and the timer tick after the dialog shows.
    QTest::qWait(50);
    const qint64 opening = gui.longest();
    QCOMPARE(rowCount, kRows);
    auto *table = dialog->findChild<QTableWidget *>("tableWidget");
    // The newest record is start plus 99,999 s, which is 27 h 46 min 39 s: 03:46:39 on the next
    // day.
    QCOMPARE(cell(table, 0, 0), QStringLiteral("2026-01-02 03:46:39"));

    // One newer record, a second later, from another address.
    QVERIFY(
        execSql(file, { "insert into sms values('2026-01-02 03:46:40','10.0.0.8','+8613900139000',1,1)" }));
    GuiStretches newSms;
    newSms.run([&]() { QMetaObject::invokeMethod(dialog.get(), "RefreshSMSTimer"); });
    QTest::qWait(50);
    QCOMPARE(rowCount, kRows + 1);
    QCOMPARE(cell(table, 0, 0), QStringLiteral("2026-01-02 03:46:40"));
    QCOMPARE(cell(table, 0, 1), QStringLiteral("10.0.0.8"));
    QVERIFY2(opening < 1000, qPrintable(QString("opening held the GUI thread %1 ms").arg(opening)));
    QVERIFY2(newSms.longest() < 1000,
             qPrintable(QString("a new SMS held the GUI thread %1 ms").arg(newSms.longest())));
    auto *paged = dialog->findChild<TableWidget *>();
    QVERIFY(paged);
    // (100,001 + 19) / 20 rounds the page count up, to 5,001.
    QCOMPARE(paged->pageCount(), (kRows + 1 + 19) / 20);
    QCOMPARE(table->rowCount(), 20);
    paged->lastpage();
    // 100,001 = 5,000 × 20 + 1, so the last page holds a single record, the oldest, at start.
    QCOMPARE(cell(table, 0, 0), start);
}

void tst_AdminLogs::cancelledPrintKeepsOldFile_data()
{
    QTest::addColumn<QString>("cancelAt");
    // Cancel while the rows are measured or the pages laid out, both before any page is printed.
    QTest::newRow("measuring") << ReportPrinter::tr("Measuring the rows: %1 of %2");
    QTest::newRow("laying out") << ReportPrinter::tr("Laying out the pages: row %1 of %2");
}

// A print to a file that is already there, cancelled before its first page, leaves that file as it
// was and nothing beside it; a finished print replaces it.
void tst_AdminLogs::cancelledPrintKeepsOldFile()
{
    QFETCH(QString, cancelAt);
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    QVERIFY(!fillDay(40000).isEmpty());
    const QString keep = m_dir->filePath("keep.pdf");
    {
        QFile old(keep);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier report\n");
    }
    // Prints now go to keep.pdf, which already holds plain text; this replaces init's setup for
    // m_pdf.
    ReportOutput::setPrinterSetup([keep](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(keep);
    });
    DataLogForm form;
    ProgressSeen seen;
    bool cancelled = false;
    const QString prefix = cancelAt.section("%1", 0, 0);
    auto owner = std::make_unique<QObject>();
    watchProgress(&seen, owner.get(), [&cancelled, prefix](QProgressDialog *dialog) {
        if (!cancelled && dialog->labelText().startsWith(prefix)) {
            cancelled = true;
            dialog->findChild<QPushButton *>()->click();
        }
    });
    // The m_pdf passed here is not where the printer writes, so printChosen's answer is not used.
    printChosen(printButton(&form), PrintChoice {}, m_pdf);
    owner.reset();
    QVERIFY2(cancelled, qPrintable(seen.labels.join(" | ")));
    QCOMPARE(readText(keep), QStringLiteral("an earlier report\n"));
    // Only keep.pdf remains: no file beside it whose name starts with "keep.pdf" or ".keep.pdf",
    // visible or hidden.
    QCOMPARE(QDir(m_dir->path()).entryList({ "keep.pdf*", ".keep.pdf*" }, QDir::Files | QDir::Hidden),
             QStringList { "keep.pdf" });

    // A finished print of pages 1 to 2 replaces the text with a two-page PDF, again with nothing
    // left beside it.
    printChosen(printButton(&form), PrintChoice { 1, 2 }, m_pdf);
    QFile printed(keep);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    // A PDF file starts with the five bytes "%PDF-".
    QVERIFY(printed.read(5) == "%PDF-");
    QCOMPARE(pdfInfo(keep).pages, 2);
    QCOMPARE(QDir(m_dir->path()).entryList({ "keep.pdf*", ".keep.pdf*" }, QDir::Files | QDir::Hidden),
             QStringList { "keep.pdf" });
}

// Pages 1 to 2 of a long day measure a bounded sample of rows, not the whole day, and show the same
// rows as the whole report's first two pages.
void tst_AdminLogs::shortRangeMeasuresSample()
{
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    constexpr int kRows = 20000;
    // 20,000 rows for one day.
    QVERIFY(!fillDay(kRows).isEmpty());
    DataLogForm form;
    ProgressSeen seen;
    auto owner = std::make_unique<QObject>();
    watchProgress(&seen, owner.get());
    // Only pages 1 to 2 are printed, with the progress labels recorded.
    QVERIFY(printChosen(printButton(&form), PrintChoice { 1, 2 }, m_pdf));
    owner.reset();
    QCOMPARE(pdfInfo(m_pdf).pages, 2);
    // The prefix of the measuring label, in the current language.
    const QString measuring = ReportPrinter::tr("Measuring the rows: %1 of %2").section("%1", 0, 0);
    int measured = 0;
    // Captures the number of rows measured so far and the total.
    static const QRegularExpression done("(\\d+) of (\\d+)");
    for (const QString &label : std::as_const(seen.labels)) {
        if (!label.startsWith(measuring))
            continue;
        const QRegularExpressionMatch m = done.match(label);
        QVERIFY(m.hasMatch());
        // Keeps the highest count reached in any measuring label.
        measured = std::max(measured, m.captured(1).toInt());
    }
    // At most 6,000 of the 20,000 rows were measured for two pages.
    QVERIFY2(measured > 0 && measured <= 6000, qPrintable(seen.labels.join(" | ")));
    QStringList rangePages;
    // Each page's lines joined, for comparison with the whole report.
    for (int page = 1; page <= 2; ++page)
        rangePages << pdfPageLines(m_pdf, page).join('\n');
    QVERIFY(printChosen(printButton(&form), PrintChoice {}, m_pdf));
    for (int page = 1; page <= 2; ++page) {
        const QString whole = pdfPageLines(m_pdf, page).join('\n');
        // Pages 1 and 2 of the range and of the whole report must hold the same number of times
        // and start with the same time.
        QCOMPARE(timesIn(rangePages.at(page - 1)), timesIn(whole));
        QCOMPARE(firstTime(rangePages.at(page - 1).split('\n')), firstTime(whole.split('\n')));
    }
}
void tst_AdminLogs::pageTotalAsWholeLayout_data()
{
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<int>("rows");
    // Which records hold a text that wraps: an SQL condition on the record number n.
    QTest::addColumn<QString>("wraps");
    // Of the texts that wrap: a reading, or the caption of a code.
    QTest::addColumn<QString>("what");
    // wraps is pasted into SQL as a condition on n: "0" picks no record and "1" picks every
    // record.
    QTest::newRow("data, no text wraps") << "data" << 2500 << "0"
                                         << "reading";
    // Of 9,000 records, n % 1777 = 5 picks six: 5, 1782, 3559, 5336, 7113 and 8890.
    QTest::newRow("data, a few readings wrap") << "data" << 9000 << "n % 1777 = 5"
                                               << "reading";
    QTest::newRow("data, every reading wraps") << "data" << 1500 << "1"
                                               << "reading";
    QTest::newRow("data, a state's caption wraps") << "data" << 2500 << "n % 50 = 0"
                                                   << "caption";
    QTest::newRow("data, one row") << "data" << 1 << "0"
                                   << "reading";
    QTest::newRow("data, one row that wraps") << "data" << 1 << "1"
                                              << "reading";
    // An empty day ends the test early at the disabled print button.
    QTest::newRow("data, empty day") << "data" << 0 << "0"
                                     << "reading";
    QTest::newRow("event, no text wraps") << "event" << 3000 << "0"
                                          << "caption";
    QTest::newRow("event, some events wrap") << "event" << 3000 << "n % 37 = 0"
                                             << "caption";
    QTest::newRow("event, every event wraps") << "event" << 1200 << "1"
                                              << "caption";
}

// The pages of a report counted from the rows that may be tall are those of a layout of every
// row: the same pages, rows and "n / m" on each.
void tst_AdminLogs::pageTotalAsWholeLayout()
{
    QFETCH(QString, viewer);
    QFETCH(int, rows);
    QFETCH(QString, wraps);
    QFETCH(QString, what);
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    // A long run of words that cannot fit on one line of a cell, used as a reading or as a
    // caption.
    const QString words
        = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi "
          "rho sigma tau upsilon phi chi psi omega";
    // The event texts and supply captions are changed below. The scope guard puts them back and
    // turns laying out every row off again, even when a check returns early.
    const QStringList savedEvents = event_log;
    const QVector<QString> savedModes = supply_mode;
    auto restore = qScopeGuard([&] {
        event_log = savedEvents;
        supply_mode = savedModes;
        ReportPrinter::setLayOutEveryRow(false);
    });
    const QDate today = QDate::currentDate();
    if (viewer == "data") {
        // In the caption case, the caption of output source 2 becomes the long words.
        if (what == "caption")
            supply_mode[2] = words;
        const QString file = path.data_dir + "/data10.0.0.7" + today.toString("yyyyMMdd") + ".db";
        QStringList statements { kCreateData };
        QList<QVariantList> binds { {} };
        if (rows > 0) {
            // In the reading case, the input voltage is the long words followed by n where wraps
            // holds, and otherwise 218 plus n % 5.
            const QString reading = what == "reading"
                ? QString("case when %1 then ? || n else 218 + n % 5 end").arg(wraps)
                : QString("218 + n % 5 || ?");
            // In the caption case, output source 2 (the long caption) is used where wraps holds,
            // and 3 otherwise.
            const QString mode
                = what == "caption" ? QString("case when %1 then 2 else 3 end").arg(wraps) : "3";
            // A single insert writes the rows one a second from midnight, n from 0 to rows - 1.
            statements
                << QString(
                       "with recursive c(n) as (select 0 union all select n + 1 from c where n < %1) "
                       "insert into data select strftime('%Y-%m-%d %H:%M:%S', ?, '+' || n || ' seconds'), "
                       "%2, '49.9', '221', '50.0', '220/221/219', '1.5', '300', '12', 500 + n % 3, %3, "
                       "100, '54.1', '-0.5', 25, 2 from c")
                       .arg(rows - 1)
                       .arg(reading, mode);
            binds << QVariantList { today.toString("yyyy-MM-dd") + " 00:00:00",
                                    what == "reading" ? words + " " : QString() };
        }
        QVERIFY(execSql(file, statements, binds));
    } else {
        // Event 51's text becomes the words twice over. fillYear writes its first record with code
        // 1, then 51 where wraps holds and 1 otherwise.
        event_log[51] = words + " " + words;
        QVERIFY(!fillYear(rows, 1, QString("case when %1 then 51 else 1 end").arg(wraps)).isEmpty());
    }
    std::unique_ptr<QDialog> dialog = openViewer(viewer);
    auto *paged = dialog->findChild<TableWidget *>();
    QCOMPARE(paged->rowCount(), qsizetype(rows));
    if (rows == 0) {
        // Nothing to print: the viewer offers no print.
        QVERIFY(!printButton(dialog.get())->isEnabled());
        return;
    }
    // Prints the whole report with or without laying out every row and returns its page count, or
    // 0 when printChosen fails.
    const auto printed = [&](bool everyRow, QString *text) {
        ReportPrinter::setLayOutEveryRow(everyRow);
        if (!printChosen(printButton(dialog.get()), PrintChoice {}, m_pdf))
            return 0;
        *text = pdfText(m_pdf);
        return pdfInfo(m_pdf).pages;
    };
    QString whole;
    QString counted;
    // Laying out every row gives the reference. The counted layout must give the same page count
    // and exactly the same text, page numbers included.
    const int pages = printed(true, &whole);
    QVERIFY(pages > 0);
    QCOMPARE(printed(false, &counted), pages);
    QCOMPARE(counted, whole);
    // The last page alone carries the same number.
    ReportOutput::setPrinterSetup([this, pages](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_pdf);
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(pages, pages);
    });
    QVERIFY(printChosen(printButton(dialog.get()), PrintChoice { pages, pages }, m_pdf));
    // The last page's foot reads "n / n", for example "37 / 37".
    QVERIFY2(pdfText(m_pdf).endsWith(QString("%1 / %1").arg(pages)), qPrintable(pdfText(m_pdf).right(100)));
}

void tst_AdminLogs::stationWriteHoldsPage_data()
{
    QTest::addColumn<QString>("viewer");
    // What the operator does while the page waits: nothing, or choose another day.
    QTest::addColumn<bool>("otherDay");
    QTest::newRow("data log") << "data" << false;
    QTest::newRow("event log") << "event" << false;
    QTest::newRow("data log, another day chosen meanwhile") << "data" << true;
}

// A page asked for while the station's own write holds the file: the window is not held, the note
// names the station, not another program, and the page shows once the write is over.
void tst_AdminLogs::stationWriteHoldsPage()
{
    QFETCH(QString, viewer);
    QFETCH(bool, otherDay);
    constexpr int kRows = 3000;
    const QString file = fillViewerLog(viewer, kRows);
    QVERIFY(!file.isEmpty());
    if (otherDay)
        QVERIFY(!fillDataDay("10.0.0.7", QDate::currentDate().addDays(-1), 500).isEmpty());
    // Pages are retried every 50 ms during this test; the guard passes -1 back on exit.
    TableWidget::setPageRetryMs(50);
    auto retry = qScopeGuard([] { TableWidget::setPageRetryMs(-1); });
    std::unique_ptr<QDialog> dialog = openViewer(viewer);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *paged = dialog->findChild<TableWidget *>();
    auto *table = dialog->findChild<QTableWidget *>("tableWidget");
    auto *note = dialog->findChild<QLabel *>("busyNote");
    QVERIFY(paged && table && note);
    QCOMPARE(paged->rowCount(), kRows);
    const QString firstShown = cell(table, 0, 0);

    // The station's write, held until released (a slow disk's sync).
    OwnCommit commit(file, 60000);
    QVERIFY(commit.hold());
    GuiStretches gui;
    // Asks for page 1 while the write holds the file.
    gui.run([&]() { paged->nextpage(); });
    QTest::qWait(400);
    // Under 300 ms for the call and for the 400 ms that follow it.
    QVERIFY2(gui.longest() < 300, qPrintable(QString("GUI thread held %1 ms").arg(gui.longest())));
    QCOMPARE(paged->currentPage(), 0);
    // The request is kept as pending page 1 while page 0 stays on screen.
    QCOMPARE(paged->pendingPage(), 1);
    QCOMPARE(cell(table, 0, 0), firstShown);
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(),
             TableWidget::tr("The station is writing this file: the rows shown are those last read. "
                             "They are read again in a few seconds."));
    if (otherDay) {
        // The page waited for was of the other day: the new day shows from its first page.
        dialog->findChild<QDateEdit *>("DateEdit")->setDate(QDate::currentDate().addDays(-1));
        // Choosing yesterday loads its 500 rows and drops the pending page.
        QCOMPARE(paged->rowCount(), 500);
        QCOMPARE(paged->pendingPage(), -1);
        commit.finish();
        QTest::qWait(300);
        // After the write ends, the new day stays on its first page; the old request does not come
        // back.
        QCOMPARE(paged->currentPage(), 0);
        return;
    }
    // The write ends: the page asked for comes by itself.
    commit.finish();
    // QTRY waits for a retry to show page 1 once the write is over.
    QTRY_COMPARE(paged->currentPage(), 1);
    QVERIFY(cell(table, 0, 0) != firstShown);
    QTRY_VERIFY(!note->isVisible());
    QCOMPARE(paged->pendingPage(), -1);
}

void tst_AdminLogs::jobWaitsForStationWrite_data()
{
    QTest::addColumn<QString>("viewer");
    QTest::addColumn<QString>("job");
    QTest::newRow("data log print") << "data"
                                    << "print";
    QTest::newRow("data log save") << "data"
                                   << "save";
    QTest::newRow("event log print") << "event"
                                     << "print";
}

// A print or export meeting the station's own write waits for it, saying that the station writes
// the file, never that another program does, and goes on with every row.
void tst_AdminLogs::jobWaitsForStationWrite()
{
    QFETCH(QString, viewer);
    QFETCH(QString, job);
    constexpr int kRows = 3000;
    const QString file = fillViewerLog(viewer, kRows);
    QVERIFY(!file.isEmpty());
    std::unique_ptr<QDialog> dialog = openViewer(viewer);
    QCOMPARE(dialog->findChild<TableWidget *>()->rowCount(), kRows);

    // Holds the file for up to 60 s; the watch below releases it early.
    OwnCommit commit(file, 60000);
    QVERIFY(commit.hold());
    // The prefix before "%1" of the station's waiting text, in the current language.
    const QString station
        = ReportProgress::tr("The station is writing the file: waiting for it (%1 s of at most %2 s).")
              .section("%1", 0, 0);
    const QString another = anotherProgramWaiting();
    ProgressSeen seen;
    auto owner = std::make_unique<QObject>();
    bool released = false;
    // On the first label saying the station is writing, the commit is released so the job can
    // continue.
    watchProgress(&seen, owner.get(), [&commit, &released, station](QProgressDialog *dialog) {
        if (!released && dialog->labelText().startsWith(station)) {
            released = true;
            commit.release();
        }
    });
    BoxSeen incomplete;
    answerReportBox("reportIncomplete", &incomplete, QString(), owner.get());
    QString text;
    QVERIFY(runJob(dialog.get(), viewer, job, &text));
    owner.reset();
    QVERIFY2(released, qPrintable(seen.labels.join(" | ")));
    // No label may name another program as the holder.
    for (const QString &label : std::as_const(seen.labels))
        QVERIFY2(!label.startsWith(another), qPrintable(label));
    // Every row came out despite the wait.
    QCOMPARE(timesIn(text), kRows);
    QVERIFY(!incomplete.seen);
}

#include "tst_admin_logs.moc"
