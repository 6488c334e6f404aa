// Opens the data log viewer over a day of one-second rows (86,400 by default, three devices, files
// written by the station's data writer) and times: opening, a reload that finds five new rows, page
// changes, export to a text file and printing to PDF through the print dialog; with the peak memory
// of browsing and of each output. Then the event log viewer over a year of events.
//
// Last, the SMS log viewer over a log of many records, and a data log reload while another program
// holds the day file.
//
//   bench_logviewer [--rows N] [--events N] [--sms N] [--keep DIR]

#include <algorithm>
#include <cstdio>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QWriteLocker>

#include "adminfixture.h"
#include "clock.h"
#include "data_thread.h"
#include "datalogform.h"
#include "event_thread.h"
#include "eventlogform.h"
#include "foreignlock.h"
#include "inital.h"
#include "reportoutput.h"
#include "reportprinter.h"
#include "smseventdialog.h"
#include "stats.h"
#include "tablewidget.h"

namespace {

// Three devices; the one at index 2 gets three-phase readings wherever readings() is called with d
// == 2, the other two single-phase.
const QStringList kDevices { QStringLiteral("127.77.0.1"), QStringLiteral("127.77.0.2"),
                             QStringLiteral("127.77.0.3") };
// Sixteen columns and sixteen placeholders; values are bound by position from
// data_thread::dataRow, so that row's order has to follow these columns.
const QString kInsertData = QStringLiteral(
    "insert into data(time,input_v,input_f,bypass_v,bypass_f,output_v,output_c,output_p,output_l,output_f,"
    "output_s,bat_r,bat_v,bat_c,bat_t,bat_s) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

// Peak resident memory in MB since the last reset.
double peakMb()
{
    // Linux only: anywhere the file cannot be opened the result is 0, so the printed peaks read 0
    // rather than failing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line looks like "VmHWM:   204800 kB"; after the six-character tag it is trimmed and cut
    // at the first space, giving 204800 kB / 1024 = 200 MB.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Resets the high-water mark that peakMb reads. Each measured phase calls this first, so its peak
// starts from the resident size at that moment rather than from the largest earlier phase.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Zeroes all UPS_VALUE_COUNT slots, then fills readings that vary a little with the row index i so
// consecutive rows differ. For example, i = 7 and k = 1 give an input voltage of 218 + 8 % 5 =
// 221.
void readings(qint32 *v, int i, bool threePhase)
{
    std::fill(v, v + UPS_VALUE_COUNT, 0);
    // The line counts say one or three phases, but all three phase slots are filled either way.
    const int lines = threePhase ? 3 : 1;
    v[SLOT_INPUT_NUM_LINES] = lines;
    v[SLOT_OUTPUT_NUM_LINES] = lines;
    v[SLOT_BYPASS_NUM_LINES] = lines;
    for (int k = 0; k < 3; ++k) {
        v[SLOT_INPUT_VOLTAGE + k] = 218 + (i + k) % 5;
        v[SLOT_INPUT_FREQUENCY + k] = 498 + i % 4;
        v[SLOT_OUTPUT_VOLTAGE + k] = 220 + k;
        v[SLOT_OUTPUT_CURRENT + k] = 15 + i % 7;
        v[SLOT_OUTPUT_LOAD + k] = 30 + i % 11;
        v[SLOT_BYPASS_VOLTAGE + k] = 221;
    }
    setPairValue(v, SLOT_OUTPUT_POWER, 3300 + i % 50);
    v[SLOT_OUTPUT_FREQUENCY] = 500 + i % 3;
    v[SLOT_BYPASS_FREQUENCY] = 500;
    v[SLOT_OUTPUT_SOURCE] = 3;
    v[SLOT_CHARGE_REMAINING] = 100;
    v[SLOT_BATTERY_VOLTAGE] = 541;
    v[SLOT_BATTERY_CURRENT] = -5;
    v[SLOT_BATTERY_TEMPERATURE] = 25;
    v[SLOT_BATTERY_STATUS] = 2;
}

// Under data_lock, only the chosen device is reachable and has readings. Only its values are
// rewritten; the other entries keep whatever they held.
void setOnline(int device, int i)
{
    // The writer reads ups_list from its own code, so the write lock keeps it from seeing a
    // half-updated list.
    QWriteLocker locker(&data_lock);
    for (int d = 0; d < ups_list.size(); ++d) {
        ups_list[d].comm_lost = d == device ? 0 : 1;
        // The writer stores rows only of a device whose poll brought readings.
        ups_list[d].has_readings = d == device ? 1 : 0;
        if (d == device)
            readings(ups_list[d].values, i, d == 2);
    }
}

// One pass of the station's data writer at the given time, for one device.
void writerPass(int device, const QDateTime &when, int i)
{
    // setOnline must come first: the writer decides which devices get a row from comm_lost and
    // has_readings.
    setOnline(device, i);
    // Pins the clock so the writer stamps its row with the given time instead of now; it is reset
    // right after so later code sees real time again.
    Clock::setSource([when]() { return when; });
    data_thread writer;
    writer.ups_save_data();
    Clock::reset();
}

// The day's file of each device: the writer makes it and its first row, the rest go in bulk with
// the writer's own row values.
bool writeDay(const QDate &day, int rows)
{
    // Per device, the writer makes the file and its midnight row, then rows 1 to rows-1 follow one
    // second apart. With rows = 86,350 the last bulk row is at 86,349 s, which is 23:59:09.
    for (int d = 0; d < kDevices.size(); ++d) {
        const QDateTime start(day, QTime(0, 0, 0));
        writerPass(d, start, 0);
        bool ok = false;
        {
            // The database and query live in this inner block so both are destroyed before
            // removeDatabase drops the named connection.
            QSqlDatabase db
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_fill"));
            db.setDatabaseName(
                data_thread::dataFile(kDevices.at(d), day.toString(QStringLiteral("yyyyMMdd"))));
            // One transaction for the whole day; ok is chained so the first failed step stops the
            // loop, skips the commit and returns false without writing the remaining devices.
            ok = db.open() && db.transaction();
            QSqlQuery q(db);
            ok = ok && q.prepare(kInsertData);
            qint32 v[UPS_VALUE_COUNT];
            // rows = 1 skips this loop and leaves only the writer's own row.
            for (int i = 1; ok && i < rows; ++i) {
                readings(v, i, d == 2);
                const QString time = start.addSecs(i).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
                for (const QVariant &value : data_thread::dataRow(time, v))
                    q.addBindValue(value);
                ok = q.exec();
            }
            q.finish();
            ok = ok && db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench_fill"));
        if (!ok)
            return false;
    }
    return true;
}

// Writes a year of events into the file eventFile names for today. The engine makes the file with
// its midnight event, then events-1 rows are spread evenly from 1 January up to, but not
// including, today's midnight.
bool writeYear(const QString &ip, const QDate &day, int events)
{
    event_thread engine;
    const QString file = event_thread::eventFile(ip, QDateTime(day, QTime(0, 0)));
    engine.insert_log(QDateTime(day, QTime(0, 0)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), file, 49);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_fill"));
        db.setDatabaseName(file);
        ok = db.open() && db.transaction();
        QSqlQuery q(db);
        ok = ok && q.prepare(QStringLiteral("insert into log(time,event) values(?,?)"));
        const QDateTime first(QDate(day.year(), 1, 1), QTime(0, 0));
        // span is the seconds from 1 January to today's midnight. i / events stays below 1, so
        // every spread row falls before the engine's own row. On 1 January span is 0 and every row
        // lands at midnight.
        const qint64 span = first.secsTo(QDateTime(day, QTime(0, 0)));
        for (int i = 1; ok && i < events; ++i) {
            q.addBindValue(first.addSecs(span * i / events).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            // Odd rows get event 1 and even rows event 51, so both kinds are present in the year.
            q.addBindValue(i % 2 ? 1 : 51);
            ok = q.exec();
        }
        q.finish();
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_fill"));
    return ok;
}

// Accepts the next print dialog.
void acceptNextPrintDialog()
{
    // A print dialog runs its own modal loop inside the button's click, so this must be armed
    // before the click. The timer, owned by qApp, polls every 5 ms within that nested loop and
    // keeps polling until a print dialog is the active modal widget.
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer]() {
        if (auto *dialog = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
            timer->stop();
            // deleteLater rather than delete, since the timer is still inside its own timeout
            // handler.
            timer->deleteLater();
            dialog->accept();
        }
    });
    timer->start(5);
}

// Returns the elapsed milliseconds and restarts the clock, so consecutive calls time consecutive
// stretches.
double since(QElapsedTimer &clock)
{
    const double ms = clock.nsecsElapsed() / 1e6;
    clock.restart();
    return ms;
}

void settle()
{
    // Several passes let events posted while earlier ones were handled also run before the time is
    // read.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Pages of a PDF file as Qt's writer makes it: one "/Type /Page" object each.
int pdfPages(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = f.readAll();
    int pages = 0;
    // "/Type /Page" is also a prefix of "/Type /Pages", the page tree node. The character right
    // after the eleven-character match tells them apart. A match at the very end of the file
    // counts as a page.
    for (qsizetype at = bytes.indexOf("/Type /Page"); at >= 0; at = bytes.indexOf("/Type /Page", at + 1)) {
        const char next = at + 11 < bytes.size() ? bytes.at(at + 11) : ' ';
        pages += next == 's' ? 0 : 1;
    }
    return pages;
}

double fileMb(const QString &file)
{
    // Decimal megabytes (1e6 bytes). A missing file has size 0.
    return QFileInfo(file).size() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    // With no display and no platform chosen, Qt runs offscreen so the benchmark can run headless.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Gives the argument after the flag, or the fallback when the flag is absent or is the last
    // argument.
    const auto option = [&args](const QString &name, const QString &fallback) {
        const int at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    // A non-numeric or negative count parses to 0 or less and is raised to 1.
    const int rows = std::max(1, option(QStringLiteral("--rows"), QStringLiteral("86400")).toInt());
    const int events = std::max(1, option(QStringLiteral("--events"), QStringLiteral("13999")).toInt());
    const int smsRecords = std::max(1, option(QStringLiteral("--sms"), QStringLiteral("100000")).toInt());
    QTemporaryDir temp;
    const QString keep = option(QStringLiteral("--keep"), QString());
    // Without --keep, the files live in the temporary directory and vanish at exit; with it, they
    // stay for inspection.
    const QString dir = keep.isEmpty() ? temp.path() : keep;
    QDir().mkpath(dir);

    AdminFixture::startProgram(dir);
    AdminFixture::login(QStringLiteral("bench"), 2);
    {
        QWriteLocker locker(&global_lock);
        // The viewers show whichever device is selected here, so this points them at the first
        // device.
        Globa.select_dev_ip = kDevices.at(0);
        Globa.select_dev_name = QStringLiteral("ups-1");
        Globa.select_dev_index = 0;
    }
    {
        QWriteLocker locker(&data_lock);
        for (int d = 0; d < kDevices.size(); ++d) {
            _UPS ups;
            ups.ip = kDevices.at(d);
            ups.name = QStringLiteral("ups-%1").arg(d + 1);
            ups_list.append(ups);
        }
        // Without files: its viewer warms the widgets and fonts up, as the main window has in the
        // station.
        _UPS spare;
        spare.ip = QStringLiteral("127.77.0.9");
        spare.name = QStringLiteral("spare");
        ups_list.append(spare);
    }
    const QDate today = QDate::currentDate();
    QElapsedTimer clock;
    clock.start();
    constexpr int kLater = 50; // rows the reloads find, the last seconds of the day
    // The day is written short by kLater rows so the reloads can add them. With the default 86,400
    // rows, first is 86,350 and the reload rows run from 23:59:10 to 23:59:59.
    const int first = std::max(1, rows - kLater);
    if (!writeDay(today, first) || !writeYear(kDevices.at(0), today, events)) {
        std::fprintf(stderr, "cannot write the log files\n");
        return 1;
    }
    const QString dataFile
        = data_thread::dataFile(kDevices.at(0), today.toString(QStringLiteral("yyyyMMdd")));
    // The time printed covers writing all three days and the year of events.
    std::printf("files: %d devices x %d rows (%.1f MB each), %d events, written in %.1f s\n",
                int(kDevices.size()), first, fileMb(dataFile), events, since(clock) / 1000);

    // Not const: the printer setups capture it by reference, so assigning the event log's name
    // later redirects that print without reinstalling a setup.
    QString pdf = dir + QStringLiteral("/datalog.pdf");
    const QString text = dir + QStringLiteral("/export.txt");
    // Every print now goes to the PDF file instead of a real printer.
    ReportOutput::setPrinterSetup([&pdf](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    });
    ReportOutput::setSavePath(text);

    // The first viewer of the process, on a device without files.
    {
        // Index 3 is the spare entry appended after the three devices.
        QWriteLocker locker(&global_lock);
        Globa.select_dev_ip = QStringLiteral("127.77.0.9");
        Globa.select_dev_index = 3;
    }
    clock.restart();
    {
        // Destroyed at the end of the block; only the first-viewer cost is kept, as warmUp.
        DataLogForm warm;
        warm.resize(859, 654);
        warm.show();
        settle();
    }
    const double warmUp = since(clock);
    {
        QWriteLocker locker(&global_lock);
        Globa.select_dev_ip = kDevices.at(0);
        Globa.select_dev_index = 0;
    }

    // Browsing.
    resetPeak();
    clock.restart();
    // built is construction alone; open adds show and the settled first paint.
    auto *form = new DataLogForm;
    const double built = since(clock);
    form->resize(859, 654);
    form->show();
    settle();
    const double open = built + since(clock);
    auto *table = form->findChild<TableWidget *>();
    std::printf("data log: %lld rows, %d pages\n", static_cast<long long>(table->rowCount()),
                table->pageCount());

    QList<double> reloads;
    QList<double> idle;
    // The reloads add rows from where writeDay stopped: default 86,350 s after midnight.
    QDateTime next = QDateTime(today, QTime(0, 0)).addSecs(first);
    // Ten rounds of five writer passes. After each round, the first refresh finds five new rows
    // and the second finds none, giving the reload and idle samples.
    for (int r = 0; r < kLater / 5; ++r) {
        for (int k = 0; k < 5; ++k) {
            writerPass(0, next, first + r * 5 + k);
            next = next.addSecs(1);
        }
        clock.restart();
        // Called by name through the meta-object system, so RefreshDataLogInfo has to be a slot or
        // invokable.
        QMetaObject::invokeMethod(form, "RefreshDataLogInfo");
        settle();
        reloads << since(clock);
        QMetaObject::invokeMethod(form, "RefreshDataLogInfo");
        settle();
        idle << since(clock);
    }
    const qsizetype shown = table->rowCount();
    QList<double> pages;
    const int count = table->pageCount();
    // Cycles next, jump and last. The jump target is (count - 1) * p / 60 in 64-bit arithmetic;
    // for example, with 1,000 pages, p = 31 jumps to 999 * 31 / 60 = 516.
    for (int p = 0; p < 60; ++p) {
        clock.restart();
        if (p % 3 == 0)
            table->nextpage();
        else if (p % 3 == 1)
            table->jump_page(int(qint64(count - 1) * p / 60));
        else
            table->lastpage();
        settle();
        pages << since(clock);
    }
    // Covers the main viewer's open, the reloads and the paging since the last reset; the warm-up
    // viewer came before that reset.
    const double browsePeak = peakMb();

    // The day's page list, opened as the operator does.
    auto *pageList = table->findChild<QComboBox *>();
    clock.restart();
    pageList->showPopup();
    settle();
    const double popupMs = since(clock);
    // Height of the popup window that holds the list view, not of the combo box itself.
    const int popupHeight = pageList->view()->window()->height();
    const int listed = pageList->count();
    pageList->hidePopup();
    settle();

    // Export.
    resetPeak();
    clock.restart();
    // Timed as the length of the click call, with the output path set beforehand through
    // setSavePath.
    form->findChild<QPushButton *>(QStringLiteral("Data_Save"))->click();
    const double exportMs = since(clock);
    const double exportPeak = peakMb();

    // Print to PDF through the print dialog.
    resetPeak();
    // Armed before the click, since the click does not return until the dialog is closed.
    acceptNextPrintDialog();
    clock.restart();
    form->findChild<QPushButton *>(QStringLiteral("Data_Print"))->click();
    const double printMs = since(clock);
    const double printPeak = peakMb();
    const double printFileMb = fileMb(pdf);
    const int dayPages = pdfPages(pdf);

    // Short ranges of the day: the first pages, some in the middle, the last.
    const auto printRange = [&](int from, int to, double *kb) {
        ReportOutput::setPrinterSetup([&pdf, from, to](QPrinter &printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(from, to);
        });
        acceptNextPrintDialog();
        clock.restart();
        form->findChild<QPushButton *>(QStringLiteral("Data_Print"))->click();
        const double ms = since(clock);
        *kb = QFileInfo(pdf).size() / 1e3;
        return ms;
    };
    double rangeKb = 0;
    const double rangeMs = printRange(1, 2, &rangeKb);
    double middleKb = 0;
    // -1 marks a range the day is too short for; the report checks it before printing.
    const double middleMs = dayPages >= 3002 ? printRange(3000, 3002, &middleKb) : -1;
    double lastKb = 0;
    // Skipped when no pages were counted in the full PDF.
    const double lastMs = dayPages > 0 ? printRange(dayPages, dayPages, &lastKb) : -1;
    // As before the rows that may be tall were told apart: every row read and laid out.
    ReportPrinter::setLayOutEveryRow(true);
    double everyKb = 0;
    const double everyMs = printRange(1, 2, &everyKb);
    ReportPrinter::setLayOutEveryRow(false);
    // Restores the full-range setup; otherwise the event log print below would carry the last page
    // range.
    ReportOutput::setPrinterSetup([&pdf](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    });
    // Deleted before the event viewer opens, so its memory is out of that viewer's peak.
    delete form;

    const Stats re = stats(reloads);
    const Stats id = stats(idle);
    const Stats pg = stats(pages);
    std::printf("open (construction %.1f ms, show and first paint): %.1f ms (goal < 300 ms); the process's "
                "first viewer, without rows: %.1f ms\n",
                built, open, warmUp);
    std::printf("after the reloads: %lld rows\n", static_cast<long long>(shown));
    std::printf(
        "reload with 5 new rows: median %.1f ms, max %.1f ms over %d (goal < 50 ms); with none: median "
        "%.1f ms\n",
        re.median, re.max, int(reloads.size()), id.median);
    std::printf(
        "page change (next, jump, last; with paint): median %.1f ms, max %.1f ms over %d (goal < 20 ms)\n",
        pg.median, pg.max, int(pages.size()));
    std::printf("page list: %d pages, popup opened in %.1f ms (goal < 50 ms), %d px high\n", listed, popupMs,
                popupHeight);
    std::printf("peak memory while browsing: %.1f MB\n", browsePeak);
    std::printf("export: %.0f ms, %.1f MB text (goal < 2 s), peak %.1f MB\n", exportMs, fileMb(text),
                exportPeak);
    std::printf("print to PDF: %.1f s, %.1f MB PDF (goal < 60 s), peak %.1f MB (goal < 300 MB)\n",
                printMs / 1000, printFileMb, printPeak);
    std::printf("print pages 1 to 2: %.0f ms, %.0f kB PDF (goal < 1 s)\n", rangeMs, rangeKb);
    if (middleMs >= 0)
        std::printf("print pages 3000 to 3002: %.0f ms, %.0f kB PDF (goal < 1 s)\n", middleMs, middleKb);
    else
        std::printf("print pages 3000 to 3002: the day has %d pages only\n", dayPages);
    std::printf("print the last page (%d): %.0f ms, %.0f kB PDF (goal < 1 s)\n", dayPages, lastMs, lastKb);
    std::printf("print pages 1 to 2 with every row read and laid out, for comparison: %.0f ms\n", everyMs);

    // The event log viewer over a year of events.
    pdf = dir + QStringLiteral("/eventlog.pdf");
    // The event viewer's peak covers its open, its reload and its print.
    resetPeak();
    clock.restart();
    auto *events_form = new EventLogForm;
    events_form->show();
    settle();
    const double eventOpen = since(clock);
    {
        // One new event in the file eventFile gives for today's last second, for the reload to
        // find.
        event_thread engine;
        const QDateTime now(today, QTime(23, 59, 59));
        engine.insert_log(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                          event_thread::eventFile(kDevices.at(0), now), 99);
    }
    clock.restart();
    QMetaObject::invokeMethod(events_form, "RefreshEventLogInfo");
    settle();
    const double eventReload = since(clock);
    // pdf now names eventlog.pdf, and the setup installed after the range prints reads it by
    // reference.
    acceptNextPrintDialog();
    clock.restart();
    events_form->findChild<QPushButton *>(QStringLiteral("Event_Print"))->click();
    const double eventPrint = since(clock);
    std::printf(
        "event log: %lld events, open %.1f ms, reload with 1 new %.1f ms, print to PDF %.1f s (%.1f MB), "
        "peak %.1f MB\n",
        static_cast<long long>(events_form->findChild<TableWidget *>()->rowCount()), eventOpen, eventReload,
        eventPrint / 1000, fileMb(pdf), peakMb());
    delete events_form;

    // The SMS log viewer over a long log, one a second up to today, and one new SMS while it is open.
    const QString smsFile = path.data_dir + QStringLiteral("/sms_log.db");
    // The first statement has no bindings; the second binds the start time, today's midnight less
    // smsRecords seconds. The CTE counts n from 0 to smsRecords-1, one row a second, so the last
    // record falls one second before today's midnight. QString::arg fills only %1, leaving
    // strftime's %Y, %m and the rest alone.
    if (!AdminFixture::execSql(
            smsFile,
            { QStringLiteral(
                  "create table sms(time varchar,ip varchar,user varchar,event INTEGER,flag INTEGER)"),
              QStringLiteral(
                  "with recursive c(n) as (select 0 union all select n + 1 from c where n < %1) "
                  "insert into sms select strftime('%Y-%m-%d %H:%M:%S', ?, '+' || n || ' seconds'), "
                  "'127.77.0.1', '+8613800138000', 49, n % 2 from c")
                  .arg(smsRecords - 1) },
            { {},
              { QDateTime(today, QTime(0, 0))
                    .addSecs(-smsRecords)
                    .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) } })) {
        std::fprintf(stderr, "cannot write the SMS log\n");
        return 1;
    }
    clock.restart();
    auto *sms = new SMSEventDialog;
    sms->show();
    settle();
    const double smsOpen = since(clock);
    QVector<double> smsReloads;
    // Five new records at 23:59:50 to 23:59:54, each after the log's end and each followed by one
    // refresh.
    for (int i = 0; i < 5; ++i) {
        AdminFixture::execSql(
            smsFile, { QStringLiteral("insert into sms values(?,'127.77.0.2','+8613900139000',1,1)") },
            { { QDateTime(today, QTime(23, 59, 50 + i)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) } });
        clock.restart();
        QMetaObject::invokeMethod(sms, "RefreshSMSTimer");
        settle();
        smsReloads << since(clock);
    }
    const Stats sr = stats(smsReloads);
    std::printf("sms log: %d records, open %.1f ms, reload with 1 new: median %.1f ms, max %.1f ms over %d "
                "(goal < 100 ms)\n",
                rowCount, smsOpen, sr.median, sr.max, int(smsReloads.size()));
    delete sms;

    // A data log reload and a page change while another program holds the day file.
    form = new DataLogForm;
    form->resize(859, 654);
    form->show();
    settle();
    ForeignLock lock;
    if (lock.hold(dataFile)) {
        // Ten samples, alternating reload and next page, all taken while the file is held.
        QVector<double> held;
        auto *paged = form->findChild<TableWidget *>();
        for (int i = 0; i < 5; ++i) {
            clock.restart();
            QMetaObject::invokeMethod(form, "RefreshDataLogInfo");
            settle();
            held << since(clock);
            clock.restart();
            paged->nextpage();
            settle();
            held << since(clock);
        }
        const Stats hs = stats(held);
        std::printf(
            "held day file: reload or page change median %.1f ms, max %.1f ms over %d, %lld rows kept "
            "(goal < 100 ms)\n",
            hs.median, hs.max, int(held.size()), static_cast<long long>(paged->rowCount()));
        // Released before the form is deleted and the process exits.
        lock.release();
    } else {
        std::printf("held day file: no holder could be started\n");
    }
    delete form;
    return 0;
}
