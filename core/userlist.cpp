// User list "user.db" and the recipient lists "smtp.db" and "sms.db".

#include "userlist.h"

#include <cstdio>
#include <optional>

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QReadLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QWriteLocker>

#include "api.h"
#include "brokenfile.h"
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

// Whether a list file can be read now: a damaged one is kept aside (so that
// a new one starts), one another program holds is waited for and otherwise
// left as it is (tried again while the station runs when retried), one that
// cannot be opened now is left for the next start.
bool usableListFile(const QString &fileName, BrokenFile::Kind keptAs, bool retried = false)
{
    QString detail;
    switch (BrokenFile::checkWaiting(fileName, &detail, retried)) {
    case BrokenFile::Sound:
        return true;
    case BrokenFile::Damaged:
        return !BrokenFile::keepAside(fileName, keptAs).isEmpty();
    case BrokenFile::Busy:
        return false;
    case BrokenFile::Failed:
        break;
    }
    std::fprintf(stderr, "%s: cannot be read now (%s); nothing loaded, file left as it is\n",
                 qPrintable(fileName), qPrintable(detail));
    BrokenFile::addNotice({ fileName, QString(), BrokenFile::Kind::CannotOpen, detail });
    return false;
}

// The recipients in the file; nullopt when another program holds it (it is
// then marked held). late: the file was held at start and is tried again.
std::optional<QStringList> loadRecipients(const QString &connection, const QString &fileName,
                                          const QString &table, bool late = false)
{
    QStringList rows;
    if (late) {
        switch (BrokenFile::check(fileName)) {
        case BrokenFile::Busy:
        case BrokenFile::Failed:
            return std::nullopt;
        case BrokenFile::Damaged:
            if (BrokenFile::keepAside(fileName, BrokenFile::Kind::KeptAside).isEmpty())
                return std::nullopt;
            break;
        case BrokenFile::Sound:
            break;
        }
    } else if (!usableListFile(fileName, BrokenFile::Kind::KeptAside, true)) {
        if (BrokenFile::isHeld(fileName))
            return std::nullopt;
        return rows;
    }
    PrivateFile::prepare(fileName);
    SqlConnectionGuard guard(connection, fileName);
    if (late)
        guard.database().setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=250"));
    if (!guard.open())
        return late ? std::nullopt : std::optional<QStringList>(rows);
    QSqlQuery query(guard.database());
    // Also gives a file without the table its table.
    query.exec(QStringLiteral("create table if not exists %1(name varchar)").arg(table));
    if (!query.exec(QStringLiteral("select * from %1").arg(table))) {
        const bool busy = BrokenFile::verdictOf(query.lastError()) == BrokenFile::Busy;
        if (late)
            return std::nullopt;
        std::fprintf(stderr, "%s: the list cannot be read (%s)\n", qPrintable(fileName),
                     qPrintable(query.lastError().text()));
        if (busy) {
            BrokenFile::markHeld(fileName);
            BrokenFile::addNotice({ fileName, QString(), BrokenFile::Kind::HeldRetried, QString() });
            return std::nullopt;
        }
        return rows;
    }
    while (query.next())
        rows << unscramble(query.value(0).toString());
    if (late && query.lastError().isValid())
        return std::nullopt;
    return rows;
}

// One recipient list: its file, table, record and lock.
struct RecipientList
{
    QString connection;
    QString fileName;
    QString table;
    QReadWriteLock *lock;
    QStringList *list;
};

RecipientList mailList()
{
    return { QStringLiteral("mod_smtp"), path.smtp_file, QStringLiteral("smtp"), &smtp.lock, &smtp.smtp_list };
}

RecipientList phoneList()
{
    return { QStringLiteral("mod_sms"), path.sms_file, QStringLiteral("sms"), &sms.lock, &sms.sms_phoneList };
}

// Edits of a list and its late load take turns: an edit never writes over
// rows a load is bringing in. Also: the list was edited while its file was
// held, so it is stored when the file comes free.
struct RecipientState
{
    QMutex turn;
    bool editedWhileHeld = false;
};

RecipientState &stateOf(const QString &table)
{
    static RecipientState mail;
    static RecipientState phones;
    return table == QLatin1String("smtp") ? mail : phones;
}

// Waits for another program's lock on a recipient file a moment only: the
// dialogs write from the GUI thread.
constexpr int kRecipientBusyMs = 250;

// A list whose file is held is not written yet: the write would go over
// rows the station has not read. It is stored once the file comes free.
bool recipientFileHeld(const QString &fileName)
{
    if (!BrokenFile::isHeld(fileName))
        return false;
    std::fprintf(stderr, "%s: held by another program and not loaded yet; the list is stored once it is loaded\n",
                 qPrintable(fileName));
    return true;
}

// The list as it is now with what a dialog changed (from base to edited):
// entries that came since the dialog opened stay, its deletions and
// additions apply.
QStringList mergedEdit(const QStringList &live, const QStringList &base, const QStringList &edited)
{
    if (live == base)
        return edited;
    QStringList out;
    for (const QString &e : live) {
        if (!base.contains(e) || edited.contains(e))
            out << e;
    }
    for (const QString &e : edited) {
        if (!base.contains(e) && !out.contains(e))
            out << e;
    }
    return out;
}

ListStore rewriteRecipients(const QString &connection, const QString &fileName, const QString &table,
                            const QStringList &list, QString *why = nullptr);

// Tries a held recipient file again; true when it is no longer held.
// Recipients entered meanwhile stay beside the file's and are stored in it.
bool loadHeldRecipients(const QString &connection, const RecipientList &r)
{
    QMutexLocker turn(&stateOf(r.table).turn);
    if (!BrokenFile::isHeld(r.fileName))
        return true;
    const std::optional<QStringList> rows = loadRecipients(connection, r.fileName, r.table, true);
    if (!rows)
        return false;
    QStringList typed;
    QStringList merged;
    {
        QWriteLocker locker(r.lock);
        typed = *r.list;
        for (const QString &row : *rows) {
            if (!typed.contains(row))
                r.list->append(row);
        }
        merged = *r.list;
    }
    BrokenFile::clearHeld(r.fileName);
    std::fprintf(stderr, "%s: no longer held by another program; %d recipients loaded\n",
                 qPrintable(r.fileName), int(rows->size()));
    RecipientState &state = stateOf(r.table);
    const bool store = state.editedWhileHeld && !typed.isEmpty();
    state.editedWhileHeld = false;
    if (!store) {
        BrokenFile::addNotice(
            { r.fileName, QString(), BrokenFile::Kind::LoadedLater, QString::number(rows->size()) });
        return true;
    }
    QString why;
    if (rewriteRecipients(r.connection, r.fileName, r.table, merged, &why) == ListStore::Stored) {
        std::fprintf(stderr, "%s: the %d recipients entered while it was held are stored in it\n",
                     qPrintable(r.fileName), int(typed.size()));
        BrokenFile::addNotice({ r.fileName, QString(), BrokenFile::Kind::LoadedLaterStored,
                                QString::number(typed.size()) });
    } else {
        BrokenFile::addNotice({ r.fileName, QString(), BrokenFile::Kind::LoadedLaterNotStored, why });
    }
    return true;
}

// The whole list in one transaction: on any failure the old rows stay.
// Says on stderr (and in why) when the list was not stored.
ListStore rewriteRecipients(const QString &connection, const QString &fileName, const QString &table,
                            const QStringList &list, QString *why)
{
    QString error;
    bool busy = false;
    {
        // A file gone missing since the start is made again, owner-only.
        if (!PrivateFile::prepare(fileName)) {
            error = QStringLiteral("the file cannot be made");
        } else {
            SqlConnectionGuard guard(connection, fileName);
            QSqlDatabase &db = guard.database();
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kRecipientBusyMs));
            bool ok = guard.open() && db.transaction();
            if (!ok) {
                error = db.lastError().text();
                busy = BrokenFile::verdictOf(db.lastError()) == BrokenFile::Busy;
            }
            {
                QSqlQuery query(db);
                if (ok)
                    ok = query.exec(QStringLiteral("create table if not exists %1(name varchar)").arg(table))
                        && query.exec(QStringLiteral("delete from %1").arg(table))
                        && query.prepare(QStringLiteral("insert into %1(name) values(?)").arg(table));
                for (int i = 0; ok && i < list.size(); ++i) {
                    query.addBindValue(scramble(list.at(i)));
                    ok = query.exec();
                }
                if (!ok && error.isEmpty()) {
                    error = query.lastError().text();
                    busy = BrokenFile::verdictOf(query.lastError()) == BrokenFile::Busy;
                }
            }
            if (ok && !db.commit()) {
                ok = false;
                error = db.lastError().text();
                busy = BrokenFile::verdictOf(db.lastError()) == BrokenFile::Busy;
            }
            if (ok)
                return ListStore::Stored;
            if (db.isOpen())
                db.rollback();
        }
    }
    if (busy) {
        std::fprintf(stderr, "%s: held by another program; the list is not stored (%s)\n", qPrintable(fileName),
                     qPrintable(error));
    } else {
        std::fprintf(stderr, "%s: the list could not be stored (%s); the file keeps its old list\n",
                     qPrintable(fileName), qPrintable(error));
    }
    if (why)
        *why = error;
    return busy ? ListStore::Busy : ListStore::Failed;
}

// Stores what a dialog changed in a list (see sStore_Smtp_User).
ListStore storeRecipients(const RecipientList &r, const QStringList &base, const QStringList &edited)
{
    RecipientState &state = stateOf(r.table);
    QMutexLocker turn(&state.turn);
    QStringList before;
    QStringList merged;
    {
        QWriteLocker locker(r.lock);
        before = *r.list;
        merged = mergedEdit(before, base, edited);
        *r.list = merged;
    }
    if (recipientFileHeld(r.fileName)) {
        state.editedWhileHeld = true;
        return ListStore::Waiting;
    }
    const ListStore result = rewriteRecipients(r.connection, r.fileName, r.table, merged);
    if (result == ListStore::Busy) {
        // Nothing changed: the operator tries again.
        QWriteLocker locker(r.lock);
        if (*r.list == merged)
            *r.list = before;
    }
    return result;
}

enum class UserRead
{
    Loaded,
    WrongShape, // no user table of three columns
    Held // another program holds the file, or it cannot be opened now
};

// Loads user_list from user.db, making a missing or zero-byte file with the
// initial account. why receives what keeps a held file from being read.
// What keeps a file from being read: empty when another program holds it.
QString whyNotRead(const QSqlError &error)
{
    return BrokenFile::verdictOf(error) == BrokenFile::Busy ? QString() : error.text();
}

UserRead loadUsers(QString *why)
{
    const bool existed = holdsDatabase(path.user_file);
    PrivateFile::prepare(path.user_file);
    SqlConnectionGuard guard(QStringLiteral("user_init"), path.user_file);
    // The login waits for a held file; the window never waits more than a moment.
    guard.database().setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
    if (!guard.open()) {
        *why = whyNotRead(guard.database().lastError());
        return UserRead::Held;
    }
    QSqlQuery query(guard.database());
    if (!existed) {
        query.exec(kCreateUser);
        query.prepare(QStringLiteral("insert into user(name,code,level) values(?,?,?)"));
        query.addBindValue(scramble(QStringLiteral("admin")));
        query.addBindValue(PasswordHash::make(QStringLiteral(QV_ADMIN_PASSWORD)));
        query.addBindValue(2);
        query.exec();
    }
    if (!query.exec(QStringLiteral("select * from user"))) {
        *why = whyNotRead(query.lastError());
        std::fprintf(stderr, "user.db: the user list cannot be read (%s)\n",
                     qPrintable(query.lastError().text()));
        // Only a missing table is the file's shape (SQLITE_ERROR); busy or
        // short of resources leaves the file as it is, for a later try.
        return BrokenFile::sqliteCode(query.lastError()) == 1 ? UserRead::WrongShape : UserRead::Held;
    }
    if (query.record().count() < 3)
        return UserRead::WrongShape;
    QList<_USER> users;
    while (query.next()) {
        _USER user;
        user.name = unscramble(query.value(0).toString());
        user.code = query.value(1).toString();
        user.level = static_cast<unsigned char>(query.value(2).toLongLong() & 0xFF);
        users.append(user);
    }
    if (query.lastError().isValid()) {
        *why = whyNotRead(query.lastError());
        return UserRead::Held;
    }
    user_list = users;
    return UserRead::Loaded;
}

// Reads user.db as the start does. A file another program holds, or one
// that cannot be opened now, is left as it is and marked held: the login
// waits for it (why says what keeps it, empty when another program holds
// it). late: such a file is tried again.
bool readUserFile(bool late, QString *why)
{
    QString detail;
    const BrokenFile::Verdict verdict = late ? BrokenFile::check(path.user_file, &detail, 0)
                                             : BrokenFile::checkWaiting(path.user_file, &detail, true);
    switch (verdict) {
    case BrokenFile::Busy:
        why->clear();
        return false;
    case BrokenFile::Failed:
        if (!late)
            std::fprintf(stderr, "user.db: cannot be read now (%s); left untouched, the login waits for it\n",
                         qPrintable(detail));
        BrokenFile::markHeld(path.user_file);
        *why = detail;
        return false;
    case BrokenFile::Damaged:
        if (BrokenFile::keepAside(path.user_file, BrokenFile::Kind::UserFileRenewed).isEmpty())
            return true;
        break;
    case BrokenFile::Sound:
        break;
    }
    UserRead read = loadUsers(why);
    if (read == UserRead::WrongShape) {
        // No user table to log in with: a new file holds the initial account.
        std::fprintf(stderr, "user.db: holds no user table of the right shape\n");
        if (BrokenFile::keepAside(path.user_file, BrokenFile::Kind::UserFileRenewed).isEmpty())
            return true;
        read = loadUsers(why);
    }
    if (read == UserRead::Held) {
        BrokenFile::markHeld(path.user_file);
        return false;
    }
    return true;
}

} // namespace

void user_init()
{
    QString why;
    readUserFile(false, &why);
}

bool user_load_held(QString *why)
{
    if (!BrokenFile::isHeld(path.user_file))
        return true;
    QString reason;
    if (!readUserFile(true, &reason)) {
        if (why)
            *why = reason;
        return false;
    }
    BrokenFile::clearHeld(path.user_file);
    std::fprintf(stderr, "%s: no longer held by another program; %d users loaded\n",
                 qPrintable(path.user_file), int(user_list.size()));
    return true;
}

void sSmtp_User_Init()
{
    stateOf(QStringLiteral("smtp")).editedWhileHeld = false;
    const QStringList rows
        = loadRecipients(QStringLiteral("smtp_init"), path.smtp_file, QStringLiteral("smtp"))
              .value_or(QStringList());
    QWriteLocker locker(&smtp.lock);
    smtp.smtp_list.append(rows);
}

void sSMS_User_Init()
{
    stateOf(QStringLiteral("sms")).editedWhileHeld = false;
    const QStringList rows = loadRecipients(QStringLiteral("sms_init"), path.sms_file, QStringLiteral("sms"))
                                 .value_or(QStringList());
    QWriteLocker locker(&sms.lock);
    sms.sms_phoneList.append(rows);
}

bool recipients_load_held()
{
    const bool mail = loadHeldRecipients(QStringLiteral("smtp_init"), mailList());
    const bool phones = loadHeldRecipients(QStringLiteral("sms_init"), phoneList());
    return mail && phones;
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

ListStore sStore_Smtp_User(const QStringList &base, const QStringList &edited)
{
    return storeRecipients(mailList(), base, edited);
}

ListStore sStore_SMS_User(const QStringList &base, const QStringList &edited)
{
    return storeRecipients(phoneList(), base, edited);
}

bool sModify_Smtp_User(const QStringList &list)
{
    QStringList live;
    {
        QReadLocker locker(&smtp.lock);
        live = smtp.smtp_list;
    }
    return sStore_Smtp_User(live, list) == ListStore::Stored;
}

bool sModify_SMS_User(const QStringList &list)
{
    QStringList live;
    {
        QReadLocker locker(&sms.lock);
        live = sms.sms_phoneList;
    }
    return sStore_SMS_User(live, list) == ListStore::Stored;
}
