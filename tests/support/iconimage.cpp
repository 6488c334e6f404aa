/*
 * Renders an icon at 16×16 and converts it to ARGB32 so that tests can compare the pixels.
 */
#include "iconimage.h"

QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
}
