#pragma once

#include <QList>
#include <QVector>
#include <QWidget>

namespace Ui {
class RTEventForm;
}

// "Real Time State" tab: the 32 alarm and status conditions of the selected device.
class RTEventForm : public QWidget
{
    Q_OBJECT
public:
    explicit RTEventForm(QWidget *parent = nullptr);
    ~RTEventForm() override;

    void InitRTEventFormInfo();
    void RefreshRTEventInfo();
    void InitRTEvent();
    void Show_RTEvent_View();

    // Event code shown in condition row 1..32; -1 outside.
    static int rowEventCode(int row);

    Ui::RTEventForm *form() const { return ui; }

private:
    Ui::RTEventForm *ui;
    QVector<QString> stateTexts;
    QList<int> stateList;
};
