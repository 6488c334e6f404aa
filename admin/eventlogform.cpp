#include "eventlogform.h"

EventLogForm::EventLogForm(QWidget *parent)
    : QDialog(parent)
{
}
