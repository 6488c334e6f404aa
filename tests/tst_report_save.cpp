// Save As of the log viewers on a full file system: the file there before is kept, and the failure
// is said.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPrintDialog>
#include <QProcess>
#include <QPrinter>
#include <QScopeGuard>
#include <QLocalServer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "modalanswer.h"
#include "reportoutput.h"
#include "reportprinter.h"
#include "reportprogress.h"
#include "smalldisk.h"

namespace {

// Returns the whole contents of file. A file that cannot be opened yields a marker text, so a
// comparison with the expected bytes fails instead of matching an empty read.
QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Runs in its own mount namespace on a small tmpfs at disk; kind "full": the disk is full before the
// save, "fills": the export is larger than the room left.
int fullDiskChild(const QString &disk, const QString &kind)
{
    // Every result is printed as a line on stdout, which fullDiskKeepsOldFile searches; the return
    // value is 1 only when the setup itself fails.
    const QString file = disk + QStringLiteral("/export.txt");
    QByteArray before;
    // The 200 numbered lines make the earlier file distinct, so "old kept" shows that it survived
    // byte for byte.
    for (int i = 0; i < 200; ++i)
        before += "an earlier export, line " + QByteArray::number(i) + '\n';
    {
        QFile old(file);
        if (!old.open(QIODevice::WriteOnly) || old.write(before) != before.size() || !old.flush()) {
            std::printf("old file not written\n");
            return 1;
        }
    }
    // With "full", a filler file takes 4096-byte blocks until a write or flush comes up short, so
    // the disk has no room before the save starts; with "fills" the disk keeps its room and the
    // export runs out partway.
    if (kind == QLatin1String("full")) {
        QFile filler(disk + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    ReportProgress::setShowAfter(600000);
    // 20000 rows of about 40 bytes each come to roughly 800 KB of text.
    constexpr qsizetype kRows = 20000;
    // The reader builds the requested slice, rows first to first + count - 1, on demand; its bool
    // pointer is not used.
    const ReportProgress::RowReader reader = [](qsizetype first, qsizetype count, bool *) {
        ReportProgress::Rows rows;
        for (qsizetype i = first; i < first + count; ++i)
            rows << ReportProgress::Row { QStringLiteral("2026-12-17 10:00:00"), QString::number(i),
                                          QStringLiteral("Battery fault") };
        return rows;
    };
    BoxSeen box;
    // Armed before saveText, so the box the save shows is answered with Ok and its text is kept in
    // box for the lines printed below.
    answerNextBox(QMessageBox::Ok, &box);
    ReportOutput::saveText(
        nullptr, file, { QStringLiteral("Date/Time,Row,Event") }, kRows, reader,
        [](const ReportProgress::Row &row) { return row.join(QLatin1Char(',')); }, true);
    // Lists every file left on the disk after the save, hidden ones included. Removing the target
    // and the filler leaves only what the save left behind, such as a temporary.
    QStringList others = QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    others.removeAll(QStringLiteral("export.txt"));
    others.removeAll(QStringLiteral("filler"));
    std::printf("said %d\n", box.seen ? 1 : 0);
    std::printf("text %s\n", qPrintable(box.text));
    // The file is compared byte for byte with what was written before the save.
    std::printf("old kept %d\n", bytesOf(file) == before ? 1 : 0);
    std::printf("leftovers %d %s\n", int(others.size()), qPrintable(others.join(QLatin1Char(' '))));
    // This is the last line, so the parent can tell that the child got through all its steps.
    std::printf("child done\n");
    std::fflush(stdout);
    return 0;
}

// Prints a report of rows to target through the print dialog (accepted as it is) and prints what
// the box after it said.
void printTo(const QString &target, qsizetype rows)
{
    ReportProgress::setShowAfter(600000);
    // Every print goes to a PDF file at target instead of a real printer, until the setup is
    // cleared after the print.
    ReportOutput::setPrinterSetup([target](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(target);
    });
    // The first modal is handled by accepting the print dialog with its settings unchanged; true
    // tells onNextModal that it was handled.
    onNextModal([](QWidget *w) {
        auto *dialog = qobject_cast<QPrintDialog *>(w);
        if (dialog)
            dialog->accept();
        return dialog != nullptr;
    });
    BoxSeen box;
    // The window's loop goes on while the box shows: a timer of its own keeps ticking.
    int ticks = 0;
    int ticksAtBox = -1;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks]() { ++ticks; });
    ticker.start(10);
    // The box comes once the print dialog is gone.
    onNextModal([&](QWidget *w) {
        // Returning false passes over the print dialog and anything that is not a message box, so
        // this handler waits for the box.
        if (qobject_cast<QPrintDialog *>(w))
            return false;
        auto *message = qobject_cast<QMessageBox *>(w);
        if (!message)
            return false;
        box.seen = true;
        box.title = message->windowTitle();
        box.text = message->text();
        ticksAtBox = ticks;
        // The QPointer guards the delayed click: if the box is gone within 200 ms, the click is
        // skipped.
        QPointer<QMessageBox> shown(message);
        QTimer::singleShot(200, [shown]() {
            if (shown)
                shown->button(QMessageBox::Ok)->click();
        });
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
    // Cleared so that later prints in this process do not go to target.
    ReportOutput::setPrinterSetup({});
    std::printf("said %d\n", box.seen ? 1 : 0);
    std::printf("text %s\n", qPrintable(box.text));
    // Prints 0 when no box came; otherwise it prints the ticks counted from the box's showing to
    // the end of print.
    std::printf("ticks while the box showed %d\n", ticksAtBox < 0 ? 0 : ticks - ticksAtBox);
}

// As fullDiskChild, for a print to a PDF file.
int fullDiskPrintChild(const QString &disk, const QString &kind)
{
    // Follows the same steps as fullDiskChild, with a one-line old file; printTo's own lines
    // report whether a box was said and what it said.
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
    void printTargets_data();
    void printTargets();
    void folderRefusesTheFile();
    void staleTemporariesRemoved();
    void stopInTheMiddleLeavesNothing();
    void rangeKeepsPageNumbers();
};

void TstReportSave::fullDiskKeepsOldFile_data()
{
    QTest::addColumn<QString>("child");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("file");
    // Each row runs this test binary again in one of these child modes, with kind as its argument;
    // file is the name the box must mention.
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
    // runOnSmallDisk is handed the disk's folder, the child mode and kind; the child's stdout
    // comes back in run.out.
    const SmallDiskChild run
        = runOnSmallDisk(dir.filePath(QStringLiteral("disk")), 256, child, QString(), { kind });
    // Where no file system can be mounted, the test is skipped with the reason instead of failing.
    if (!run.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(run.said)));
    const QByteArray &out = run.out;
    QVERIFY2(run.finished && run.exitCode == 0, out + run.said);
    QVERIFY2(out.contains("child done"), out.constData());
    QVERIFY2(out.contains("said 1\n"), out.constData());
    // The system's text for a full disk must reach the box.
    QVERIFY2(out.contains("No space left on device"), out.constData());
    QVERIFY2(out.contains(file), out.constData());
    QVERIFY2(out.contains("old kept 1\n"), out.constData());
    // The line is "leftovers 0" followed by the space and the empty name list from the child's
    // format.
    QVERIFY2(out.contains("leftovers 0 \n"), out.constData());
}

// With room, the export replaces the old file whole, keeps its mode and leaves nothing beside it.
void TstReportSave::finishedSaveReplaces()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The old file gets owner read and write only, so a replacement that took default permissions
    // would show up in the group or other bits.
    const QString file = dir.filePath(QStringLiteral("export.txt"));
    {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier export\n");
    }
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ReportProgress::setShowAfter(600000);
    // Three rows after the header line give "head", "0", "1" and "2", each ended by a newline.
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
    // Only the target is in the folder, so no temporary remains beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList { QStringLiteral("export.txt") });
}

void TstReportSave::printTargets_data()
{
    QTest::addColumn<QString>("make");
    // The kind of target the refusal names; empty: the report is printed.
    QTest::addColumn<QString>("kind");
    // The kinds are taken from ReportOutput::tr so that they match the box's text in the current
    // language.
    QTest::newRow("pipe without a reader") << "pipe" << ReportOutput::tr("a named pipe");
    QTest::newRow("pipe with a reader") << "pipe with reader" << ReportOutput::tr("a named pipe");
    QTest::newRow("link to a pipe") << "link to pipe" << ReportOutput::tr("a named pipe");
    QTest::newRow("socket") << "socket" << ReportOutput::tr("a socket");
    QTest::newRow("device that takes all") << "/dev/null" << ReportOutput::tr("a device");
    QTest::newRow("device that takes nothing") << "/dev/full" << ReportOutput::tr("a device");
    QTest::newRow("folder") << "folder" << ReportOutput::tr("a folder");
    QTest::newRow("file") << "file" << QString();
    QTest::newRow("new file") << "new file" << QString();
    QTest::newRow("link to a file") << "link to file" << QString();
    QTest::newRow("link to nothing") << "link to nothing" << QString();
}

// A target that is no regular file is refused with a box before anything opens it, the window's
// loop going on meanwhile; a file, new or old, is replaced whole, a link by a file of its own.
void TstReportSave::printTargets()
{
    QFETCH(QString, make);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Rows naming an absolute path print to it directly and are skipped where it does not exist;
    // every other row makes target.pdf in the temporary folder, in the form that make names.
    const QString target = make.startsWith('/') ? make : dir.filePath(QStringLiteral("target.pdf"));
    const QString other = dir.filePath(QStringLiteral("other"));
    const QByteArray before("an earlier report\n");
    // reader is a read end held open on the pipe for the "pipe with reader" row; the scope guard
    // closes it on any exit, failures included.
    int reader = -1;
    std::unique_ptr<QLocalServer> server;
    auto closeReader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    if (make.startsWith('/')) {
        if (!QFileInfo::exists(make))
            QSKIP(qPrintable(make + " is not here"));
    } else if (make == "pipe" || make == "pipe with reader") {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        if (make == "pipe with reader")
            QVERIFY((reader = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK)) >= 0);
    } else if (make == "link to pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(other).constData(), 0600), 0);
        // For links, other is the real entry and target a symbolic link to it; for "link to
        // nothing", other is never created.
        QVERIFY(QFile::link(other, target));
    } else if (make == "socket") {
        server = std::make_unique<QLocalServer>();
        // The socket is created at target by listening on that path.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server->listen(target));
    } else if (make == "folder") {
        QVERIFY(QDir().mkdir(target));
    } else if (make == "file" || make == "link to file") {
        QFile old(make == "file" ? target : other);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(before);
        old.close();
        if (make == "link to file")
            QVERIFY(QFile::link(other, target));
    } else if (make == "link to nothing") {
        QVERIFY(QFile::link(other, target));
    }
    // Takes a snapshot of the folder before the print, system entries such as the pipe and the
    // socket included, to compare with the folder after it.
    const QStringList made
        = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    // In a process of its own, so that a print held in an open ends with it.
    QProcess child;
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR points the child's temporary files into a folder of their own, apart from the
    // target's folder.
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    child.setProcessEnvironment(env);
    // The child runs printTo on target with the default 200 rows and prints its lines to stdout.
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--print-to-child"), target });
    // A child still running at any exit is killed, so a print held in an open cannot outlast the
    // test.
    auto stop = qScopeGuard([&child] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
    });
    // A child that has not finished within 60 s is taken as held in the print.
    QVERIFY2(child.waitForFinished(60000), "the print did not end: the window was held");
    const QByteArray out = child.readAllStandardOutput();
    QVERIFY2(child.exitCode() == 0, out + child.readAllStandardError());
    QStringList now
        = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (kind.isEmpty()) {
        QVERIFY2(out.contains("said 0\n"), out.constData());
        // The target is a file of its own now, the report; what a link led to is as it was.
        const QFileInfo printed(target);
        QVERIFY(printed.isFile() && !printed.isSymLink());
        QVERIFY(bytesOf(target).startsWith("%PDF-"));
        if (make == "link to file")
            QCOMPARE(bytesOf(other), before);
        // A target that did not exist before is allowed to appear; otherwise the entries must be
        // the same as before.
        if (!made.contains(QStringLiteral("target.pdf")))
            now.removeAll(QStringLiteral("target.pdf"));
        QCOMPARE(now, made);
        return;
    }
    QVERIFY2(out.contains("said 1\n"), out.constData());
    // The box must name the target, in native separators, and its kind.
    QVERIFY2(out.contains(QDir::toNativeSeparators(target).toUtf8()), out.constData());
    QVERIFY2(out.contains(kind.toUtf8()), out.constData());
    // The timer must have ticked while the box showed.
    QVERIFY2(!out.contains("ticks while the box showed 0\n"), out.constData());
    // Nothing was written to it or left beside it.
    QCOMPARE(now, made);
    if (reader >= 0) {
        char byte = 0;
        // A read of 0 bytes on the non-blocking read end means end of file with nothing written
        // into the pipe.
        QCOMPARE(int(::read(reader, &byte, 1)), 0);
    }
    if (make == "link to pipe")
        QVERIFY(QFileInfo(target).isSymLink());
}

// A folder that does not take the report's file is said as such, with the system's reason.
void TstReportSave::folderRefusesTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder "gone" is never made, so the file cannot be created in it and the system reports
    // ENOENT.
    const QString target = dir.filePath(QStringLiteral("gone/report.pdf"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--print-to-child"), target });
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    QVERIFY2(child.exitCode() == 0, out + child.readAllStandardError());
    QVERIFY2(out.contains("said 1\n"), out.constData());
    QVERIFY2(out.contains(ReportOutput::tr("its folder refused the file").toUtf8()), out.constData());
    // The system's own text for ENOENT must be in the box, and the printer's refusal text must
    // not.
    QVERIFY2(out.contains(std::strerror(ENOENT)), out.constData());
    QVERIFY2(!out.contains(ReportOutput::tr("the printer did not take it").toUtf8()), out.constData());
}

// Temporaries that an earlier print's process left beside the target (a stop in its middle) are
// removed by the next print; one of a print that still runs stays.
void TstReportSave::staleTemporariesRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("report.pdf"));
    QProcess gone;
    // A process that has already ended gives the pid of a print that no longer runs.
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForStarted(10000));
    const qint64 gonePid = gone.processId();
    QVERIFY(gone.waitForFinished(10000));
    QProcess running;
    // A sleeping process stands for a print still under way; the guard ends it at any exit.
    running.start(QStringLiteral("sleep"), { QStringLiteral("60") });
    QVERIFY(running.waitForStarted(10000));
    auto stop = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished(5000);
    });
    // Hidden temporaries carry the pid of their process: left's process has ended, while live's
    // still runs. Temporaries of the older form carry no pid, and another belongs to a different
    // target, other.pdf.
    const QString left = QStringLiteral(".report.pdf.%1-0123abcd.part").arg(gonePid);
    const QString live = QStringLiteral(".report.pdf.%1-0123abcd.part").arg(running.processId());
    const QString older = QStringLiteral("report.pdf.89abcdef.part");
    const QString fresh = QStringLiteral("report.pdf.01234567.part");
    const QString another = QStringLiteral(".other.pdf.%1-0123abcd.part").arg(gonePid);
    for (const QString &name : { left, live, older, fresh, another }) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 cut short");
    }
    // The older form is taken for left behind only when nothing wrote to it for a while.
    {
        // older is set an hour back, while fresh keeps the current time.
        QFile f(dir.filePath(older));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(
            f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--print-to-child"), target });
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    QVERIFY2(child.exitCode() == 0 && out.contains("said 0\n"), out + child.readAllStandardError());
    // left and older are expected to be removed and report.pdf to be printed; live, fresh and
    // another stay.
    QStringList expected { QStringLiteral("report.pdf"), live, fresh, another };
    expected.sort();
    QStringList now = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    now.sort();
    QCOMPARE(now.join(' '), expected.join(' '));
}

// A print ended with its process (a stop that does not wait for the window, a crash) leaves the
// file there before as it was and nothing beside it.
void TstReportSave::stopInTheMiddleLeavesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("report.pdf"));
    const QByteArray before("an earlier report\n");
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(before);
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--print-to-child"), target, QStringLiteral("5000000") });
    auto stop = qScopeGuard([&child] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
    });
    QVERIFY(child.waitForStarted(10000));
    // Under way: its file is open, unnamed, beside the target.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(child.processId());
    // Returns true when any file descriptor of the child points into the test's folder, as read
    // through the /proc links.
    const auto printing = [&]() {
        for (const QFileInfo &fd :
             QDir(fds).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget().startsWith(dir.path()))
                return true;
        }
        return false;
    };
    // Waits until printing is seen or the child has ended; an ended child fails the next check,
    // which prints its output.
    QTRY_VERIFY_WITH_TIMEOUT(printing() || child.state() == QProcess::NotRunning, 30000);
    QVERIFY2(child.state() == QProcess::Running,
             child.readAllStandardOutput() + child.readAllStandardError());
    // kill ends the child without letting it clean up, as a crash would.
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    // After the kill, the folder holds only the old file, unchanged.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("report.pdf") });
    QCOMPARE(bytesOf(target), before);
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
    // Pages 3000 to 3002 of a report of 250000 rows are asked for, and only those three reach the
    // PDF.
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
    // The report counts all its pages, so pageCount is at least 3002 while only three are printed.
    QVERIFY2(report.pageCount() >= 3002, qPrintable(QString::number(report.pageCount())));
    QCOMPARE(report.printedPages(), 3);
    // Each printed page is read back with pdftotext. PDF page p holds report page 2999 + p, so
    // page 1 must end with "3000 / m" and page 3 with "3002 / m".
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

// The QApplication is made first, since each child mode shows widgets; the arguments pick a child
// mode, and with none of them the tests run.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--full-disk-print-child") == 0)
        return fullDiskPrintChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "--print-to-child") == 0) {
        // The optional third argument is the row count, 200 when absent.
        printTo(QString::fromLocal8Bit(argv[2]), argc == 4 ? QByteArray(argv[3]).toLongLong() : 200);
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
