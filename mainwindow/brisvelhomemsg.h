#pragma once

#include <QFrame>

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
// desktop area and shows the newest event until it is closed.
class BrisvelHomeMsg : public QFrame
{
    Q_OBJECT
public:
    explicit BrisvelHomeMsg(const QString &title, QWidget *parent = nullptr);
    ~BrisvelHomeMsg() override;

    void setContext(const QString &text);
    QString context() const;
    // Frame of the close button's picture now shown.
    EButtonMouseState closeButtonState() const { return m_closeState; }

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
    void setButtonIcon(QToolButton *button, EButtonMouseState state);

    Ui::BrisvelHomeMsg *ui;
    EButtonMouseState m_closeState = EButtonMouseDefault;
};
