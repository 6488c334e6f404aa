#pragma once

#include <QWidget>

namespace Ui {
class RTSingleGraphForm;
}

// Single-phase chart page: six gauges and the four-voltage trend chart.
class RTSingleGraphForm : public QWidget
{
    Q_OBJECT
public:
    explicit RTSingleGraphForm(QWidget *parent = nullptr);
    ~RTSingleGraphForm() override;

    void InitRTChartFormInfo(bool show);
    void RefreshRtSingleChartInfo();
    void Show_RtChart_View();
    void InitRtSingleChart();

    Ui::RTSingleGraphForm *form() const { return ui; }

private:
    Ui::RTSingleGraphForm *ui;
};
