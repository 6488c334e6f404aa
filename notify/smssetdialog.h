#pragma once

#include <QDialog>

// Placeholder until the SMS settings dialog lands: an empty dialog.
class SMSSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SMSSetDialog(QWidget *parent = nullptr);
};
