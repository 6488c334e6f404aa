#include "usercontrolform.h"

UserControlForm::UserControlForm(QWidget *parent)
    : QDialog(parent)
{
}
