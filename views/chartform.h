#pragma once

#include <QWidget>

namespace Ui {
class ChartForm;
}

// "Real Time Chart" tab: single-phase page 0 and three-phase page 1 in a stack.
class ChartForm : public QWidget
{
    Q_OBJECT
public:
    explicit ChartForm(QWidget *parent = nullptr);
    ~ChartForm() override;

    int getCurrentIndex() const;
    void setCurrentIndex(int page);
    void initFormInfo(bool show);
    void refreshFormInfo();

    Ui::ChartForm *form() const { return ui; }

private:
    Ui::ChartForm *ui;
};
