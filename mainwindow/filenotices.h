#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "brokenfile.h"

class QThread;
class QTimer;
class QWidget;
class FileNoticeBox;
class HeldFilesWindow;

// What the station tells of its files: files kept aside as unreadable,
// loaded late, a full disk, and the list files another program holds, tried
// again in the background and named in a window while they are awaited.
// Notices of one kind share one window, which gives their count and names
// while it is open, whatever their number. No notice is modal: none holds
// back the window, a dialog or the alarm pop-up.
class FileNotices : public QObject
{
    Q_OBJECT
public:
    // Notices stand over window (not modal to it).
    explicit FileNotices(QWidget *window);
    ~FileNotices() override;

    // Starts trying the held list files again every second.
    void startRetries();
    // Waits for a try in progress; no try starts afterwards.
    void stop();
    // Shows the notices that came in since the last call and which held files are still awaited.
    void showPending();
    // A notice window of its own, not modal; paths: the file names it holds.
    QWidget *showNotice(const QString &title, const QString &text, const QStringList &paths = {});
    // The open window of a kind's notices, null when there is none.
    FileNoticeBox *noticeBox(BrokenFile::Kind kind) const;

    HeldFilesWindow *heldFilesWindow() const { return m_heldFiles; }

signals:
    // The device list held at start has been loaded.
    void deviceListLoaded();

private:
    void retryHeldFiles();
    void showGroup(BrokenFile::Kind kind, const QList<BrokenFile::Notice> &notices);
    FileNoticeBox *newBox(const QString &title);

    QHash<int, QPointer<FileNoticeBox>> m_boxes; // by kind
    QHash<int, int> m_counts; // notices of each open box
    QHash<int, BrokenFile::Notice> m_last; // the newest notice of each open box

    QWidget *m_window;
    HeldFilesWindow *m_heldFiles = nullptr;
    QTimer *m_timer = nullptr;
    QThread *m_retry = nullptr;
    bool m_stopped = false;
};
