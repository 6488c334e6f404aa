#pragma once

#include <QByteArray>
#include <QString>

// Ways a data or event file can be found damaged.
enum class Damage
{
    None,
    NotSqlite,
    Truncated,
    Directory
};

// Puts a damaged file of that kind at file; a truncated one is a real SQLite
// file holding createSql's table with rows, cut short. Returns its bytes (for
// a directory, nothing) so that a test can check the file was kept untouched.
QByteArray makeDamagedFile(const QString &file, Damage kind, const QString &createSql);

// The one file kept aside next to file (file.<stamp>.broken), or an empty text.
QString keptAsideFile(const QString &file);

// The bytes of a file.
QByteArray fileBytes(const QString &file);

// The data columns setupSql and damage of a broken file test, one row per
// kind of damage (setupSql runs on a file left usable).
void addDamageRows();
