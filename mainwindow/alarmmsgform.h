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

private:
    Ui::alarmMsgForm *ui;
    QStandardItemModel *m_model = nullptr;
    QTimer *m_timer = nullptr;
};
