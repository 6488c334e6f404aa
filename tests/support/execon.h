#pragma once

#include <QString>
#include <QStringList>

// Runs statements on an SQLite file through a connection of the test's own; false (with a
// warning naming it) at the first statement that fails.
bool execOn(const QString &file, const QStringList &statements);
