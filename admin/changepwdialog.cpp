#include "changepwdialog.h"

ChangePWDialog::ChangePWDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Password manage"));
    setWindowFlags(Qt::WindowCloseButtonHint);
}
