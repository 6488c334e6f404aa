/*
 * Registers a QSQLITE connection by name on construction and unregisters it on destruction,
 * closing it first if open.
 */
#include "sqlconnectionguard.h"

SqlConnectionGuard::SqlConnectionGuard(const QString &connectionName, const QString &fileName)
    : m_name(connectionName)
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(fileName);
}

SqlConnectionGuard::~SqlConnectionGuard()
{
    if (m_db.isOpen())
        m_db.close();
    // The guard's own handle is dropped first, so the connection is no longer in use when
    // removeDatabase runs.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool SqlConnectionGuard::open()
{
    return m_db.open();
}
