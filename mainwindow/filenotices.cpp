#include "filenotices.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "brokenfile.h"
#include "heldfileswindow.h"
#include "inital.h"
#include "userlist.h"

namespace {

// How often list files another program holds are tried again.
constexpr int kHeldRetryMs = 1000;

QString trNotice(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

FileNotices::FileNotices(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_heldFiles = new HeldFilesWindow(window);
}

FileNotices::~FileNotices()
{
    stop();
}

void FileNotices::startRetries()
{
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("heldFileTimer"));
    connect(m_timer, &QTimer::timeout, this, &FileNotices::retryHeldFiles);
    m_timer->start(kHeldRetryMs);
}

void FileNotices::stop()
{
    m_stopped = true;
    if (m_timer)
        m_timer->stop();
    if (m_retry) {
        m_retry->wait();
        delete m_retry;
        m_retry = nullptr;
    }
}

QWidget *FileNotices::showNotice(const QString &title, const QString &text, const QStringList &paths)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, m_window);
    box->setObjectName(QStringLiteral("fileNotice"));
    box->setTextFormat(Qt::PlainText);
    // Wide enough for each path on a line of its own: a wrapped line breaks
    // at a "/" only when the path is longer than the screen is wide.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        int widest = 0;
        for (const QString &p : paths)
            widest = qMax(widest, label->fontMetrics().horizontalAdvance(p) + 8);
        const QScreen *screen = m_window ? m_window->screen() : QGuiApplication::primaryScreen();
        const int limit = screen ? screen->availableGeometry().width() * 4 / 5 : 800;
        if (widest > 0)
            label->setMinimumWidth(qMin(widest, limit));
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    // Told, not asked: the window, the dialogs and the alarm pop-up go on.
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}

void FileNotices::showPending()
{
    m_heldFiles->showFiles(BrokenFile::heldFiles());
    for (const BrokenFile::Notice &notice : BrokenFile::takeNotices()) {
        const QString &file = notice.file;
        const QString &keptAs = notice.keptAs;
        QString text;
        switch (notice.kind) {
        case BrokenFile::Kind::KeptAside:
            text = trNotice(QT_TRANSLATE_NOOP(
                                "MainWindow",
                                "%1 could not be read. It was kept aside as %2 and a new one was started."))
                       .arg(file, keptAs);
            break;
        case BrokenFile::Kind::NotKeptAside:
            text = trNotice(
                       QT_TRANSLATE_NOOP(
                           "MainWindow",
                           "%1 could not be read and could not be kept aside as %2 (%3). It was left "
                           "untouched and nothing was loaded from it: make its directory writable or move "
                           "the file away, then start the station again."))
                       .arg(file, keptAs, notice.detail);
            break;
        case BrokenFile::Kind::UserFileRenewed:
            text = trNotice(
                       QT_TRANSLATE_NOOP(
                           "MainWindow",
                           "%1 could not be read. It was kept aside as %2 and a new user list was started "
                           "that holds only the initial account \"admin\" with the initial password. Log "
                           "in with it and change that password at once."))
                       .arg(file, keptAs);
            break;
        case BrokenFile::Kind::TableReplaced:
            text
                = trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                             "The device table in %1 had the wrong shape and was replaced by "
                                             "an empty one. Its rows are kept in %2."))
                      .arg(file, keptAs);
            break;
        case BrokenFile::Kind::TableNotReplaced:
            text
                = trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                             "The device table in %1 has the wrong shape, so no device was "
                                             "loaded. It could not be replaced (%2) and was left untouched."))
                      .arg(file, notice.detail);
            break;
        case BrokenFile::Kind::StillBusy:
            text = trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                              "%1 is held by another program and could not be read. It was "
                                              "left untouched: close the other program and start the station "
                                              "again."))
                       .arg(file);
            break;
        case BrokenFile::Kind::HeldRetried:
            // Said by the window of awaited files while it lasts.
            break;
        case BrokenFile::Kind::LoadedLater:
            text = trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                              "%1 is no longer held by another program and has been loaded."))
                       .arg(file);
            if (notice.file == path.device_file)
                emit deviceListLoaded();
            break;
        case BrokenFile::Kind::LoadedLaterStored:
            text = trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                              "%1 is no longer held by another program and has been loaded. "
                                              "The recipients entered while it was held have been stored in "
                                              "it."))
                       .arg(file);
            break;
        case BrokenFile::Kind::LoadedLaterNotStored:
            text = trNotice(
                       QT_TRANSLATE_NOOP("MainWindow",
                                         "%1 is no longer held by another program and has been loaded. "
                                         "The recipients entered while it was held could not be stored in "
                                         "it (%2): they are used only until the station stops."))
                       .arg(file, notice.detail);
            break;
        case BrokenFile::Kind::CannotOpen:
            text = trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                              "%1 cannot be opened now (%2). It was left untouched."))
                       .arg(file, notice.detail);
            break;
        case BrokenFile::Kind::DiskFull:
            text = trNotice(
                       QT_TRANSLATE_NOOP("MainWindow",
                                         "The disk holding %1 is full (%2). Records are not written until "
                                         "space is freed."))
                       .arg(file, notice.detail);
            break;
        }
        if (!text.isEmpty())
            showNotice(trNotice(QT_TRANSLATE_NOOP("MainWindow", "Warning")), text, { file, keptAs });
    }
}

void FileNotices::retryHeldFiles()
{
    if (m_stopped || (m_retry && !m_retry->isFinished()))
        return;
    // user.db is read by the login itself.
    if (BrokenFile::heldFiles().isEmpty()) {
        m_heldFiles->showFiles({});
        return;
    }
    delete m_retry;
    m_retry = QThread::create([] {
        device_load_held();
        recipients_load_held();
    });
    connect(m_retry, &QThread::finished, this, &FileNotices::showPending);
    m_retry->start();
}
