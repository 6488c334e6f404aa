#pragma once

#include <QDialog>

// Placeholder until the system settings dialog lands: an empty dialog.
class SystemSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SystemSetDialog(QWidget *parent = nullptr);

signals:
    void restartSystem();
};
