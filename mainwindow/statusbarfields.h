#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "notifierstatus.h"

class GiveWayLayout;
class QLabel;
class QStatusBar;
class QWidget;
class NotifyField;

// Run-time text of a number of seconds: "HH:MM:SS", or "D-HH:MM:SS" from one day on.
QString get_time_zdp(unsigned int seconds);
// Status-bar text of an SMS modem state; empty for an unknown state.
QString smsStateText(int state);

// The labels of the main window's status bar: user, level, selected device,
// SMS modem state and the status bar's message on the left, which give way
// first when room is short (the device first, then the message down to a
// part of its text, the user and level last); the Mail and SMS fields, the
// clock and the run time at the right, always whole, which no message hides
// or runs under.
class StatusBarFields : public QObject
{
    Q_OBJECT
public:
    // The labels are children of window, not yet in a status bar.
    explicit StatusBarFields(QWidget *window);

    // Puts the labels into bar with their first texts.
    void install(QStatusBar *bar, const QString &userName, const QString &levelText);
    // Another less urgent field, after the others: it gives way with the
    // device and, like it, is hidden while a message is shown.
    void addLessUrgent(QWidget *field);
    void setSelectText(const QString &text);
    // The clock and the run time (seconds since the start).
    void showTime(unsigned int runSeconds);
    void showSmsState(bool on, int state);
    void showMail(const NotifierStatus &status, bool on, bool eventsSelected);
    void showSms(const NotifierStatus &status, bool on, bool eventsSelected);

    NotifyField *mailField() const { return m_mail; }
    NotifyField *smsField() const { return m_sms; }

private slots:
    // The status bar's message, in its slot of the row.
    void showMessage(const QString &text);

private:
    QWidget *m_window;
    QWidget *m_lessUrgent = nullptr;
    GiveWayLayout *m_lessUrgentRow = nullptr;
    QList<QPointer<QWidget>> m_others;
    QLabel *m_message = nullptr;
    QLabel *m_select = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_runTime = nullptr;
    QLabel *m_smsState = nullptr;
    NotifyField *m_mail = nullptr;
    NotifyField *m_sms = nullptr;
};
