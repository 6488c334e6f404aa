#pragma once

#include <QList>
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
