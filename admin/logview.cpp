#include "logview.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QReadLocker>
#include <QSqlQuery>
#include <QStringConverter>
#include <QTextStream>

#include "inital.h"
#include "sqlconnectionguard.h"

namespace LogView {

void fillDeviceIps(QComboBox *box, int currentIndex)
{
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

void selectDevice(int index, QString &ip, QLineEdit *nameEdit)
{
    QReadLocker locker(&data_lock);
    if (index >= 0 && index < ups_list.size()) {
        ip = ups_list.at(index).ip;
        nameEdit->setText(ups_list.at(index).name);
    }
}

TableWidget::Rows readRows(const QString &connectionName, const QString &filePath, const QString &sql,
                           const std::function<TableWidget::Row(const QSqlQuery &)> &toRow)
{
    TableWidget::Rows rows;
    SqlConnectionGuard guard(connectionName, filePath);
    if (guard.open()) {
        QSqlQuery query(guard.database());
        if (query.exec(sql)) {
            while (query.next())
                rows << toRow(query);
        }
    }
    return rows;
}

void showRows(TableWidget *table, TableWidget::Rows rows, QWidget *print, QWidget *save)
{
    const bool any = !rows.isEmpty();
    table->updata_data(std::move(rows));
    if (!any) {
        print->setEnabled(false);
        save->setEnabled(false);
    } else if (Globa.auto_level != 0) {
        print->setEnabled(true);
        save->setEnabled(true);
    }
}

QString reportHead(const QStringList &labels, const QStringList &values)
{
    const QString widths[3] = { QStringLiteral("33%"), QStringLiteral("33%"), QStringLiteral("34%") };
    QString html;
    html += QStringLiteral("<table width=\"100%\" style=\"font-weight:bolder;border:0px\"><tr>");
    for (int i = 0; i < 3; ++i)
        html += QStringLiteral("<td width=\"") + widths[i] + QStringLiteral("\">")
            + labels.value(i).toHtmlEscaped() + QStringLiteral(":") + values.value(i).toHtmlEscaped()
            + QStringLiteral("</td>");
    html += QStringLiteral("</tr></table>");
    html += QStringLiteral("<br>");
    html += QStringLiteral("<table width=\"100%\" border=1 cellspacing=0>");
    return html;
}

QString reportRows(const TableWidget::Rows &rows)
{
    QString html;
    for (const TableWidget::Row &row : rows) {
        html += QStringLiteral("<tr>");
        for (const QString &text : row)
            html += QStringLiteral("<td>") + text.toHtmlEscaped() + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    return html;
}

bool writeText(const QString &fileName, const std::function<void(QTextStream &)> &write, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::System);
    write(out);
    out.flush();
    file.close();
    return true;
}

} // namespace LogView
