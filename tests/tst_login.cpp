// The login dialog, the login branch of the start-up and the remembered
// login, driven headless on real files.

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "api.h"
#include "brokenfile.h"
#include "foreignlock.h"
#include "inital.h"
#include "logindlg.h"
#include "modalwatch.h"
#include "passwordhash.h"
#include "userlist.h"

namespace {

// The mode the settings file must end up with: read and write for its owner and nothing else.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Qt's permission flags put owner bits in 0x7000, current-user bits in 0x0700, group in 0x0070 and
// other in 0x0007; this mask keeps owner, group and other and drops the current-user bits, so a
// masked mode equals kOwnerOnly only when group and others get nothing and the owner cannot
// execute.
const QFileDevice::Permissions kModeMask = QFileDevice::Permissions(0x7077);

using ModalWatch::answerNextBox;
using ModalWatch::BoxSeen;
using ModalWatch::whenModal;

// Looks the field up by object name on each call, so it always finds the edit of the dialog passed
// in.
QLineEdit *usrEdit(logindlg *d)
{
    return d->findChild<QLineEdit *>("usrLineEdit");
}

QLineEdit *pwdEdit(logindlg *d)
{
    return d->findChild<QLineEdit *>("pwdLineEdit");
}

// Both fields are cleared first, so a name the dialog prefilled is not joined to the typed one.
// keyClicks sends real key events, so the edits' length limits and handlers see the input. The
// remember box is set directly.
void typeLogin(logindlg *d, const QString &name, const QString &code, bool remember)
{
    usrEdit(d)->clear();
    pwdEdit(d)->clear();
    QTest::keyClicks(usrEdit(d), name);
    QTest::keyClicks(pwdEdit(d), code);
    d->findChild<QCheckBox *>("loginCk")->setChecked(remember);
}

// When called from a whenModal handler this runs inside the dialog's modal loop, so login_branch
// sees the click as a user would make it.
void clickLogin(logindlg *d)
{
    d->findChild<QPushButton *>("loginBtn")->click();
}

// Reads through a new QSettings on path.ini_file, which fill_path pointed into the test's
// temporary directory, so the value checked is the one the program wrote.
QVariant iniValue(const QString &key)
{
    const QSettings ini(path.ini_file, QSettings::IniFormat);
    return ini.value(key);
}

// sync() writes the value before returning, so a following startAgain reads the changed file.
void setIni(const QString &key, const QVariant &value)
{
    QSettings ini(path.ini_file, QSettings::IniFormat);
    ini.setValue(key, value);
    ini.sync();
}

// Builds a user table in the older layout: name and code stored through getXorEncryptDecrypt(…, 0)
// instead of a hash, the first row at level 2 and the rest at level 1. The chained ok makes later
// steps skip once one fails, and the result is false if opening, creating or any insert failed.
bool writeLegacyUsers(const QString &file, const QStringList &names, const QString &code)
{
    bool ok = true;
    {
        // A connection name of its own keeps this apart from the program's default connection.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_users");
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery q(db);
        ok = ok && q.exec("create table user(name varchar,code varchar,level INTEGER)");
        for (int i = 0; i < names.size(); ++i) {
            q.prepare("insert into user values(?,?,?)");
            q.addBindValue(getXorEncryptDecrypt(names.at(i), 0));
            q.addBindValue(getXorEncryptDecrypt(code, 0));
            q.addBindValue(i == 0 ? 2 : 1);
            ok = ok && q.exec();
        }
        db.close();
    }
    // The inner block has already destroyed db and the query, so the connection is no longer in
    // use when it is removed.
    QSqlDatabase::removeDatabase("test_users");
    return ok;
}

// Returns the code column of the row-th row in the order the select yields them, or an empty
// string when the file cannot be opened or has fewer rows.
QString storedCode(const QString &file, int row)
{
    QString out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "test_reader");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec("select code from user");
            // Walks every row and keeps only the one at index row.
            for (int i = 0; q.next(); ++i) {
                if (i == row)
                    out = q.value(0).toString();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("test_reader");
    return out;
}

} // namespace

// Each test runs on a fresh temporary directory made in init and removed in cleanup, and drives
// logindlg through login_branch with whenModal handlers that act while the dialog is modal.
class TestLogin : public QObject
{
    Q_OBJECT

private:
    // Owned here; a new one per test function and per data row, so no test sees another's files.
    QTemporaryDir *m_dir = nullptr;
    // Made in init and deleted in cleanup before the shared state is reset.
    QObject *m_guard = nullptr;

    // Start-up as far as the login needs it.
    void startAgain()
    {
        // Shared state is cleared and the paths are set before param_init and user_init, so both
        // read the settings and user files inside the temporary directory.
        reset_shared_state();
        fill_path(m_dir->path());
        param_init();
        user_init();
    }

    // "admin" built in, "op" (level 1) added.
    void prepareAccounts()
    {
        startAgain();
        // add_user returns 0 on success; the account list then holds the built-in admin and op.
        QCOMPARE(add_user("op", "secret1", 1), 0);
    }

    // Whether the branch showed the dialog, which is then left by Exit.
    bool autoLoginWithoutDialog(bool *shown)
    {
        *shown = false;
        // Parent for the whenModal hook, so the hook lasts only as long as this call.
        QObject scope;
        logindlg dlg;
        whenModal<logindlg>(&scope, [shown](logindlg *d) {
            *shown = true;
            // Exit ends the modal loop, so login_branch returns instead of blocking when the
            // dialog does show.
            d->findChild<QPushButton *>("exitBtn")->click();
        });
        // True means the branch logged someone in; *shown tells whether it needed the dialog for
        // that.
        return login_branch(dlg);
    }

private slots:
    // The guard is created after the directory and lives until cleanup.
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        m_guard = ModalWatch::newDialogGuard();
    }

    // The guard goes first, then shared state is reset, then the directory and its files are
    // deleted.
    void cleanup()
    {
        delete m_guard;
        m_guard = nullptr;
        reset_shared_state();
        delete m_dir;
        m_dir = nullptr;
    }

    // The 40-character input is cut to 32 in both fields, so each edit limits its text to 32
    // characters.
    void form()
    {
        logindlg dlg;
        QCOMPARE(dlg.windowTitle(), QString("Login"));
        QCOMPARE(dlg.findChild<QGroupBox *>("groupBox")->title(), QString("User check"));
        QCOMPARE(dlg.findChild<QPushButton *>("loginBtn")->text(), QString("Login"));
        QVERIFY(dlg.findChild<QPushButton *>("loginBtn")->autoDefault());
        QCOMPARE(dlg.findChild<QPushButton *>("exitBtn")->text(), QString("Exit"));
        QCOMPARE(dlg.findChild<QCheckBox *>("loginCk")->text(), QString("Remember my login"));
        QVERIFY(!dlg.findChild<QCheckBox *>("loginCk")->isChecked());
        QCOMPARE(pwdEdit(&dlg)->echoMode(), QLineEdit::Password);

        const QString longText(40, 'x');
        QTest::keyClicks(usrEdit(&dlg), longText);
        QTest::keyClicks(pwdEdit(&dlg), longText);
        QCOMPARE(usrEdit(&dlg)->text().size(), 32);
        QCOMPARE(pwdEdit(&dlg)->text().size(), 32);
    }

    void rememberedLoginSkipsDialog()
    {
        prepareAccounts();
        {
            QObject scope;
            logindlg dlg;
            // Starts as "unset", so an empty result proves the field was read and found empty.
            QString prefilled = "unset";
            whenModal<logindlg>(&scope, [&prefilled](logindlg *d) {
                prefilled = usrEdit(d)->text();
                typeLogin(d, "op", "secret1", true);
                clickLogin(d);
            });
            QVERIFY(login_branch(dlg));
            // Nothing was remembered yet, so the name field starts empty.
            QCOMPARE(prefilled, QString());
        }
        QCOMPARE(Globa.auto_name, QString("op"));
        QCOMPARE(int(Globa.auto_level), 1);
        QCOMPARE(int(Globa.auto_flag), 1);

        // What is remembered lets the start match the account but is not the password.
        const QString stored = iniValue("auto_code").toString();
        // The second argument 1 undoes what 0 produced, as the auto_name check below shows; what
        // comes back is a token, not the password.
        const QString remembered = getXorEncryptDecrypt(stored, 1);
        QVERIFY(!remembered.isEmpty());
        QVERIFY(!remembered.contains("secret1"));
        QVERIFY(!stored.contains(getXorEncryptDecrypt("secret1", 0)));
        QVERIFY(Globa.auto_code != "secret1");
        QCOMPARE(getXorEncryptDecrypt(iniValue("auto_name").toString(), 1), QString("op"));
        QCOMPARE(iniValue("auto_flag").toInt(), 1);
        QCOMPARE(iniValue("auto_level").toInt(), 1);
        // The settings file carries the token, so its mode is checked as owner-only.
        QCOMPARE(QFile::permissions(path.ini_file) & kModeMask, kOwnerOnly);
        QFile iniFile(path.ini_file);
        QVERIFY(iniFile.open(QIODevice::ReadOnly));
        QVERIFY(!iniFile.readAll().contains("secret1"));

        // The level comes from the list, not from the settings file.
        setIni("auto_level", 3);
        // Later writers of the settings file keep its mode.
        QCOMPARE(QFile::permissions(path.ini_file) & kModeMask, kOwnerOnly);
        // A restart with auto_level forced to 3 in the file; the login still ends with level 1,
        // taken from the user list.
        startAgain();
        bool shown = true;
        // shown starts true, so only the handler can leave it false.
        QVERIFY(autoLoginWithoutDialog(&shown));
        QVERIFY(!shown);
        QCOMPARE(Globa.auto_name, QString("op"));
        QCOMPARE(int(Globa.auto_level), 1);
    }

    void staleRememberedLogin_data()
    {
        // Each row spoils a remembered login in a different way before the restart.
        QTest::addColumn<QString>("change");
        QTest::newRow("password changed") << "password";
        QTest::newRow("account deleted") << "delete";
        QTest::newRow("user list empty") << "empty";
    }

    void staleRememberedLogin()
    {
        QFETCH(QString, change);
        prepareAccounts();
        // Remembers op with the right password and flag 1; 0 means it was stored.
        QCOMPARE(set_auto_login("op", "secret1", 1, 1), 0);
        if (change == "password")
            QCOMPARE(sModify_user("op", "secret1", "secret2"), 0);
        else if (change == "delete")
            QCOMPARE(delete_user("op"), 0);
        else
            QVERIFY(delete_user("admin") == 0 && delete_user("op") == 0);

        startAgain();
        // The flag is still 1 after the restart, so only the stale token can be why the dialog
        // shows.
        QCOMPARE(int(Globa.auto_flag), 1);
        QObject scope;
        logindlg dlg;
        QString usr = "unset";
        QString pwd = "unset";
        BoxSeen box;
        bool loginShownUnderBox = false;
        // Every 5 ms it records whether a message box is the active modal widget while the login
        // dialog is still visible.
        QTimer underBox;
        connect(&underBox, &QTimer::timeout, &scope, [&] {
            if (qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) && dlg.isVisible())
                loginShownUnderBox = true;
        });
        underBox.start(5);
        whenModal<logindlg>(&scope, [&](logindlg *d) {
            usr = usrEdit(d)->text();
            pwd = pwdEdit(d)->text();
            if (change == "empty") {
                // Armed before the click, since the box comes out of it; the empty case logs in
                // with the stale fields, which the empty list must refuse.
                answerNextBox(&scope, &box);
                clickLogin(d);
            } else {
                d->findChild<QPushButton *>("exitBtn")->click();
            }
        });
        // Exit in two rows and the refused login in the empty row both end the branch without a
        // login.
        QVERIFY(!login_branch(dlg));
        QCOMPARE(usr, QString());
        QCOMPARE(pwd, QString());
        if (change == "empty") {
            QVERIFY(box.shown);
            QCOMPARE(box.title, QString("Warning"));
            QCOMPARE(box.text, QString("user data base error!"));
            QVERIFY(box.onlyYes);
            // Said once the dialog was gone, never over it.
            QVERIFY(!loginShownUnderBox);
        }
    }

    // A login without remember keeps the name in the settings file but writes no token and flag 0;
    // the next start prefills the name, leaves the password empty and puts focus on the password
    // field.
    void notRememberedPrefillsName()
    {
        prepareAccounts();
        {
            QObject scope;
            logindlg dlg;
            whenModal<logindlg>(&scope, [](logindlg *d) {
                typeLogin(d, "op", "secret1", false);
                clickLogin(d);
            });
            QVERIFY(login_branch(dlg));
        }
        QCOMPARE(iniValue("auto_flag").toInt(), 0);
        QCOMPARE(iniValue("auto_code").toString(), QString());
        QCOMPARE(getXorEncryptDecrypt(iniValue("auto_name").toString(), 1), QString("op"));

        startAgain();
        QObject scope;
        logindlg dlg;
        QString usr;
        QString pwd = "unset";
        QString focus;
        whenModal<logindlg>(&scope, [&](logindlg *d) {
            usr = usrEdit(d)->text();
            pwd = pwdEdit(d)->text();
            // focusWidget() may be null, which gives an empty name.
            focus = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            QTest::keyClicks(pwdEdit(d), "secret1");
            // Enter presses Login.
            QTest::keyClick(pwdEdit(d), Qt::Key_Return);
        });
        QVERIFY(login_branch(dlg));
        QCOMPARE(usr, QString("op"));
        QCOMPARE(pwd, QString());
        QCOMPARE(focus, QString("pwdLineEdit"));
        QCOMPARE(int(Globa.auto_level), 1);
    }

    void typedCredentials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("accepted");
        // Only an exact match of name and password is accepted; a case change or a trailing blank
        // is refused.
        QTest::newRow("exact") << "op"
                               << "secret1" << true;
        QTest::newRow("name in other case") << "OP"
                                            << "secret1" << false;
        QTest::newRow("password in other case") << "op"
                                                << "Secret1" << false;
        QTest::newRow("name with blank") << "op "
                                         << "secret1" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
    }

    // For a refused row the dialog must show its own error line, clear both fields and move focus
    // to the name, then accept a correct login in the same dialog.
    void typedCredentials()
    {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(bool, accepted);
        prepareAccounts();

        QObject scope;

        logindlg dlg;
        // No box at all: the refusal is said in the dialog itself.
        BoxSeen box;
        // Catches any message box; the test expects none.
        answerNextBox(&scope, &box);
        QString usrAfter = "unset";
        QString pwdAfter = "unset";
        QString focusAfter;
        QString errorAfter;
        bool errorShown = false;
        whenModal<logindlg>(&scope, [&](logindlg *d) {
            typeLogin(d, name, code, false);
            clickLogin(d);
            // An accepted login closes the dialog, so nothing is left to read.
            if (accepted)
                return;
            usrAfter = usrEdit(d)->text();
            pwdAfter = pwdEdit(d)->text();
            focusAfter = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            errorAfter = d->errorText();
            // isVisibleTo checks the label against the dialog, not against the screen.
            errorShown = d->findChild<QLabel *>("errorLabel")->isVisibleTo(d);
            // Any number of attempts.
            typeLogin(d, "op", "secret1", false);
            clickLogin(d);
        });
        QVERIFY(login_branch(dlg));
        QVERIFY(!box.shown);
        if (!accepted) {
            QCOMPARE(errorAfter, QString("user name or password error!"));
            QVERIFY(errorShown);
            QCOMPARE(usrAfter, QString());
            QCOMPARE(pwdAfter, QString());
            QCOMPARE(focusAfter, QString("usrLineEdit"));
        }
        QCOMPARE(Globa.auto_name, QString("op"));
        QCOMPARE(int(Globa.auto_level), 1);
    }

    // An older user file is written before start-up; logging in with op's old password must turn
    // op's stored code into a hash, in memory and on disk, and leave admin's row as it was.
    void legacyPasswordRewrittenAtLogin()
    {
        reset_shared_state();
        // Paths are set first so path.user_file names the file in the temporary directory before
        // it is written.
        fill_path(m_dir->path());
        QVERIFY(writeLegacyUsers(path.user_file, { "admin", "op" }, "old pass"));
        startAgain();
        QVERIFY(!PasswordHash::isHash(user_list.at(1).code));

        // Run 0 matches the older form; startAgain at the end of it reloads from disk, so run 1
        // must match the hash that was written.
        for (int run = 0; run < 2; ++run) {
            QObject scope;
            logindlg dlg;
            whenModal<logindlg>(&scope, [](logindlg *d) {
                typeLogin(d, "op", "old pass", false);
                clickLogin(d);
            });
            QVERIFY2(login_branch(dlg), run == 0 ? "legacy form" : "hashed form");
            QVERIFY(PasswordHash::isHash(user_list.at(1).code));
            QCOMPARE(storedCode(path.user_file, 1), user_list.at(1).code);
            // Only the account that logged in was rewritten.
            QVERIFY(!PasswordHash::isHash(storedCode(path.user_file, 0)));
            startAgain();
        }
        // The hash accepts the old password and refuses one that differs in case.
        QVERIFY(PasswordHash::verify("old pass", user_list.at(1).code));
        QVERIFY(!PasswordHash::verify("old pasS", user_list.at(1).code));
    }

    void switchingRememberedLogin()
    {
        prepareAccounts();
        QCOMPARE(set_auto_login("op", "secret1", 1, 1), 0);
        // With the real password, set_auto_login stores a token in Globa.auto_code instead of the
        // password.
        const QString token = Globa.auto_code;
        QVERIFY(!token.isEmpty());
        QVERIFY(token != "secret1");

        // The settings dialog passes back what Globa holds.
        QCOMPARE(set_auto_login(Globa.auto_name, Globa.auto_code, Globa.auto_level, 0), 0);
        QCOMPARE(iniValue("auto_code").toString(), QString());
        QCOMPARE(iniValue("auto_flag").toInt(), 0);
        QCOMPARE(Globa.auto_code, token);

        QCOMPARE(set_auto_login(Globa.auto_name, Globa.auto_code, Globa.auto_level, 1), 0);
        QCOMPARE(getXorEncryptDecrypt(iniValue("auto_code").toString(), 1), token);

        // A change of the own password keeps the logged-in user remembered.
        QCOMPARE(sModify_user("op", "secret1", "secret2"), 0);
        // The password change gives Globa a new token; remembering it again lets the next start
        // skip the dialog.
        QVERIFY(Globa.auto_code != token);
        QCOMPARE(set_auto_login(Globa.auto_name, Globa.auto_code, Globa.auto_level, 1), 0);
        startAgain();
        bool shown = true;
        QVERIFY(autoLoginWithoutDialog(&shown));
        QVERIFY(!shown);
        QCOMPARE(Globa.auto_name, QString("op"));

        // A value that matches no account is not remembered.
        QCOMPARE(set_auto_login("op", "not the password", 1, 1), 0);
        QCOMPARE(Globa.auto_code, QString());
        QCOMPARE(iniValue("auto_code").toString(), QString());
    }

    void olderRememberedPasswordReplaced()
    {
        // The settings file is filled in the older way: the password itself encoded as auto_code
        // and level 0.
        prepareAccounts();
        setIni("auto_flag", 1);
        setIni("auto_name", getXorEncryptDecrypt("op", 0));
        setIni("auto_code", getXorEncryptDecrypt("secret1", 0));
        setIni("auto_level", 0);

        startAgain();
        bool shown = true;
        QVERIFY(autoLoginWithoutDialog(&shown));
        QVERIFY(!shown);
        // The automatic login takes op's level 1 from the list and replaces the stored password
        // with a token equal to Globa.auto_code.
        QCOMPARE(int(Globa.auto_level), 1);
        const QString remembered = getXorEncryptDecrypt(iniValue("auto_code").toString(), 1);
        QVERIFY(!remembered.isEmpty());
        QVERIFY(remembered != "secret1");
        QCOMPARE(remembered, Globa.auto_code);

        // The token written at the first start logs in again on its own.
        startAgain();
        QVERIFY(autoLoginWithoutDialog(&shown));
        QVERIFY(!shown);
    }

    void heldUserListAwaited_data()
    {
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<bool>("exitWhileHeld");
        // The list is held in every row; rows differ in whether a login is remembered and whether
        // Exit is pressed while the file is held.
        QTest::newRow("remembered login completes alone") << true << false;
        QTest::newRow("typed login once the list is read") << false << false;
        QTest::newRow("Exit while held") << true << true;
    }

    // Another program holds user.db at start: the dialog says so at once and
    // offers Retry and Exit; Login waits for the list, and once the other
    // program lets it go the login goes on without a restart.
    void heldUserListAwaited()
    {
        QFETCH(bool, remembered);
        QFETCH(bool, exitWhileHeld);
        prepareAccounts();
        QCOMPARE(set_auto_login("op", "secret1", 1, remembered ? 1 : 0), 0);
        ForeignLock lock;
        // While the lock is held, startAgain reads no accounts and the file counts as held.
        QVERIFY(lock.hold(path.user_file));
        startAgain();
        QVERIFY(user_list.isEmpty());
        QVERIFY(BrokenFile::isHeld(path.user_file));

        QObject scope;
        logindlg dlg;
        QString said;
        // Starts true, so a disabled Login must be seen to pass.
        bool loginWhileHeld = true;
        bool retriedWhileHeld = false;
        QString typedName = "unset";
        whenModal<logindlg>(&scope, [&](logindlg *d) {
            auto *why = d->findChild<QLabel *>("waitLabel");
            said = why->isVisible() ? why->text() : QString();
            loginWhileHeld = d->findChild<QPushButton *>("loginBtn")->isEnabled();
            auto *retry = d->findChild<QPushButton *>("retryBtn");
            if (retry->isVisible()) {
                retry->click();
                // Retry while the file is still held keeps the dialog waiting with its message
                // shown.
                retriedWhileHeld = d->waitingForUserFile() && why->isVisible();
            }
            if (exitWhileHeld) {
                d->findChild<QPushButton *>("exitBtn")->click();
                return;
            }
            // Releasing the file is what lets the dialog read the list and enable Login.
            lock.release();
            if (remembered)
                return; // accepted by the dialog itself once the list is read
            // Parented to the dialog, so it goes away with it.
            QTimer *poll = new QTimer(d);
            // d and poll are copied because the outer handler returns before the timer fires; the
            // test's own locals stay alive until login_branch returns.
            QObject::connect(poll, &QTimer::timeout, d, [&, d, poll] {
                if (!d->findChild<QPushButton *>("loginBtn")->isEnabled())
                    return;
                poll->stop();
                typedName = usrEdit(d)->text();
                typeLogin(d, "op", "secret1", false);
                clickLogin(d);
            });
            poll->start(50);
        });
        const bool loggedIn = login_branch(dlg);
        QVERIFY2(said.contains(path.user_file + " is held by another program"), qPrintable(said));
        QVERIFY(said.contains("Retry"));
        QVERIFY(!loginWhileHeld);
        QVERIFY(retriedWhileHeld);
        if (exitWhileHeld) {
            QVERIFY(!loggedIn);
            // Exit leaves the file held by the other program.
            QVERIFY(lock.holding());
            return;
        }
        QVERIFY(loggedIn);
        QVERIFY(!BrokenFile::isHeld(path.user_file));
        // The list read after release holds both accounts.
        QCOMPARE(user_list.size(), 2);
        QCOMPARE(Globa.auto_name, QString("op"));
        QCOMPARE(int(Globa.auto_level), 1);
        if (!remembered)
            QCOMPARE(typedName, QString("op"));
    }
};

// QTEST_MAIN makes a QApplication, which the dialogs and message boxes need.
QTEST_MAIN(TestLogin)
#include "tst_login.moc"
