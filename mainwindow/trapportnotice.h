#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>

class QLabel;
class QMainWindow;
class QMessageBox;
class QTimer;

// Keeps the state of the trap port in sight in a main window: a box when the
// port cannot be bound (once the window has no modal dialog open), a label
// in the status bar while traps cannot arrive, and a message once the port
// is bound after all, which also closes a box still open.
class TrapPortNotice : public QObject
{
    Q_OBJECT

public:
    explicit TrapPortNotice(QMainWindow *window);

    // Looks at the listener's state now (the timer does so every second).
    void refresh();

private:
    QMainWindow *m_window;
    QTimer *m_timer;
    QLabel *m_label = nullptr;
    quint64 m_seen = 0;
    bool m_wasFailed = false;
    // A box waits while another modal dialog is open.
    bool m_boxDue = false;
    QString m_boxText;
    QPointer<QMessageBox> m_box;
};
