/*
 * Lets the user pick the map's background picture. Browse fills the line edit from a file dialog.
 * OK sends the picture to the map form, writes the path to the settings file and to mapPath, then
 * closes.
 */
#include "mapsetdialog.h"

#include "filechooser.h"
#include "inital.h"
#include "mapshowform.h"
#include "settingsnotice.h"
#include "ui_mapsetdialog.h"

MapSetDialog::MapSetDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::MapSetDialog)
{
    ui->setupUi(this);
    // Connected only when mapForm is a MapShowForm; without one, OK still stores the path but no
    // map changes at once.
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
    // An empty path does nothing and leaves the dialog open.
    if (file.isEmpty())
        return;
    emit changeBackground(QPixmap(file));
    // Read afresh, written whole, mode 0600 (it holds secrets).
    SettingsNotice::write(path.ini_file, { { QStringLiteral("Map_path"), file } });
    mapPath = file;
    close();
}

void MapSetDialog::on_bt_cancel_clicked()
{
    close();
}
