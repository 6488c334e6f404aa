#pragma once

#include <QHash>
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
    // The device the commands go to: the one the page shows. The tab shows
    // that device's own last result and choices, or none.
    void setDevice(const QString &ip, const QString &name);
    QString deviceIp() const { return m_ip; }

    Ui::SetInfoForm *form() const { return ui; }

signals:
    // A command was queued or not sent, or the unit's answer to it came
    // (done, refused, no answer); text says which, for which device, and
    // what happened. The tab shows the same text.
    void commandSent(const QString &text);

private slots:
    void on_DevTest_OK_clicked();
    void on_Offset_OK_clicked();
    void on_TestCy_OK_clicked();
    void on_TestCy_0_clicked();
    void on_TestCy_1_clicked();

private:
    void onOutcome(quint64 id, const QString &ip, int code, int result, const QString &detail);
    void say(const QString &ip, const QString &text);
    void setScheduleInputsEnabled(bool on);
    bool confirmCommand(const QString &command);
    void sendCommand(const QString &command, int code, int value);
    // "10 minutes", "1 minute".
    QString minutesText(int minutes) const;
    // The result line and choices of one device, kept while others are shown.
    struct DeviceChoices
    {
        QString result;
        int test = 0;
        int off = 0;
        QString testMinutes = QStringLiteral("10");
        QString offMinutes = QStringLiteral("60");
    };
    DeviceChoices shownChoices() const;
    void showChoices(const DeviceChoices &choices);

    Ui::SetInfoForm *ui;
    QString m_ip;
    QString m_name;
    // Commands queued from this tab whose outcome is awaited: what to call
    // them ("command", device address, device name).
    struct Waiting
    {
        QString command;
        QString ip;
        QString name;
    };
    QHash<quint64, Waiting> m_waiting;
    // By device address; the shown device's entry is taken when it is left.
    QHash<QString, DeviceChoices> m_choices;
};
