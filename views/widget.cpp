/*
 * Every method has an empty body; readCurveDate always returns 0.0 and sizeHint asks for 1280 by
 * 960.
 */
#include "widget.h"

Widget::Widget(QWidget *parent)
    : QWidget(parent)
{
}

void Widget::run() { }

void Widget::readFile() { }

double Widget::readCurveDate()
{
    return 0.0;
}

QSize Widget::sizeHint() const
{
    return QSize(1280, 960);
}

void Widget::tick() { }

void Widget::start() { }

void Widget::stop() { }
