#pragma once

#include <QDialog>

// Placeholder until the user administration lands: an empty dialog.
class UserControlForm : public QDialog
{
    Q_OBJECT
public:
    explicit UserControlForm(QWidget *parent = nullptr);
};
