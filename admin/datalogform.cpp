#include "datalogform.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QReadLocker>
#include <QSqlQuery>
#include <QStringConverter>
#include <QTextStream>
#include <QTimer>
#include <QVariant>

#include "api.h"
#include "inital.h"
#include "reportoutput.h"
#include "sqlconnectionguard.h"
#include "tablewidget.h"
#include "ui_datalogform.h"

namespace {
constexpr int kColumns = 16;
constexpr int kOutputModeColumn = 10;
constexpr int kBatteryStateColumn = 15;
// The file holds indices into supply_mode and bat_fault; value() gives an
// empty text outside them.
// rtDataArray entries of columns 1 to 15.
const int kCaptionIndex[kColumns - 1] = { 8, 10, 19, 18, 14, 15, 16, 17, 13, 12, 3, 4, 5, 6, 0 };
} // namespace

DataLogForm::DataLogForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DataLogForm)
{
    ui->setupUi(this);
    m_table = new TableWidget(this);
    ui->verticalLayout->addWidget(m_table);
    setupContentsInfo();
    if (Globa.auto_level != 0)
        ui->Data_Clean->setEnabled(true);

    m_timer = new QTimer(this);
    m_timer->start(5000);
    m_deviceIp = Globa.select_dev_ip;

    ui->combobox_ip->clear();
    QStringList ips;
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &ups : ups_list)
            ips << ups.ip;
    }
    ui->combobox_ip->addItems(ips);
    ui->combobox_ip->setCurrentIndex(Globa.select_dev_index);
    connect(m_timer, &QTimer::timeout, this, &DataLogForm::RefreshDataLogInfo);
    ui->DateEdit->setDate(QDate::currentDate());
    ui->lineEdit_name->setEnabled(false);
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
    {
        QReadLocker locker(&data_lock);
        if (index >= 0 && index < ups_list.size()) {
            m_deviceIp = ups_list.at(index).ip;
            ui->lineEdit_name->setText(ups_list.at(index).name);
        }
    }
    on_DateEdit_dateChanged(ui->DateEdit->date());
}

void DataLogForm::on_DateEdit_dateChanged(const QDate &date)
{
    m_filePath = QStringLiteral("%1/data%2%3.db")
                     .arg(path.data_dir, m_deviceIp, date.toString(QStringLiteral("yyyyMMdd")));
    if (QFileInfo::exists(m_filePath)) {
        show_data_view();
    } else {
        m_table->updata_data({});
        ui->Data_Print->setEnabled(false);
        ui->Data_Save->setEnabled(false);
    }
}

void DataLogForm::RefreshDataLogInfo()
{
    on_DateEdit_dateChanged(ui->DateEdit->date());
}

void DataLogForm::show_data_view()
{
    TableWidget::Rows rows;
    {
        SqlConnectionGuard guard(QStringLiteral("data_view"), m_filePath);
        if (guard.open()) {
            QSqlQuery query(guard.database());
            if (query.exec(QStringLiteral("select * from data order by time desc"))) {
                while (query.next()) {
                    TableWidget::Row row;
                    row.reserve(kColumns);
                    for (int i = 0; i < kColumns; ++i) {
                        const QVariant value = query.value(i);
                        if (i == kOutputModeColumn)
                            row << supply_mode.value(value.toInt());
                        else if (i == kBatteryStateColumn)
                            row << bat_fault.value(value.toInt());
                        else
                            row << value.toString();
                    }
                    rows << row;
                }
            }
        }
    }
    const bool any = !rows.isEmpty();
    m_table->updata_data(std::move(rows));
    if (!any) {
        ui->Data_Print->setEnabled(false);
        ui->Data_Save->setEnabled(false);
    } else if (Globa.auto_level != 0) {
        ui->Data_Print->setEnabled(true);
        ui->Data_Save->setEnabled(true);
    }
}

void DataLogForm::on_Data_Clean_clicked()
{
    if (QMessageBox::warning(nullptr, tr("warning"), tr("Delete Records?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        delete_device_data(m_deviceIp);
    on_DateEdit_dateChanged(ui->DateEdit->date());
}

QString DataLogForm::reportHtml() const
{
    const QStringList heads = titles();
    QString html;
    html += QStringLiteral("<table width=\"100%\" style=\"font-weight:bolder;border:0px\"><tr>");
    html += QStringLiteral("<td width=\"33%\">") + tr("Device IP").toHtmlEscaped() + QStringLiteral(":")
        + m_deviceIp.toHtmlEscaped() + QStringLiteral("</td>");
    html += QStringLiteral("<td width=\"33%\">") + tr("Device Name").toHtmlEscaped() + QStringLiteral(":")
        + ui->lineEdit_name->text().toHtmlEscaped() + QStringLiteral("</td>");
    html += QStringLiteral("<td width=\"34%\">") + tr("Date").toHtmlEscaped() + QStringLiteral(":")
        + ui->DateEdit->text().toHtmlEscaped() + QStringLiteral("</td>");
    html += QStringLiteral("</tr></table>");
    html += QStringLiteral("<br>");
    html += QStringLiteral("<table width=\"100%\" border=1 cellspacing=0>");
    html += QStringLiteral("<tr style=\"font-weight:bolder\">");
    for (int i = 0; i < heads.size(); ++i) {
        html += (i == 0 ? QStringLiteral("<td width=\"10%\">") : QStringLiteral("<td width=\"6%\">"));
        html += heads.at(i).toHtmlEscaped();
        if (i + 1 < heads.size())
            html += QStringLiteral("</td>");
    }
    html += QStringLiteral("</td></tr>");
    for (const TableWidget::Row &row : m_table->rows()) {
        html += QStringLiteral("<tr>");
        for (const QString &text : row)
            html += QStringLiteral("<td>") + text.toHtmlEscaped() + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    return html;
}

void DataLogForm::on_Data_Print_clicked()
{
    m_timer->stop();
    printHtml(reportHtml());
    m_timer->start(5000);
}

void DataLogForm::printHtml(const QString &html)
{
    ReportOutput::print(this, QStringLiteral("DataLog_%1").arg(ui->DateEdit->text()), html);
}

void DataLogForm::on_Data_Save_clicked()
{
    m_timer->stop();
    const QString fileName = ReportOutput::saveFileName(
        this, tr("Save As"),
        QStringLiteral("DataLog%1_%2").arg(m_deviceIp, ui->DateEdit->text()) + QStringLiteral(".txt"));
    if (!fileName.isEmpty()) {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
            ReportOutput::showOpenFailure(this, true, tr("file open failed"), file.errorString(), tr("OK"));
        } else {
            QTextStream out(&file);
            out.setEncoding(QStringConverter::System);
            out << tr("Device IP") << ":"
                << "," << m_deviceIp << "," << tr("Device Name") << ":"
                << "," << ui->lineEdit_name->text() << "," << tr("Date") << ":"
                << "," << ui->DateEdit->text() << "\n";
            out << titles().join(QLatin1Char(',')) << "\n";
            for (const TableWidget::Row &row : m_table->rows())
                out << QStringList(row.begin(), row.end()).join(QLatin1Char(',')) << "\n";
            out.flush();
            file.close();
        }
    }
    m_timer->start(5000);
}
