#include "datalogform.h"

DataLogForm::DataLogForm(QWidget *parent)
    : QDialog(parent)
{
}
