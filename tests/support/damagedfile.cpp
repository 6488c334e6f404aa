/*
 * Builds broken database files for the recovery tests and reads back what the program leaves
 * behind. makeDamagedFile returns the bytes it put there, so that a test can compare them with
 * fileBytes afterwards; keptAsideFile finds the renamed copy, and addDamageRows supplies one data
 * row for each case.
 */
#include "damagedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTest>

#include "sqlconnectionguard.h"

QByteArray makeDamagedFile(const QString &file, Damage kind, const QString &createSql)
{
    switch (kind) {
    case Damage::None:
        // Nothing is created; the empty-file and missing-table rows rely on setupSql instead.
        return QByteArray();
    case Damage::Directory:
        // mkpath makes the whole path a directory, so it cannot be opened as a file.
        QDir().mkpath(file);
        return QByteArray();
    case Damage::NotSqlite: {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return QByteArray();
        QByteArray junk;
        // 3000 bytes of the repeated alphabet, which lack the header an SQLite file starts with.
        for (int i = 0; i < 3000; ++i)
            junk.append(char('A' + i % 26));
        f.write(junk);
        return junk;
    }
    case Damage::Truncated: {
        {
            SqlConnectionGuard guard(QStringLiteral("tst_damage"), file);
            if (!guard.open())
                return QByteArray();
            QSqlQuery q(guard.database());
            q.exec(createSql);
            q.exec(QStringLiteral("create table filler(x varchar)"));
            // 200 rows of 100 characters, about 20 KB, make the file larger than 4096 bytes, so
            // the resize really cuts it.
            for (int i = 0; i < 200; ++i)
                q.exec(
                    QStringLiteral("insert into filler(x) values('%1')").arg(QString(100, QLatin1Char('x'))));
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadWrite) || !f.resize(4096))
            return QByteArray();
        // Resizing leaves the position where it was, so it is rewound for readAll to return all
        // 4096 kept bytes.
        f.seek(0);
        return f.readAll();
    }
    }
    // Reached only by a value outside the enumerators.
    return QByteArray();
}

QString keptAsideFile(const QString &file)
{
    const QFileInfo info(file);
    const QStringList found = info.dir().entryList({ info.fileName() + QStringLiteral(".*.broken") },
                                                   QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    // Both no match and several matches give empty, so a test can tell when more than one copy was
    // kept; directories are searched as well because a damaged directory can be set aside too.
    return found.size() == 1 ? info.dir().filePath(found.first()) : QString();
}

QByteArray fileBytes(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void addDamageRows()
{
    QTest::addColumn<QByteArray>("setupSql");
    QTest::addColumn<int>("damage");
    QTest::newRow("zero bytes") << QByteArray() << int(Damage::None);
    QTest::newRow("without the table") << QByteArray("create table other(x INTEGER)") << int(Damage::None);
    QTest::newRow("not SQLite") << QByteArray() << int(Damage::NotSqlite);
    QTest::newRow("truncated") << QByteArray() << int(Damage::Truncated);
    QTest::newRow("a directory in its place") << QByteArray() << int(Damage::Directory);
}
