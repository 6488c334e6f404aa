#pragma once

#include <QList>
#include <QPoint>
#include <QString>

// One row of a test device table; x and y are its map position.
struct DeviceRow
{
    QString ip;
    QString name;
    int x = 0;
    int y = 0;
};

// Creates the device table in an SQLite file with the rows (level 0,
// SNMP, default port).
bool writeDeviceDb(const QString &file, const QList<DeviceRow> &devices);

// The map position stored for ip in a device file; (-1, -1) when none.
QPoint storedPoint(const QString &file, const QString &ip);
// The map position of ip in the device list; (-1, -1) when not listed.
QPoint listedPoint(const QString &ip);
