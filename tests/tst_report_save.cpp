// Save As of the log viewers on a full file system: the file there before is kept, and the failure
// is said.

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrintDialog>
#include <QProcess>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>

#include "modalanswer.h"
#include "reportoutput.h"
#include "reportprinter.h"
#include "reportprogress.h"
#include "smalldisk.h"

namespace {

QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Runs in its own mount namespace on a small tmpfs at disk; kind "full": the disk is full before the
// save, "fills": the export is larger than the room left.
int fullDiskChild(const QString &disk, const QString &kind)
{
    const QString file = disk + QStringLiteral("/export.txt");
    QByteArray before;
    for (int i = 0; i < 200; ++i)
        before += "an earlier export, line " + QByteArray::number(i) + '\n';
    {
        QFile old(file);
        if (!old.open(QIODevice::WriteOnly) || old.write(before) != before.size() || !old.flush()) {
            std::printf("old file not written\n");
            return 1;
        }
    }
    if (kind == QLatin1String("full")) {
        QFile filler(disk + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    ReportProgress::setShowAfter(600000);
    constexpr qsizetype kRows = 20000;
    const ReportProgress::RowReader reader = [](qsizetype first, qsizetype count, bool *) {
        ReportProgress::Rows rows;
        for (qsizetype i = first; i < first + count; ++i)
            rows << ReportProgress::Row { QStringLiteral("2026-12-17 10:00:00"), QString::number(i),
                                          QStringLiteral("Battery fault") };
        return rows;
    };
    BoxSeen box;
    answerNextBox(QMessageBox::Ok, &box);
    ReportOutput::saveText(
        nullptr, file, { QStringLiteral("Date/Time,Row,Event") }, kRows, reader,
        [](const ReportProgress::Row &row) { return row.join(QLatin1Char(',')); }, true);
    QStringList others = QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    others.removeAll(QStringLiteral("export.txt"));
    others.removeAll(QStringLiteral("filler"));
    std::printf("said %d\n", box.seen ? 1 : 0);
    std::printf("text %s\n", qPrintable(box.text));
    std::printf("old kept %d\n", bytesOf(file) == before ? 1 : 0);
    std::printf("leftovers %d %s\n", int(others.size()), qPrintable(others.join(QLatin1Char(' '))));
    std::printf("child done\n");
    std::fflush(stdout);
    return 0;
}

// Prints a report of rows to target through the print dialog (accepted as it is) and prints what
// the box after it said.
void printTo(const QString &target, qsizetype rows)
{
    ReportProgress::setShowAfter(600000);
    ReportOutput::setPrinterSetup([target](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(target);
    });
    onNextModal([](QWidget *w) {
        auto *dialog = qobject_cast<QPrintDialog *>(w);
        if (dialog)
            dialog->accept();
        return dialog != nullptr;
    });
    BoxSeen box;
    // The box comes once the print dialog is gone.
    onNextModal([&](QWidget *w) {
        if (qobject_cast<QPrintDialog *>(w))
            return false;
        auto *message = qobject_cast<QMessageBox *>(w);
        if (!message)
            return false;
        box.seen = true;
        box.title = message->windowTitle();
        box.text = message->text();
        message->button(QMessageBox::Ok)->click();
        return true;
    });
    ReportOutput::print(
        nullptr, QStringLiteral("Data Log"), QPageLayout::Portrait, [rows](ReportPrinter &report) {
            report.setColumns({ QStringLiteral("Date/Time"), QStringLiteral("Row") }, { 50, 50 });
            report.setRows(rows, [](qsizetype first, qsizetype count, bool *) {
                ReportProgress::Rows out;
                for (qsizetype i = first; i < first + count; ++i)
                    out << ReportProgress::Row { QStringLiteral("2026-12-17 10:00:00"), QString::number(i) };
                return out;
            });
        });
    ReportOutput::setPrinterSetup({});
    std::printf("said %d\n", box.seen ? 1 : 0);
    std::printf("text %s\n", qPrintable(box.text));
}

// As fullDiskChild, for a print to a PDF file.
int fullDiskPrintChild(const QString &disk, const QString &kind)
{
    const QString file = disk + QStringLiteral("/report.pdf");
    const QByteArray before("an earlier report\n");
    {
        QFile old(file);
        if (!old.open(QIODevice::WriteOnly) || old.write(before) != before.size() || !old.flush())
            return 1;
    }
    if (kind == QLatin1String("full")) {
        QFile filler(disk + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    printTo(file, 20000);
    QStringList others = QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    others.removeAll(QStringLiteral("report.pdf"));
    others.removeAll(QStringLiteral("filler"));
    std::printf("old kept %d\n", bytesOf(file) == before ? 1 : 0);
    std::printf("leftovers %d %s\n", int(others.size()), qPrintable(others.join(QLatin1Char(' '))));
    std::printf("child done\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TstReportSave : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskKeepsOldFile_data();
    void fullDiskKeepsOldFile();
    void finishedSaveReplaces();
    void printToFullDevice();
    void rangeKeepsPageNumbers();
};

void TstReportSave::fullDiskKeepsOldFile_data()
{
    QTest::addColumn<QString>("child");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("file");
    const QString save = QStringLiteral("--full-disk-child");
    // A print to a file on a full disk says so in a box, as Save As does.
    const QString print = QStringLiteral("--full-disk-print-child");
    QTest::newRow("save, disk full before") << save << "full" << QByteArray("export.txt");
    QTest::newRow("save, disk fills while saving") << save << "fills" << QByteArray("export.txt");
    QTest::newRow("print, disk full before") << print << "full" << QByteArray("report.pdf");
    QTest::newRow("print, disk fills while printing") << print << "fills" << QByteArray("report.pdf");
}

// Said once, the file there before kept, nothing left beside it.
void TstReportSave::fullDiskKeepsOldFile()
{
    QFETCH(QString, child);
    QFETCH(QString, kind);
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SmallDiskChild run
        = runOnSmallDisk(dir.filePath(QStringLiteral("disk")), 256, child, QString(), { kind });
    if (!run.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(run.said)));
    const QByteArray &out = run.out;
    QVERIFY2(run.finished && run.exitCode == 0, out + run.said);
    QVERIFY2(out.contains("child done"), out.constData());
    QVERIFY2(out.contains("said 1\n"), out.constData());
    QVERIFY2(out.contains("No space left on device"), out.constData());
    QVERIFY2(out.contains(file), out.constData());
    QVERIFY2(out.contains("old kept 1\n"), out.constData());
    QVERIFY2(out.contains("leftovers 0 \n"), out.constData());
}

// With room, the export replaces the old file whole, keeps its mode and leaves nothing beside it.
void TstReportSave::finishedSaveReplaces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("export.txt"));
    {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier export\n");
    }
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ReportProgress::setShowAfter(600000);
    ReportOutput::saveText(
        nullptr, file, { QStringLiteral("head") }, 3,
        [](qsizetype first, qsizetype count, bool *) {
            ReportProgress::Rows rows;
            for (qsizetype i = first; i < first + count; ++i)
                rows << ReportProgress::Row { QString::number(i) };
            return rows;
        },
        [](const ReportProgress::Row &row) { return row.join(QLatin1Char(',')); }, true);
    QCOMPARE(bytesOf(file), QByteArray("head\n0\n1\n2\n"));
    const QFileDevice::Permissions mode = QFile::permissions(file);
    QVERIFY(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(!(mode
              & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                 | QFileDevice::WriteOther)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList { QStringLiteral("export.txt") });
}

// A device that takes nothing (/dev/full) is written to, never replaced, and its refusal is said.
void TstReportSave::printToFullDevice()
{
    const QFileInfo device(QStringLiteral("/dev/full"));
    if (!device.exists() || device.isFile())
        QSKIP("no /dev/full here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess child;
    // The print's temporary goes there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--print-to-child"), device.filePath() });
    QVERIFY(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    QVERIFY2(child.exitCode() == 0, out + child.readAllStandardError());
    QVERIFY2(out.contains("said 1\n"), out.constData());
    QVERIFY2(out.contains("/dev/full: No space left on device"), out.constData());
    QVERIFY(!QFileInfo(QStringLiteral("/dev/full")).isFile());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Pages 3000 to 3002 of a long report read "3000 / m" to "3002 / m", m the pages of the whole.
void TstReportSave::rangeKeepsPageNumbers()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("range.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(3000, 3002);
    ReportProgress::setShowAfter(600000);
    ReportPrinter report(&printer);
    report.setColumns({ QStringLiteral("Date/Time"), QStringLiteral("Row") }, { 50, 50 });
    report.setRows(250000, [](qsizetype first, qsizetype count, bool *) {
        ReportProgress::Rows out;
        for (qsizetype i = first; i < first + count; ++i)
            out << ReportProgress::Row { QStringLiteral("2026-12-17 10:00:00"), QString::number(i) };
        return out;
    });
    {
        ReportProgress progress(nullptr, QStringLiteral("Print"));
        QCOMPARE(int(report.print(&progress)), int(ReportPrinter::Outcome::Printed));
    }
    QVERIFY2(report.pageCount() >= 3002, qPrintable(QString::number(report.pageCount())));
    QCOMPARE(report.printedPages(), 3);
    for (int page = 1; page <= 3; ++page) {
        QProcess text;
        text.start(QStringLiteral("pdftotext"),
                   { QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                     QStringLiteral("-raw"), pdf, QStringLiteral("-") });
        QVERIFY(text.waitForFinished(60000));
        const QString said = QString::fromUtf8(text.readAllStandardOutput()).trimmed();
        const QString foot = QStringLiteral("%1 / %2").arg(2999 + page).arg(report.pageCount());
        QVERIFY2(said.endsWith(foot), qPrintable(said.right(80) + QStringLiteral(" / want ") + foot));
    }
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--full-disk-print-child") == 0)
        return fullDiskPrintChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && qstrcmp(argv[1], "--print-to-child") == 0) {
        printTo(QString::fromLocal8Bit(argv[2]), 200);
        std::fflush(stdout);
        return 0;
    }
    if (argc == 4 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return fullDiskChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TstReportSave tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_report_save.moc"
