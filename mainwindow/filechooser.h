#pragma once

#include <functional>

#include <QString>

class QWidget;

// Open and save file dialogs of the main window and the map settings.
// Tests install a provider that answers in place of the dialogs.
class FileChooser
{
public:
    // caption, start directory, filter, true for a save dialog; returns the
    // chosen path or an empty text.
    using Provider = std::function<QString(const QString &, const QString &, const QString &, bool)>;

    static QString openFile(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter);
    static QString saveFile(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter);
    static void setProvider(Provider provider);

private:
    static Provider &provider();
};
