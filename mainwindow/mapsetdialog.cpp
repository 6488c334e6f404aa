#include "mapsetdialog.h"

#include "inital.h"
#include "mapshowform.h"

MapSetDialog::MapSetDialog(QWidget *parent)
    : QDialog(parent)
{
    if (auto *map = qobject_cast<MapShowForm *>(mapForm))
        connect(this, &MapSetDialog::changeBackground, map, &MapShowForm::changeBackground);
}
