#include "reportoutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QPageRanges>
#include <QPrintDialog>
#include <QPrinter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringConverter>

#include "adminstyle.h"
#include "reportprinter.h"
#include "wholefile.h"

namespace {
ReportOutput::PrinterSetup printerSetup;
QString savePath;
constexpr qsizetype kBatchRows = 1000;
constexpr qsizetype kWriteChunk = 64 * 1024;

// The hidden temporaries of prints to target: ".<name>.<pid>-<hex>.part" beside it.
QString partPrefix(const QString &target)
{
    return QLatin1Char('.') + QFileInfo(target).fileName() + QLatin1Char('.');
}

QString partName(const QString &target)
{
    return QFileInfo(target).absoluteDir().filePath(
        QStringLiteral("%1%2-%3.part")
            .arg(partPrefix(target))
            .arg(::getpid())
            .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')));
}

// Removes the temporaries of earlier prints to target that their process left (a stop or a crash
// in the middle): those of a process that is gone, and those of the older form
// "<name>.<8 hex>.part" not written to for a while.
void removeStaleParts(const QString &target)
{
    const QFileInfo info(target);
    const QDir dir = info.absoluteDir();
    static const QRegularExpression hidden(QStringLiteral("^(\\d+)-[0-9a-f]+\\.part$"));
    static const QRegularExpression older(QStringLiteral("^[0-9a-f]{8}\\.part$"));
    const QString prefix = partPrefix(target);
    const QString oldPrefix = info.fileName() + QLatin1Char('.');
    const QDateTime quiet = QDateTime::currentDateTimeUtc().addSecs(-600);
    const QFileInfoList entries
        = dir.entryInfoList({ QStringLiteral("*.part") }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (entry.isSymLink())
            continue;
        if (name.startsWith(prefix)) {
            const QRegularExpressionMatch m = hidden.match(QStringView(name).mid(prefix.size()));
            if (!m.hasMatch())
                continue;
            const pid_t pid = pid_t(m.captured(1).toLongLong());
            const bool gone = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
            if (gone)
                QFile::remove(entry.filePath());
        } else if (name.startsWith(oldPrefix)
                   && older.match(QStringView(name).mid(oldPrefix.size())).hasMatch()
                   && entry.lastModified().toUTC() < quiet) {
            QFile::remove(entry.filePath());
        }
    }
}

// Flushes the directory holding file, so that a rename in it is kept.
void syncDirectory(const QString &file)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(file).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (::stat(QFile::encodeName(fileName).constData(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// What a target that is no regular file is, for the operator; empty for a regular file or none.
// Nothing here opens it: a pipe without a reader would hold the window.
QString notAFile(const QString &target)
{
    const QByteArray name = QFile::encodeName(target);
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0)
        return QString();
    // A link is judged by what it leads to; a link to nothing is replaced like a file.
    if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) != 0)
        return QString();
    if (S_ISREG(st.st_mode))
        return QString();
    if (S_ISFIFO(st.st_mode))
        return ReportOutput::tr("a named pipe");
    if (S_ISSOCK(st.st_mode))
        return ReportOutput::tr("a socket");
    if (S_ISDIR(st.st_mode))
        return ReportOutput::tr("a folder");
    return ReportOutput::tr("a device");
}

// The temporary a print to a file goes to, beside its target, named only when it takes the target's
// place: a print cut short by a stop or a crash leaves nothing. Where the file system has no
// unnamed files, it is a hidden ".part" file, removed when the print ends and by the next print
// when its process is gone.
class PrintTarget
{
public:
    explicit PrintTarget(QPrinter &printer)
        : m_printer(printer)
    {
        if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
            m_target = printer.outputFileName();
    }
    ~PrintTarget()
    {
        if (!m_temp.isEmpty())
            ::unlink(QFile::encodeName(m_temp).constData());
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PrintTarget(const PrintTarget &) = delete;
    PrintTarget &operator=(const PrintTarget &) = delete;

    // Makes the temporary and gives it to the printer. False, with the reason for the operator, when
    // the target is no regular file or its folder does not take the file.
    bool prepare(QString *why)
    {
        if (m_target.isEmpty())
            return true;
        const QString kind = notAFile(m_target);
        if (!kind.isEmpty()) {
            *why
                = ReportOutput::tr("The report was not printed: %1 is %2, not a file. Choose a file to print "
                                   "to.")
                      .arg(QDir::toNativeSeparators(m_target), kind);
            return false;
        }
        removeStaleParts(m_target);
        const QString dir = QFileInfo(m_target).absolutePath();
        const mode_t mode = savedMode(m_target);
        int code = 0;
        if (::access("/proc/self/fd", X_OK) == 0) {
            m_fd = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
            code = m_fd < 0 ? errno : 0;
        } else {
            code = EOPNOTSUPP;
        }
        if (m_fd >= 0) {
            m_printer.setOutputFileName(QStringLiteral("/proc/self/fd/%1").arg(m_fd));
            return true;
        }
        if (code == EOPNOTSUPP || code == EISDIR || code == EINVAL) {
            const QString temp = partName(m_target);
            m_fd = ::open(QFile::encodeName(temp).constData(),
                          O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
            code = m_fd < 0 ? errno : 0;
            if (m_fd >= 0) {
                m_temp = temp;
                m_printer.setOutputFileName(temp);
                return true;
            }
        }
        *why = ReportOutput::tr("The report could not be written to %1: its folder refused the file (%2).")
                   .arg(QDir::toNativeSeparators(m_target), systemError(code));
        return false;
    }

    // After the printer has closed the file: syncs it and renames it over the target. False, with
    // the reason, when it could not be put there; the old file is then kept.
    bool place(QString *error)
    {
        if (m_fd < 0)
            return true;
        struct stat written = {};
        int code = 0;
        if (::fsync(m_fd) != 0 || ::fstat(m_fd, &written) != 0)
            code = errno;
        else if (!endsComplete(m_fd, written.st_size))
            code = ENOSPC; // the writer lost its end: the disk took no more
        if (code != 0) {
            *error = systemError(code);
            return false;
        }
        const QByteArray target = QFile::encodeName(m_target);
        QByteArray named = QFile::encodeName(m_temp);
        if (m_temp.isEmpty()) {
            // The unnamed file gets its hidden name only now, just before the rename.
            const QByteArray own = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_fd);
            for (int tries = 0;; ++tries) {
                named = QFile::encodeName(partName(m_target));
                if (::linkat(AT_FDCWD, own.constData(), AT_FDCWD, named.constData(), AT_SYMLINK_FOLLOW) == 0)
                    break;
                if (errno != EEXIST || tries >= 3) {
                    *error = systemError(errno);
                    return false;
                }
            }
            m_temp = QFile::decodeName(named);
        }
        if (::rename(named.constData(), target.constData()) != 0) {
            *error = systemError(errno);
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
        const QString dir = QFileInfo(m_target).absolutePath();
        if (::statvfs(QFile::encodeName(dir).constData(), &disk) == 0 && disk.f_bavail == 0)
            return systemError(ENOSPC);
        return ReportOutput::tr("the printer did not take it");
    }

private:
    QPrinter &m_printer;
    QString m_target;
    QString m_temp; // the hidden name, while the file has one
    int m_fd = -1;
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
    QString refused;
    if (!target.prepare(&refused)) {
        std::fprintf(stderr, "%s\n", qPrintable(refused));
        QMessageBox box(QMessageBox::Warning, tr("Print"), refused, QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("reportRefused"));
        box.exec();
        return;
    }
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
