#pragma once

#include <QString>
#include <QStringList>

// Runs the statements in one transaction in another program (Python's
// sqlite3 module, a small page cache so that pages reach the file before
// the commit) and kills it with SIGKILL before it commits: the file holds
// pages of the unfinished transaction and a hot journal lies beside it.
// False when no journal was left.
bool killWriterInTransaction(const QString &file, const QStringList &statements);

// Cuts the file in the middle of its last page, as a torn write leaves it.
// pageSize is the database's page size.
bool tearLastPage(const QString &file, int pageSize);

// What the sqlite3 program says to sql on a copy of the file and its
// journal (the originals stay as they are), trimmed.
QString sqlite3Says(const QString &file, const QString &sql);
