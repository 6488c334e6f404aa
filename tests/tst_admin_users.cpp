// User list, add user and password change dialogs over a real user file.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "adminfixture.h"
#include "api.h"
#include "buildconfig.h"
#include "changepwdialog.h"
#include "inital.h"
#include "passwordhash.h"
#include "usercontrolform.h"
#include "userlist.h"
#include "usersetdialog.h"

using namespace AdminFixture;

namespace {

// Admin password supplied by the build; it is the admin account's password when a test starts, and
// changeOwnPasswordTwice and noPasswordInAnyWidget rely on that.
const QString kAdminPassword = QStringLiteral(QV_ADMIN_PASSWORD);

// Returns the row whose column 1 holds exactly name, or -1 when no row does; callers pass -1 to
// item() only where they expect the row to exist.
int rowOf(QTableWidget *table, const QString &name)
{
    // Scans top to bottom, so the first match wins if a name were listed twice.
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 1) && table->item(r, 1)->text() == name)
            return r;
    }
    return -1;
}

// Every text a widget of the window shows or holds.
QStringList widgetTexts(QWidget *top)
{
    // Reads every cell, hidden columns included, because item() ignores column visibility; this
    // lets the password test see what a hidden column holds.
    QStringList texts;
    for (QLineEdit *e : top->findChildren<QLineEdit *>())
        texts << e->text();
    for (QTableWidget *t : top->findChildren<QTableWidget *>()) {
        for (int r = 0; r < t->rowCount(); ++r) {
            for (int c = 0; c < t->columnCount(); ++c) {
                // Cells never filled have no item and are skipped rather than read as empty text.
                if (t->item(r, c))
                    texts << t->item(r, c)->text();
            }
        }
    }
    return texts;
}

// Fills the three password fields of a change-password dialog by their object names; the caller
// then clicks Btn_OK itself.
void fillPasswords(QWidget *dialog, const QString &oldCode, const QString &newCode, const QString &repeat)
{
    dialog->findChild<QLineEdit *>("oldPWLineEdit")->setText(oldCode);
    dialog->findChild<QLineEdit *>("newPWLineEdit")->setText(newCode);
    dialog->findChild<QLineEdit *>("rpPWlineEdit")->setText(repeat);
}

} // namespace

// Each slot starts from a fresh program directory with only the admin user, logged in at level 2,
// and shared state is reset afterwards.
class tst_AdminUsers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addUser_data();
    void addUser();
    void levelChoices();
    void userListAndDelete();
    void changeOtherUsersPassword_data();
    void changeOtherUsersPassword();
    void changeOwnPasswordTwice();
    void noPasswordInAnyWidget();

private:
    // Owned by the test; created in init and deleted in cleanup, which also removes the directory
    // and the user file in it.
    QTemporaryDir *m_dir = nullptr;
};

void tst_AdminUsers::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // Starts the program over the temporary directory, which is expected to hold a single user
    // afterwards.
    startProgram(m_dir->path());
    // Later tests rely on user_list.first() being the admin account.
    QCOMPARE(user_list.size(), 1);
    login(QStringLiteral("admin"), 2);
}

void tst_AdminUsers::cleanup()
{
    // Shared state is reset before the directory goes, so nothing still refers to files inside it.
    reset_shared_state();
    delete m_dir;
    m_dir = nullptr;
}

void tst_AdminUsers::addUser_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("fillTo"); // users in the list before the add
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("fieldsEmptied");

    QTest::newRow("new") << "op1"
                         << "pw1" << 1 << ""
                         << "" << true << false;
    // User names are case-sensitive: "Admin" is accepted beside the existing "admin".
    QTest::newRow("case differs") << "Admin"
                                  << "pw1" << 1 << ""
                                  << "" << true << false;
    // Only a duplicate name clears the dialog's fields; an empty field leaves the other one as
    // typed.
    QTest::newRow("exists") << "admin"
                            << "pw1" << 1 << "Add User"
                            << "This user already exists!" << false << true;
    QTest::newRow("no name") << ""
                             << "pw1" << 1 << "Warning"
                             << "User name or password cannot be empty!" << false << false;
    QTest::newRow("no password") << "op1"
                                 << "" << 1 << "Warning"
                                 << "User name or password cannot be empty!" << false << false;
    // With 17 users already listed, the add is refused as over the limit.
    QTest::newRow("full") << "op1"
                          << "pw1" << 17 << "Add User"
                          << "The user exceeds the maximal allow units!" << false << false;
}

void tst_AdminUsers::addUser()
{
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(int, fillTo);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, accepted);
    QFETCH(bool, fieldsEmptied);

    // Pads with placeholder users named after their index. Example: fillTo 17 from one user
    // appends u1 to u16.
    while (user_list.size() < fillTo)
        user_list.append(_USER { QStringLiteral("u%1").arg(user_list.size()), QString(), 0 });
    const int before = user_list.size();

    UserSetDialog dialog;
    // At login level 2 the combo offers Only Read and Read/Write, so index 1 is Read/Write,
    // checked below as level 1.
    dialog.findChild<QComboBox *>("cb_code")->setCurrentIndex(1);
    dialog.findChild<QLineEdit *>("lineEdit_name")->setText(name);
    dialog.findChild<QLineEdit *>("lineEdit_pw")->setText(code);
    BoxAnswer box;
    // A handler is armed only when a box is expected, so an unexpected box leaves box.seen false
    // and fails the compare.
    if (!message.isEmpty())
        answerNextBox(QMessageBox::Yes, &box);
    dialog.findChild<QPushButton *>("bt_ok")->click();
    QCOMPARE(box.seen, !message.isEmpty());
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, message);
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    QCOMPARE(user_list.size(), before + (accepted ? 1 : 0));
    if (accepted) {
        QCOMPARE(user_list.last().name, name);
        QCOMPARE(user_list.last().level, 1);
        QVERIFY(check_user_code(name, code));
    }
    // The name field is empty after OK when the duplicate case cleared it or when no name was
    // typed.
    QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit_name")->text().isEmpty(),
             fieldsEmptied || name.isEmpty());
}

void tst_AdminUsers::levelChoices()
{
    // The list at index n is what a user of login level n may grant. Level 0 grants nothing, and
    // only level 3 may grant Administrator.
    const QList<QStringList> expected {
        {}, { "Only Read" }, { "Only Read", "Read/Write" }, { "Only Read", "Read/Write", "Administrator" }
    };
    for (int level = 0; level < 4; ++level) {
        login("admin", level);
        UserSetDialog dialog;
        auto *combo = dialog.findChild<QComboBox *>("cb_code");
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, expected.at(level));
    }
}

void tst_AdminUsers::userListAndDelete()
{
    // add_user returns 0 on success; level 3 is the manufacturer level used for boss.
    QCOMPARE(add_user("boss", "b", 3), 0);
    QCOMPARE(add_user("admin2", "a", 2), 0);
    QCOMPARE(add_user("writer", "w", 1), 0);
    QCOMPARE(add_user("reader", "r", 0), 0);

    UserControlForm form;
    auto *table = form.findChild<QTableWidget *>("tableWidget");
    auto *del = form.findChild<QPushButton *>("bt_delUser");
    auto *change = form.findChild<QPushButton *>("bt_changePW");
    // Four rows: admin, admin2, writer and reader. Boss, at level 3, is above the level-2 login
    // and is not listed.
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(rowOf(table, "boss"), -1);
    QVERIFY(table->isColumnHidden(0));
    QVERIFY(table->isColumnHidden(3));
    QCOMPARE(table->item(rowOf(table, "writer"), 2)->text(), QStringLiteral("Read/Write"));

    // Administrators (itself included) cannot be deleted by an administrator.
    for (const QString &name : { QStringLiteral("admin"), QStringLiteral("admin2") }) {
        // The signal is emitted directly to select a row the way a click would.
        emit table->itemClicked(table->item(rowOf(table, name), 1));
        QVERIFY(!del->isEnabled());
        QVERIFY(!change->isEnabled());
    }
    emit table->itemClicked(table->item(rowOf(table, "writer"), 1));
    QVERIFY(del->isEnabled());
    QVERIFY(change->isEnabled());
    del->click();
    QCOMPARE(rowOf(table, "writer"), -1);
    // After the delete no row is selected, so the buttons turn off again.
    QVERIFY(!del->isEnabled());
    QVERIFY(!check_user_code("writer", "w"));

    // A user gone from the list behind the dialog's back.
    emit table->itemClicked(table->item(rowOf(table, "reader"), 1));
    // Removes the user from the file while the form still shows it, so the form's delete runs on a
    // stale row.
    QCOMPARE(delete_user("reader"), 0);
    BoxAnswer box;
    answerNextBox(QMessageBox::Ok, &box);
    del->click();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("Delete"));
    QCOMPARE(box.text, QStringLiteral("The user does not exist!"));
    // A failed delete leaves the stale row in the table.
    QVERIFY(rowOf(table, "reader") >= 0);

    // Add through the list: the new row appears.
    onNextDialog([](QWidget *w) {
        w->findChild<QLineEdit *>("lineEdit_name")->setText("fresh");
        w->findChild<QLineEdit *>("lineEdit_pw")->setText("f");
        w->findChild<QPushButton *>("bt_ok")->click();
    });
    form.findChild<QPushButton *>("bt_addUser")->click();
    QVERIFY(rowOf(table, "fresh") >= 0);
    QVERIFY(check_user_code("fresh", "f"));

    // A manufacturer user sees every level.
    login("boss", 3);
    UserControlForm all;
    // admin, boss, admin2 and fresh; writer and reader are gone.
    QCOMPARE(all.findChild<QTableWidget *>("tableWidget")->rowCount(), 4);
}

void tst_AdminUsers::changeOtherUsersPassword_data()
{
    QTest::addColumn<QString>("oldCode");
    QTest::addColumn<QString>("newCode");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<bool>("changed");
    // The field the focus goes back to after the error.
    QTest::addColumn<QString>("inError");

    QTest::newRow("right") << "w"
                           << "n3w"
                           << "n3w" << true << "";
    // Unlike the add dialog, an empty new password is accepted when changing it.
    QTest::newRow("empty new") << "w"
                               << ""
                               << "" << true << "";
    QTest::newRow("wrong old") << "W"
                               << "n3w"
                               << "n3w" << false << "oldPWLineEdit";
    QTest::newRow("repeat differs") << "w"
                                    << "n3w"
                                    << "n3W" << false << "newPWLineEdit";
    // When both checks fail, the focus goes to the new password field, not the old one.
    QTest::newRow("wrong old, repeat differs") << "W"
                                               << "n3w"
                                               << "n3W" << false << "newPWLineEdit";
    // An empty oldCode here stands for typing the stored hash, which is swapped in below.
    QTest::newRow("stored text typed") << ""
                                       << "n3w"
                                       << "n3w" << false << "oldPWLineEdit";
}

void tst_AdminUsers::changeOtherUsersPassword()
{
    QFETCH(QString, oldCode);
    QFETCH(QString, newCode);
    QFETCH(QString, repeat);
    QFETCH(bool, changed);
    QFETCH(QString, inError);

    QCOMPARE(add_user("writer", "w", 1), 0);
    // The code field holds the stored hash of "w", not the password itself.
    const QString stored = user_list.last().code;
    // Typing the stored hash as the old password must not pass either.
    if (oldCode.isEmpty())
        oldCode = stored;

    UserControlForm form;
    auto *table = form.findChild<QTableWidget *>("tableWidget");
    emit table->itemClicked(table->item(rowOf(table, "writer"), 1));

    BoxAnswer box;
    bool dialogOpenAfterOk = false;
    QString focusAfterError;
    // Runs inside the change dialog the button opens; after a failed OK the dialog stays visible,
    // and the handler must close it so the click below returns.
    onNextDialog([&](QWidget *w) {
        QCOMPARE(w->windowTitle(), QStringLiteral("Password manage"));
        fillPasswords(w, oldCode, newCode, repeat);
        // Return pressed in Repeat Password.
        w->findChild<QLineEdit *>("rpPWlineEdit")->setFocus();
        if (!changed)
            answerNextBox(QMessageBox::Yes, &box);
        w->findChild<QPushButton *>("Btn_OK")->click();
        // Still visible after OK means the change was refused and the dialog waits for another
        // try.
        dialogOpenAfterOk = w->isVisible();
        if (dialogOpenAfterOk) {
            for (const char *name : { "oldPWLineEdit", "newPWLineEdit", "rpPWlineEdit" })
                QVERIFY(w->findChild<QLineEdit *>(name)->text().isEmpty());
            // Lets the focus change the dialog queued after the error take effect before the focus
            // widget is read.
            QApplication::processEvents();
            if (QWidget *f = w->focusWidget())
                focusAfterError = f->objectName();
            w->close();
        }
    });
    form.findChild<QPushButton *>("bt_changePW")->click();
    // Success closes the dialog and shows no box; failure keeps it open, shows one warning and
    // clears all three fields.
    QCOMPARE(dialogOpenAfterOk, !changed);
    QCOMPARE(box.seen, !changed);
    if (!changed) {
        QCOMPARE(box.text, QStringLiteral("user code error!"));
        QCOMPARE(box.title, QStringLiteral("Warning"));
        QCOMPARE(focusAfterError, inError);
    }
    QCOMPARE(check_user_code("writer", newCode), changed);
    QCOMPARE(check_user_code("writer", "w"), !changed);
}

void tst_AdminUsers::changeOwnPasswordTwice()
{
    // Logged in with the remembered login, as the start-up does.
    set_auto_login("admin", PasswordHash::autoLoginToken("admin", user_list.first().code), 2, 1);
    const QStringList passwords { kAdminPassword, "second1", "third22" };
    for (int i = 1; i < passwords.size(); ++i) {
        ChangePWDialog dialog;
        dialog.ownAccount = true;
        // Each round's old password is the last round's new one: kAdminPassword to second1, then
        // second1 to third22.
        fillPasswords(&dialog, passwords.at(i - 1), passwords.at(i), passwords.at(i));
        dialog.findChild<QPushButton *>("Btn_OK")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(check_user_code("admin", passwords.at(i)));
        // The dialog hands out a hash of the new password, never the typed text.
        QVERIFY(PasswordHash::isHash(dialog.newCode));
        QVERIFY(!dialog.newCode.contains(passwords.at(i)));
    }
    // Neither memory nor the settings file keeps the password; the
    // remembered login still matches the account.
    QVERIFY(!Globa.auto_code.contains("third22"));
    // The token in memory matches one recomputed from the latest stored hash.
    QCOMPARE(Globa.auto_code, PasswordHash::autoLoginToken("admin", user_list.first().code));
    QSettings ini(path.ini_file, QSettings::IniFormat);
    // The settings file holds the token only in its getXorEncryptDecrypt form with key 1; decoding
    // it must give the in-memory token.
    QCOMPARE(getXorEncryptDecrypt(ini.value("auto_code").toString(), 1), Globa.auto_code);
}

void tst_AdminUsers::noPasswordInAnyWidget()
{
    QCOMPARE(add_user("writer", "secretW1", 1), 0);
    UserControlForm form;
    const QStringList texts = widgetTexts(&form);
    QVERIFY(texts.contains("writer"));
    // No widget text may equal a stored hash, and none may contain either plain password.
    for (const _USER &user : user_list) {
        QVERIFY(!texts.contains(user.code));
        for (const QString &t : texts)
            QVERIFY(!t.contains("secretW1") && !t.contains(kAdminPassword));
    }
    ChangePWDialog change;
    UserSetDialog add;
    // In both dialogs, every line edit except the user name field must mask its input.
    for (QDialog *d : { static_cast<QDialog *>(&change), static_cast<QDialog *>(&add) }) {
        for (QLineEdit *e : d->findChildren<QLineEdit *>()) {
            if (e->objectName() != "lineEdit_name")
                QCOMPARE(e->echoMode(), QLineEdit::Password);
        }
    }
}

// Creates the QApplication that the widgets under test need.
QTEST_MAIN(tst_AdminUsers)
#include "tst_admin_users.moc"
