#pragma once

#include <QString>

class QLabel;
class QWidget;

// Format checks and pieces shared by the notification settings dialogs.
namespace NotifyFormat {

bool isEmailAddress(const QString &text);
bool isPhoneNumber(const QString &text);
// Digits only, at least one of them not zero.
bool isPortNumber(const QString &text);
// The dialog's notice that alarms are on with no event selected, hidden at
// first.
QLabel *noEventNotice(const QString &text, QWidget *parent);

} // namespace NotifyFormat
