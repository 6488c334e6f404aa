#pragma once

#include <QIcon>
#include <QImage>

// An icon drawn at 16x16 in one pixel format, so that two icons can be compared.
QImage iconImage(const QIcon &icon);
