// The paged table, the data, event and SMS log viewers over real files.

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

#include "adminfixture.h"
#include "datalogform.h"
#include "eventlogform.h"
#include "inital.h"
#include "reportoutput.h"
#include "smseventdialog.h"
#include "tablewidget.h"

using namespace AdminFixture;

namespace {

const QString kCreateData = QStringLiteral(
    "create table if not exists data(time varchar,input_v varchar,input_f varchar,bypass_v varchar,bypass_f "
    "varchar,output_v varchar,output_c varchar,output_p varchar,output_l varchar,output_f INTEGER,output_s "
    "INTEGER,bat_r INTEGER,bat_v varchar,bat_c varchar,bat_t INTEGER,bat_s INTEGER)");
const QString kInsertData = QStringLiteral("insert into data values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

QVariantList dataRow(const QString &time, int outputSource, int batteryStatus, const QString &inputV = "220")
{
    return { time, inputV, "49.9",       "221", "50.0", "220/221/219", "1.5", "300",
             "12", 500,    outputSource, 100,   "54.1", "-0.5",        25,    batteryStatus };
}

TableWidget::Rows makeRows(int n)
{
    TableWidget::Rows rows;
    for (int i = 0; i < n; ++i)
        rows << TableWidget::Row { QStringLiteral("r%1").arg(i), QStringLiteral("x"),
                                   QStringLiteral("extra") };
    return rows;
}

QString cell(QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

int filledRows(QTableWidget *table)
{
    int n = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        n += table->item(r, 0) ? 1 : 0;
    return n;
}

QToolButton *pageButton(TableWidget *w, const QString &text)
{
    for (QToolButton *b : w->findChildren<QToolButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QString pageLabel(TableWidget *w)
{
    for (QLabel *l : w->findChildren<QLabel *>()) {
        if (l->text() != TableWidget::tr("Current page:"))
            return l->text();
    }
    return QString();
}

} // namespace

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
    void chineseTexts_data();
    void chineseTexts();

private:
    QTemporaryDir *m_dir = nullptr;
    QStringList m_printed;
    QStringList m_docNames;
};

void tst_AdminLogs::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    startProgram(m_dir->path());
    login(QStringLiteral("admin"), 2);
    m_printed.clear();
    m_docNames.clear();
    ReportOutput::setPrintSink([this](const QString &doc, const QString &html) {
        m_docNames << doc;
        m_printed << html;
    });
    ReportOutput::setSavePath(m_dir->filePath(QStringLiteral("export.txt")));
}

void tst_AdminLogs::cleanup()
{
    ReportOutput::setPrintSink({});
    ReportOutput::setSavePath(QString());
    reset_shared_state();
    delete m_dir;
    m_dir = nullptr;
}

void tst_AdminLogs::pagedTable_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("moves"); // f first, p prev, n next, l last, digits: combo index
    QTest::addColumn<int>("reload"); // -1: none, else a new list of that many rows after the moves
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("firstCell");
    QTest::addColumn<QString>("enabled"); // |< < > >|

    QTest::newRow("empty") << 0 << "" << -1 << "Total:0pages" << 0 << 0 << ""
                           << "0000";
    QTest::newRow("twenty") << 20 << "" << -1 << "Total:1pages" << 0 << 20 << "r0"
                            << "0000";
    QTest::newRow("21 first") << 21 << "" << -1 << "Total:2pages" << 0 << 20 << "r0"
                              << "0011";
    QTest::newRow("21 next") << 21 << "n" << -1 << "Total:2pages" << 1 << 1 << "r20"
                             << "1100";
    QTest::newRow("45 combo 3") << 45 << "2" << -1 << "Total:3pages" << 2 << 5 << "r40"
                                << "1100";
    QTest::newRow("45 last prev") << 45 << "lp" << -1 << "Total:3pages" << 1 << 20 << "r20"
                                  << "1111";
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

    TableWidget w;
    QCOMPARE(pageLabel(&w), QStringLiteral("All pages:0"));
    w.set_title({ "A", "B" });
    w.updata_data(makeRows(rows));
    auto *combo = w.findChild<QComboBox *>();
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
    if (reload >= 0)
        w.updata_data(makeRows(reload));

    QTableWidget *table = w.findChild<QTableWidget *>("tableWidget");
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 20);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(pageLabel(&w), label);
    QCOMPARE(w.currentPage(), page);
    QCOMPARE(combo->currentIndex(), w.pageCount() ? page : -1);
    QCOMPARE(filledRows(table), shown);
    QCOMPARE(cell(table, 0, 0), firstCell);
    // Texts beyond the column count are not shown: the last column holds its
    // own text, not the extra one.
    if (shown > 0)
        QCOMPARE(cell(table, 0, 1), QStringLiteral("x"));
    const QString state = QString("%1%2%3%4")
                              .arg(int(pageButton(&w, "|<")->isEnabled()))
                              .arg(int(pageButton(&w, "<")->isEnabled()))
                              .arg(int(pageButton(&w, ">")->isEnabled()))
                              .arg(int(pageButton(&w, ">|")->isEnabled()));
    QCOMPARE(state, enabled);
}

void tst_AdminLogs::dataLogNewestFirstAndExports()
{
    addDevice("10.0.0.5", "other");
    addDevice("10.0.0.7", "UPS <b>&1</b>");
    Globa.select_dev_ip = "10.0.0.7";
    Globa.select_dev_name = "UPS <b>&1</b>";
    Globa.select_dev_index = 1;
    const QString day = QDate::currentDate().toString("yyyyMMdd");
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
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
    QCOMPARE(table->rows().size(), 3);
    QCOMPARE(table->rows().at(0).value(0), today + " 10:00:00");
    QCOMPARE(table->rows().at(1).value(0), today + " 09:00:00");
    QCOMPARE(table->rows().at(2).value(0), today + " 08:00:00");
    QCOMPARE(table->rows().at(2).value(10), QStringLiteral("Utility Supply"));
    QCOMPARE(table->rows().at(2).value(15), QStringLiteral("Normal"));
    QCOMPARE(table->rows().at(0).value(10), QStringLiteral("Battery Supply"));
    QCOMPARE(table->rows().at(0).value(15), QStringLiteral("Low"));
    // Numbers outside the tables show an empty text.
    QCOMPARE(table->rows().at(1).value(10), QString());
    QCOMPARE(table->rows().at(1).value(15), QString());
    QCOMPARE(table->rows().at(2).value(5), QStringLiteral("220/221/219"));
    QCOMPARE(table->rows().at(2).value(13), QStringLiteral("-0.5"));

    auto *print = form.findChild<QPushButton *>("Data_Print");
    auto *save = form.findChild<QPushButton *>("Data_Save");
    QVERIFY(print->isEnabled());
    QVERIFY(save->isEnabled());

    print->click();
    QCOMPARE(m_printed.size(), 1);
    QCOMPARE(m_docNames.value(0), "DataLog_" + day);
    const QString html = m_printed.value(0);
    QVERIFY(html.contains("UPS &lt;b&gt;&amp;1&lt;/b&gt;"));
    QVERIFY(html.contains("&lt;script&gt;"));
    QVERIFY(!html.contains("<script>"));
    QVERIFY(html.contains("<table width=\"100%\" border=1 cellspacing=0>"));
    QVERIFY(html.indexOf(today + " 10:00:00") < html.indexOf(today + " 08:00:00"));

    save->click();
    const QStringList lines = readText(m_dir->filePath("export.txt")).split('\n');
    QCOMPARE(lines.size(), 6); // 5 lines, each ended by "\n"
    QCOMPARE(lines.at(0), "Device IP:,10.0.0.7,Device Name:,UPS <b>&1</b>,Date:," + day);
    QCOMPARE(lines.at(1).split(',').size(), 16);
    QVERIFY(lines.at(1).startsWith("Date/Time,Input Voltage(V),Input Frequency(Hz),Bypass Voltage(V)"));
    QVERIFY(lines.at(2).startsWith(today + " 10:00:00,<script>,49.9,"));
    QCOMPARE(lines.at(4),
             today
                 + " 08:00:00,220,49.9,221,50.0,220/221/219,1.5,300,12,500,Utility Supply,100,"
                   "54.1,-0.5,25,Normal");
    QCOMPARE(lines.at(5), QString());

    // A day without a file: nothing to print or save.
    form.findChild<QDateEdit *>("DateEdit")->setDate(QDate::currentDate().addDays(-3));
    QCOMPARE(table->pageCount(), 0);
    QVERIFY(!print->isEnabled());
    QVERIFY(!save->isEnabled());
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
    QCOMPARE(form.findChild<TableWidget *>()->rows().size(), 0);
    QVERIFY(!form.findChild<QPushButton *>("Data_Print")->isEnabled());
}

void tst_AdminLogs::eventLogNewestFirstAndExports()
{
    addDevice("10.0.0.7", "UPS-1 <x>");
    Globa.select_dev_ip = "10.0.0.7";
    Globa.select_dev_name = "UPS-1 <x>";
    const int year = QDate::currentDate().year();
    const QString y = QString::number(year);
    const QString insert = "insert into log(time,event) values(?,?)";
    QVERIFY(execSql(path.log_dir + "/log10.0.0.7" + y + ".db",
                    { "create table log(time varchar,event INTEGER)", insert, insert, insert, insert },
                    { {},
                      QVariantList { y + "-01-02 10:00:00", 1 },
                      QVariantList { y + "-01-03 10:00:00", 49 },
                      QVariantList { y + "-01-01 10:00:00", 150 },
                      QVariantList { y + "-01-01 09:00:00", -3 } }));
    QVERIFY(execSql(path.log_dir + "/log10.0.0.7" + QString::number(year - 2) + ".db",
                    { "create table log(time varchar,event INTEGER)", insert },
                    { {}, QVariantList { QString::number(year - 2) + "-05-05 05:05:05", 51 } }));

    EventLogForm form;
    auto *years = form.findChild<QComboBox *>("comboBox");
    QCOMPARE(years->count(), 10);
    QCOMPARE(years->itemText(0), y);
    QCOMPARE(years->itemText(9), QString::number(year - 9));
    auto *table = form.findChild<TableWidget *>();
    QCOMPARE(table->rows().size(), 4);
    QCOMPARE(table->rows().at(0), (TableWidget::Row { y + "-01-03 10:00:00", event_log.at(49) }));
    QCOMPARE(table->rows().at(1), (TableWidget::Row { y + "-01-02 10:00:00", QString("Battery fault") }));
    QCOMPARE(table->rows().at(2), (TableWidget::Row { y + "-01-01 10:00:00", event_log.last() }));
    QCOMPARE(table->rows().at(3), (TableWidget::Row { y + "-01-01 09:00:00", QString() }));

    form.findChild<QPushButton *>("Event_Print")->click();
    QCOMPARE(m_docNames.value(0), "EventLog_" + y);
    QVERIFY(m_printed.value(0).contains("UPS-1 &lt;x&gt;"));
    QVERIFY(!m_printed.value(0).contains("<x>"));
    QVERIFY(m_printed.value(0).contains("<td width=\"30%\">Date/Time</td><td width=\"70%\">Event</td></tr>"));

    form.findChild<QPushButton *>("Event_Save")->click();
    const QString text = readText(m_dir->filePath("export.txt"));
    QCOMPARE(text,
             "Device Ip:10.0.0.7,Device Name:UPS-1 <x>,Year:" + y + "\nDate/Time,Event\n" + y
                 + "-01-03 10:00:00," + event_log.at(49) + "\n" + y + "-01-02 10:00:00,Battery fault\n" + y
                 + "-01-01 10:00:00," + event_log.last() + "\n" + y + "-01-01 09:00:00,\n");

    // The year comes from the item's position.
    years->setCurrentIndex(2);
    QCOMPARE(table->rows().size(), 1);
    QCOMPARE(table->rows().at(0).value(1), event_log.at(51));
    years->setCurrentIndex(1);
    QCOMPARE(table->rows().size(), 0);
    QVERIFY(!form.findChild<QPushButton *>("Event_Save")->isEnabled());
}

void tst_AdminLogs::eventLogClean()
{
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    const QString y = QString::number(QDate::currentDate().year());
    const QString a = path.log_dir + "/log10.0.0.7" + y + ".db";
    const QString b = path.log_dir + "/log10.0.0.72012.db";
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
    login("viewer", 0);
    addDevice("10.0.0.7", "ups");
    Globa.select_dev_ip = "10.0.0.7";
    const QDate today = QDate::currentDate();
    QVERIFY(execSql(path.data_dir + "/data10.0.0.7" + today.toString("yyyyMMdd") + ".db",
                    { kCreateData, kInsertData },
                    { {}, dataRow(today.toString("yyyy-MM-dd") + " 01:00:00", 2, 1) }));
    QVERIFY(execSql(path.log_dir + "/log10.0.0.7" + QString::number(today.year()) + ".db",
                    { "create table log(time varchar,event INTEGER)", "insert into log values('x',1)" }));
    QVERIFY(execSql(path.data_dir + "/sms_log.db",
                    { "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)",
                      "insert into sms values('t','10.0.0.7','123',1,1)" }));

    DataLogForm data;
    QCOMPARE(data.findChild<TableWidget *>()->rows().size(), 1);
    EventLogForm events;
    QCOMPARE(events.findChild<TableWidget *>()->rows().size(), 1);
    SMSEventDialog smsLog;
    QCOMPARE(rowCount, 1);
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
        QCOMPARE(rowCount, 0);
        QCOMPARE(empty.findChild<QTableWidget *>("tableWidget")->rowCount(), 10);
        QVERIFY(!empty.findChild<QPushButton *>("bt_save")->isEnabled());
        QVERIFY(!empty.findChild<QPushButton *>("bt_print")->isEnabled());
        QVERIFY(empty.findChild<QPushButton *>("bt_clear")->isEnabled());
        QVERIFY(!QFileInfo::exists(file));
    }
    QStringList statements {
        "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)"
    };
    QList<QVariantList> binds { {} };
    for (int i = 0; i < 25; ++i) {
        statements << "insert into sms values(?,?,?,?,?)";
        binds << QVariantList { QString("2014-03-01 10:%1:00").arg(i, 2, 10, QChar('0')), "10.0.0.7",
                                "+86<13>", i == 24 ? 150 : 1, i % 2 };
    }
    QVERIFY(execSql(file, statements, binds));

    SMSEventDialog dialog;
    auto *table = dialog.findChild<QTableWidget *>("tableWidget");
    QCOMPARE(rowCount, 25);
    QCOMPARE(table->rowCount(), 25);
    QCOMPARE(cell(table, 0, 0), QStringLiteral("2014-03-01 10:24:00"));
    QCOMPARE(cell(table, 0, 3), event_log.last());
    QCOMPARE(cell(table, 0, 4), QStringLiteral("Faild"));
    QCOMPARE(cell(table, 1, 3), QStringLiteral("Battery fault"));
    QCOMPARE(cell(table, 1, 4), QStringLiteral("Success"));
    QCOMPARE(cell(table, 24, 0), QStringLiteral("2014-03-01 10:00:00"));

    dialog.findChild<QPushButton *>("bt_save")->click();
    const QStringList lines = readText(m_dir->filePath("export.txt")).split('\n');
    QCOMPARE(lines.size(), 27);
    QCOMPARE(lines.at(0), QStringLiteral("Date/Time,IP,Phone,Event Description,Status"));
    QCOMPARE(lines.at(2), QStringLiteral("2014-03-01 10:23:00,10.0.0.7,+86<13>,Battery fault,Success"));

    dialog.findChild<QPushButton *>("bt_print")->click();
    QCOMPARE(m_printed.size(), 1);
    QVERIFY(m_printed.at(0).contains("+86&lt;13&gt;"));
    QVERIFY(!m_printed.at(0).contains("+86<13>"));

    BoxAnswer yes;
    answerNextBox(QMessageBox::Yes, &yes);
    dialog.findChild<QPushButton *>("bt_clear")->click();
    QVERIFY(yes.seen);
    QCOMPARE(yes.title, QStringLiteral("warning"));
    // The next load shows the empty log and keeps the rows.
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    QCOMPARE(rowCount, 0);
    QCOMPARE(table->rowCount(), 25);
    QCOMPARE(table->item(0, 0), nullptr);
    QVERIFY(!dialog.findChild<QPushButton *>("bt_save")->isEnabled());
    QVERIFY(execSql(file, { "insert into sms values('t','ip','u',1,1)" }));
    QMetaObject::invokeMethod(&dialog, "RefreshSMSTimer");
    QCOMPARE(rowCount, 1);
}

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
    QCOMPARE(translator.translate(qPrintable(context), qPrintable(source)), chinese);
}

QTEST_MAIN(tst_AdminLogs)
#include "tst_admin_logs.moc"
