#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QLayout;
class QWidget;

// Format checks and pieces shared by the notification settings dialogs.
namespace NotifyFormat {

bool isEmailAddress(const QString &text);
bool isPhoneNumber(const QString &text);
// Digits only, at least one of them not zero.
bool isPortNumber(const QString &text);
// The dialog's notice that alarms are on with no event selected, hidden at
// first: placed in column under the event row, its room kept while it is
// hidden, so that no field moves when it shows.
QLabel *noEventNotice(const QString &text, QWidget *parent, QBoxLayout *column, QLayout *eventRow);

} // namespace NotifyFormat
