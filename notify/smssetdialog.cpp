#include "smssetdialog.h"

SMSSetDialog::SMSSetDialog(QWidget *parent)
    : QDialog(parent)
{
}
