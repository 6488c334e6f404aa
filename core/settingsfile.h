#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// Writes keys of an INI settings file (the general section) and keeps every
// other key the file holds. The file is read afresh from the disk for each
// write, never from a cache of this process: a file that exists but cannot
// be read as a plain file (a directory in its place, no access) is not
// written at all, so a write never drops keys it could not see. The result
// is checked key by key and put in place whole (WholeFile, mode 0600).
class SettingsFile
{
public:
    using Values = QList<QPair<QString, QVariant>>;

    explicit SettingsFile(const QString &fileName);

    // Sets values; false when the file was left as it was (errorString()
    // says why, also on stderr).
    bool write(const Values &values);
    QString errorString() const { return m_error; }

    // The same in one call; error gets the reason.
    static bool write(const QString &fileName, const Values &values, QString *error = nullptr);
    // Removes ".<name>.edit-XXXXXX", the directories of writes a crash cut
    // short, when they hold nothing but what a write puts there; how many.
    static int removeLeftovers(const QString &fileName);

private:
    bool readCurrent(QByteArray *bytes);
    bool fail(const QString &why);

    QString m_file;
    QString m_error;
};
