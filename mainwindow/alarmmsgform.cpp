#include "alarmmsgform.h"

alarmMsgForm::alarmMsgForm(QWidget *parent)
    : QDialog(parent)
{
}

void alarmMsgForm::RefreshlistTimer() { }
