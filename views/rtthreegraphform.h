#pragma once

#include <QWidget>

namespace Ui {
class RTThreeGraphForm;
}

// Three-phase chart page: five battery and load gauges, input/output/bypass trend charts.
class RTThreeGraphForm : public QWidget
{
    Q_OBJECT
public:
    explicit RTThreeGraphForm(QWidget *parent = nullptr);
    ~RTThreeGraphForm() override;

    void InitRTChartFormInfo(bool show);
    void RefreshRtChartInfo();
    void InitRtChart();
    void Show_ThreeChart_View();

    Ui::RTThreeGraphForm *form() const { return ui; }

private:
    Ui::RTThreeGraphForm *ui;
};
