#include "eventlogform.h"

#include <QDate>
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
#include "ui_eventlogform.h"

namespace {

// A code beyond the table shows its last text.
QString eventCell(int code)
{
    if (code >= event_log.size())
        return event_log.isEmpty() ? QString() : event_log.last();
    return eventText(code);
}

int thisYear()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy")).toInt();
}

} // namespace

EventLogForm::EventLogForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::EventLogForm)
{
    m_reloadGuard = false;
    ui->setupUi(this);
    m_table = new TableWidget(this);
    ui->verticalLayout->addWidget(m_table);
    setupContentsInfo();
    if (Globa.auto_level != 0)
        ui->Event_Clean->setEnabled(true);

    m_timer = new QTimer(this);
    m_timer->start(5000);
    connect(m_timer, &QTimer::timeout, this, &EventLogForm::RefreshEventLogInfo);

    ui->comboBox->clear();
    const int year = thisYear();
    for (int i = 0; i < 10; ++i)
        ui->comboBox->addItem(QString::number(year - i), year - i);
    m_reloadGuard = true;
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());

    ui->lineEdit_name->setEnabled(false);
    m_deviceIp = Globa.select_dev_ip;
    ui->comboBox_ip->clear();
    QStringList ips;
    {
        QReadLocker locker(&data_lock);
        for (const _UPS &ups : ups_list)
            ips << ups.ip;
    }
    ui->comboBox_ip->addItems(ips);
    ui->comboBox_ip->setCurrentIndex(Globa.select_dev_index);
    ui->lineEdit_name->setText(Globa.select_dev_name);
    ui->Event_Clean->setFocusPolicy(Qt::NoFocus);
    ui->Event_Print->setFocusPolicy(Qt::NoFocus);
    ui->Event_Save->setFocusPolicy(Qt::NoFocus);
}

EventLogForm::~EventLogForm()
{
    delete ui;
}

void EventLogForm::setupContentsInfo()
{
    m_table->set_title({ tr("Date/Time"), tr("Event") });
}

void EventLogForm::on_comboBox_ip_currentIndexChanged(int index)
{
    m_reloadGuard = false;
    {
        QReadLocker locker(&data_lock);
        if (index >= 0 && index < ups_list.size()) {
            m_deviceIp = ups_list.at(index).ip;
            ui->lineEdit_name->setText(ups_list.at(index).name);
        }
    }
    m_reloadGuard = true;
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());
}

void EventLogForm::on_comboBox_currentIndexChanged(int index)
{
    if (!m_reloadGuard)
        return;
    const QString year = QString::number(thisYear() - index);
    m_filePath = QStringLiteral("%1/log%2%3.db").arg(path.log_dir, m_deviceIp, year);
    if (QFileInfo::exists(m_filePath)) {
        show_event_view();
    } else {
        m_table->updata_data({});
        ui->Event_Print->setEnabled(false);
        ui->Event_Save->setEnabled(false);
    }
}

void EventLogForm::RefreshEventLogInfo()
{
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());
}

void EventLogForm::show_event_view()
{
    TableWidget::Rows rows;
    {
        SqlConnectionGuard guard(QStringLiteral("event_view"), m_filePath);
        if (guard.open()) {
            QSqlQuery query(guard.database());
            if (query.exec(QStringLiteral("select * from log  order by time desc"))) {
                while (query.next())
                    rows << TableWidget::Row { query.value(0).toString(), eventCell(query.value(1).toInt()) };
            }
        }
    }
    const bool any = !rows.isEmpty();
    m_table->updata_data(std::move(rows));
    if (!any) {
        ui->Event_Print->setEnabled(false);
        ui->Event_Save->setEnabled(false);
    } else if (Globa.auto_level != 0) {
        ui->Event_Print->setEnabled(true);
        ui->Event_Save->setEnabled(true);
    }
}

void EventLogForm::on_Event_Clean_clicked()
{
    m_reloadGuard = false;
    if (QMessageBox::warning(nullptr, tr("warning"), tr("Delete Records?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes)
        delete_device_log(m_deviceIp);
    m_reloadGuard = true;
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());
}

QString EventLogForm::reportHtml() const
{
    QString html;
    html += QStringLiteral("<table width=\"100%\" style=\"font-weight:bolder;border:0px\"><tr>");
    html += QStringLiteral("<td width=\"33%\">") + tr("Device Ip").toHtmlEscaped() + QStringLiteral(":")
        + m_deviceIp.toHtmlEscaped() + QStringLiteral("</td>");
    html += QStringLiteral("<td width=\"33%\">") + tr("Device Name").toHtmlEscaped() + QStringLiteral(":")
        + ui->lineEdit_name->text().toHtmlEscaped() + QStringLiteral("</td>");
    html += QStringLiteral("<td width=\"34%\">") + tr("Date").toHtmlEscaped() + QStringLiteral(":")
        + ui->comboBox->currentText().toHtmlEscaped() + QStringLiteral("</td>");
    html += QStringLiteral("</tr></table>");
    html += QStringLiteral("<br>");
    html += QStringLiteral("<table width=\"100%\" border=1 cellspacing=0>");
    html += QStringLiteral("<tr style=\"font-weight:bolder\"><td width=\"30%\">")
        + tr("Date/Time").toHtmlEscaped() + QStringLiteral("</td><td width=\"70%\">")
        + tr("Event").toHtmlEscaped() + QStringLiteral("</td></tr>");
    for (const TableWidget::Row &row : m_table->rows()) {
        html += QStringLiteral("<tr>");
        for (const QString &text : row)
            html += QStringLiteral("<td>") + text.toHtmlEscaped() + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    return html;
}

void EventLogForm::on_Event_Print_clicked()
{
    m_reloadGuard = false;
    printHtml(reportHtml());
    m_reloadGuard = true;
}

void EventLogForm::printHtml(const QString &html)
{
    ReportOutput::print(this, QStringLiteral("EventLog_%1").arg(ui->comboBox->currentText()), html);
}

void EventLogForm::on_Event_Save_clicked()
{
    m_reloadGuard = false;
    const QString fileName = ReportOutput::saveFileName(
        this, tr("Save As"),
        QStringLiteral("EventLog%1_%2.txt").arg(m_deviceIp, ui->comboBox->currentText()));
    if (!fileName.isEmpty()) {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
            ReportOutput::showOpenFailure(this, false, tr("file open failed"), file.errorString(), tr("OK"));
        } else {
            QTextStream out(&file);
            out.setEncoding(QStringConverter::System);
            out << tr("Device Ip") << ":" << m_deviceIp << "," << tr("Device Name") << ":"
                << ui->lineEdit_name->text() << "," << tr("Year") << ":" << ui->comboBox->currentText()
                << "\n";
            out << tr("Date/Time") << "," << tr("Event") << "\n";
            for (const TableWidget::Row &row : m_table->rows())
                out << row.value(0) << "," << row.value(1) << "\n";
            out.flush();
            file.close();
        }
    }
    m_reloadGuard = true;
}
