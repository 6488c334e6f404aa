#pragma once

#include <QDialog>

class QStandardItemModel;
class QTimer;

namespace Ui {
class alarmMsgForm;
}

// Table of the newest events, refreshed every five seconds.
class alarmMsgForm : public QDialog
{
    Q_OBJECT
public:
    explicit alarmMsgForm(QWidget *parent = nullptr);
    ~alarmMsgForm() override;

public slots:
    void RefreshlistTimer();
    // Embedded in the main window: Escape or a close request must not hide the list.
    void reject() override;

private:
    Ui::alarmMsgForm *ui;
    QStandardItemModel *m_model = nullptr;
    QTimer *m_timer = nullptr;
};
