#include "smseventdialog.h"

SMSEventDialog::SMSEventDialog(QWidget *parent)
    : QDialog(parent)
{
}
