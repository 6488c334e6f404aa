#include "emailsetdialog.h"

EmailSetDialog::EmailSetDialog(QWidget *parent)
    : QDialog(parent)
{
}
