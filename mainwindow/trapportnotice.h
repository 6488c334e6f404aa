#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

class QLabel;
class QMainWindow;
class QMessageBox;
class QTimer;

// Keeps the state of the trap port in sight in a main window: a box that
// holds no window when the port cannot be bound, a label
// in the status bar while traps cannot arrive, and a message once the port
// is bound after all, which also closes a box still open. Traps the system
// dropped at the port's full receive buffer are shown in the status bar until
// a minute passes without more.
class TrapPortNotice : public QObject
{
    Q_OBJECT

public:
    explicit TrapPortNotice(QMainWindow *window);

    // Looks at the listener's state now (the timer does so every second).
    void refresh();

private:
    void refreshDrops();
    void showBox(const QString &text);

    QMainWindow *m_window;
    QTimer *m_timer;
    QLabel *m_label = nullptr;
    quint64 m_seen = 0;
    bool m_wasFailed = false;
    QPointer<QMessageBox> m_box;
    QLabel *m_dropLabel = nullptr;
    // The system's drops seen so far, those of the drops shown, and since
    // when no more came.
    quint64 m_drops = 0;
    quint64 m_dropsShown = 0;
    QElapsedTimer m_sinceDrop;
};
