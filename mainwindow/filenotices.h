#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QThread;
class QTimer;
class QWidget;
class HeldFilesWindow;

// What the station tells of its files: files kept aside as unreadable,
// loaded late, a full disk (one notice window each), and the list files
// another program holds, tried again in the background and named in a
// window while they are awaited. No notice is modal: none holds back the
// window, a dialog or the alarm pop-up.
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

    HeldFilesWindow *heldFilesWindow() const { return m_heldFiles; }

signals:
    // The device list held at start has been loaded.
    void deviceListLoaded();

private:
    void retryHeldFiles();

    QWidget *m_window;
    HeldFilesWindow *m_heldFiles = nullptr;
    QTimer *m_timer = nullptr;
    QThread *m_retry = nullptr;
    bool m_stopped = false;
};
