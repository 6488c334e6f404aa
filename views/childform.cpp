#include "childform.h"

ChildForm::ChildForm(QWidget *parent)
    : QWidget(parent)
{
}

void ChildForm::RefreshInfoTimer() { }

void ChildForm::ShowPointDevInfo() { }
