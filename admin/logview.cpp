#include "logview.h"

#include <algorithm>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QReadLocker>

#include "adminstyle.h"
#include "inital.h"
#include "reportprinter.h"

namespace LogView {

namespace {
    constexpr int kHeaderPointSize = 12; // the header style's font
    constexpr int kHeaderHeight = 20;
    // Left padding and borders of a header section, and room around a cell's text.
    constexpr int kTitleMargin = 4 + 2 + 8;
    constexpr int kCellMargin = 12;
} // namespace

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

void styleList(QComboBox *box)
{
    // The box itself keeps the viewers' background.
    box->setStyleSheet(
        QStringLiteral("QComboBox { combobox-popup: 0; %1 }"
                       "QComboBox QAbstractItemView { background-color: white; color: black;"
                       " selection-background-color: rgb(0, 84, 166); selection-color: white; }")
            .arg(AdminStyle::background()));
}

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
    nameEdit->setText(name);
}

void showRows(TableWidget *table, const LogFileIndex &index, const LogFileIndex::RowMaker &makeRow,
              QWidget *print, QWidget *save)
{
    const bool any = index.size() > 0;
    // A held file left the index as it was: the page on screen stays without another read.
    if (!index.busy() || table->rowCount() != index.size()) {
        table->setRows(
            index.size(),
            TableWidget::BusyRowReader([&index, makeRow](qsizetype first, qsizetype count, bool *busy) {
                return index.read(first, count, makeRow, busy);
            }));
    }
    table->setBusy(index.busy(), index.busyByStation());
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
    for (int i = 0; i < 3; ++i)
        cells << labels.value(i) + QStringLiteral(":") + values.value(i);
    report.setHead(cells, { 33, 33, 34 });
}

QFont headerFont(const QHeaderView *header)
{
    QFont font = header->font();
    font.setPointSize(kHeaderPointSize);
    return font;
}

void fitHeaderHeight(QHeaderView *header)
{
    header->setFixedHeight(std::max(kHeaderHeight, QFontMetrics(headerFont(header)).height() + 6));
}

int titleWidth(const QHeaderView *header, const QString &title)
{
    return QFontMetrics(headerFont(header)).horizontalAdvance(title) + kTitleMargin;
}

int cellWidth(const QWidget *table, const QString &text)
{
    return QFontMetrics(table->font()).horizontalAdvance(text) + kCellMargin;
}

QString timeSample()
{
    return QStringLiteral("0000-00-00 00:00:00");
}

} // namespace LogView
