#pragma once

#include <QWidget>

// Placeholder until the device tabs land: an empty page.
class ChildForm : public QWidget
{
    Q_OBJECT
public:
    explicit ChildForm(QWidget *parent = nullptr);

    void RefreshInfoTimer();
    void ShowPointDevInfo();
};
