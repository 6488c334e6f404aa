#pragma once

#include <QLabel>

#include "notifierstatus.h"

// The status-bar field of alarm mail or SMS delivery: the state first and
// short ("Mail: failing, 6 waiting, next try 09:58:05"), the full failure in
// its tool tip. Nothing of it goes to stderr: the notifier says its failures
// there once, with or without the window.
class NotifyField : public QLabel
{
    Q_OBJECT
public:
    enum Kind
    {
        Mail,
        Sms
    };

    NotifyField(Kind kind, QWidget *parent = nullptr);

    // on: the notifier is switched on; eventsSelected: any event is chosen
    // to be sent. An empty field while it is off.
    void showStatus(const NotifierStatus &status, bool on, bool eventsSelected);

    // What the field shows and its tool tip for a state.
    static QString fieldText(Kind kind, const NotifierStatus &status, bool on, bool eventsSelected);
    static QString fieldToolTip(Kind kind, const NotifierStatus &status, bool on, bool eventsSelected);

private:
    Kind m_kind;
};
