#include "systemsetdialog.h"

SystemSetDialog::SystemSetDialog(QWidget *parent)
    : QDialog(parent)
{
}
