#pragma once

#include <QWidget>

namespace Ui {
class RTDataForm;
}

// "Real Time Data" tab: battery, input, output and bypass readings of the selected device.
class RTDataForm : public QWidget
{
    Q_OBJECT
public:
    explicit RTDataForm(QWidget *parent = nullptr);
    ~RTDataForm() override;

    void setupContentsInfo();
    void InitRTDataFormInfo();
    void RefreshRTDataInfo();
    void InitRTData();
    void Show_RTData_View();

    Ui::RTDataForm *form() const { return ui; }

private:
    void setValue(int row, const QString &text);
    void setCaption(int row, int captionIndex);

    Ui::RTDataForm *ui;
};
