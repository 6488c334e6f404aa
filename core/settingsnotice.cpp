/*
 * Writes settings through SettingsFile::write and, when that fails, shows a warning box with the
 * reason and returns false. The box is shown without blocking and deletes itself once closed, so
 * the caller keeps no pointer to it.
 */
#include "settingsnotice.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace SettingsNotice {

bool write(const QString &fileName, const SettingsFile::Values &values)
{
    QString why;
    if (SettingsFile::write(fileName, values, &why))
        return true;
    auto *box
        = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("SettingsNotice", "Warning"),
                          QCoreApplication::translate("SettingsNotice",
                                                      "The settings could not be written: %1. They are "
                                                      "used only until the station stops.")
                              .arg(why),
                          QMessageBox::Ok);
    box->setObjectName(QStringLiteral("settingsNotWritten"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Plain text, so characters in the reason that look like markup are shown as they are.
    box->setTextFormat(Qt::PlainText);
    box->show();
    return false;
}

} // namespace SettingsNotice
