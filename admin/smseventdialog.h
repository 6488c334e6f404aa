#pragma once

#include <QDialog>

// Placeholder until the SMS log viewer lands: an empty dialog.
class SMSEventDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SMSEventDialog(QWidget *parent = nullptr);
};
