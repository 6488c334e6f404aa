#pragma once

#include <QWidget>

namespace Ui {
class RateInfoForm;
}

// "Product Info" tab: identity strings and ratings of the selected device.
class RateInfoForm : public QWidget
{
    Q_OBJECT
public:
    explicit RateInfoForm(QWidget *parent = nullptr);
    ~RateInfoForm() override;

    void InitRateFormInfo();
    void RefreshRateInfo();
    void InitRTData();
    void Show_RateData_View();
    void InitRateData();

    Ui::RateInfoForm *form() const { return ui; }

private:
    void setValue(int row, const QString &text);

    Ui::RateInfoForm *ui;
};
