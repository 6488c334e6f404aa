/*
 * Routes the open and save dialogs through one process-wide provider when one is set, passing
 * false for open and true for save; otherwise it uses QFileDialog's static dialogs.
 */
#include "filechooser.h"

#include <QFileDialog>

QString FileChooser::openFile(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter)
{
    if (provider())
        return provider()(caption, dir, filter, false);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString FileChooser::saveFile(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter)
{
    if (provider())
        return provider()(caption, dir, filter, true);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

void FileChooser::setProvider(Provider p)
{
    provider() = std::move(p);
}

FileChooser::Provider &FileChooser::provider()
{
    // Function-local static, set by setProvider and shared by every later call.
    static Provider p;
    return p;
}
