/*
 * Turns the notices BrokenFile queues into non-modal warning boxes, keeping one box open per kind
 * and reusing it, and retries files another program holds. showPending takes the queued notices
 * and groups them by kind in the order each kind first came. It hands each group to showGroup,
 * which states a single notice in full and several as a count with a list of lines. A one-second
 * timer calls retryHeldFiles, which runs device_load_held and recipients_load_held on a worker
 * thread and calls showPending when that thread finishes. stop must end the timer and wait for
 * that thread before this object goes.
 */
#include "filenotices.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "filenoticebox.h"
#include "heldfileswindow.h"
#include "inital.h"
#include "userlist.h"

namespace {

// How often list files another program holds are tried again.
constexpr int kHeldRetryMs = 1000;

// Uses the MainWindow context, the same one every QT_TRANSLATE_NOOP below marks its text with, so
// the marked texts are found at run time.
QString trNotice(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// What one notice says; empty for one the window of awaited files says.
QString noticeText(const BrokenFile::Notice &notice)
{
    const QString &file = notice.file;
    const QString &keptAs = notice.keptAs;
    // Each case fills %1 with the file and %2, %3 with keptAs or detail as its text needs; the
    // multi-argument arg fills the markers in the order given.
    switch (notice.kind) {
    case BrokenFile::Kind::KeptAside:
        return trNotice(QT_TRANSLATE_NOOP(
                            "MainWindow",
                            "%1 could not be read. It was kept aside as %2 and a new one was started."))
            .arg(file, keptAs);
    case BrokenFile::Kind::NotKeptAside:
        return trNotice(
                   QT_TRANSLATE_NOOP("MainWindow",
                                     "%1 could not be read and could not be kept aside as %2 (%3). It was "
                                     "left untouched and nothing was loaded from it: make its directory "
                                     "writable or move the file away, then start the station again."))
            .arg(file, keptAs, notice.detail);
    case BrokenFile::Kind::UserFileRenewed:
        return trNotice(
                   QT_TRANSLATE_NOOP("MainWindow",
                                     "%1 could not be read. It was kept aside as %2 and a new user list was "
                                     "started that holds only the initial account \"admin\" with the initial "
                                     "password. Log in with it and change that password at once."))
            .arg(file, keptAs);
    case BrokenFile::Kind::TableReplaced:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "The device table in %1 had the wrong shape and was replaced by an "
                                          "empty one. Its rows are kept in %2."))
            .arg(file, keptAs);
    case BrokenFile::Kind::TableNotReplaced:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "The device table in %1 has the wrong shape, so no device was "
                                          "loaded. It could not be replaced (%2) and was left untouched."))
            .arg(file, notice.detail);
    case BrokenFile::Kind::StillBusy:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 is held by another program and could not be read. It was left "
                                          "untouched: close the other program and start the station again."))
            .arg(file);
    case BrokenFile::Kind::HeldRetried:
        // Empty: showPending drops this kind before any box is made.
        return QString();
    case BrokenFile::Kind::LoadedLater:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 is no longer held by another program and has been loaded."))
            .arg(file);
    case BrokenFile::Kind::LoadedLaterStored:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 is no longer held by another program and has been loaded. The "
                                          "recipients entered while it was held have been stored in it."))
            .arg(file);
    case BrokenFile::Kind::LoadedLaterNotStored:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 is no longer held by another program and has been loaded. The "
                                          "recipients entered while it was held could not be stored in it "
                                          "(%2): they are used only until the station stops."))
            .arg(file, notice.detail);
    case BrokenFile::Kind::CannotOpen:
        return trNotice(
                   QT_TRANSLATE_NOOP("MainWindow", "%1 cannot be opened now (%2). It was left untouched."))
            .arg(file, notice.detail);
    case BrokenFile::Kind::DiskFull:
        return trNotice(
                   QT_TRANSLATE_NOOP(
                       "MainWindow",
                       "The disk holding %1 is full (%2). Records are not written until space is freed."))
            .arg(file, notice.detail);
    case BrokenFile::Kind::SegmentKeptAside:
        return trNotice(
                   QT_TRANSLATE_NOOP("MainWindow", "The row journal segment %1 was set aside as %2 (%3)."))
            .arg(file, keptAs, notice.detail);
    case BrokenFile::Kind::SegmentNotKeptAside:
        return trNotice(QT_TRANSLATE_NOOP(
                            "MainWindow",
                            "The row journal segment %1 could not be set aside (%2): it was left as it is."))
            .arg(file, notice.detail);
    case BrokenFile::Kind::JournalFailed:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "The row journal segment %1 cannot be written (%2). Rows wait in "
                                          "memory only until their day files take them."))
            .arg(file, notice.detail);
    case BrokenFile::Kind::DayFileHeld:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 is held by another program. Its rows wait in the row journal "
                                          "and are written when it comes free; the other day files go on."))
            .arg(file);
    case BrokenFile::Kind::ClockBack:
        // The times of the step, in the places of the names.
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "The clock went back from %1 to %2. Rows keep the local time: the "
                                          "readings of the repeated time are written after the rows already "
                                          "in the day files, so until the clock passes %1 again a time may "
                                          "have two rows."))
            .arg(file, keptAs);
    }
    // Reached for any kind the switch does not name, which then gets an empty text.
    return QString();
}

// What a window of count notices of one kind says above their list.
QString groupText(BrokenFile::Kind kind, int count, const BrokenFile::Notice &newest)
{
    const QString n = QString::number(count);
    // Kinds with a count text of their own say only how many came. The others fall to default,
    // which puts the newest notice's full single text after the count.
    switch (kind) {
    case BrokenFile::Kind::KeptAside:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 files could not be read. Each was kept aside under the name "
                                          "shown beside it, and a new one was started."))
            .arg(n);
    case BrokenFile::Kind::NotKeptAside:
        return trNotice(
                   QT_TRANSLATE_NOOP(
                       "MainWindow",
                       "%1 files could not be read and could not be kept aside (the reason is shown beside "
                       "each). They were left untouched and nothing was loaded from them: make their "
                       "directories writable or move the files away, then start the station again."))
            .arg(n);
    case BrokenFile::Kind::StillBusy:
        return trNotice(
                   QT_TRANSLATE_NOOP("MainWindow",
                                     "%1 files are held by another program and could not be read. They were "
                                     "left untouched: close the other program and start the station again."))
            .arg(n);
    case BrokenFile::Kind::CannotOpen:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 files cannot be opened now (the reason is shown beside each). "
                                          "They were left untouched."))
            .arg(n);
    case BrokenFile::Kind::DiskFull:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "The disk is full for %1 files (the reason is shown beside each). "
                                          "Records are not written until space is freed."))
            .arg(n);
    case BrokenFile::Kind::SegmentKeptAside:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 row journal segments were set aside, each under the name shown "
                                          "beside it with the reason."))
            .arg(n);
    case BrokenFile::Kind::SegmentNotKeptAside:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 row journal segments could not be set aside (the reason is "
                                          "shown beside each): they were left as they are."))
            .arg(n);
    case BrokenFile::Kind::DayFileHeld:
        return trNotice(QT_TRANSLATE_NOOP("MainWindow",
                                          "%1 day files are held by another program. Their rows wait in the "
                                          "row journal and are written when they come free; the other day "
                                          "files go on."))
            .arg(n);
    default:
        return trNotice(
                   QT_TRANSLATE_NOOP("MainWindow",
                                     "%1 notices of this kind came; each is listed below. The newest: %2"))
            .arg(n, noticeText(newest));
    }
}

// One line of a window's list: the file, where it was kept and why.
QString nameLine(const BrokenFile::Notice &notice)
{
    // Example: file a.db, keptAs a.db.bad and detail "no room" give "a.db  →  a.db.bad (no room)";
    // an empty part is left out with its separator.
    QString line = notice.file;
    if (!notice.keptAs.isEmpty())
        line += QStringLiteral("  \u2192  ") + notice.keptAs;
    if (!notice.detail.isEmpty())
        line += QStringLiteral(" (%1)").arg(notice.detail);
    return line;
}

} // namespace

// Parented to the window, so it is deleted with it. The held-files window is made once here and
// reused by every showPending.
FileNotices::FileNotices(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_heldFiles = new HeldFilesWindow(window);
}

FileNotices::~FileNotices()
{
    // A retry thread still running must be waited for before this object and its timer go; stop
    // does that.
    stop();
}

void FileNotices::startRetries()
{
    // Once only: a second call keeps the running timer instead of adding a second one and a second
    // connection.
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("heldFileTimer"));
    connect(m_timer, &QTimer::timeout, this, &FileNotices::retryHeldFiles);
    // Every kHeldRetryMs (1000 ms) a tick calls retryHeldFiles, which skips the tick while the
    // previous retry thread still runs.
    m_timer->start(kHeldRetryMs);
}

void FileNotices::stop()
{
    // Set first: retryHeldFiles checks it and starts no new thread after this.
    m_stopped = true;
    if (m_timer)
        m_timer->stop();
    if (m_retry) {
        // Blocks until the worker has returned from both loads; only then may the QThread object
        // be deleted.
        m_retry->wait();
        delete m_retry;
        m_retry = nullptr;
    }
}

// A one-off box, not kept in m_boxes, so later notices never join it. It deletes itself when
// closed, so the returned pointer is good only until then.
QWidget *FileNotices::showNotice(const QString &title, const QString &text, const QStringList &paths)
{
    FileNoticeBox *box = newBox(title);
    box->setNotice(text, paths);
    box->show();
    return box;
}

FileNoticeBox *FileNotices::noticeBox(BrokenFile::Kind kind) const
{
    // m_boxes holds QPointers, so this gives null both for a kind never shown and for one whose
    // box was closed and deleted itself.
    return m_boxes.value(int(kind));
}

FileNoticeBox *FileNotices::newBox(const QString &title)
{
    auto *box = new FileNoticeBox(title, m_window);
    // Qt frees it on close; the QPointer in m_boxes turns null then, and the next notice of that
    // kind opens a new box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing a notice must not end the application, even when it is the last window open.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    // Told, not asked: the window, the dialogs and the alarm pop-up go on.
    box->setWindowModality(Qt::NonModal);
    return box;
}

void FileNotices::showPending()
{
    // Refreshed on every call, so the awaited-files window follows the current held list before
    // the other notices are shown.
    m_heldFiles->showFiles(BrokenFile::heldFiles());
    QHash<int, QList<BrokenFile::Notice>> byKind;
    QList<BrokenFile::Kind> order;
    bool listLoaded = false;
    // takeNotices empties the queue, so each notice is shown once; order records each kind when
    // its first notice arrives.
    for (const BrokenFile::Notice &notice : BrokenFile::takeNotices()) {
        if (notice.kind == BrokenFile::Kind::HeldRetried)
            continue; // said by the window of awaited files while it lasts
        // A LoadedLater notice for the device list file means a retry brought the list in; the
        // signal is emitted only after all boxes are shown.
        if (notice.kind == BrokenFile::Kind::LoadedLater && notice.file == path.device_file)
            listLoaded = true;
        QList<BrokenFile::Notice> &group = byKind[int(notice.kind)];
        if (group.isEmpty())
            order << notice.kind;
        group << notice;
    }
    for (const BrokenFile::Kind kind : std::as_const(order))
        showGroup(kind, byKind.value(int(kind)));
    if (listLoaded)
        emit deviceListLoaded();
}

// One window for the kind, however many notices came: they join the window open for it.
void FileNotices::showGroup(BrokenFile::Kind kind, const QList<BrokenFile::Notice> &notices)
{
    const int key = int(kind);
    // A reference into m_boxes: a box made below is stored there, so later groups of this kind
    // join it.
    QPointer<FileNoticeBox> &box = m_boxes[key];
    // A closed box counts as none, so its earlier notices are not carried into the new box.
    const int before = box ? m_counts.value(key) : 0;
    if (!box)
        box = newBox(trNotice(QT_TRANSLATE_NOOP("MainWindow", "Warning")));
    const int count = before + int(notices.size());
    QStringList lines;
    // A lone notice needs no list, since its full text says it all. Example: one earlier notice
    // and two new ones give before 1 and count 3, so the list gets the earlier one's line, then
    // the two new lines.
    if (count > 1) {
        lines.reserve(notices.size() + 1);
        // Only when the box held exactly one notice: at two or more, their lines are already in
        // its list, and a box of one has no list yet.
        if (before == 1)
            lines << nameLine(m_last.value(key)); // the one the window told alone so far
        for (const BrokenFile::Notice &notice : notices)
            lines << nameLine(notice);
    }
    // Never empty here, because showPending makes a group only by adding a notice to it.
    const BrokenFile::Notice &newest = notices.last();
    m_counts[key] = count;
    m_last[key] = newest;
    // Only the newest notice's paths are passed, those its text names; setNotice drops an empty
    // keptAs.
    if (count == 1)
        box->setNotice(noticeText(newest), { newest.file, newest.keptAs });
    else
        box->setNotice(groupText(kind, count, newest), { newest.file, newest.keptAs });
    // addNames ignores an empty list, so a box holding one notice shows no list.
    box->addNames(lines);
    // An open box is not shown again: the new lines join it where it stands.
    if (!box->isVisible())
        box->show();
}

void FileNotices::retryHeldFiles()
{
    // A tick while a retry still runs is skipped, so at most one retry thread exists at a time.
    if (m_stopped || (m_retry && !m_retry->isFinished()))
        return;
    // user.db is read by the login itself.
    if (BrokenFile::heldFiles().isEmpty()) {
        // The timer keeps running, so a file that becomes held later is picked up on a later tick.
        m_heldFiles->showFiles({});
        return;
    }
    // Here m_retry is either null or a finished thread (checked above), so deleting it is allowed.
    delete m_retry;
    // Both loads run on the worker, away from the window's thread. The lambda captures nothing, so
    // it holds no reference to this object.
    m_retry = QThread::create([] {
        device_load_held();
        recipients_load_held();
    });
    // finished is emitted from the worker thread. The automatic connection queues it, so
    // showPending runs in this object's thread.
    connect(m_retry, &QThread::finished, this, &FileNotices::showPending);
    m_retry->start();
}
