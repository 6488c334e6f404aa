/*
 * Shows one device's daily data file in a table and keeps it current. The file path comes from the
 * device IP and the chosen date; a 5-second timer rebuilds it and reloads, and LogFileIndex reads
 * only rows the file gained. cellText turns each stored value into display text: the frequency
 * from tenths to a decimal, and the two state codes to captions. The same row maker feeds printing
 * and saving, during which the timer is stopped. tallWhere, tallCodes and codeRow give the report
 * printer SQL for rows whose text may not fit a column.
 */
#include "datalogform.h"

#include <algorithm>

#include <QMessageBox>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include "api.h"
#include "inital.h"
#include "logview.h"
#include "reportoutput.h"
#include "reportprinter.h"
#include "tablewidget.h"
#include "ui_datalogform.h"

namespace {
// Time plus fifteen values; 9, 10 and 15 are the positions of output_f, output_s and bat_s in
// kColumnNames.
constexpr int kColumns = 16;
constexpr int kOutputFrequencyColumn = 9;
constexpr int kOutputModeColumn = 10;
constexpr int kBatteryStateColumn = 15;
// The file holds indices into supply_mode and bat_fault; value() gives an
// empty text outside them.
// rtDataArray entries of columns 1 to 15.
const int kCaptionIndex[kColumns - 1] = { 8, 10, 19, 18, 14, 15, 16, 17, 13, 12, 3, 4, 5, 6, 0 };

// The output frequency is stored in tenths of a hertz, like the unit's register.
QString tenths(const QVariant &value)
{
    // Example: 503 gives 50.3 and -7 gives -0.7, since the sign is written apart and the digits
    // come from the absolute value. A value that is not a number is shown as its own text.
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    if (!ok)
        return value.toString();
    const qint64 a = v < 0 ? -v : v;
    return QStringLiteral("%1%2.%3").arg(v < 0 ? QStringLiteral("-") : QString()).arg(a / 10).arg(a % 10);
}

// The columns of the day file, in order.
const QStringList kColumnNames { QStringLiteral("time"),     QStringLiteral("input_v"),
                                 QStringLiteral("input_f"),  QStringLiteral("bypass_v"),
                                 QStringLiteral("bypass_f"), QStringLiteral("output_v"),
                                 QStringLiteral("output_c"), QStringLiteral("output_p"),
                                 QStringLiteral("output_l"), QStringLiteral("output_f"),
                                 QStringLiteral("output_s"), QStringLiteral("bat_r"),
                                 QStringLiteral("bat_v"),    QStringLiteral("bat_c"),
                                 QStringLiteral("bat_t"),    QStringLiteral("bat_s") };

// Columns of numeric affinity in the station's day files.
const QVector<int> kNumericColumns { 9, 11, 14 };

// Records of the day in which a text may not fit its column of the report.
QString tallWhere(const ReportPrinter::RowFit &fit)
{
    QStringList fits;
    for (int i = 0; i < kColumns; ++i) {
        const QString &name = kColumnNames.at(i);
        if (i == kOutputFrequencyColumn) {
            // Shown with a point before the last digit: as long as the stored digits' shape shown fits.
            int digits = 0;
            static const QRegularExpression tenthsShape(QStringLiteral("^(0+)\\.0$"));
            // A shape such as 000.0 captures three zeros, so digits becomes 4: integers 0 to 9999
            // show as at most 999.9, which has that shape.
            for (const QString &shape : fit.shapes.value(i)) {
                const QRegularExpressionMatch m = tenthsShape.match(shape);
                if (m.hasMatch())
                    digits = std::max(digits, int(m.capturedLength(1)) + 1);
            }
            QString either = LogView::textFits(name, i, fit, 2, true);
            // The condition holds for an integer from 0 up to that many nines, or where the text
            // test holds. With no matching shape, only the text test is used.
            if (digits > 0) {
                either = QStringLiteral("(typeof(%2) = 'integer' and %2 between 0 and %3 or %1)")
                             .arg(either, name, QString(digits, QLatin1Char('9')));
            }
            fits << either;
        } else if (i == kOutputModeColumn || i == kBatteryStateColumn) {
            continue; // in the runs
        } else {
            fits << LogView::textFits(name, i, fit, 0, kNumericColumns.contains(i));
        }
    }
    return LogView::mayNotFit(fits);
}

QString cellText(int column, const QVariant &value)
{
    if (column == kOutputFrequencyColumn)
        return tenths(value);
    if (column == kOutputModeColumn)
        return supply_mode.value(value.toInt());
    if (column == kBatteryStateColumn)
        return bat_fault.value(value.toInt());
    return value.toString();
}

TableWidget::Row dataRow(const QSqlQuery &query)
{
    TableWidget::Row row;
    row.reserve(kColumns);
    // Reads result columns 0 to 15 in table order; the rowid that the index's queries add after
    // select * sits at column 16 and is not read here.
    for (int i = 0; i < kColumns; ++i)
        row << cellText(i, query.value(i));
    return row;
}

// The two code columns, null where their caption fits.
QStringList tallCodes(const ReportPrinter::RowFit &fit)
{
    QStringList codes;
    for (const int i : { kOutputModeColumn, kBatteryStateColumn }) {
        // Each code column passes its number of captions and a function that turns a code into its
        // caption.
        codes << LogView::codeOrNull(
            kColumnNames.at(i), i, int(i == kOutputModeColumn ? supply_mode.size() : bat_fault.size()),
            [i](int code) { return cellText(i, code); }, fit);
    }
    return codes;
}

// A row of the codes' captions only.
TableWidget::Row codeRow(const QSqlQuery &query)
{
    // Starts from sixteen empty cells. The query's columns hold the output mode code, then the
    // battery state code, in the order tallCodes lists them; a null leaves its cell empty.
    TableWidget::Row row(kColumns);
    int at = 0;
    for (const int i : { kOutputModeColumn, kBatteryStateColumn }) {
        const QVariant value = query.value(at++);
        if (!value.isNull())
            row[i] = cellText(i, value);
    }
    return row;
}
} // namespace

DataLogForm::DataLogForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DataLogForm)
{
    ui->setupUi(this);
    m_table = new TableWidget(this);
    ui->verticalLayout->addWidget(m_table);
    setupContentsInfo();
    // Clearing records is enabled only for a logged-in level other than zero.
    if (Globa.auto_level != 0)
        ui->Data_Clean->setEnabled(true);

    m_timer = new QTimer(this);
    // Every 5000 ms the timeout rebuilds the path from the shown date and reloads the table.
    m_timer->start(5000);
    m_deviceIp = Globa.select_dev_ip;

    LogView::styleList(ui->combobox_ip);
    LogView::fillDeviceIps(ui->combobox_ip, Globa.select_dev_index);
    connect(m_timer, &QTimer::timeout, this, &DataLogForm::RefreshDataLogInfo);
    ui->DateEdit->setDate(QDate::currentDate());
    // It only shows the name: read-only keeps its text as dark as any other.
    ui->lineEdit_name->setReadOnly(true);
    ui->lineEdit_name->setText(Globa.select_dev_name);
    ui->Data_Print->setFocusPolicy(Qt::NoFocus);
    ui->Data_Save->setFocusPolicy(Qt::NoFocus);
    ui->Data_Clean->setFocusPolicy(Qt::NoFocus);
}

DataLogForm::~DataLogForm()
{
    delete ui;
}

QStringList DataLogForm::titles() const
{
    QStringList list;
    list << tr("Date/Time");
    // rtDataArray.value gives an empty title for an index it does not hold.
    for (int index : kCaptionIndex)
        list << rtDataArray.value(index);
    return list;
}

void DataLogForm::setupContentsInfo()
{
    m_table->set_title(titles());
    m_table->set_record_page(20);
}

void DataLogForm::on_combobox_ip_currentIndexChanged(int index)
{
    LogView::selectDevice(index, m_deviceIp, ui->lineEdit_name);
    // A new device changes the file path, so the view is rebuilt for the date shown.
    on_DateEdit_dateChanged(ui->DateEdit->date());
}

void DataLogForm::on_DateEdit_dateChanged(const QDate &date)
{
    // The path is data_dir, then data, the device IP and the date as yyyyMMdd, ending in .db: one
    // file per device and day.
    m_filePath = QStringLiteral("%1/data%2%3.db")
                     .arg(path.data_dir, m_deviceIp, date.toString(QStringLiteral("yyyyMMdd")));
    show_data_view();
}

void DataLogForm::RefreshDataLogInfo()
{
    on_DateEdit_dateChanged(ui->DateEdit->date());
}

// Reads only what the file gained since the last load; a missing file shows no rows.
void DataLogForm::show_data_view()
{
    m_index.update(m_filePath);
    LogView::showRows(m_table, m_index, dataRow, ui->Data_Print, ui->Data_Save);
}

void DataLogForm::on_Data_Clean_clicked()
{
    if (QMessageBox::warning(nullptr, tr("warning"), tr("Delete Records?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        delete_device_data(m_deviceIp);
    // Reloads even when the deletion was declined.
    on_DateEdit_dateChanged(ui->DateEdit->date());
}

void DataLogForm::on_Data_Print_clicked()
{
    // The timer stays off while the report runs, so the periodic update cannot change m_index
    // while the report reads rows from it.
    m_timer->stop();
    printReport();
    m_timer->start(5000);
}

// Landscape, so that the 16 columns keep their titles' words and times whole; the rows are read
// from the file a batch at a time.
void DataLogForm::printReport()
{
    ReportOutput::print(
        this, QStringLiteral("DataLog_%1").arg(ui->DateEdit->text()), QPageLayout::Landscape,
        [this](ReportPrinter &report) {
            LogView::printHead(report, { tr("Device IP"), tr("Device Name"), tr("Date") },
                               { m_deviceIp, ui->lineEdit_name->text(), ui->DateEdit->text() });
            // Widths: 10 for the time and 6 for each of the other fifteen columns.
            QVector<int> widths(kColumns, 6);
            widths[0] = 10;
            report.setColumns(titles(), widths);
            report.setOneLineColumns({ 0 });
            // Rows are fetched by display position through LogView::heldRead as the report asks
            // for them.
            report.setRows(m_index.size(), [this](qsizetype first, qsizetype count, bool *busy) {
                return LogView::heldRead(m_index, first, count, dataRow, busy);
            });
            report.setTallRows(LogView::tallRows(m_index, dataRow, tallWhere, tallCodes, codeRow));
        });
}

void DataLogForm::on_Data_Save_clicked()
{
    m_timer->stop();
    const QString fileName = ReportOutput::saveFileName(
        this, tr("Save As"),
        QStringLiteral("DataLog%1_%2").arg(m_deviceIp, ui->DateEdit->text()) + QStringLiteral(".txt"));
    if (!fileName.isEmpty()) {
        // Each label ends in a colon and a comma, so label and value fall in separate
        // comma-separated fields of the header line.
        const QString device = tr("Device IP") + QStringLiteral(":,") + m_deviceIp + QLatin1Char(',')
            + tr("Device Name") + QStringLiteral(":,") + ui->lineEdit_name->text() + QLatin1Char(',')
            + tr("Date") + QStringLiteral(":,") + ui->DateEdit->text();
        // The file gets the device line, the comma-joined titles, then each row's cells joined by
        // commas.
        ReportOutput::saveText(
            this, fileName, { device, titles().join(QLatin1Char(',')) }, m_index.size(),
            [this](qsizetype first, qsizetype count, bool *busy) {
                return LogView::heldRead(m_index, first, count, dataRow, busy);
            },
            [](const ReportProgress::Row &row) { return row.join(QLatin1Char(',')); }, true);
    }
    m_timer->start(5000);
}
