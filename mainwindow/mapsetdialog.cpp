#include "mapsetdialog.h"

#include <QSettings>

#include "filechooser.h"
#include "inital.h"
#include "mapshowform.h"
#include "privatefile.h"
#include "ui_mapsetdialog.h"

MapSetDialog::MapSetDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::MapSetDialog)
{
    ui->setupUi(this);
    if (auto *map = qobject_cast<MapShowForm *>(mapForm))
        connect(this, &MapSetDialog::changeBackground, map, &MapShowForm::changeBackground);
    ui->lineEdit->setText(mapPath);
}

MapSetDialog::~MapSetDialog()
{
    delete ui;
}

void MapSetDialog::on_bt_view_clicked()
{
    const QString file = FileChooser::openFile(this, tr("Change Background"), path.app_dir,
                                               tr("Images (*.png *.xpm *.jpg)"));
    if (!file.isEmpty())
        ui->lineEdit->setText(file);
}

void MapSetDialog::on_bt_ok_clicked()
{
    const QString file = ui->lineEdit->text();
    if (file.isEmpty())
        return;
    emit changeBackground(QPixmap(file));
    // The settings file holds secrets: it keeps mode 0600.
    PrivateFile::prepare(path.ini_file);
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Map_path"), file);
    }
    PrivateFile::restrict(path.ini_file);
    mapPath = file;
    close();
}

void MapSetDialog::on_bt_cancel_clicked()
{
    close();
}
