#pragma once

#include <QDialog>

// Placeholder until the About box lands: an empty dialog.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
};
