// The user list "user.db", the recipient lists "smtp.db" and "sms.db" and
// the routines that edit them together with the lists in memory.

#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include "api.h"
#include "brokenfile.h"
#include "buildconfig.h"
#include "damagedfile.h"
#include "execon.h"
#include "foreignlock.h"
#include "inital.h"
#include "passwordhash.h"
#include "userlist.h"

namespace {

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Owner, group and other bits (the "user" bits repeat the owner's for us).
const QFileDevice::Permissions kModeMask = QFileDevice::Permissions(0x7077);

// Rows of a table as their columns joined by '|', as stored.
QStringList fileRows(const QString &file, const QString &table)
{
    // Returns an empty list both when the file cannot be opened and when the select fails, for
    // example when the table is missing, so callers cannot tell a missing table from an empty one.
    QStringList rows;
    {
        // A named connection keeps these reads apart from the connections the code under test
        // opens. The inner block destroys db and q before removeDatabase runs, so no handle to the
        // connection is still alive when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_reader");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("select * from " + table)) {
                while (q.next()) {
                    QStringList cols;
                    // Every column of the row is joined, so the result matches the table's column
                    // order as stored, for example name|code|level for the user table.
                    for (int i = 0; i < q.record().count(); ++i)
                        cols << q.value(i).toString();
                    rows << cols.join('|');
                }
            }
        }
        db.close();
    }
    // Runs after the scope closes; a QSqlDatabase still in scope here would keep the connection in
    // use.
    QSqlDatabase::removeDatabase("test_reader");
    return rows;
}

// Writes a user table with the given accounts, all sharing one stored value.
bool writeUsers(const QString &file, const QStringList &names, const QString &stored, int level)
{
    // ok stays false once any step fails, but the later statements still run; the caller only
    // learns that something failed.
    bool ok = true;
    {
        // A separate connection name from fileRows, so the two helpers can be used one after the
        // other on the same file.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_users");
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery q(db);
        // The create fails if the file already holds a user table, so this helper only fits a file
        // that has no user table yet, as after start().
        ok = ok && q.exec("create table user(name varchar,code varchar,level INTEGER)");
        // The rows are committed even when one insert failed, so the rows inserted before it stay
        // in the file.
        db.transaction();
        for (const QString &name : names) {
            q.prepare("insert into user values(?,?,?)");
            // Names go in through getXorEncryptDecrypt with key 0, the same form the tests expect
            // in the file, so user_init reads them back as the plain names given here.
            q.addBindValue(getXorEncryptDecrypt(name, 0));
            // The stored code is written as given, a PasswordHash value or the legacy scrambled
            // form, so a test can choose which kind of account the loader meets.
            q.addBindValue(stored);
            q.addBindValue(level);
            ok = ok && q.exec();
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase("test_users");
    return ok;
}

// Flattens user_list into name|code|level strings, so comparing a snapshot taken before an
// operation with one taken after it catches any change to any account.
QStringList userSnapshot()
{
    QStringList out;
    for (const _USER &u : user_list)
        out << u.name + '|' + u.code + '|' + QString::number(u.level);
    return out;
}

// Copies the list under smtp's read lock, so the test never reads it halfway through a
// replacement.
QStringList smtpList()
{
    QReadLocker locker(&smtp.lock);
    return smtp.smtp_list;
}

// Same as smtpList, for the SMS phone list under sms.lock.
QStringList smsList()
{
    QReadLocker locker(&sms.lock);
    return sms.sms_phoneList;
}

// Always starts with "admin", then user1 and onward; names(3) gives admin, user1, user2, and any n
// of 1 or less gives only admin.
QStringList names(int n)
{
    QStringList out { "admin" };
    for (int i = 1; i < n; ++i)
        out << QString("user%1").arg(i);
    return out;
}

} // namespace

// Each test runs in its own temporary directory and starts with the shared lists emptied. start()
// only points the file paths at that directory, so a test can write files before any loader runs.
// restart() plays a new program start that reads back whatever was stored.
class TestUserList : public QObject
{
    Q_OBJECT

private:
    // Created in init() and deleted in cleanup(), so the files of one test never reach the next
    // one.
    QTemporaryDir *m_dir = nullptr;
    // One hash of "pw", made once for the whole test case and stored for every account writeUsers
    // creates, so "pw" is the password of each such account.
    QString m_sharedHash;

    void start()
    {
        // Empties the in-memory lists before pointing the paths at the test directory; nothing is
        // loaded here.
        reset_shared_state();
        fill_path(m_dir->path());
    }

    // Calls the three loaders one after another on the current files after clearing memory, so the
    // lists that follow come only from the files.
    void restart()
    {
        reset_shared_state();
        fill_path(m_dir->path());
        user_init();
        sSMS_User_Init();
        sSmtp_User_Init();
    }

private slots:
    // The salted hash is costly to make, so it is computed once here rather than in every test.
    void initTestCase() { m_sharedHash = PasswordHash::make("pw"); }

    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        start();
    }

    void cleanup()
    {
        // The shared state is reset before the directory goes away, so the next test starts with
        // neither lists nor files.
        reset_shared_state();
        delete m_dir;
        m_dir = nullptr;
    }

    void firstStartCreatesAdminAndLists()
    {
        // No files exist yet, so each loader has to create its own file.
        user_init();
        sSMS_User_Init();
        sSmtp_User_Init();

        // A first start gives exactly one account, admin at level 2, whose code is a hash that
        // verifies the built-in password.
        QCOMPARE(user_list.size(), 1);
        QCOMPARE(user_list.at(0).name, QString("admin"));
        QCOMPARE(int(user_list.at(0).level), 2);
        QVERIFY(PasswordHash::isHash(user_list.at(0).code));
        QVERIFY(PasswordHash::verify(QV_ADMIN_PASSWORD, user_list.at(0).code));
        QVERIFY(!PasswordHash::verify("100001", user_list.at(0).code));
        // Pins the built-in password's length at six characters.
        QCOMPARE(QString(QV_ADMIN_PASSWORD).size(), 6);

        const QStringList rows = fileRows(path.user_file, "user");
        QCOMPARE(rows.size(), 1);
        const QStringList cols = rows.at(0).split('|');
        // The name column holds the scrambled form, never the plain name.
        QCOMPARE(cols.at(0), getXorEncryptDecrypt("admin", 0));
        QVERIFY(cols.at(0) != "admin");
        // The code column holds the same hash as memory, neither the plain password nor its
        // scrambled form.
        QCOMPARE(cols.at(1), user_list.at(0).code);
        QVERIFY(cols.at(1) != QV_ADMIN_PASSWORD);
        QVERIFY(cols.at(1) != getXorEncryptDecrypt(QV_ADMIN_PASSWORD, 0));
        // The level reads back as the text "2" because fileRows turns every column into a string.
        QCOMPARE(cols.at(2), QString("2"));

        // Each of the three new files is limited to its owner.
        for (const QString &file : { path.user_file, path.smtp_file, path.sms_file })
            QCOMPARE(QFile::permissions(file) & kModeMask, kOwnerOnly);
        // fileRows cannot tell an empty table from a missing one, so the sms table's existence is
        // checked separately by selecting from it.
        QVERIFY(fileRows(path.smtp_file, "smtp").isEmpty());
        QVERIFY(execOn(path.sms_file, { "select name from sms" }));
        QVERIFY(smtpList().isEmpty());
        QVERIFY(smsList().isEmpty());

        // Two hashes of one password differ by their salt.
        QVERIFY(PasswordHash::make("x") != PasswordHash::make("x"));
    }

    void loadersKeepExistingFiles()
    {
        QVERIFY(writeUsers(path.user_file, { "alice", "bob" }, m_sharedHash, 1));
        // Widens the mode on purpose, so the check after loading shows the loader narrows it back
        // to owner only.
        QFile::setPermissions(path.user_file,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                  | QFileDevice::ReadOther);
        // Existing rows are kept in file order: bob, written second, is at index 1.
        user_init();
        QCOMPARE(user_list.size(), 2);
        QCOMPARE(user_list.at(1).name, QString("bob"));
        QCOMPARE(fileRows(path.user_file, "user").size(), 2);
        QCOMPARE(QFile::permissions(path.user_file) & kModeMask, kOwnerOnly);

        // A file without the table is kept aside; the new one holds the
        // initial account (damagedFileKeptAside).
        QVERIFY(execOn(path.user_file, { "drop table user" }));
        restart();
        QCOMPARE(user_list.size(), 1);
        QCOMPARE(user_list.at(0).name, QString("admin"));
        // Return 0 means the account was added, so the renewed file takes new accounts.
        QCOMPARE(add_user("carol", "pw", 0), 0);
    }

    void addUser_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");

        // Result 0 means added, 1 name taken, 2 list full. With 17 accounts even a taken name
        // gives 2, so the full check comes before the name check. Names are compared exactly:
        // "Admin" and "admin " are both new.
        QTest::newRow("16 accounts, new name") << 16 << "newcomer" << 0;
        QTest::newRow("17 accounts, new name") << 17 << "newcomer" << 2;
        QTest::newRow("17 accounts, existing name") << 17 << "user3" << 2;
        QTest::newRow("16 accounts, existing name") << 16 << "user3" << 1;
        QTest::newRow("name differing in case") << 16 << "Admin" << 0;
        QTest::newRow("name with trailing blank") << 2 << "admin " << 0;
    }

    void addUser()
    {
        QFETCH(int, accounts);
        QFETCH(QString, name);
        QFETCH(int, result);

        // Builds a file of the given size with the names admin, user1, user2 and so on.
        QVERIFY(writeUsers(path.user_file, names(accounts), m_sharedHash, 1));
        user_init();
        QCOMPARE(user_list.size(), accounts);
        const QStringList before = userSnapshot();

        // The new account is given level 0 and its own password.
        QCOMPARE(add_user(name, "new password", 0), result);
        if (result == 0) {
            // On success the account is appended to the end of the list and written as the file's
            // last row, with its hash and level 0.
            QCOMPARE(user_list.size(), accounts + 1);
            const _USER &added = user_list.last();
            QCOMPARE(added.name, name);
            QCOMPARE(int(added.level), 0);
            QVERIFY(PasswordHash::isHash(added.code));
            QVERIFY(PasswordHash::verify("new password", added.code));
            QCOMPARE(fileRows(path.user_file, "user").last(),
                     getXorEncryptDecrypt(name, 0) + '|' + added.code + "|0");
            QCOMPARE(QFile::permissions(path.user_file) & kModeMask, kOwnerOnly);
            restart();
            QCOMPARE(user_list.size(), accounts + 1);
            // After a restart find_user returns the new account's index, which equals the old
            // count because it was appended last.
            QCOMPARE(find_user(name, "new password"), accounts);
        } else {
            // A refused add leaves both the list and the file exactly as before.
            QCOMPARE(userSnapshot(), before);
            QCOMPARE(fileRows(path.user_file, "user").size(), accounts);
        }
    }

    void missingFile()
    {
        QVERIFY(writeUsers(path.user_file, { "admin", "op" }, m_sharedHash, 1));
        user_init();
        // The file is removed after loading, so memory still holds the accounts.
        QVERIFY(QFile::remove(path.user_file));
        const QStringList before = userSnapshot();
        // Each of the three edits returns -1 without touching memory, and none of them creates the
        // file again.
        QCOMPARE(add_user("x", "pw", 0), -1);
        QCOMPARE(delete_user("op"), -1);
        QCOMPARE(sModify_user("op", "pw", "new"), -1);
        QCOMPARE(userSnapshot(), before);
        QVERIFY(!QFile::exists(path.user_file));
    }

    void failedStatementKeepsList_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("add") << "add";
        QTest::newRow("delete") << "delete";
        QTest::newRow("modify") << "modify";
    }

    void failedStatementKeepsList()
    {
        QFETCH(QString, operation);
        QVERIFY(writeUsers(path.user_file, { "admin", "op" }, m_sharedHash, 1));
        user_init();
        const QStringList before = userSnapshot();
        // Dropping the table makes the edit's own statement fail while the file still opens.
        QVERIFY(execOn(path.user_file, { "drop table user" }));

        int result = 0;
        if (operation == "add")
            result = add_user("newcomer", "pw", 0);
        else if (operation == "delete")
            result = delete_user("op", "pw");
        else
            result = sModify_user("op", "pw", "other");
        // All three edits report -1 and keep the in-memory list, so memory never runs ahead of the
        // file.
        QCOMPARE(result, -1);
        QCOMPARE(userSnapshot(), before);
    }

    void deleteUser()
    {
        QVERIFY(writeUsers(path.user_file, { "admin", "op", "guest" }, m_sharedHash, 1));
        user_init();
        const QStringList before = userSnapshot();

        // An unknown name returns 1, and so does a name that differs only in case, so deletion
        // matches names exactly.
        QCOMPARE(delete_user("nobody"), 1);
        QCOMPARE(delete_user("OP"), 1);
        QCOMPARE(userSnapshot(), before);

        // The second argument does not gate deletion: "ignored" is not the account's password, yet
        // op is removed.
        QCOMPARE(delete_user("op", "ignored"), 0);
        QCOMPARE(user_list.size(), 2);
        // The remaining accounts keep their order, and the file loses the same row.
        QCOMPARE(user_list.at(1).name, QString("guest"));
        QCOMPARE(fileRows(path.user_file, "user").size(), 2);
        restart();
        QCOMPARE(user_list.size(), 2);
        // After a restart the deleted account is no longer found, whatever password is given.
        QCOMPARE(find_user("op", "pw"), -1);

        // With the in-memory list emptied, deleting even admin returns 1.
        reset_shared_state();
        QCOMPARE(delete_user("admin"), 1);
    }

    void modifyUser()
    {
        QVERIFY(writeUsers(path.user_file, { "admin", "op" }, m_sharedHash, 1));
        user_init();
        const QStringList before = userSnapshot();

        // A wrong old password, or a name that differs in case, returns 1 and changes nothing.
        QCOMPARE(sModify_user("op", "wrong", "new"), 1);
        QCOMPARE(sModify_user("Op", "pw", "new"), 1);
        QCOMPARE(userSnapshot(), before);

        // Only op's code changes, to a fresh hash of "new"; admin keeps the shared hash.
        QCOMPARE(sModify_user("op", "pw", "new"), 0);
        QVERIFY(user_list.at(1).code != m_sharedHash);
        QVERIFY(PasswordHash::verify("new", user_list.at(1).code));
        QCOMPARE(user_list.at(0).code, m_sharedHash);
        QVERIFY(check_user_code("op", "new"));
        QVERIFY(!check_user_code("op", "pw"));

        // The second change takes the first new password as the old one.
        QCOMPARE(sModify_user("op", "new", ""), 0);
        // The empty new password stored above still verifies after a restart, while "new" no
        // longer does.
        restart();
        QVERIFY(check_user_code("op", ""));
        QVERIFY(!check_user_code("op", "new"));
        QVERIFY(check_user_code("admin", "pw"));
    }

    void legacyStoredPassword()
    {
        // An older user list keeps the scrambled password itself.
        const QString legacy = getXorEncryptDecrypt("old secret", 0);
        QVERIFY(writeUsers(path.user_file, { "admin", "op" }, legacy, 1));
        user_init();
        // The loader keeps a legacy code as it was stored, without hashing it.
        QCOMPARE(user_list.at(1).code, legacy);
        QVERIFY(!PasswordHash::isHash(legacy));
        // find_user checks a legacy code against the password exactly, so a change of case fails.
        QCOMPARE(find_user("op", "old secret"), 1);
        QCOMPARE(find_user("op", "old secreT"), -1);

        // sRehash_user returns 1 for a wrong password; with the right one it returns 0 and
        // replaces only that account's code with a hash.
        QCOMPARE(sRehash_user("op", "wrong"), 1);
        QCOMPARE(sRehash_user("op", "old secret"), 0);
        QVERIFY(PasswordHash::isHash(user_list.at(1).code));
        QCOMPARE(user_list.at(0).code, legacy);
        const QStringList rows = fileRows(path.user_file, "user");
        // In the file admin's row still holds the legacy code and op's row holds the new hash.
        QCOMPARE(rows.at(0).split('|').at(1), legacy);
        QCOMPARE(rows.at(1).split('|').at(1), user_list.at(1).code);

        restart();
        QVERIFY(PasswordHash::isHash(user_list.at(1).code));
        // The hash written by sRehash_user verifies the same password after a restart.
        QCOMPARE(find_user("op", "old secret"), 1);
        // A legacy account changes its password through the old one.
        QCOMPARE(sModify_user("admin", "old secret", "fresh"), 0);
        QVERIFY(PasswordHash::isHash(user_list.at(0).code));
    }

    void recipientsSurviveRestart_data()
    {
        QTest::addColumn<QStringList>("smtpRows");
        QTest::addColumn<QStringList>("smsRows");
        // One row has non-ASCII addresses and phone numbers with different prefixes; the other is
        // empty, to show an empty list is stored and read back as empty.
        QTest::newRow("three each") << QStringList { "ops@example.com", "张伟@例子.公司", "b@example.org" }
                                    << QStringList { "+8613800000000", "13912345678", "008613700000000" };
        QTest::newRow("empty") << QStringList {} << QStringList {};
    }

    void recipientsSurviveRestart()
    {
        QFETCH(QStringList, smtpRows);
        QFETCH(QStringList, smsRows);
        user_init();
        sSMS_User_Init();
        sSmtp_User_Init();
        // A list is stored first, so the checks below show it is replaced and not appended to.
        sModify_Smtp_User({ "old@example.com" });
        sModify_SMS_User({ "100" });

        sModify_Smtp_User(smtpRows);
        sModify_SMS_User(smsRows);
        // Memory holds exactly the new list, in the given order.
        QCOMPARE(smtpList(), smtpRows);
        QCOMPARE(smsList(), smsRows);

        const QStringList stored = fileRows(path.smtp_file, "smtp");
        QCOMPARE(stored.size(), smtpRows.size());
        for (int i = 0; i < stored.size(); ++i) {
            // Every stored row is the scrambled form of the matching entry, in the same order.
            QVERIFY(stored.at(i) != smtpRows.at(i));
            QCOMPARE(stored.at(i), getXorEncryptDecrypt(smtpRows.at(i), 0));
        }
        for (const QString &file : { path.smtp_file, path.sms_file })
            QCOMPARE(QFile::permissions(file) & kModeMask, kOwnerOnly);

        // A new start reads back the same list, an empty one included.
        restart();
        QCOMPARE(smtpList(), smtpRows);
        QCOMPARE(smsList(), smsRows);
    }

    void failedRewriteKeepsRows_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("smtp") << "smtp";
        QTest::newRow("sms") << "sms";
    }

    void failedRewriteKeepsRows()
    {
        QFETCH(QString, table);
        const bool isSmtp = table == "smtp";
        const QString file = isSmtp ? path.smtp_file : path.sms_file;
        sSMS_User_Init();
        sSmtp_User_Init();
        const QStringList oldRows { "first", "second" };
        // The ternary picks the list under test; both files were created just above.
        QVERIFY(isSmtp ? sModify_Smtp_User(oldRows) : sModify_SMS_User(oldRows));
        const QStringList storedBefore = fileRows(file, table);
        QCOMPARE(storedBefore.size(), 2);

        // The file refuses one row of the new list, after others went in.
        const QString refused = getXorEncryptDecrypt("refused", 0).replace('\'', "''");
        QVERIFY(execOn(file,
                       { QString("create trigger refuse before insert on %1 when new.name = '%2' "
                                 "begin select raise(abort, 'refused'); end")
                             .arg(table, refused) }));
        const QStringList newRows { "one", "two", "refused", "four" };
        // The list could not be stored, and the caller learns it.
        QVERIFY(!(isSmtp ? sModify_Smtp_User(newRows) : sModify_SMS_User(newRows)));

        // Memory takes the new list even though storing failed.
        QCOMPARE(isSmtp ? smtpList() : smsList(), newRows);
        // The file keeps its old rows: "one" and "two", inserted before the refused row, are not
        // left behind, so the rewrite is all or nothing.
        QCOMPARE(fileRows(file, table), storedBefore);
        restart();
        // A new start shows the rows that were last stored.
        QCOMPARE(isSmtp ? smtpList() : smsList(), oldRows);
    }

    // A recipient file removed while the station runs is made again with the list.
    void rewriteRecreatesMissingFile()
    {
        sSMS_User_Init();
        sSmtp_User_Init();
        sModify_Smtp_User({ "old@example.com" });
        sModify_SMS_User({ "100" });
        // Both files are removed after they were created and filled.
        QVERIFY(QFile::remove(path.smtp_file));
        QVERIFY(QFile::remove(path.sms_file));

        // Rewriting makes each file again, limited to its owner, with the new rows in their
        // scrambled form.
        sModify_Smtp_User({ "a@example.com", "b@example.com" });
        sModify_SMS_User({ "123" });
        QCOMPARE(smtpList(), QStringList({ "a@example.com", "b@example.com" }));
        QCOMPARE(smsList(), QStringList { "123" });
        for (const QString &file : { path.smtp_file, path.sms_file })
            QCOMPARE(QFile::permissions(file) & kModeMask, kOwnerOnly);
        QCOMPARE(fileRows(path.smtp_file, "smtp"),
                 QStringList(
                     { getXorEncryptDecrypt("a@example.com", 0), getXorEncryptDecrypt("b@example.com", 0) }));

        restart();
        QCOMPARE(smtpList(), QStringList({ "a@example.com", "b@example.com" }));
        QCOMPARE(smsList(), QStringList { "123" });
    }
    void damagedFileKeptAside_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("damage");
        // Two kinds of damage for each of the three files, plus a sound user file that lacks the
        // user table.
        for (const char *which : { "user", "smtp", "sms" }) {
            QTest::newRow(qPrintable(QString("%1: not SQLite").arg(which)))
                << which << int(Damage::NotSqlite);
            QTest::newRow(qPrintable(QString("%1: truncated").arg(which))) << which << int(Damage::Truncated);
        }
        QTest::newRow("user: no user table") << "user" << int(Damage::None);
    }

    // A damaged list file is kept aside untouched, a new one is started and the
    // window is told; a new user list holds the initial account.
    void damagedFileKeptAside()
    {
        QFETCH(QString, which);
        QFETCH(int, damage);
        const QString file = which == "user" ? path.user_file
            : which == "smtp"                ? path.smtp_file
                                             : path.sms_file;
        QByteArray before;
        if (Damage(damage) == Damage::None) {
            // A sound SQLite file holding some other table; its bytes are kept to compare with the
            // copy set aside.
            QVERIFY(execOn(file, { "create table other(x INTEGER)", "insert into other values(1)" }));
            before = fileBytes(file);
        } else {
            // makeDamagedFile returns the bytes it wrote, and they must match the copy set aside
            // byte for byte.
            before
                = makeDamagedFile(file, Damage(damage), QString("create table %1(name varchar)").arg(which));
        }
        QVERIFY(!before.isEmpty());
        // Drains notices from earlier steps, so the count below holds only what these loaders
        // report.
        BrokenFile::takeNotices();

        user_init();
        sSMS_User_Init();
        sSmtp_User_Init();
        // keptAsideFile gives the path of the set-aside copy; an empty path would mean nothing was
        // set aside.
        const QString kept = keptAsideFile(file);
        QVERIFY(!kept.isEmpty());
        QCOMPARE(fileBytes(kept), before);
        const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).file, file);
        QCOMPARE(notices.at(0).keptAs, kept);
        // Only the user file is reported as renewed; a recipient file is reported as kept aside.
        QCOMPARE(int(notices.at(0).kind),
                 int(which == "user" ? BrokenFile::Kind::UserFileRenewed : BrokenFile::Kind::KeptAside));
        QCOMPARE(QFile::permissions(file) & kModeMask, kOwnerOnly);

        // Login works again with the initial account.
        QCOMPARE(user_list.size(), 1);
        QCOMPARE(user_list.at(0).name, QString("admin"));
        QVERIFY(PasswordHash::verify(QV_ADMIN_PASSWORD, user_list.at(0).code));
        // A list typed now is stored and read at the next start.
        QVERIFY(sModify_Smtp_User({ "ops@example.com" }));
        QVERIFY(sModify_SMS_User({ "+4930123" }));
        restart();
        QCOMPARE(smtpList(), QStringList { "ops@example.com" });
        QCOMPARE(smsList(), QStringList { "+4930123" });
        QCOMPARE(user_list.size(), 1);
        // A second start with sound files reports nothing and sets aside no further copy: the
        // set-aside path is unchanged.
        QVERIFY(BrokenFile::takeNotices().isEmpty());
        QCOMPARE(keptAsideFile(file), kept);
    }

    void lockedFileWaitedFor_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("user") << "user";
        QTest::newRow("smtp") << "smtp";
        QTest::newRow("sms") << "sms";
    }

    // With a wait asked for, a sound list file another program holds past
    // SQLite's own busy wait (5 s) is waited for and loaded.
    void lockedFileWaitedFor()
    {
        QFETCH(QString, which);
        // Writes all three sound files before start() clears memory, so every loader below has
        // rows to read.
        QVERIFY(writeUsers(path.user_file, names(3), m_sharedHash, 1));
        sSMS_User_Init();
        sSmtp_User_Init();
        QVERIFY(sModify_Smtp_User({ "a@example.com", "b@example.com" }));
        QVERIFY(sModify_SMS_User({ "111", "222" }));
        const QString file = which == "user" ? path.user_file
            : which == "smtp"                ? path.smtp_file
                                             : path.sms_file;
        const QByteArray before = fileBytes(file);
        start();
        BrokenFile::takeNotices();
        ForeignLock lock;
        // Another program holds the file before the loaders run.
        QVERIFY(lock.hold(file, 6500));
        const int waitBefore = BrokenFile::busyWaitMs();
        // The wait is raised so the loaders outlast the lock, then set back to its earlier value
        // so later tests keep the usual wait.
        BrokenFile::setBusyWaitMs(60000);
        user_init();
        sSMS_User_Init();
        sSmtp_User_Init();
        BrokenFile::setBusyWaitMs(waitBefore);
        QCOMPARE(user_list.size(), 3);
        QCOMPARE(smtpList(), QStringList({ "a@example.com", "b@example.com" }));
        QCOMPARE(smsList(), QStringList({ "111", "222" }));
        // A file that was only busy is neither set aside nor reported, and its bytes are
        // unchanged.
        QVERIFY(keptAsideFile(file).isEmpty());
        QVERIFY(BrokenFile::takeNotices().isEmpty());
        QCOMPARE(fileBytes(file), before);
    }

    void heldPastTheWait_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("user") << "user";
        QTest::newRow("smtp") << "smtp";
        QTest::newRow("sms") << "sms";
    }

    // A list file held past the start's wait is left untouched. A recipient
    // list is tried again and loaded once free; one typed meanwhile is used
    // at once and stored beside the file's rows once it is loaded. user.db is
    // tried again by the login and read once free.
    void heldPastTheWait()
    {
        QFETCH(QString, which);
        QVERIFY(writeUsers(path.user_file, names(3), m_sharedHash, 1));
        sSMS_User_Init();
        sSmtp_User_Init();
        QVERIFY(sModify_Smtp_User({ "a@example.com", "b@example.com" }));
        QVERIFY(sModify_SMS_User({ "111", "222" }));
        const QString file = which == "user" ? path.user_file
            : which == "smtp"                ? path.smtp_file
                                             : path.sms_file;
        const QByteArray before = fileBytes(file);
        start();
        BrokenFile::takeNotices();
        const int waitBefore = BrokenFile::busyWaitMs();
        // A short wait, so the loaders give up while the file is still held.
        BrokenFile::setBusyWaitMs(500);
        ForeignLock lock;
        QVERIFY(lock.hold(file));
        user_init();
        sSMS_User_Init();
        sSmtp_User_Init();
        BrokenFile::setBusyWaitMs(waitBefore);
        QVERIFY(keptAsideFile(file).isEmpty());
        QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).file, file);
        // A held user file leaves the list empty and is marked held, so it can be tried again
        // later.
        if (which == "user") {
            QVERIFY(user_list.isEmpty());
            QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::HeldRetried));
            QVERIFY(BrokenFile::isHeld(file));
            // With no recipient file held, the late recipient load has nothing to do and reports
            // success.
            QVERIFY(recipients_load_held());
            QString why = "unset";
            // While the file is still held the late load fails and sets why to an empty string,
            // not to an error text.
            QVERIFY(!user_load_held(&why));
            QCOMPARE(why, QString());
            QVERIFY(user_list.isEmpty());
            lock.release();
            // Once the file is free the late load reads all three accounts and leaves the file's
            // bytes as they were.
            QVERIFY(user_load_held());
            QVERIFY(!BrokenFile::isHeld(file));
            QCOMPARE(user_list.size(), 3);
            QCOMPARE(fileBytes(file), before);
            return;
        }
        QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::HeldRetried));
        QVERIFY(BrokenFile::isHeld(file));
        const bool mail = which == "smtp";
        const QStringList fromFile
            = mail ? QStringList { "a@example.com", "b@example.com" } : QStringList { "111", "222" };
        const QStringList typed
            = mail ? QStringList { "b@example.com", "c@example.com" } : QStringList { "333" };
        // A held recipient file leaves its list empty, and the late load fails while the lock
        // lasts.
        QVERIFY(mail ? smtpList().isEmpty() : smsList().isEmpty());
        QVERIFY(!recipients_load_held());
        lock.release();
        QVERIFY(!lock.holding());
        // Free, not loaded yet: a list typed now is used but not stored.
        QVERIFY(!(mail ? sModify_Smtp_User(typed) : sModify_SMS_User(typed)));
        QCOMPARE(mail ? smtpList() : smsList(), typed);
        QCOMPARE(fileBytes(file), before);
        // The late load reads the file and stores the merged list itself, reporting
        // LoadedLaterStored.
        QVERIFY(recipients_load_held());
        QVERIFY(!BrokenFile::isHeld(file));
        notices = BrokenFile::takeNotices();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::LoadedLaterStored));
        QCOMPARE(notices.at(0).file, file);
        // Typed entries come first, then the file's entries not already among them: typed b, c
        // with file a, b give b, c, a.
        QStringList both = typed;
        for (const QString &r : fromFile) {
            if (!both.contains(r))
                both << r;
        }
        QCOMPARE(mail ? smtpList() : smsList(), both);
        // Stored by the late load itself: the next start has them all.
        restart();
        QCOMPARE(mail ? smtpList() : smsList(), both);
    }

    void typedWhileHeldNotStorable_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("smtp") << "smtp";
        QTest::newRow("sms") << "sms";
    }

    // The file comes free but refuses the list typed meanwhile: the late
    // load says they were not stored, the file keeps its rows.
    void typedWhileHeldNotStorable()
    {
        QFETCH(QString, which);
        // Only the two recipient lists are tested here.
        const bool mail = which == "smtp";
        const QString file = mail ? path.smtp_file : path.sms_file;
        sSMS_User_Init();
        sSmtp_User_Init();
        const QStringList fromFile = mail ? QStringList { "a@example.com" } : QStringList { "111" };
        QVERIFY(mail ? sModify_Smtp_User(fromFile) : sModify_SMS_User(fromFile));
        start();
        const int waitBefore = BrokenFile::busyWaitMs();
        // A short wait, so the loaders give up while the file is held and mark it held.
        BrokenFile::setBusyWaitMs(300);
        ForeignLock lock;
        QVERIFY(lock.hold(file));
        sSMS_User_Init();
        sSmtp_User_Init();
        BrokenFile::setBusyWaitMs(waitBefore);
        QVERIFY(BrokenFile::isHeld(file));
        const QStringList typed = mail ? QStringList { "b@example.com" } : QStringList { "222" };
        // The typed list is refused for storing while the file is held, but memory keeps it.
        QVERIFY(!(mail ? sModify_Smtp_User(typed) : sModify_SMS_User(typed)));
        lock.release();
        // After the lock is released, a trigger refuses the typed row in its stored, scrambled
        // form, so the late load's write fails.
        const QString refused = getXorEncryptDecrypt(typed.first(), 0).replace('\'', "''");
        QVERIFY(execOn(file, { QString("create trigger refuse before insert on %1 when new.name = '%2' "
                                       "begin select raise(abort, 'refused'); end")
                                   .arg(which, refused) }));
        // The bytes are taken after the trigger exists, so the comparison below shows the late
        // load changed nothing in the file.
        const QByteArray before = fileBytes(file);
        BrokenFile::takeNotices();
        QVERIFY(recipients_load_held());
        const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
        QCOMPARE(notices.size(), 1);
        // The notice's detail carries the trigger's message.
        QCOMPARE(int(notices.at(0).kind), int(BrokenFile::Kind::LoadedLaterNotStored));
        QVERIFY(notices.at(0).detail.contains("refused"));
        QCOMPARE(fileBytes(file), before);
        QCOMPARE(mail ? smtpList() : smsList(), typed + fromFile);
    }
};

// No widgets are used, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestUserList)
#include "tst_userlist.moc"
