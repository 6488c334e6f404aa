#include "mapshowform.h"

MapShowForm::MapShowForm(QWidget *parent)
    : QWidget(parent)
{
}

void MapShowForm::ForTimerRefresh() { }

void MapShowForm::isRefreshMapView()
{
    ForTimerRefresh();
}

void MapShowForm::changeBackground(const QPixmap &picture)
{
    m_background = picture;
    update();
}
