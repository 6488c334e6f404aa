#include "eventlogform.h"

#include <QDate>
#include <QFileInfo>
#include <QMessageBox>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>
#include <QVariant>

#include "api.h"
#include "inital.h"
#include "logview.h"
#include "reportoutput.h"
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
    LogView::fillDeviceIps(ui->comboBox_ip, Globa.select_dev_index);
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
    LogView::selectDevice(index, m_deviceIp, ui->lineEdit_name);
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
        LogView::showRows(m_table, {}, ui->Event_Print, ui->Event_Save);
    }
}

void EventLogForm::RefreshEventLogInfo()
{
    on_comboBox_currentIndexChanged(ui->comboBox->currentIndex());
}

void EventLogForm::show_event_view()
{
    auto toRow = [](const QSqlQuery &query) {
        return TableWidget::Row { query.value(0).toString(), eventCell(query.value(1).toInt()) };
    };
    LogView::showRows(m_table,
                      LogView::readRows(QStringLiteral("event_view"), m_filePath,
                                        QStringLiteral("select * from log  order by time desc"), toRow),
                      ui->Event_Print, ui->Event_Save);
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
    QString html
        = LogView::reportHead({ tr("Device Ip"), tr("Device Name"), tr("Date") },
                              { m_deviceIp, ui->lineEdit_name->text(), ui->comboBox->currentText() });
    html += QStringLiteral("<tr style=\"font-weight:bolder\"><td width=\"30%\">")
        + tr("Date/Time").toHtmlEscaped() + QStringLiteral("</td><td width=\"70%\">")
        + tr("Event").toHtmlEscaped() + QStringLiteral("</td></tr>");
    html += LogView::reportRows(m_table->rows());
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
    QString error;
    const auto write = [&](QTextStream &out) {
        out << tr("Device Ip") << ":" << m_deviceIp << "," << tr("Device Name") << ":"
            << ui->lineEdit_name->text() << "," << tr("Year") << ":" << ui->comboBox->currentText() << "\n";
        out << tr("Date/Time") << "," << tr("Event") << "\n";
        for (const TableWidget::Row &row : m_table->rows())
            out << row.value(0) << "," << row.value(1) << "\n";
    };
    if (!fileName.isEmpty() && !LogView::writeText(fileName, write, &error))
        ReportOutput::showOpenFailure(this, false, tr("file open failed"), error, tr("OK"));
    m_reloadGuard = true;
}
