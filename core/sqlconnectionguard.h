#pragma once

#include <QSqlDatabase>
#include <QString>

// Opens a named QSQLITE connection for one operation and closes and removes
// it when the guard goes out of scope. Queries must not outlive the guard.
class SqlConnectionGuard
{
public:
    SqlConnectionGuard(const QString &connectionName, const QString &fileName);
    ~SqlConnectionGuard();
    SqlConnectionGuard(const SqlConnectionGuard &) = delete;
    SqlConnectionGuard &operator=(const SqlConnectionGuard &) = delete;

    bool open();
    bool isOpen() const { return m_db.isOpen(); }
    QSqlDatabase &database() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};
