#pragma once

#include <QWidget>

namespace Ui {
class SetInfoForm;
}

// "Remote Control" tab: test, shutdown and restart commands and the self-test schedule.
class SetInfoForm : public QWidget
{
    Q_OBJECT
public:
    explicit SetInfoForm(QWidget *parent = nullptr);
    ~SetInfoForm() override;

    void InitSettingFormInfo();

    Ui::SetInfoForm *form() const { return ui; }

private slots:
    void on_DevTest_OK_clicked();
    void on_Offset_OK_clicked();
    void on_TestCy_OK_clicked();
    void on_TestCy_0_clicked();
    void on_TestCy_1_clicked();

private:
    void setScheduleInputsEnabled(bool on);

    Ui::SetInfoForm *ui;
};
