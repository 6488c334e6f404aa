#include "aboutdialog.h"

#include <QPainter>

#include "inital.h"
#include "ui_aboutdialog.h"

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    ui->lb_verinfo->setText(VerInfo);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

void AboutDialog::on_pushButton_clicked()
{
    close();
}

void AboutDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    // A border of its own, seen also where the window manager draws none.
    QPainter painter(this);
    painter.setPen(QPen(QColor(70, 163, 255), 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
