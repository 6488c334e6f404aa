#include "reportoutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QPageRanges>
#include <QPrintDialog>
#include <QPrinter>
#include <QRandomGenerator>
#include <QStringConverter>

#include "adminstyle.h"
#include "reportprinter.h"
#include "wholefile.h"

namespace {
ReportOutput::PrinterSetup printerSetup;
QString savePath;
constexpr qsizetype kBatchRows = 1000;
constexpr qsizetype kWriteChunk = 64 * 1024;

// A new file beside target, made by this process only.
QString besideName(const QString &target)
{
    return QStringLiteral("%1.%2.part")
        .arg(target)
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

// Flushes the directory holding file, so that a rename in it is kept.
void syncDirectory(const QString &file)
{
    const int fd
        = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Whether a PDF file ends with its end-of-file mark, as one written to its end does.
bool endsComplete(int fd, off_t size)
{
    char tail[64] = {};
    const off_t from = std::max<off_t>(0, size - off_t(sizeof tail));
    const ssize_t n = ::pread(fd, tail, sizeof tail, from);
    return n > 0 && QByteArray(tail, int(n)).contains("%%EOF");
}

// The mode a saved report keeps: the old file's, or a new file's under the umask.
mode_t savedMode(const QString &fileName)
{
    struct stat old = {};
    if (::stat(QFile::encodeName(fileName).constData(), &old) == 0)
        return old.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Copies the finished file to a target that is no regular file (a device, a pipe), which must never
// be renamed over. False, with the reason, when the target did not take all of it.
bool copyTo(const QString &from, const QString &to, QString *error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    const int fd = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int code = 0;
    while (code == 0 && !in.atEnd()) {
        const QByteArray chunk = in.read(kWriteChunk);
        for (qsizetype done = 0; done < chunk.size();) {
            const ssize_t n = ::write(fd, chunk.constData() + done, size_t(chunk.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                code = n < 0 ? errno : EIO;
                break;
            }
            done += n;
        }
    }
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return code == 0;
}

// The temporary a print goes to, removed unless it was put in its target's place.
class PrintTarget
{
public:
    explicit PrintTarget(QPrinter &printer)
    {
        if (printer.outputFormat() != QPrinter::PdfFormat || printer.outputFileName().isEmpty())
            return;
        m_target = printer.outputFileName();
        const QFileInfo target(m_target);
        // A device or a pipe takes a copy of the finished file; a regular file is replaced whole.
        m_copy = target.exists() && !target.isFile();
        m_temp
            = m_copy ? besideName(QDir::temp().filePath(QStringLiteral("report.pdf"))) : besideName(m_target);
        printer.setOutputFileName(m_temp);
    }
    ~PrintTarget()
    {
        if (!m_temp.isEmpty())
            QFile::remove(m_temp);
    }
    PrintTarget(const PrintTarget &) = delete;
    PrintTarget &operator=(const PrintTarget &) = delete;

    // After the printer has closed the file: syncs it and renames it over the target. False, with
    // the reason, when it could not be put there; the old file is then kept.
    bool place(QString *error)
    {
        if (m_temp.isEmpty())
            return true;
        const QByteArray temp = QFile::encodeName(m_temp);
        const int fd = ::open(temp.constData(), O_RDONLY | O_CLOEXEC);
        int code = fd < 0 ? errno : 0;
        struct stat written = {};
        if (fd >= 0) {
            if (::fsync(fd) != 0 || ::fstat(fd, &written) != 0)
                code = errno;
            else if (!endsComplete(fd, written.st_size))
                code = ENOSPC; // the writer lost its end: the disk took no more
            ::close(fd);
        }
        if (code != 0) {
            *error = QString::fromLocal8Bit(std::strerror(code));
            return false;
        }
        if (m_copy)
            return copyTo(m_temp, m_target, error);
        if (::rename(temp.constData(), QFile::encodeName(m_target).constData()) != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        m_temp.clear();
        syncDirectory(m_target);
        return true;
    }
    QString target() const { return m_target; }
    // Why a print to the file failed: a full disk, or the printer's refusal.
    QString failure() const
    {
        struct statvfs disk = {};
        const QString dir = QFileInfo(m_temp).absolutePath();
        if (::statvfs(QFile::encodeName(dir).constData(), &disk) == 0 && disk.f_bavail == 0)
            return QString::fromLocal8Bit(std::strerror(ENOSPC));
        return ReportOutput::tr("the printer did not take it");
    }

private:
    QString m_target;
    QString m_temp;
    bool m_copy = false;
};

} // namespace

void ReportOutput::print(QWidget *parent, const QString &documentName, QPageLayout::Orientation orientation,
                         const ReportWriter &write)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(documentName);
    printer.setPageOrientation(orientation);
    if (printerSetup)
        printerSetup(printer);
    QPrintDialog dialog(&printer, parent);
    // Ranges, copies and their order are printed as chosen; a selection or a current page has no
    // meaning for a log.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange
                      | QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintShowPageSize);
    // A dialog window with only a close button; without the window type it would be a child widget
    // inside the viewer.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setStyleSheet(AdminStyle::background());
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialog.close();
    if (!accepted)
        return;

    // A file printed to is written beside its target and takes its place only when finished: what
    // was cut short or failed leaves the file there before as it was.
    PrintTarget target(printer);
    ReportPrinter report(&printer);
    write(report);
    ReportProgress progress(parent, tr("Print"));
    const ReportPrinter::Outcome outcome = report.print(&progress);
    QString error;
    if (outcome == ReportPrinter::Outcome::Printed && !target.place(&error)) {
        const QString text = tr("The report could not be written to %1: %2. The file there before is kept.")
                                 .arg(QDir::toNativeSeparators(target.target()), error);
        std::fprintf(stderr, "%s\n", qPrintable(text));
        QMessageBox box(QMessageBox::Warning, tr("Print"), text, QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("reportNotWritten"));
        box.exec();
        return;
    }
    switch (outcome) {
    case ReportPrinter::Outcome::Printed:
        sayMissing(parent, tr("Print"), progress, report.rowCount());
        break;
    case ReportPrinter::Outcome::Cancelled:
        break;
    case ReportPrinter::Outcome::PastTheEnd: {
        const QPageRanges ranges = printer.pageRanges();
        QMessageBox box(QMessageBox::Information, tr("Print"),
                        tr("The report has %1 pages: pages %2 to %3 are past its end. Nothing was printed.")
                            .arg(report.pageCount())
                            .arg(ranges.firstPage())
                            .arg(ranges.lastPage()),
                        QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("pastTheEnd"));
        box.exec();
        break;
    }
    case ReportPrinter::Outcome::Failed: {
        std::fprintf(stderr, "%s: the printer did not take the report\n", qPrintable(documentName));
        const QString text = target.target().isEmpty()
            ? tr("The report could not be printed: the printer did not take it.")
            : tr("The report could not be written to %1: %2. The file there before is kept.")
                  .arg(QDir::toNativeSeparators(target.target()), target.failure());
        QMessageBox box(QMessageBox::Warning, tr("Print"), text, QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("reportNotPrinted"));
        box.exec();
        break;
    }
    }
}

QString ReportOutput::saveFileName(QWidget *parent, const QString &title, const QString &proposed)
{
    if (!savePath.isEmpty())
        return savePath;
    return QFileDialog::getSaveFileName(parent, title, proposed);
}

void ReportOutput::saveText(QWidget *parent, const QString &fileName, const QStringList &head, qsizetype rows,
                            const ReportProgress::RowReader &reader, const LineMaker &line, bool warning)
{
    WholeFile file(fileName, savedMode(fileName));
    if (!file.open()) {
        showOpenFailure(parent, warning, tr("file open failed"), file.errorString(), tr("OK"));
        return;
    }
    QStringEncoder encode(QStringConverter::System);
    QByteArray pending;
    bool failed = false;
    const auto put = [&](const QString &text, bool last) {
        pending += encode(text);
        if (!failed && (last || pending.size() >= kWriteChunk)) {
            failed = !file.write(pending);
            pending.clear();
        }
    };
    for (const QString &text : head)
        put(text + QLatin1Char('\n'), false);
    ReportProgress progress(parent, tr("Save As"));
    qsizetype next = 0;
    const bool done = progress.run([&]() {
        while (next < rows && !failed) {
            ReportProgress::Rows batch;
            const qsizetype count = std::min(kBatchRows, rows - next);
            const ReportProgress::Read read = progress.read(reader, next, count, &batch);
            if (read == ReportProgress::Read::Wait)
                return false;
            for (const ReportProgress::Row &row : std::as_const(batch))
                put(line(row) + QLatin1Char('\n'), false);
            next += count;
            progress.show(tr("Saving row %1 of %2"), next, rows);
            if (progress.sliceOver())
                return next >= rows || failed;
        }
        return true;
    });
    if (!done)
        return; // cancelled: the file there before stays
    put(QString(), true);
    if (failed || !file.commit()) {
        const QString text = tr("%1 could not be written: %2. The file there before is kept.")
                                 .arg(QDir::toNativeSeparators(fileName), file.errorString());
        std::fprintf(stderr, "%s\n", qPrintable(text));
        showOpenFailure(parent, warning, tr("Save As"), text, tr("OK"));
        return;
    }
    sayMissing(parent, tr("Save As"), progress, rows);
}

void ReportOutput::sayMissing(QWidget *parent, const QString &title, const ReportProgress &progress,
                              qsizetype rows)
{
    if (progress.missing().isEmpty())
        return;
    const QString text
        = tr("The report is incomplete: another program held the file, and rows %1 of %2 could not be read.")
              .arg(progress.missingText())
              .arg(rows);
    std::fprintf(stderr, "%s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("reportIncomplete"));
    box.exec();
}

void ReportOutput::showOpenFailure(QWidget *parent, bool warning, const QString &title, const QString &text,
                                   const QString &buttonText)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                    QMessageBox::NoButton, parent);
    box.addButton(buttonText, QMessageBox::AcceptRole);
    box.exec();
}

void ReportOutput::setPrinterSetup(PrinterSetup setup)
{
    printerSetup = std::move(setup);
}

void ReportOutput::setSavePath(const QString &fileName)
{
    savePath = fileName;
}
