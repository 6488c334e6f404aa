#pragma once

#include <QString>

#include "settingsfile.h"

// Settings of a dialog written to the settings file, and the operator told
// when they could not be: in a box that holds nothing and has no parent, so
// it never stands modal over a modal dialog.
namespace SettingsNotice {

// False when the file was left as it was; the box then says why.
bool write(const QString &fileName, const SettingsFile::Values &values);

} // namespace SettingsNotice
