#pragma once

#include <QDialog>

// Placeholder until the e-mail settings dialog lands: an empty dialog.
class EmailSetDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EmailSetDialog(QWidget *parent = nullptr);
};
