#pragma once

#include <QDialog>

// Placeholder until the recent-alarm list lands: an empty embedded form.
class alarmMsgForm : public QDialog
{
    Q_OBJECT
public:
    explicit alarmMsgForm(QWidget *parent = nullptr);

public slots:
    void RefreshlistTimer();
};
