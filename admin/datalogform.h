#pragma once

#include <QDialog>

// Placeholder until the data log viewer lands: an empty dialog.
class DataLogForm : public QDialog
{
    Q_OBJECT
public:
    explicit DataLogForm(QWidget *parent = nullptr);
};
