/*
 * Declares the page widget of the selected device. It owns its generated Ui object and five tab
 * forms for data, events, chart, rate and settings, and hands each of them out through an
 * accessor. It keeps the current tab index, which starts at 0, the first tab. Tab changes reach it
 * through the tabWidget_currentChanged slot.
 */
#pragma once

#include <QWidget>

namespace Ui {
class ChildForm;
}
class RTDataForm;
class RTEventForm;
class ChartForm;
class RateInfoForm;
class SetInfoForm;

// Page of the selected device: header lines over the five device tabs.
class ChildForm : public QWidget
{
    Q_OBJECT
public:
    explicit ChildForm(QWidget *parent = nullptr);
    ~ChildForm() override;

    void RefreshInfoTimer();
    void ShowPointDevInfo();
    void UpdatePointTabInfo(int tab);

    Ui::ChildForm *form() const { return ui; }
    RTDataForm *dataTab() const { return dataForm; }
    RTEventForm *stateTab() const { return eventForm; }
    ChartForm *chartTab() const { return chartForm; }
    RateInfoForm *productTab() const { return rateForm; }
    SetInfoForm *controlTab() const { return setForm; }
    int currentTab() const { return current_tab; }

public slots:
    void tabWidget_currentChanged(int index);

private:
    // What the header says of the device's communication.
    enum CommState
    {
        CommConnected = 0,
        CommLost = 1,
        CommWaiting = 2
    };
    void showCommState(int state);

    Ui::ChildForm *ui;
    RTDataForm *dataForm;
    RTEventForm *eventForm;
    ChartForm *chartForm;
    RateInfoForm *rateForm;
    SetInfoForm *setForm;
    int shown_lost = 255;
    int current_tab = 0;
};
