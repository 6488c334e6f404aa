#pragma once

#include <QString>

// Format checks shared by the notification settings dialogs.
namespace NotifyFormat {

bool isEmailAddress(const QString &text);
bool isPhoneNumber(const QString &text);
// Digits only, at least one of them not zero.
bool isPortNumber(const QString &text);

} // namespace NotifyFormat
