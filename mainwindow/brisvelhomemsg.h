#pragma once

#include <QAbstractNativeEventFilter>
#include <QFrame>
#include <QRect>

class QToolButton;

namespace Ui {
class BrisvelHomeMsg;
}

// Frame index of the close button's picture.
enum EButtonMouseState
{
    EButtonMouseDefault = 0,
    EButtonMouseEnter = 1,
    EButtonMousePress = 2
};

// Frameless notice that slides up into the bottom-right corner of the free
// desktop area and shows the newest event until it is closed; over an open
// dialog it stays in sight beside it, or where it covers none of the
// dialog's buttons, labels, fields and title bar.
class BrisvelHomeMsg : public QFrame, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit BrisvelHomeMsg(const QString &title, QWidget *parent = nullptr);
    ~BrisvelHomeMsg() override;

    void setContext(const QString &text);
    QString context() const;
    // An area of the screen the notice keeps clear of (the status bar with its clock).
    void setClearArea(const QRect &area);
    // Shown or to be shown. An open dialog leaves it in sight, clear of what
    // the dialog shows, taking neither focus nor keys.
    bool wanted() const { return m_wanted; }
    void setVisible(bool visible) override;
    // Frame of the close button's picture now shown.
    EButtonMouseState closeButtonState() const { return m_closeState; }
    // Focus given back to a station window by the X server.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void CloseBtn_clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_m_pButtonClose_clicked();
    void on_tb_ignore_clicked();

private:
    void createFrame();
    void createEventFilter();
    void showAnimation();
    // Where it rests now: the bottom right corner, or beside open dialogs.
    QPoint restingPlace() const;
    void place();
    void followDialogs();
    // The topmost open dialog lets the notice's own buttons answer.
    void answerOverDialog();
    void queueFollow(bool activated);
    // Told of every window of the screen that is mapped or restacked.
    static void watchStacking();
    void queueStackCheck();
    // Restacks the notice just above the highest station window over it.
    void keepAboveStation();
    static bool modalDialogOpen();
    void setButtonIcon(QToolButton *button, EButtonMouseState state);

    Ui::BrisvelHomeMsg *ui;
    EButtonMouseState m_closeState = EButtonMouseDefault;
    QRect m_clearArea;
    bool m_wanted = false;
    bool m_followQueued = false;
    bool m_stackCheckQueued = false;
};
