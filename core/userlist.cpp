// User list "user.db" and the recipient lists "smtp.db" and "sms.db".

#include "userlist.h"

#include <QFileInfo>
#include <QReadLocker>
#include <QSqlQuery>
#include <QVariant>
#include <QWriteLocker>

#include "api.h"
#include "buildconfig.h"
#include "inital.h"
#include "passwordhash.h"
#include "privatefile.h"
#include "sqlconnectionguard.h"

namespace {

const QString kCreateUser
    = QStringLiteral("create table if not exists user(name varchar,code varchar,level INTEGER)");

QString scramble(const QString &text)
{
    return getXorEncryptDecrypt(text, 0);
}

QString unscramble(const QString &text)
{
    return getXorEncryptDecrypt(text, 1);
}

int indexOfName(const QString &name)
{
    for (int i = 0; i < user_list.size(); ++i) {
        if (user_list.at(i).name == name)
            return i;
    }
    return -1;
}

// Keeps the remembered login of the logged-in account in step with a new
// stored value.
void followLoggedInUser(const QString &name, const QString &oldStored, const QString &newStored)
{
    QWriteLocker locker(&global_lock);
    if (Globa.auto_name == name && !Globa.auto_code.isEmpty()
        && Globa.auto_code == PasswordHash::autoLoginToken(name, oldStored))
        Globa.auto_code = PasswordHash::autoLoginToken(name, newStored);
}

// Stores a new value in the rows of the name (only those holding `only`
// when it is given); true when the update ran.
bool updateStoredCode(const QString &connection, const QString &name, const QString &stored,
                      const QString &only = QString())
{
    SqlConnectionGuard guard(connection, path.user_file);
    if (!guard.open())
        return false;
    QSqlQuery query(guard.database());
    if (only.isNull()) {
        query.prepare(QStringLiteral("update user set code=? where name=?"));
    } else {
        query.prepare(QStringLiteral("update user set code=? where name=? and code=?"));
    }
    query.addBindValue(stored);
    query.addBindValue(scramble(name));
    if (!only.isNull())
        query.addBindValue(only);
    return query.exec();
}

// A file that SQLite never wrote to holds no table yet.
bool holdsDatabase(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.exists() && info.size() > 0;
}

QStringList loadRecipients(const QString &connection, const QString &fileName, const QString &table)
{
    QStringList rows;
    const bool existed = holdsDatabase(fileName);
    PrivateFile::prepare(fileName);
    SqlConnectionGuard guard(connection, fileName);
    if (!guard.open())
        return rows;
    QSqlQuery query(guard.database());
    if (!existed)
        query.exec(QStringLiteral("create table if not exists %1(name varchar)").arg(table));
    if (query.exec(QStringLiteral("select * from %1").arg(table))) {
        while (query.next())
            rows << unscramble(query.value(0).toString());
    }
    return rows;
}

// The whole list in one transaction: on any failure the old rows stay.
void rewriteRecipients(const QString &connection, const QString &fileName, const QString &table,
                       const QStringList &list)
{
    // A file gone missing since the start is made again, owner-only.
    if (!PrivateFile::prepare(fileName))
        return;
    SqlConnectionGuard guard(connection, fileName);
    if (!guard.open())
        return;
    QSqlDatabase &db = guard.database();
    if (!db.transaction())
        return;
    bool ok = true;
    {
        QSqlQuery query(db);
        ok = query.exec(QStringLiteral("create table if not exists %1(name varchar)").arg(table))
            && query.exec(QStringLiteral("delete from %1").arg(table));
        if (ok)
            ok = query.prepare(QStringLiteral("insert into %1(name) values(?)").arg(table));
        for (int i = 0; ok && i < list.size(); ++i) {
            query.addBindValue(scramble(list.at(i)));
            ok = query.exec();
        }
    }
    if (!ok || !db.commit())
        db.rollback();
}

} // namespace

void user_init()
{
    const bool existed = holdsDatabase(path.user_file);
    PrivateFile::prepare(path.user_file);
    SqlConnectionGuard guard(QStringLiteral("user_init"), path.user_file);
    if (!guard.open())
        return;
    QSqlQuery query(guard.database());
    if (!existed) {
        query.exec(kCreateUser);
        query.prepare(QStringLiteral("insert into user(name,code,level) values(?,?,?)"));
        query.addBindValue(scramble(QStringLiteral("admin")));
        query.addBindValue(PasswordHash::make(QStringLiteral(QV_ADMIN_PASSWORD)));
        query.addBindValue(2);
        query.exec();
    }
    if (!query.exec(QStringLiteral("select * from user")))
        return;
    while (query.next()) {
        _USER user;
        user.name = unscramble(query.value(0).toString());
        user.code = query.value(1).toString();
        user.level = static_cast<unsigned char>(query.value(2).toLongLong() & 0xFF);
        user_list.append(user);
    }
}

void sSmtp_User_Init()
{
    const QStringList rows
        = loadRecipients(QStringLiteral("smtp_init"), path.smtp_file, QStringLiteral("smtp"));
    QWriteLocker locker(&smtp.lock);
    smtp.smtp_list.append(rows);
}

void sSMS_User_Init()
{
    const QStringList rows = loadRecipients(QStringLiteral("sms_init"), path.sms_file, QStringLiteral("sms"));
    QWriteLocker locker(&sms.lock);
    sms.sms_phoneList.append(rows);
}

int add_user(const QString &name, const QString &code, unsigned char level)
{
    if (!QFileInfo::exists(path.user_file))
        return -1;
    if (user_list.size() >= MAX_USERS)
        return 2;
    if (indexOfName(name) >= 0)
        return 1;
    _USER user;
    user.name = name;
    user.code = PasswordHash::make(code);
    user.level = level;
    {
        SqlConnectionGuard guard(QStringLiteral("add_user"), path.user_file);
        if (!guard.open())
            return -1;
        QSqlQuery query(guard.database());
        query.prepare(QStringLiteral("insert into user(name,code,level) values(?,?,?)"));
        query.addBindValue(scramble(user.name));
        query.addBindValue(user.code);
        query.addBindValue(static_cast<int>(user.level));
        if (!query.exec())
            return -1;
    }
    PrivateFile::restrict(path.user_file);
    user_list.append(user);
    return 0;
}

int delete_user(const QString &name, const QString &)
{
    if (!QFileInfo::exists(path.user_file))
        return -1;
    if (indexOfName(name) < 0)
        return 1;
    {
        SqlConnectionGuard guard(QStringLiteral("delete_user"), path.user_file);
        if (!guard.open())
            return -1;
        QSqlQuery query(guard.database());
        query.prepare(QStringLiteral("delete from user where name=?"));
        query.addBindValue(scramble(name));
        if (!query.exec())
            return -1;
    }
    // The statement removed every row of the name.
    for (int i = user_list.size() - 1; i >= 0; --i) {
        if (user_list.at(i).name == name)
            user_list.removeAt(i);
    }
    return 0;
}

int sModify_user(const QString &name, const QString &oldCode, const QString &newCode)
{
    if (!QFileInfo::exists(path.user_file))
        return -1;
    const int index = find_user(name, oldCode);
    if (index < 0)
        return 1;
    const QString oldStored = user_list.at(index).code;
    const QString newStored = PasswordHash::make(newCode);
    if (!updateStoredCode(QStringLiteral("sModify_user"), name, newStored))
        return -1;
    for (_USER &user : user_list) {
        if (user.name == name)
            user.code = newStored;
    }
    followLoggedInUser(name, oldStored, newStored);
    return 0;
}

int find_user(const QString &name, const QString &code)
{
    for (int i = 0; i < user_list.size(); ++i) {
        const _USER &user = user_list.at(i);
        if (user.name == name && PasswordHash::verify(code, user.code))
            return i;
    }
    return -1;
}

bool check_user_code(const QString &name, const QString &code)
{
    return find_user(name, code) >= 0;
}

int sRehash_user(const QString &name, const QString &code)
{
    if (!QFileInfo::exists(path.user_file))
        return -1;
    const int index = find_user(name, code);
    if (index < 0)
        return 1;
    const QString oldStored = user_list.at(index).code;
    if (PasswordHash::isHash(oldStored))
        return 0;
    const QString newStored = PasswordHash::make(code);
    if (!updateStoredCode(QStringLiteral("rehash_user"), name, newStored, oldStored))
        return -1;
    for (_USER &user : user_list) {
        if (user.name == name && user.code == oldStored)
            user.code = newStored;
    }
    followLoggedInUser(name, oldStored, newStored);
    return 0;
}

void sModify_Smtp_User(const QStringList &list)
{
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_list = list;
    }
    rewriteRecipients(QStringLiteral("mod_smtp"), path.smtp_file, QStringLiteral("smtp"), list);
}

void sModify_SMS_User(const QStringList &list)
{
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_phoneList = list;
    }
    rewriteRecipients(QStringLiteral("mod_sms"), path.sms_file, QStringLiteral("sms"), list);
}
