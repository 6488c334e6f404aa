// The e-mail and SMS settings dialogs, their address and number dialogs and
// the event selection, driven headless on real files; the test mail goes to
// an aiosmtpd server on loopback.

#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QReadLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWriteLocker>

#include "api.h"
#include "brokenfile.h"
#include "emailaddressdialog.h"
#include "emaileventselectdialog.h"
#include "emaillogindlg.h"
#include "emailsetdialog.h"
#include "foreignlock.h"
#include "inital.h"
#include "mailpeer.h"
#include "modalwatch.h"
#include "peerprocess.h"
#include "peerscript.h"
#include "smsphonenumberdialog.h"
#include "smssetdialog.h"
#include "userlist.h"

namespace {

// Drives the e-mail and SMS settings dialogs, their address, number, login and event-selection
// dialogs headless and checks what they store. Each test gets a fresh temporary directory from
// init(), and startUp() points the program's paths into it and loads the settings, so the INI file
// and the two recipient SQLite files start empty unless a test writes them first. Message boxes
// and nested modal dialogs are answered through ModalWatch callbacks registered before the click
// that opens them. Outcomes are read back three ways: from the INI file, from the recipient
// tables, and from the shared smtp and sms records under their locks.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Uses Qt's permission flags: 0x7077 keeps the owner, group and other bits and leaves out the
// separate user bits, so a masked result equal to kOwnerOnly means the owner can read and write
// and group and others get nothing.
const QFileDevice::Permissions kModeMask = QFileDevice::Permissions(0x7077);
// Interpreter for the loopback peer scripts that play the mail server in the test-mail tests.
const QString kPython = QStringLiteral("/usr/bin/python3");

using ModalWatch::answerNextBox;
using ModalWatch::BoxSeen;
using ModalWatch::whenModal;

// Clicks a button that may open a message box; returns what the box said.
BoxSeen clickExpectingBox(QPushButton *button)
{
    // The box watcher is registered against this local object, which goes away when the function
    // returns.
    QObject scope;
    BoxSeen seen;
    // Register before clicking: the click can open the box at once, and if no watcher is in place
    // the test would block.
    answerNextBox(&scope, &seen);
    button->click();
    // A box opened by the click has been answered by now; give a late one
    // no chance to linger.
    QCoreApplication::processEvents();
    // seen.shown stays false when the click opened no box, which is how callers assert that an
    // action passed without a warning.
    return seen;
}

// Looks a widget up by object name; a missing name stops the whole run with qFatal instead of
// crashing later on a null pointer.
template<class T> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no child %s", name);
    return c;
}

QPushButton *button(QWidget *w, const char *name)
{
    return child<QPushButton>(w, name);
}

QLineEdit *edit(QWidget *w, const char *name)
{
    return child<QLineEdit>(w, name);
}

// Opens the address or number dialog through the given button, types the
// text and presses its OK.
template<class D> void addThroughDialog(QPushButton *opener, const QString &text)
{
    // The callback fills the line edit and presses OK inside the modal dialog's own event loop, so
    // it must be set up before opener->click(), which returns only after that dialog has closed.
    QObject scope;
    whenModal<D>(&scope, [text](D *d) {
        // Both dialogs share the object names lineEdit_addr and pushButton, so one template serves
        // the e-mail address and the phone number dialog.
        d->template findChild<QLineEdit *>(QStringLiteral("lineEdit_addr"))->setText(text);
        d->template findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    });
    opener->click();
}

// Returns the name column of every row in the table, or an empty list when the file cannot be
// opened or the query fails.
QStringList tableRows(const QString &file, const QString &table)
{
    QStringList rows;
    // A private connection name keeps this reader apart from any connection the program holds on
    // the same file.
    const QString conn = QStringLiteral("tst_rows");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("select name from %1").arg(table));
            while (q.next())
                rows << q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(conn);
    return rows;
}

// Gives the list in the form the program stores, with flag 0 to scramble; rows read back with flag
// 1 give the plain text again, as lateLoadNotOverwritten does.
QStringList scrambled(const QStringList &list)
{
    QStringList out;
    for (const QString &s : list)
        out << getXorEncryptDecrypt(s, 0);
    return out;
}

} // namespace

// Each private slot runs in a fresh temporary directory; the data functions feed rows to the slot
// of the same name, and most tests call startUp() after writing the INI file they need.
class TestNotifyDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    // Guard from ModalWatch, made in init() and deleted first in cleanup() so it is gone before
    // shared state is reset.
    QObject *m_guard = nullptr;

    // Order matters: fill_path must point the paths into the test directory before the init
    // functions read the INI file and create the recipient files.
    void startUp()
    {
        fill_path(m_dir->path());
        sEvent_Init_Font();
        info_init();
        param_init();
        creat_path();
        sSmtp_User_Init();
        sSMS_User_Init();
        // smtp_changed is zeroed after loading so a test can tell whether the dialog's OK raised
        // it: emailOkStoresEverything expects 1, a refused or mail-off OK expects 0.
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_changed = 0;
    }

    // QSettings writes the keys to disk when it goes out of scope; call this before startUp() or
    // reload with param_init() afterwards, as eventSelection does.
    void writeIni(const QVariantMap &keys)
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            ini.setValue(it.key(), it.value());
    }

    // The rows of a test run on the e-mail and on the SMS recipient list.
    static void bothLists()
    {
        // Every test that takes this data branches on the single column phone: true for the SMS
        // dialog and its number list, false for the e-mail dialog and its address list.
        QTest::addColumn<bool>("phone");
        QTest::newRow("e-mail") << false;
        QTest::newRow("sms") << true;
    }

    // The station with e-mail and SMS on and a sender address set.
    void startWithBothOn()
    {
        // The sender address is stored scrambled with flag 0, the form the settings file holds;
        // the dialogs read it back as plain text.
        writeIni({ { "smtp_flag", true },
                   { "sms_flag", true },
                   { "smtp_addr", getXorEncryptDecrypt("station@example.org", 0) },
                   { "smtp_port", 25 } });
        startUp();
    }

    QVariant iniValue(const QString &key)
    {
        const QSettings ini(path.ini_file, QSettings::IniFormat);
        return ini.value(key);
    }

    QStringList iniKeys()
    {
        const QSettings ini(path.ini_file, QSettings::IniFormat);
        return ini.allKeys();
    }

    // Presses Send test message and answers the box that shows the outcome.
    // The window keeps running meanwhile, with the button disabled.
    void sendTestMail(EmailSetDialog &dlg, BoxSeen &box, int *ticks = nullptr)
    {
        // The box, the tick timer and the lambda all hang on this scope, so they end with the
        // call.
        QObject scope;
        answerNextBox(&scope, &box);
        // Ticks every 100 ms while the test message runs; the count shows the event loop kept
        // running, for example at least 30 ticks over a 5 s wait.
        QTimer clock;
        int count = 0;
        connect(&clock, &QTimer::timeout, &scope, [&count]() { ++count; });
        clock.start(100);
        QPushButton *test = button(&dlg, "bt_sendtest");
        test->click();
        // The click returns while the dialogue with the server is still going, so the dialog must
        // report a running test with Send, OK and Cancel disabled.
        QVERIFY(dlg.testRunning());
        QVERIFY(!test->isEnabled());
        QVERIFY(!button(&dlg, "bt_ok")->isEnabled());
        QVERIFY(!button(&dlg, "bt_cancel")->isEnabled());
        // Closing is refused until the dialogue has ended.
        dlg.close();
        QVERIFY(dlg.isVisible());
        // Up to 60 s for the outcome box, then up to 5 s more for the dialog to leave the running
        // state and enable its buttons again.
        QTRY_VERIFY_WITH_TIMEOUT(box.shown, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.testRunning(), 5000);
        QVERIFY(test->isEnabled());
        QVERIFY(button(&dlg, "bt_ok")->isEnabled());
        if (ticks)
            *ticks = count;
    }

    // A configured e-mail channel, stored in the file and loaded.
    void storedMailSettings(bool confirm)
    {
        // confirm sets smtp_confirmflag; the rest is a full channel with port 2525 and an event
        // mask with bits 0, 2 and 63 set, all text values scrambled as the file stores them.
        writeIni({ { "smtp_flag", true },
                   { "smtp_confirmflag", confirm },
                   { "smtp_addr", getXorEncryptDecrypt("old@example.org", 0) },
                   { "smtp_account", getXorEncryptDecrypt("oldaccount", 0) },
                   { "smtp_code", getXorEncryptDecrypt("Old-Secret-77", 0) },
                   { "smtp_server", getXorEncryptDecrypt("old.example.org", 0) },
                   { "smtp_port", 2525 },
                   { "smtp_log_choose", QString::number(0x8000000000000005ULL) } });
        startUp();
        // One stored recipient, so tests can check whether OK rewrote the smtp table.
        sModify_Smtp_User({ "first@example.org" });
    }

private slots:
    void init()
    {
        // A new directory per test keeps files from one test out of the next.
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        fill_path(m_dir->path());
        m_guard = ModalWatch::newDialogGuard();
    }

    void cleanup()
    {
        delete m_guard;
        m_guard = nullptr;
        // Shared state is reset before the directory is deleted.
        reset_shared_state();
        delete m_dir;
        m_dir = nullptr;
    }

    // Object names, texts and limits the forms promise.
    void forms()
    {
        // startUp() runs first so the dialogs build from loaded settings.
        startUp();
        const QString blue = "background-color: rgb(205, 240, 255);";
        struct Expect
        {
            const char *name;
            QString text;
            int maxLength;
        };
        // Checks style sheet, title and size of the dialog, then each expected child by type:
        // buttons by text and gradient style, check boxes and labels by text, group boxes by
        // title, line edits by maxLength only.
        auto check = [&](QDialog *d, const QSize &size, const QList<Expect> &expect) {
            QCOMPARE(d->styleSheet(), blue);
            QCOMPARE(d->windowTitle(), QString("Dialog"));
            QCOMPARE(d->size(), size);
            for (const Expect &e : expect) {
                QObject *o = d->findChild<QObject *>(QString::fromLatin1(e.name));
                QVERIFY2(o, e.name);
                // QPushButton is tried before QCheckBox; both are buttons, but the casts never
                // match the other type, so each object takes exactly one branch.
                if (auto *b = qobject_cast<QPushButton *>(o)) {
                    QCOMPARE(b->text(), e.text);
                    QVERIFY(b->styleSheet().startsWith("background-color: qlineargradient(spread:reflect"));
                } else if (auto *c = qobject_cast<QCheckBox *>(o)) {
                    QCOMPARE(c->text(), e.text);
                } else if (auto *g = qobject_cast<QGroupBox *>(o)) {
                    QCOMPARE(g->title(), e.text);
                } else if (auto *l = qobject_cast<QLabel *>(o)) {
                    QCOMPARE(l->text(), e.text);
                } else if (auto *le = qobject_cast<QLineEdit *>(o)) {
                    QCOMPARE(le->maxLength(), e.maxLength);
                }
            }
        };
        EmailSetDialog mail;
        check(&mail, QSize(385, 471),
              { { "groupBox", "The sender E-mail messages", 0 },
                { "checkBox_smtpflag", "Start email function", 0 },
                { "label_3", "Sender Email Address", 0 },
                { "lineEdit_sendaddress", "", 64 },
                { "label", "Email server", 0 },
                { "lineEdit_server", "", 64 },
                { "label_2", "Email ports", 0 },
                { "lineEdit_port", "", 64 },
                { "label_account", "Account Name", 0 },
                { "ld_account", "", 64 },
                { "label_code", "Password", 0 },
                { "ld_code", "", 64 },
                { "label_4", "Test E-mail", 0 },
                { "lineEdit_testaddress", "", 32767 },
                { "bt_sendtest", "Send test message", 0 },
                { "label_6", "Event selection", 0 },
                { "bt_eventselected", "Setting", 0 },
                { "groupBox_3", "The recipient E-mail message", 0 },
                { "bt_add", "Add", 0 },
                { "bt_modify", "Modify", 0 },
                { "bt_delete", "Delete", 0 },
                { "bt_ok", "OK", 0 },
                { "bt_cancel", "Cancel", 0 } });
        SMSSetDialog phone;
        check(&phone, QSize(629, 395),
              { { "groupBox_2", "SMS Status", 0 },
                { "label_5", "Communication status", 0 },
                { "label_11", "SMS Service Centre Address", 0 },
                { "groupBox", "SMS Setting", 0 },
                { "label", "Network Standard", 0 },
                { "label_2", "Serial name", 0 },
                { "groupBox_3", "Phone Number to Receive Event Notifications", 0 },
                { "bt_eventselected", "Event Setting", 0 },
                { "groupBox_4", "Test Set", 0 },
                { "label_3", "Test number", 0 },
                { "bt_sendtest", "Send test message", 0 },
                { "checkBox_smtpflag", "Start SMS function", 0 },
                { "bt_ok", "OK", 0 } });
        // The port combo box holds at most 32 entries.
        QCOMPARE(child<QComboBox>(&phone, "comboBox_com")->maxCount(), 32);
        // The status fields of the SMS dialog are for display only and must not be editable.
        for (const char *f : { "lineEdit_status", "lineEdit_model", "lineEdit_oper", "lineEdit_manu",
                               "lineEdit_quality", "lineEdit_ver", "lineEdit_addr" })
            QVERIFY(!edit(&phone, f)->isEnabled());
        EmailAddressDialog address;
        check(&address, QSize(258, 152),
              { { "groupBox", "E-mail Adress", 0 },
                { "label", "Address:", 0 },
                { "lineEdit_addr", "", 64 },
                { "pushButton", "OK", 0 },
                { "pushButton_2", "Cancel", 0 } });
        SMSPhoneNumberDialog number;
        check(&number, QSize(251, 153),
              { { "groupBox", "Phone number", 0 },
                { "label", "Phone number:", 0 },
                { "lineEdit_addr", "", 20 },
                { "pushButton", "OK", 0 },
                { "pushButton_2", "Cancel", 0 } });
        EmailLoginDlg login;
        check(&login, QSize(274, 146),
              { { "groupBox", "Login Information", 0 },
                { "label", "Account Name:", 0 },
                { "label_2", "Password:", 0 },
                { "ld_account", "", 64 },
                { "ld_code", "", 64 },
                { "loginBtn", "OK", 0 },
                { "exitBtn", "Cancel", 0 } });
        EmailEventSelectDialog events;
        check(&events, QSize(458, 489),
              { { "groupBox", "Event Selected", 0 },
                { "bt_apply", "Apply", 0 },
                { "bt_selectall", "Select All", 0 },
                { "bt_remove", "Clear All", 0 } });
        // The event dialog opens with an empty list; its rows appear only when it is run from a
        // settings dialog, as eventSelection checks.
        QCOMPARE(child<QListWidget>(&events, "listWidget")->count(), 0);
    }

    // Add, Modify and Delete on both lists: Modify needs a clicked row,
    // Delete removes the first entry of the same text.
    void recipientEditing_data() { bothLists(); }

    void recipientEditing()
    {
        QFETCH(bool, phone);
        const QString a = phone ? "111" : "a@example.org";
        const QString b = phone ? "222" : "b@example.org";
        const QString c = phone ? "333" : "c@example.org";
        startWithBothOn();
        // Starts from a, b, a: the duplicate a checks which of two equal entries Delete removes.
        if (phone)
            sModify_SMS_User({ a, b, a });
        else
            sModify_Smtp_User({ a, b, a });
        QScopedPointer<QDialog> dlg(phone ? static_cast<QDialog *>(new SMSSetDialog) : new EmailSetDialog);
        dlg->show();
        auto *list = child<QListWidget>(dlg.data(), "listWidget");
        // Clicks the centre of the row's rectangle so the list gets a real mouse selection, which
        // is what enables Modify.
        auto clickRow = [list](int row) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(row)).center());
        };
        // Returns whether pressing Modify opened the address or number dialog; with no row
        // selected it must not open.
        auto modifyTo = [&](const QString &text) {
            QObject scope;
            bool opened = false;
            auto act = [text, &opened](QDialog *d) {
                opened = true;
                d->findChild<QLineEdit *>("lineEdit_addr")->setText(text);
                d->findChild<QPushButton *>("pushButton")->click();
            };
            if (phone)
                whenModal<SMSPhoneNumberDialog>(&scope, act);
            else
                whenModal<EmailAddressDialog>(&scope, act);
            button(dlg.data(), "bt_modify")->click();
            QCoreApplication::processEvents();
            return opened;
        };
        // Modify stays disabled until a row is clicked.
        QVERIFY(!button(dlg.data(), "bt_modify")->isEnabled());
        clickRow(1);
        QVERIFY(button(dlg.data(), "bt_modify")->isEnabled());
        // Row 1 (b) becomes c, giving a, c, a; afterwards the selection is cleared to -1, so a
        // second Modify without a new click opens nothing.
        QVERIFY(modifyTo(c));
        QCOMPARE(list->currentRow(), -1);
        QVERIFY(!modifyTo(a));
        // Row 2 is the second a, but Delete removes the first entry of that text, row 0, leaving
        // c, a.
        clickRow(2);
        button(dlg.data(), "bt_delete")->click();
        QCOMPARE(list->count(), 2);
        button(dlg.data(), "bt_ok")->click();
        // The table must hold exactly the list the dialog showed, in that order, scrambled.
        const QStringList expected { c, a };
        QCOMPARE(tableRows(phone ? path.sms_file : path.smtp_file, phone ? "sms" : "smtp"),
                 scrambled(expected));
    }

    void listNotStoredIsSaid_data() { bothLists(); }

    // A recipient list the file refuses is said by its dialog.
    void listNotStoredIsSaid()
    {
        QFETCH(bool, phone);
        startWithBothOn();
        const QString file = phone ? path.sms_file : path.smtp_file;
        const QString table = phone ? "sms" : "smtp";
        const QString old = phone ? "111" : "a@example.org";
        // The store must succeed here, before the trigger exists.
        QVERIFY(phone ? sModify_SMS_User({ old }) : sModify_Smtp_User({ old }));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "tst_refuse");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The trigger aborts every insert into the table, so the dialog's OK cannot write the
            // new list.
            QVERIFY(q.exec(QString("create trigger refuse before insert on %1 begin select raise(abort, "
                                   "'refused'); end")
                               .arg(table)));
            // The connection is closed and removed before the dialog runs, so the test holds no
            // handle on the file.
            db.close();
        }
        QSqlDatabase::removeDatabase("tst_refuse");

        QScopedPointer<QDialog> dlg(phone ? static_cast<QDialog *>(new SMSSetDialog) : new EmailSetDialog);
        dlg->show();
        if (phone)
            addThroughDialog<SMSPhoneNumberDialog>(button(dlg.data(), "bt_add"), "222");
        else
            addThroughDialog<EmailAddressDialog>(button(dlg.data(), "bt_add"), "b@example.org");
        const BoxSeen box = clickExpectingBox(button(dlg.data(), "bt_ok"));
        QVERIFY(box.shown);
        QCOMPARE(box.title, QString("Warning"));
        // The warning must name the file that refused the list.
        QVERIFY2(box.text.contains("could not be stored in " + file), qPrintable(box.text));
        // The abort leaves the table as it was: only the old entry, scrambled.
        QCOMPARE(tableRows(file, table), scrambled({ old }));
    }

    void lateLoadNotOverwritten_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("heldAtOk");
        for (const bool phone : { false, true }) {
            const char *list = phone ? "sms" : "e-mail";
            // Three runs per list: OK with the lock released before it, one entry added with the
            // lock released before OK, and one entry added with the lock still held when OK is
            // pressed.
            QTest::addRow("%s, OK only", list) << phone << false << false;
            QTest::addRow("%s, one added", list) << phone << true << false;
            QTest::addRow("%s, one added, still held at OK", list) << phone << true << true;
        }
    }

    // The list file is held at start and the dialog opens with an empty
    // list; the file comes free and loads while the dialog is open (or only
    // after OK): OK never erases what the file holds, and what the dialog
    // added is stored beside it.
    void lateLoadNotOverwritten()
    {
        QFETCH(bool, phone);
        QFETCH(bool, add);
        QFETCH(bool, heldAtOk);
        const QString file = phone ? path.sms_file : path.smtp_file;
        const QString table = phone ? "sms" : "smtp";
        const QStringList stored
            = phone ? QStringList { "111", "222" } : QStringList { "first@example.org", "second@example.org" };
        const QString added = phone ? "333" : "third@example.org";
        startWithBothOn();
        // First store the list in a normal start, then throw the loaded state away and start again
        // with the file held.
        QVERIFY(phone ? sModify_SMS_User(stored) : sModify_Smtp_User(stored));
        reset_shared_state();
        // reset_shared_state clears the paths too, so they must be filled again before the second
        // start.
        fill_path(m_dir->path());
        const int waitBefore = BrokenFile::busyWaitMs();
        // The second start runs with the busy wait set to 300 ms; the earlier value is restored
        // right after it.
        BrokenFile::setBusyWaitMs(300);
        ForeignLock lock;
        QVERIFY(lock.hold(file));
        startWithBothOn();
        BrokenFile::setBusyWaitMs(waitBefore);
        // The file is still held when the start ends.
        QVERIFY(BrokenFile::isHeld(file));
        // Empties the notice queue, so the single notice counted at the end belongs to the late
        // load.
        BrokenFile::takeNotices();

        QScopedPointer<QDialog> dlg(phone ? static_cast<QDialog *>(new SMSSetDialog) : new EmailSetDialog);
        dlg->show();
        // The dialog opens with an empty list because nothing could be loaded yet.
        QCOMPARE(child<QListWidget>(dlg.data(), "listWidget")->count(), 0);
        if (add && phone)
            addThroughDialog<SMSPhoneNumberDialog>(button(dlg.data(), "bt_add"), added);
        else if (add)
            addThroughDialog<EmailAddressDialog>(button(dlg.data(), "bt_add"), added);
        if (!heldAtOk) {
            lock.release();
            // With the lock gone, loading the held file now has to succeed.
            QVERIFY(recipients_load_held());
        }
        const BoxSeen box = clickExpectingBox(button(dlg.data(), "bt_ok"));
        // A box appears only when OK is pressed while the file is still held; it says the file is
        // not loaded yet and the entries will be stored once it is.
        QCOMPARE(box.shown, heldAtOk);
        if (heldAtOk) {
            QVERIFY2(box.text.contains(file + " is held by another program and not loaded yet"),
                     qPrintable(box.text));
            QVERIFY2(box.text.contains("stored in it once it is loaded"), qPrintable(box.text));
        }
        // In every case OK closes the dialog, even while the file is held.
        QVERIFY(!dlg->isVisible());
        if (heldAtOk) {
            lock.release();
            // Releasing after OK lets the late load merge the stored rows with the entry the
            // dialog added.
            QVERIFY(recipients_load_held());
        }
        QStringList want = stored;
        if (add)
            want << added;
        QStringList rows;
        // Rows are unscrambled with flag 1 and both lists sorted, so only the set is compared, not
        // the order of the merge.
        for (const QString &r : tableRows(file, table))
            rows << getXorEncryptDecrypt(r, 1);
        rows.sort();
        want.sort();
        QCOMPARE(rows, want);
        QStringList inUse = phone ? sms.sms_phoneList : smtp.smtp_list;
        inUse.sort();
        QCOMPARE(inUse, want);
        // The box of the late load says whether what was entered is stored.
        const QList<BrokenFile::Notice> notices = BrokenFile::takeNotices();
        QCOMPARE(notices.size(), 1);
        // One notice per late load: LoadedLaterStored when the dialog's entries waited for the
        // load, LoadedLater otherwise.
        QCOMPARE(int(notices.first().kind),
                 int(heldAtOk ? BrokenFile::Kind::LoadedLaterStored : BrokenFile::Kind::LoadedLater));
    }

    void okUnderForeignLockSaysTryAgain_data() { bothLists(); }

    // Another program's write transaction on a loaded list: OK says so,
    // changes nothing and keeps the dialog open; the next OK stores.
    void okUnderForeignLockSaysTryAgain()
    {
        QFETCH(bool, phone);
        const QString file = phone ? path.sms_file : path.smtp_file;
        const QString table = phone ? "sms" : "smtp";
        const QString old = phone ? "111" : "a@example.org";
        const QString added = phone ? "222" : "b@example.org";
        startWithBothOn();
        QVERIFY(phone ? sModify_SMS_User({ old }) : sModify_Smtp_User({ old }));
        QScopedPointer<QDialog> dlg(phone ? static_cast<QDialog *>(new SMSSetDialog) : new EmailSetDialog);
        dlg->show();
        if (phone)
            addThroughDialog<SMSPhoneNumberDialog>(button(dlg.data(), "bt_add"), added);
        else
            addThroughDialog<EmailAddressDialog>(button(dlg.data(), "bt_add"), added);
        ForeignLock lock;
        // The lock is taken after the list has loaded, so this checks a foreign write transaction
        // at the moment of storing, not at loading.
        QVERIFY(lock.hold(file));
        const BoxSeen box = clickExpectingBox(button(dlg.data(), "bt_ok"));
        QVERIFY(box.shown);
        QVERIFY2(box.text.contains(file + " is held by another program: try again"), qPrintable(box.text));
        // Refused OK keeps the dialog open and leaves the in-memory list at the single old entry.
        QVERIFY(dlg->isVisible());
        QCOMPARE(phone ? sms.sms_phoneList : smtp.smtp_list, QStringList { old });
        lock.release();
        // The file is unchanged after the refusal, before the second try.
        QCOMPARE(tableRows(file, table), scrambled({ old }));
        const BoxSeen again = clickExpectingBox(button(dlg.data(), "bt_ok"));
        // The second OK stores both entries without a box and closes the dialog.
        QVERIFY(!again.shown);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(tableRows(file, table), scrambled({ old, added }));
    }

    void emailOkStoresEverything()
    {
        startUp();
        EmailSetDialog dlg;
        dlg.show();
        // Server, port and login fields stay disabled until the start box is ticked.
        QVERIFY(!edit(&dlg, "lineEdit_server")->isEnabled());
        child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        QVERIFY(edit(&dlg, "lineEdit_server")->isEnabled());
        edit(&dlg, "lineEdit_sendaddress")->setText("station@example.org");
        edit(&dlg, "lineEdit_server")->setText("mail.example.org");
        // A leading zero is accepted and stored as 25.
        edit(&dlg, "lineEdit_port")->setText("025");
        // Account and password are typed key by key, as a user would enter them.
        QTest::keyClicks(edit(&dlg, "ld_account"), "station");
        QTest::keyClicks(edit(&dlg, "ld_code"), "Pass-w0rd!");
        addThroughDialog<EmailAddressDialog>(button(&dlg, "bt_add"), "ops@example.org");
        addThroughDialog<EmailAddressDialog>(button(&dlg, "bt_add"), "boss.one@corp.example.com");
        QCOMPARE(child<QListWidget>(&dlg, "listWidget")->count(), 2);

        button(&dlg, "bt_ok")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));

        QCOMPARE(iniValue("smtp_flag").toBool(), true);
        QCOMPARE(iniValue("smtp_confirmflag").toBool(), false);
        QCOMPARE(iniValue("smtp_port").toInt(), 25);
        // No event was chosen, so the stored event mask is 0.
        QCOMPARE(iniValue("smtp_log_choose").toULongLong(), 0ULL);
        const QList<QPair<QString, QString>> secrets { { "smtp_addr", "station@example.org" },
                                                       { "smtp_server", "mail.example.org" },
                                                       { "smtp_account", "station" },
                                                       { "smtp_code", "Pass-w0rd!" } };
        // Each text setting is stored scrambled with flag 0, and the plain text must not appear in
        // the stored value.
        for (const auto &s : secrets) {
            const QString stored = iniValue(s.first).toString();
            QCOMPARE(stored, getXorEncryptDecrypt(s.second, 0));
            QVERIFY2(!stored.contains(s.second), qPrintable(s.first));
        }
        QFile raw(path.ini_file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // The password must not appear anywhere in the raw INI file either.
        QVERIFY(!raw.readAll().contains("Pass-w0rd!"));
        // The settings file holds secrets, so only its owner may read and write it.
        QCOMPARE(QFile::permissions(path.ini_file) & kModeMask, kOwnerOnly);

        const QStringList recipients { "ops@example.org", "boss.one@corp.example.com" };
        QCOMPARE(tableRows(path.smtp_file, "smtp"), scrambled(recipients));

        QReadLocker locker(&smtp.lock);
        QCOMPARE(int(smtp.smtp_flag), 1);
        // A stored e-mail channel raises smtp_changed to 1, which startUp had zeroed.
        QCOMPARE(int(smtp.smtp_changed), 1);
        QCOMPARE(smtp.smtp_addr, QString("station@example.org"));
        QCOMPARE(smtp.smtp_server, QString("mail.example.org"));
        QCOMPARE(smtp.smtp_account, QString("station"));
        QCOMPARE(smtp.smtp_code, QString("Pass-w0rd!"));
        QCOMPARE(smtp.smtp_port, 25);
        QCOMPARE(QStringList(smtp.smtp_list), recipients);
    }

    // With alarms on and no event selected nothing is sent: the dialog says it.
    void noEventSelectedIsSaid_data() { bothLists(); }

    void noEventSelectedIsSaid()
    {
        QFETCH(bool, phone);
        startUp();
        struct Case
        {
            bool on;
            quint64 mask;
            bool said;
        };
        // Three cases: on with mask 0 must show the notice; on with bit 5 set and off with mask 0
        // must hide it.
        for (const Case &c :
             { Case { true, 0, true }, Case { true, quint64(1) << 5, false }, Case { false, 0, false } }) {
            if (phone) {
                QWriteLocker locker(&sms.lock);
                sms.sms_flag = c.on;
                sms.sms_log_choose = c.mask;
            } else {
                QWriteLocker locker(&smtp.lock);
                smtp.smtp_flag = c.on ? 1 : 0;
                smtp.smtp_log_choose = c.mask;
            }
            std::unique_ptr<QDialog> dlg;
            if (phone)
                dlg = std::make_unique<SMSSetDialog>();
            else
                dlg = std::make_unique<EmailSetDialog>();
            dlg->show();
            // The notice label exists in both dialogs under the same name.
            QLabel *label = dlg->findChild<QLabel *>(QStringLiteral("label_noevent"));
            QVERIFY(label);
            QCOMPARE(label->isVisible(), c.said);
            // The text is checked even when the label is hidden, so it is always ready to show.
            QVERIFY2(label->text().contains(QStringLiteral("no event is selected")),
                     qPrintable(label->text()));
            if (c.said) {
                // Switched off in the dialog: nothing to say.
                child<QCheckBox>(dlg.get(), "checkBox_smtpflag")->click();
                QVERIFY(!label->isVisible());
                child<QCheckBox>(dlg.get(), "checkBox_smtpflag")->click();
                QVERIFY(label->isVisible());
            }
        }
    }

    // Ticking the start box with no event selected brings the notice up and
    // leaves every field where it was, under the pointer.
    void noEventNoticeMovesNoField_data() { bothLists(); }

    void noEventNoticeMovesNoField()
    {
        QFETCH(bool, phone);
        startUp();
        // Off with mask 0 opens the dialog with the notice hidden; ticking the start box is what
        // must bring it up.
        if (phone) {
            QWriteLocker locker(&sms.lock);
            sms.sms_flag = false;
            sms.sms_log_choose = 0;
        } else {
            QWriteLocker locker(&smtp.lock);
            smtp.smtp_flag = 0;
            smtp.smtp_log_choose = 0;
        }
        std::unique_ptr<QDialog> dlg;
        if (phone)
            dlg = std::make_unique<SMSSetDialog>();
        else
            dlg = std::make_unique<EmailSetDialog>();
        dlg->show();
        // Geometry is read only after the window is exposed, so positions come from the final
        // layout.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QLabel *label = dlg->findChild<QLabel *>(QStringLiteral("label_noevent"));
        QVERIFY(label && !label->isVisible());
        // Maps each named child, except the notice and Qt's own qt_ helpers, to its rectangle in
        // dialog coordinates.
        auto places = [&] {
            QMap<QString, QRect> out;
            for (QWidget *w : dlg->findChildren<QWidget *>()) {
                if (w != label && !w->objectName().isEmpty()
                    && !w->objectName().startsWith(QLatin1String("qt_")))
                    out.insert(w->objectName(), QRect(w->mapTo(dlg.get(), QPoint(0, 0)), w->size()));
            }
            return out;
        };
        QApplication::processEvents();
        const QMap<QString, QRect> before = places();
        const QSize size = dlg->size();
        auto *start = child<QCheckBox>(dlg.get(), "checkBox_smtpflag");
        // Ticks, unticks and ticks again; each time the notice follows the box and the dialog size
        // and every field rectangle must match the first reading.
        for (bool on : { true, false, true }) {
            start->click();
            QCOMPARE(start->isChecked(), on);
            QApplication::processEvents();
            QCOMPARE(label->isVisible(), on);
            QCOMPARE(dlg->size(), size);
            const QMap<QString, QRect> now = places();
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                QVERIFY2(now.value(it.key()) == it.value(),
                         qPrintable(QStringLiteral("%1 moved from %2,%3 to %4,%5 (notice %6)")
                                        .arg(it.key())
                                        .arg(it.value().x())
                                        .arg(it.value().y())
                                        .arg(now.value(it.key()).x())
                                        .arg(now.value(it.key()).y())
                                        .arg(on ? "shown" : "hidden")));
        }
        // The notice lies under the event row, over none of the fields.
        const QRect notice(label->mapTo(dlg.get(), QPoint(0, 0)), label->size());
        const QRect eventButton = before.value(QStringLiteral("bt_eventselected"));
        // The notice's top lies below the bottom of the event button.
        QVERIFY(notice.top() > eventButton.bottom());
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QWidget *w = dlg->findChild<QWidget *>(it.key());
            // Only interactive widgets count; labels and group boxes may share space with the
            // notice.
            if (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractButton *>(w)
                || qobject_cast<QComboBox *>(w) || qobject_cast<QListWidget *>(w))
                QVERIFY2(!notice.intersects(it.value()), qPrintable(it.key()));
        }
    }

    void emailOffStoresOnlyFlag()
    {
        storedMailSettings(false);
        const QStringList keysBefore = iniKeys();
        EmailSetDialog dlg;
        // The stored settings load with mail on.
        QVERIFY(child<QCheckBox>(&dlg, "checkBox_smtpflag")->isChecked());
        // The server change and the new recipient are made before switching off; none of them may
        // be stored.
        edit(&dlg, "lineEdit_server")->setText("new.example.org");
        addThroughDialog<EmailAddressDialog>(button(&dlg, "bt_add"), "second@example.org");
        child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        // Switching off disables the recipient group.
        QVERIFY(!child<QWidget>(&dlg, "groupBox_3")->isEnabled());
        button(&dlg, "bt_ok")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));

        QCOMPARE(iniValue("smtp_flag").toBool(), false);
        // OK with mail off writes only the switch: the set of keys, the server, the password and
        // the recipient table stay as stored.
        QCOMPARE(iniKeys(), keysBefore);
        QCOMPARE(iniValue("smtp_server").toString(), getXorEncryptDecrypt("old.example.org", 0));
        QCOMPARE(iniValue("smtp_code").toString(), getXorEncryptDecrypt("Old-Secret-77", 0));
        QCOMPARE(tableRows(path.smtp_file, "smtp"), scrambled({ "first@example.org" }));
        QReadLocker locker(&smtp.lock);
        QCOMPARE(int(smtp.smtp_flag), 0);
        // An OK that stores only the switch leaves smtp_changed at 0.
        QCOMPARE(int(smtp.smtp_changed), 0);
        QCOMPARE(smtp.smtp_server, QString("old.example.org"));
        QCOMPARE(QStringList(smtp.smtp_list), QStringList { "first@example.org" });
    }

    void emailPortField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("stored");
        // Two refusals: a value that is not a plain positive number is an illegal format, a number
        // outside 1 to 65535 or an empty field is a range error.
        const QString illegal = "Illegal format!";
        const QString range = "The port must be a number from 1 to 65535!";
        // Accepted rows store the number: 025 as 25, 65535 as itself.
        QTest::newRow("leading zero") << "025" << QString() << 25;
        QTest::newRow("highest") << "65535" << QString() << 65535;
        QTest::newRow("empty") << "" << range << 0;
        QTest::newRow("above range") << "99999" << range << 0;
        QTest::newRow("70000") << "70000" << range << 0;
        QTest::newRow("92561") << "92561" << range << 0;
        // A number past the int range still gets the range message.
        QTest::newRow("past int") << "99999999999" << range << 0;
        QTest::newRow("zero") << "0" << illegal << 0;
        // All zeros is an illegal format, like a single zero.
        QTest::newRow("zeros") << "000" << illegal << 0;
        QTest::newRow("sign") << "-25" << illegal << 0;
        QTest::newRow("letters") << "25a" << illegal << 0;
    }

    void emailPortField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        QFETCH(int, stored);
        storedMailSettings(false);
        EmailSetDialog dlg;
        edit(&dlg, "lineEdit_port")->setText(typed);
        const BoxSeen box = clickExpectingBox(button(&dlg, "bt_ok"));
        QCOMPARE(box.shown, !refusal.isEmpty());
        if (!refusal.isEmpty()) {
            QCOMPARE(box.title, QString("Warning"));
            QCOMPARE(box.text, refusal);
            // The refusal box offers a single button.
            QVERIFY(box.onlyYes);
            QVERIFY(dlg.result() != QDialog::Accepted);
            // A malformed port is emptied, one out of range is kept to mend.
            QCOMPARE(edit(&dlg, "lineEdit_port")->text(), refusal == "Illegal format!" ? QString() : typed);
            // After a refusal the file and the record keep port 2525.
            QCOMPARE(iniValue("smtp_port").toInt(), 2525);
            QReadLocker locker(&smtp.lock);
            QCOMPARE(int(smtp.smtp_changed), 0);
            QCOMPARE(smtp.smtp_port, 2525);
        } else {
            QCOMPARE(iniValue("smtp_port").toInt(), stored);
            QReadLocker locker(&smtp.lock);
            QCOMPARE(smtp.smtp_port, stored);
        }
    }

    // The sender may be empty only while mail is off; the test button also
    // checks the port before anything else.
    void emailSenderAndPortRefused_data()
    {
        QTest::addColumn<bool>("mailOn");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("refusal");
        const QString noSender = "Alarm e-mail needs a sender address: enter the sender E-mail address!";
        const QString range = "The port must be a number from 1 to 65535!";
        // Mail on with an empty sender is refused on OK.
        QTest::newRow("empty sender, mail on") << true << ""
                                               << "25"
                                               << "bt_ok" << noSender;
        // With mail off an empty sender and a port out of range pass, because OK then stores only
        // the switch.
        QTest::newRow("empty sender, mail off") << false << ""
                                                << "25"
                                                << "bt_ok" << QString();
        QTest::newRow("port 92561, mail off") << false << "ops@example.org"
                                              << "92561"
                                              << "bt_ok" << QString();
        // The test button checks the port even with a sender set.
        QTest::newRow("test, port 92561") << true << "ops@example.org"
                                          << "92561"
                                          << "bt_sendtest" << range;
        // With both an empty sender and a bad port, the port check comes first and gives the range
        // message.
        QTest::newRow("test, port 70000, no sender") << true << ""
                                                     << "70000"
                                                     << "bt_sendtest" << range;
    }

    void emailSenderAndPortRefused()
    {
        QFETCH(bool, mailOn);
        QFETCH(QString, sender);
        QFETCH(QString, port);
        QFETCH(QString, pressed);
        QFETCH(QString, refusal);
        storedMailSettings(false);
        EmailSetDialog dlg;
        dlg.show();
        if (!mailOn)
            child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        edit(&dlg, "lineEdit_sendaddress")->setText(sender);
        edit(&dlg, "lineEdit_port")->setText(port);
        edit(&dlg, "lineEdit_testaddress")->setText("ops@example.org");
        const BoxSeen box = clickExpectingBox(button(&dlg, qPrintable(pressed)));
        // A refused press must not leave a test running.
        QVERIFY(!dlg.testRunning());
        QCOMPARE(box.shown, !refusal.isEmpty());
        if (!refusal.isEmpty()) {
            QCOMPARE(box.title, QString("Warning"));
            QCOMPARE(box.text, refusal);
            QVERIFY(box.onlyYes);
            QVERIFY(dlg.result() != QDialog::Accepted);
            // The sender field keeps what was typed; only malformed entries empty their field.
            QCOMPARE(edit(&dlg, "lineEdit_sendaddress")->text(), sender);
            QCOMPARE(iniValue("smtp_addr").toString(), getXorEncryptDecrypt("old@example.org", 0));
            QCOMPARE(iniValue("smtp_flag").toBool(), true);
        } else {
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QCOMPARE(iniValue("smtp_flag").toBool(), false);
            // Mail off stores only the switch.
            QCOMPARE(iniValue("smtp_addr").toString(), getXorEncryptDecrypt("old@example.org", 0));
            QCOMPARE(iniValue("smtp_port").toInt(), 2525);
        }
        QReadLocker locker(&smtp.lock);
        // The record's flag is 0 only after an accepted OK with mail off; after a refusal it keeps
        // the stored 1.
        QCOMPARE(int(smtp.smtp_flag), refusal.isEmpty() ? 0 : 1);
        // Neither a refusal nor a mail-off OK raises smtp_changed.
        QCOMPARE(int(smtp.smtp_changed), 0);
        QCOMPARE(smtp.smtp_addr, QString("old@example.org"));
        QCOMPARE(smtp.smtp_port, 2525);
    }

    // Every malformed entry empties its field, warns and stores nothing.
    void illegalFormat_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("typed");
        // Rows name the field by where: sender and testaddress in the e-mail dialog, recipient and
        // phone in their own dialogs, testnumber in the SMS dialog.
        QTest::newRow("sender without dot") << "sender"
                                            << "ops@localhost";
        QTest::newRow("sender with space") << "sender"
                                           << "o ps@example.org";
        QTest::newRow("sender plus") << "sender"
                                     << "ops+x@example.org";
        QTest::newRow("sender trailing newline") << "sender"
                                                 << "ops@example.org\n";
        QTest::newRow("recipient without at") << "recipient"
                                              << "ops.example.org";
        QTest::newRow("recipient umlaut") << "recipient" << QString::fromUtf8("\u00f6ps@example.org");
        // An empty test address is refused, while an empty entry in the address dialog is
        // accepted, as wellFormedEntries shows.
        QTest::newRow("test address empty") << "testaddress"
                                            << "";
        QTest::newRow("test address bad") << "testaddress"
                                          << "ops@example";
        QTest::newRow("phone plus") << "phone"
                                    << "+4912345";
        QTest::newRow("phone space") << "phone"
                                     << "123 45";
        QTest::newRow("test number letters") << "testnumber"
                                             << "12ab";
        QTest::newRow("test number plus") << "testnumber"
                                          << "+12";
    }

    void illegalFormat()
    {
        QFETCH(QString, where);
        QFETCH(QString, typed);
        storedMailSettings(false);
        {
            QWriteLocker locker(&sms.lock);
            // SMS is on, so a test number that got through would put a message in sms_queue.
            sms.sms_flag = true;
        }
        BoxSeen box;
        QString left = QStringLiteral("not emptied");
        // The sender is checked on OK and the test address on Send test message.
        if (where == "sender" || where == "testaddress") {
            EmailSetDialog dlg;
            QLineEdit *field
                = edit(&dlg, where == "sender" ? "lineEdit_sendaddress" : "lineEdit_testaddress");
            field->setText(typed);
            box = clickExpectingBox(button(&dlg, where == "sender" ? "bt_ok" : "bt_sendtest"));
            left = field->text();
            QVERIFY(dlg.result() != QDialog::Accepted);
        } else if (where == "recipient" || where == "phone") {
            QScopedPointer<QDialog> d(where == "recipient" ? static_cast<QDialog *>(new EmailAddressDialog)
                                                           : new SMSPhoneNumberDialog);
            d->show();
            edit(d.data(), "lineEdit_addr")->setText(typed);
            box = clickExpectingBox(button(d.data(), "pushButton"));
            left = edit(d.data(), "lineEdit_addr")->text();
            // The address and number dialogs end as Rejected after a malformed entry.
            QCOMPARE(d->result(), int(QDialog::Rejected));
        } else {
            SMSSetDialog dlg;
            edit(&dlg, "lineEdit_sendaddress")->setText(typed);
            box = clickExpectingBox(button(&dlg, "bt_sendtest"));
            left = edit(&dlg, "lineEdit_sendaddress")->text();
            QReadLocker locker(&sms.lock);
            // A refused test number queues nothing.
            QVERIFY(sms.sms_queue.isEmpty());
        }
        QVERIFY(box.shown);
        QCOMPARE(box.title, QString("Warning"));
        QCOMPARE(box.text, QString("Illegal format!"));
        QVERIFY(box.onlyYes);
        // The field was emptied.
        QVERIFY(left.isEmpty());
        // A refused sender leaves the stored one and smtp_changed untouched.
        if (where == "sender") {
            QCOMPARE(iniValue("smtp_addr").toString(), getXorEncryptDecrypt("old@example.org", 0));
            QReadLocker locker(&smtp.lock);
            QCOMPARE(int(smtp.smtp_changed), 0);
        }
    }

    void wellFormedEntries_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("typed");
        // Underscore, hyphen, dot and a hyphenated domain are accepted.
        QTest::newRow("address") << false << "a_b-c.d@mail-1.example.org";
        // Empty entries pass without a box in both dialogs.
        QTest::newRow("empty address") << false << "";
        QTest::newRow("number") << true << "004912345678";
        QTest::newRow("empty number") << true << "";
    }

    void wellFormedEntries()
    {
        QFETCH(bool, phone);
        QFETCH(QString, typed);
        startUp();
        if (phone) {
            SMSPhoneNumberDialog d;
            d.show();
            edit(&d, "lineEdit_addr")->setText(typed);
            // No box, Accepted, and the accessor returns the text exactly as typed.
            QVERIFY(!clickExpectingBox(button(&d, "pushButton")).shown);
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(d.phoneNumber(), typed);
        } else {
            EmailAddressDialog d;
            d.show();
            edit(&d, "lineEdit_addr")->setText(typed);
            QVERIFY(!clickExpectingBox(button(&d, "pushButton")).shown);
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(d.address(), typed);
        }
    }

    // The test mail goes out with the dialog's settings; the live record and
    // the recipient file keep the stored ones, and Cancel leaves them so.
    void testMailReachesServer()
    {
        storedMailSettings(true);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        PeerProcess peer;
        // The peer accepts only the login station with this password; outdir receives its log and
        // the messages it takes.
        QVERIFY(peer.start(kPython,
                           { peerScript("smtp_aiosmtpd.py"), "--outdir", out.path(), "--user", "station",
                             "--password", "Pass-w0rd!" }));
        // The peer prints READY and its port once it is listening; the regular expression takes
        // the port from that line.
        QVERIFY(peer.waitForOutput("READY ", 30000));
        const QRegularExpressionMatch m
            = QRegularExpression("READY (\\d+)").match(QString::fromUtf8(peer.output()));
        QVERIFY(m.hasMatch());

        {
            EmailSetDialog dlg;
            dlg.show();
            // Every setting typed here differs from the stored ones, so the test shows which
            // settings the test message used.
            edit(&dlg, "lineEdit_sendaddress")->setText("station@example.org");
            edit(&dlg, "lineEdit_server")->setText("127.0.0.1");
            edit(&dlg, "lineEdit_port")->setText(m.captured(1));
            edit(&dlg, "ld_account")->setText("station");
            QTest::keyClicks(edit(&dlg, "ld_code"), "Pass-w0rd!");
            addThroughDialog<EmailAddressDialog>(button(&dlg, "bt_add"), "list@example.org");
            edit(&dlg, "lineEdit_testaddress")->setText("ops@example.org");
            BoxSeen box;
            sendTestMail(dlg, box);
            // sendTestMail asserts internally; return at once if it already failed.
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(box.title, QString("Test E-mail"));
            QCOMPARE(box.text,
                     QString("The server accepted the test message:\n250 Message accepted for delivery"));
            {
                QReadLocker locker(&smtp.lock);
                // The running test must not change the live record.
                QCOMPARE(smtp.smtp_server, QString("old.example.org"));
            }
            // Cancel after a test keeps the stored settings unchanged.
            button(&dlg, "bt_cancel")->click();
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }

        // The peer writes 001.json once it has taken the first message; waiting for it ensures its
        // log is complete before reading.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out.filePath("001.json")), 30000);
        QFile events(out.filePath("events.log"));
        QVERIFY(events.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(events.readAll());
        // The peer's log shows the login and the envelope built from the dialog's sender and test
        // address.
        QVERIFY2(log.contains("AUTH LOGIN ok"), qPrintable(log));
        QVERIFY2(log.contains("MAIL station@example.org"), qPrintable(log));
        QVERIFY2(log.contains("RCPT ops@example.org"), qPrintable(log));
        QFile mail(out.filePath("001.eml"));
        QVERIFY(mail.open(QIODevice::ReadOnly));
        QVERIFY(mail.readAll().contains("Quorvalent test E-mail"));
        // The peer stops before the stored state is checked.
        peer.stop();

        // File, table and record keep every stored value: the test message changed nothing.
        QCOMPARE(iniValue("smtp_server").toString(), getXorEncryptDecrypt("old.example.org", 0));
        QCOMPARE(tableRows(path.smtp_file, "smtp"), scrambled({ "first@example.org" }));
        QReadLocker locker(&smtp.lock);
        // Neither the test message nor Cancel raises smtp_changed.
        QCOMPARE(int(smtp.smtp_changed), 0);
        QCOMPARE(int(smtp.smtp_flag), 1);
        QCOMPARE(smtp.smtp_addr, QString("old@example.org"));
        QCOMPARE(smtp.smtp_server, QString("old.example.org"));
        QCOMPARE(smtp.smtp_port, 2525);
        QCOMPARE(smtp.smtp_account, QString("oldaccount"));
        QCOMPARE(smtp.smtp_code, QString("Old-Secret-77"));
        QCOMPARE(smtp.smtp_log_choose, 0x8000000000000005ULL);
        QCOMPARE(QStringList(smtp.smtp_list), QStringList { "first@example.org" });
    }

    // The test message says how the dialogue ended.
    void testMailShowsOutcome_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("outcome");
        const QString failed = "The test message was not sent:\n";
        // The server column holds a kind word and options: aiosmtpd with its options, script with
        // a reply, or closed port.
        QTest::newRow("accepted")
            << "aiosmtpd"
            << "The server accepted the test message:\n250 Message accepted for delivery";
        QTest::newRow("wrong password")
            << "aiosmtpd other-password"
            << failed + "the password refused: 535 5.7.8 Authentication credentials invalid";
        QTest::newRow("recipient refused")
            << "aiosmtpd refuse-rcpt" << failed + "RCPT TO refused: 550 5.1.1 Mailbox unavailable";
        QTest::newRow("certificate not trusted")
            << "aiosmtpd tls"
            << failed + "Certificate not trusted: The certificate is self-signed, and untrusted";
        QTest::newRow("greeting 554")
            << "script 554" << failed + "The server refused the connection: 554 5.3.2 no service";
        // Five seconds is the dialog's limit for an answer; the script greets, reads one line and
        // then waits 8 s, so the limit is reached at EHLO.
        QTest::newRow("no answer") << "script silent" << failed + "No answer within 5 s (at EHLO)";
        // %1 is replaced by the free port found in the test.
        QTest::newRow("connection refused") << "closed port" << failed + "Connection refused by 127.0.0.1:%1";
    }

    void testMailShowsOutcome()
    {
        QFETCH(QString, server);
        QFETCH(QString, outcome);
        startUp();
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // The first word picks the server, the rest are its options.
        const QStringList kind = server.split(' ');
        MailPeer mail("station", kind.contains("other-password") ? "other" : "Pass-w0rd!");
        PeerProcess script;
        quint16 port = 0;
        if (kind.first() == "aiosmtpd") {
            QStringList extra;
            if (kind.contains("refuse-rcpt"))
                extra << "--refuse-rcpt"
                      << "ops@example.org";
            if (kind.contains("tls")) {
                QProcess openssl;
                openssl.start("openssl",
                              { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                work.filePath("key.pem"), "-out", work.filePath("cert.pem") });
                // openssl must end within 60 s with exit code 0.
                QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
                extra << "--cert" << work.filePath("cert.pem") << "--key" << work.filePath("key.pem");
            }
            QVERIFY(mail.start(extra));
            port = mail.port();
        } else if (kind.first() == "script") {
            QJsonArray steps;
            // The 554 script refuses at the greeting; the other script greets, reads one line and
            // pauses 8 s.
            if (kind.contains("554"))
                steps.append(QJsonObject { { "send", "554 5.3.2 no service\r\n" } });
            else
                steps = QJsonArray { QJsonObject { { "send", "220 mail.test\r\n" } },
                                     QJsonObject { { "recv", 1 } }, QJsonObject { { "pause", 8 } } };
            QFile f(work.filePath("script.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QJsonDocument(steps).toJson());
            f.close();
            QVERIFY(script.start(kPython,
                                 { peerScript("smtp_script.py"), "--script", f.fileName(), "--log",
                                   work.filePath("log.jsonl") }));
            // Takes the port the script reported when it started listening.
            port = readyPort(script);
        } else {
            QTcpServer probe;
            // Port 0 lets the system pick a free port; closing it again leaves a port with no
            // listener, so connecting is refused.
            QVERIFY(probe.listen(QHostAddress("127.0.0.1"), 0));
            port = probe.serverPort();
            probe.close();
            outcome = outcome.arg(port);
        }
        // Every branch must have found a port.
        QVERIFY(port != 0);

        EmailSetDialog dlg;
        dlg.show();
        // The start box is ticked from the off state that startUp loads with no INI file.
        child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        edit(&dlg, "lineEdit_sendaddress")->setText("station@example.org");
        edit(&dlg, "lineEdit_server")->setText("127.0.0.1");
        edit(&dlg, "lineEdit_port")->setText(QString::number(port));
        QTest::keyClicks(edit(&dlg, "ld_account"), "station");
        QTest::keyClicks(edit(&dlg, "ld_code"), "Pass-w0rd!");
        edit(&dlg, "lineEdit_testaddress")->setText("ops@example.org");
        BoxSeen box;
        int ticks = 0;
        QElapsedTimer timer;
        timer.start();
        sendTestMail(dlg, box, &ticks);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(box.title, QString("Test E-mail"));
        QCOMPARE(box.text, outcome);
        QVERIFY(box.onlyYes);
        // Only the silent server gives a wait long enough to measure.
        if (server == "script silent") {
            // The window ran its timers all along the 5 s wait.
            QVERIFY(timer.elapsed() >= 4500);
            // 30 ticks of 100 ms show the window ran its timers for at least 3 s of the wait.
            QVERIFY2(ticks >= 30, qPrintable(QString::number(ticks)));
        }
    }

    // Without a sender nothing is sent, and the box says why.
    void testMailWithoutSenderSaysWhy()
    {
        startUp();
        // A listener on a free port records any connection attempt.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress("127.0.0.1"), 0));
        EmailSetDialog dlg;
        dlg.show();
        child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        edit(&dlg, "lineEdit_sendaddress")->clear();
        edit(&dlg, "lineEdit_server")->setText("127.0.0.1");
        edit(&dlg, "lineEdit_port")->setText(QString::number(server.serverPort()));
        edit(&dlg, "lineEdit_testaddress")->setText("ops@example.org");
        BoxSeen box;
        sendTestMail(dlg, box);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(box.title, QString("Test E-mail"));
        QCOMPARE(box.text,
                 QString("The test message was not sent:\n"
                         "No sender E-mail address is set, so no message was sent."));
        // Neither the dialog nor the direct call below may connect: nothing pending now and
        // nothing within 200 ms.
        QVERIFY(!server.hasPendingConnections());
        QVERIFY(!server.waitForNewConnection(200));
        QString outcome;
        // The sending function refuses an empty sender with the same text the box showed, before
        // any connection.
        QVERIFY(!sSend_test_mail("ops@example.org", QString(), "127.0.0.1", server.serverPort(), "station",
                                 "Pass-w0rd!", &outcome));
        QCOMPARE(outcome, QString("No sender E-mail address is set, so no message was sent."));
        QVERIFY(!server.waitForNewConnection(200));
        QReadLocker locker(&smtp.lock);
        QCOMPARE(int(smtp.smtp_changed), 0);
        // The server typed in the dialog never reaches the live record.
        QCOMPARE(smtp.smtp_server, QString());
    }

    // The stored password never reaches a widget; an untouched field keeps
    // it, a typed one replaces it, and only Clear login drops the login.
    // The account is shown whatever the confirm flag says.
    void passwordNeverShown_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("clear");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("code");
        // Columns: confirm flag, password typed, whether Clear login is pressed, then the expected
        // account and password after OK.
        QTest::newRow("shown kept") << true << QString() << false << "oldaccount"
                                    << "Old-Secret-77";
        QTest::newRow("shown replaced") << true << "New-Secret-1" << false << "oldaccount"
                                        << "New-Secret-1";
        QTest::newRow("not confirmed, kept") << false << QString() << false << "oldaccount"
                                             << "Old-Secret-77";
        QTest::newRow("not confirmed, replaced") << false << "New-Secret-2" << false << "oldaccount"
                                                 << "New-Secret-2";
        // Clear login with nothing typed stores an empty account and an empty password.
        QTest::newRow("cleared") << false << QString() << true << ""
                                 << "";
        // After Clear login a typed password is stored with an empty account.
        QTest::newRow("cleared, then a new password") << true << "New-Secret-3" << true << ""
                                                      << "New-Secret-3";
    }

    void passwordNeverShown()
    {
        QFETCH(bool, confirm);
        QFETCH(QString, typed);
        QFETCH(bool, clear);
        QFETCH(QString, account);
        QFETCH(QString, code);
        storedMailSettings(confirm);
        EmailSetDialog dlg;
        dlg.show();
        QLineEdit *codeEdit = edit(&dlg, "ld_code");
        // The stored password must not appear in the text or placeholder of any line edit; the
        // password field shows only a placeholder.
        QCOMPARE(codeEdit->echoMode(), QLineEdit::Password);
        for (QLineEdit *e : dlg.findChildren<QLineEdit *>()) {
            QVERIFY(!e->text().contains("Old-Secret-77"));
            QVERIFY(!e->placeholderText().contains("Old-Secret-77"));
        }
        QCOMPARE(codeEdit->placeholderText(), QString("Password stored"));
        // The account is shown whatever the confirm flag says.
        QCOMPARE(edit(&dlg, "ld_account")->text(), QString("oldaccount"));
        if (clear) {
            button(&dlg, "bt_clearlogin")->click();
            QVERIFY(edit(&dlg, "ld_account")->text().isEmpty());
            // Clear login empties the account and removes the placeholder, so nothing stored
            // remains.
            QVERIFY(codeEdit->placeholderText().isEmpty());
        }
        if (!typed.isEmpty())
            QTest::keyClicks(codeEdit, typed);
        button(&dlg, "bt_ok")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(iniValue("smtp_code").toString(), getXorEncryptDecrypt(code, 0));
        QCOMPARE(iniValue("smtp_account").toString(), getXorEncryptDecrypt(account, 0));
        // The confirm flag is written back as loaded.
        QCOMPARE(iniValue("smtp_confirmflag").toBool(), confirm);
        QReadLocker locker(&smtp.lock);
        QCOMPARE(smtp.smtp_code, code);
        QCOMPARE(smtp.smtp_account, account);
    }

    // Opening Email Set and pressing OK, again after a restart, keeps the
    // stored login.
    void reopenKeepsLoginAcrossRestart()
    {
        storedMailSettings(false);
        for (int run = 0; run < 2; ++run) {
            {
                EmailSetDialog dlg;
                dlg.show();
                button(&dlg, "bt_ok")->click();
                QCOMPARE(dlg.result(), int(QDialog::Accepted));
            }
            QCOMPARE(iniValue("smtp_account").toString(), getXorEncryptDecrypt("oldaccount", 0));
            QCOMPARE(iniValue("smtp_code").toString(), getXorEncryptDecrypt("Old-Secret-77", 0));
            // A restart: the record is read again from the files.
            reset_shared_state();
            {
                QWriteLocker locker(&smtp.lock);
                smtp.smtp_account.clear();
                smtp.smtp_code.clear();
            }
            startUp();
            QReadLocker locker(&smtp.lock);
            QCOMPARE(smtp.smtp_account, QString("oldaccount"));
            QCOMPARE(smtp.smtp_code, QString("Old-Secret-77"));
        }
    }

    void loginDialogKeepsPasswordHidden()
    {
        storedMailSettings(true);
        EmailLoginDlg dlg;
        dlg.show();
        QCOMPARE(edit(&dlg, "ld_code")->echoMode(), QLineEdit::Password);
        // The login dialog shows the account but leaves the password field empty.
        QVERIFY(edit(&dlg, "ld_code")->text().isEmpty());
        QCOMPARE(edit(&dlg, "ld_account")->text(), QString("oldaccount"));
        edit(&dlg, "ld_account")->setText("acc2");
        button(&dlg, "loginBtn")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.account(), QString("acc2"));
        // With the password field untouched, the stored password is returned and kept in the
        // record beside the new account.
        QCOMPARE(dlg.password(), QString("Old-Secret-77"));
        QReadLocker locker(&smtp.lock);
        QCOMPARE(smtp.smtp_account, QString("acc2"));
        QCOMPARE(smtp.smtp_code, QString("Old-Secret-77"));
        // Login changes alone do not raise smtp_changed.
        QCOMPARE(int(smtp.smtp_changed), 0);
    }

    void smsOkStoresSettings_data()
    {
        QTest::addColumn<QString>("storedPort");
        QTest::addColumn<int>("storedIndex");
        QTest::addColumn<int>("pickIndex");
        QTest::addColumn<QString>("savedPort");
        // Columns: stored port, the index it must show at, the index picked (-1 for none) and the
        // port expected after OK.
        QTest::newRow("offered port kept") << "/dev/ttyS3" << 2 << -1 << "/dev/ttyS3";
        QTest::newRow("offered port changed") << "/dev/ttyS3" << 2 << 4 << "/dev/ttyS5";
        // A stored port outside the offered ones appears at index 0 and is kept.
        QTest::newRow("own port kept") << "/dev/ttyUSB0" << 0 << -1 << "/dev/ttyUSB0";
    }

    void smsOkStoresSettings()
    {
        QFETCH(QString, storedPort);
        QFETCH(int, storedIndex);
        QFETCH(int, pickIndex);
        QFETCH(QString, savedPort);
        writeIni({ { "sms_comName", storedPort }, { "sms_type", 2 } });
        startUp();
        sModify_SMS_User({ "111", "222" });
        SMSSetDialog dlg;
        auto *com = child<QComboBox>(&dlg, "comboBox_com");
        auto *type = child<QComboBox>(&dlg, "comboBox_type");
        // The stored port is shown at its index, and stored type 2 shows as CDMA among three
        // choices.
        QCOMPARE(com->currentIndex(), storedIndex);
        QCOMPARE(com->currentText(), storedPort);
        QCOMPARE(type->count(), 3);
        QCOMPARE(type->currentText(), QString("CDMA"));
        // The port box is disabled until the start box is ticked.
        QVERIFY(!com->isEnabled());
        child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        QVERIFY(com->isEnabled());
        if (pickIndex >= 0)
            com->setCurrentIndex(pickIndex);
        type->setCurrentIndex(0);
        addThroughDialog<SMSPhoneNumberDialog>(button(&dlg, "bt_add"), "333");
        auto *list = child<QListWidget>(&dlg, "listWidget");
        // Delete is disabled until a row is clicked.
        QVERIFY(!button(&dlg, "bt_delete")->isEnabled());
        // The dialog is shown before the click so the list rows have real positions.
        dlg.show();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(list->currentRow(), 0);
        // Row 0 is 111, so 222 and the added 333 remain.
        button(&dlg, "bt_delete")->click();
        {
            QObject scope;
            // Select all followed by Apply sets every offered event bit.
            whenModal<EmailEventSelectDialog>(&scope, [](EmailEventSelectDialog *d) {
                d->findChild<QPushButton *>("bt_selectall")->click();
                d->findChild<QPushButton *>("bt_apply")->click();
            });
            button(&dlg, "bt_eventselected")->click();
        }
        button(&dlg, "bt_ok")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));

        // The offered events are bits 0 to 30 and bit 49, the mask Select all gives.
        const quint64 mask = 0x7FFFFFFFULL | (1ULL << 49);
        QCOMPARE(iniValue("sms_flag").toBool(), true);
        QCOMPARE(iniValue("sms_comName").toString(), savedPort);
        QCOMPARE(iniValue("sms_log_choose").toULongLong(), mask);
        QCOMPARE(iniValue("sms_type").toInt(), 0);
        // Saving SMS settings also leaves the INI file readable and writable only by its owner.
        QCOMPARE(QFile::permissions(path.ini_file) & kModeMask, kOwnerOnly);
        const QStringList numbers { "222", "333" };
        QCOMPARE(tableRows(path.sms_file, "sms"), scrambled(numbers));
        QReadLocker locker(&sms.lock);
        QVERIFY(sms.sms_flag);
        QCOMPARE(sms.sms_comName, savedPort);
        QCOMPARE(sms.sms_type, 0);
        QCOMPARE(sms.sms_log_choose, mask);
        QCOMPARE(QStringList(sms.sms_phoneList), numbers);
    }

    // A network standard outside the list in param.ini is never saved as -1.
    void smsTypeOutsideList_data()
    {
        QTest::addColumn<int>("stored");
        QTest::newRow("above the list") << 7;
        QTest::newRow("negative") << -1;
    }

    void smsTypeOutsideList()
    {
        QFETCH(int, stored);
        writeIni({ { "sms_flag", true }, { "sms_comName", "/dev/ttyS2" }, { "sms_type", stored } });
        startUp();
        SMSSetDialog dlg;
        auto *type = child<QComboBox>(&dlg, "comboBox_type");
        // A stored type outside the list is shown as WCDMA, index 1.
        QCOMPARE(type->currentText(), QString("WCDMA"));
        edit(&dlg, "lineEdit_sendaddress")->setText("12345");
        // The test message is sent without a box and already sets the record's type to 1.
        QVERIFY(!clickExpectingBox(button(&dlg, "bt_sendtest")).shown);
        {
            QReadLocker locker(&sms.lock);
            QCOMPARE(sms.sms_type, 1);
        }
        button(&dlg, "bt_ok")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // OK stores 1, not -1.
        QCOMPARE(iniValue("sms_type").toInt(), 1);
        QReadLocker locker(&sms.lock);
        QCOMPARE(sms.sms_type, 1);
    }

    void smsOffStoresOnlyFlag()
    {
        writeIni({ { "sms_flag", true }, { "sms_comName", "/dev/ttyS2" }, { "sms_log_choose", "7" } });
        startUp();
        const QStringList keysBefore = iniKeys();
        SMSSetDialog dlg;
        // The port is changed before switching off; it must not be stored.
        child<QComboBox>(&dlg, "comboBox_com")->setCurrentIndex(5);
        child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        button(&dlg, "bt_ok")->click();
        QCOMPARE(iniValue("sms_flag").toBool(), false);
        QCOMPARE(iniValue("sms_comName").toString(), QString("/dev/ttyS2"));
        // Only the switch is written: the port, the event mask and the set of keys stay as loaded.
        QCOMPARE(iniKeys(), keysBefore);
        QReadLocker locker(&sms.lock);
        QVERIFY(!sms.sms_flag);
        QCOMPARE(sms.sms_comName, QString("/dev/ttyS2"));
        QCOMPARE(sms.sms_log_choose, 7ULL);
    }

    void smsTestQueuesOnlyWhileOn_data()
    {
        QTest::addColumn<bool>("recordOn");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void smsTestQueuesOnlyWhileOn()
    {
        QFETCH(bool, recordOn);
        writeIni({ { "sms_flag", recordOn } });
        startUp();
        SMSSetDialog dlg;
        // The record is off either from the file or after the dialog's box is unticked.
        if (!recordOn)
            child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        auto *com = child<QComboBox>(&dlg, "comboBox_com");
        com->setCurrentIndex(com->findText("/dev/ttyS2"));
        edit(&dlg, "lineEdit_sendaddress")->setText("0123456");
        // Sending never shows a box, whether SMS is on or off.
        QVERIFY(!clickExpectingBox(button(&dlg, "bt_sendtest")).shown);
        QReadLocker locker(&sms.lock);
        // In both cases the record's port reads /dev/ttyS2, the one picked in the dialog.
        QCOMPARE(sms.sms_comName, QString("/dev/ttyS2"));
        // A test message is queued only while SMS is on, and carries the test event and test
        // number.
        QCOMPARE(sms.sms_queue.size(), recordOn ? 1 : 0);
        if (recordOn) {
            QCOMPARE(sms.sms_queue.first().event, int(EVENT_TEST_SMS));
            QCOMPARE(sms.sms_testNumber, QString("0123456"));
        }
    }

    void smsStatusShown_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("signalStyle");
        // Columns: SMS on, connection state, signal quality and the expected status text, status
        // style and signal style.
        QTest::newRow("closed") << true << 0 << 20 << "Serial port close"
                                << "color:red"
                                << "color:red";
        // Signal 20 is shown red and 21 yellow.
        QTest::newRow("open failed") << true << 1 << 21 << "Serial port open failure"
                                     << "color:red"
                                     << "color:yellow";
        QTest::newRow("modem failed") << true << 2 << 60 << "Modem connection failure"
                                      << "color:red"
                                      << "color:yellow";
        // Signal 60 is still yellow, 61 has no colour.
        QTest::newRow("ok") << true << 3 << 61 << "Communication OK"
                            << ""
                            << "";
        // With SMS off the status text and styles are empty, while the signal number is still
        // shown.
        QTest::newRow("off") << false << 3 << 100 << ""
                             << ""
                             << "";
    }

    void smsStatusShown()
    {
        QFETCH(bool, on);
        QFETCH(int, state);
        QFETCH(int, signal);
        QFETCH(QString, text);
        QFETCH(QString, style);
        QFETCH(QString, signalStyle);
        startUp();
        {
            QWriteLocker locker(&sms.lock);
            sms.sms_flag = on;
            sms.sms_state = state;
            sms.sms_signal = signal;
            sms.sms_model = "M1";
            sms.sms_centre = "+4917";
        }
        SMSSetDialog dlg;
        QCOMPARE(edit(&dlg, "lineEdit_status")->text(), text);
        QCOMPARE(edit(&dlg, "lineEdit_status")->styleSheet(), style);
        QCOMPARE(edit(&dlg, "lineEdit_quality")->text(), QString::number(signal));
        QCOMPARE(edit(&dlg, "lineEdit_quality")->styleSheet(), signalStyle);
        QCOMPARE(edit(&dlg, "lineEdit_model")->text(), QString("M1"));
        QCOMPARE(edit(&dlg, "lineEdit_addr")->text(), QString("+4917"));
        {
            QWriteLocker locker(&sms.lock);
            sms.sms_model = "M2";
        }
        // The open dialog must pick up a later change to the record within 30 s.
        QTRY_COMPARE_WITH_TIMEOUT(edit(&dlg, "lineEdit_model")->text(), QString("M2"), 30000);
    }

    void eventSelection_data()
    {
        QTest::addColumn<quint64>("mask");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<quint64>("expected");
        // offered is the 32 event rows: bits 0 to 30 and bit 49; foreign holds bits 31, 32, 40 and
        // 63, which no row shows.
        const quint64 offered = 0x7FFFFFFFULL | (1ULL << 49);
        const quint64 foreign = (1ULL << 31) | (1ULL << 32) | (1ULL << 40) | (1ULL << 63);
        // Clear All and Select All change only offered bits; foreign bits pass through untouched.
        QTest::newRow("clear keeps foreign") << (foreign | offered) << "clear" << true << foreign;
        QTest::newRow("select keeps foreign") << foreign << "select" << true << (foreign | offered);
        QTest::newRow("unchanged") << (foreign | 0x5ULL) << "none" << true << (foreign | 0x5ULL);
        // Row 0 maps to bit 49 and row n from 1 to 31 to bit n-1, so row 31 is bit 30.
        QTest::newRow("row 0 only") << quint64(0) << "row0" << true << (1ULL << 49);
        QTest::newRow("row 31 is bit 30") << quint64(0) << "row31" << true << (1ULL << 30);
        // Closing without Apply keeps the mask as loaded.
        QTest::newRow("closed") << foreign << "select" << false << foreign;
    }

    void eventSelection()
    {
        QFETCH(quint64, mask);
        QFETCH(QString, action);
        QFETCH(bool, applied);
        QFETCH(quint64, expected);
        startUp();
        // The mask is written after startUp(), so param_init() must load the settings again.
        writeIni({ { "smtp_log_choose", QString::number(mask) } });
        param_init();

        EmailSetDialog dlg;
        // Mail is on with a sender and a valid port, so OK stores the mask.
        child<QCheckBox>(&dlg, "checkBox_smtpflag")->click();
        edit(&dlg, "lineEdit_sendaddress")->setText("station@example.org");
        edit(&dlg, "lineEdit_port")->setText("25");
        {
            QObject scope;
            whenModal<EmailEventSelectDialog>(&scope, [action, applied, mask](EmailEventSelectDialog *d) {
                auto *list = d->findChild<QListWidget *>("listWidget");
                // The list must have 32 rows: row 0 the lost-connection event, row n from 1 on
                // event n-1.
                if (list->count() != 32 || list->item(0)->text() != eventText(EVENT_COMM_LOST)
                    || list->item(1)->text() != eventText(0) || list->item(31)->text() != eventText(30)) {
                    // Reject keeps the mask as loaded, so a wrong list shows up as a mismatch in
                    // every row whose action changes the mask.
                    d->reject();
                    return;
                }
                // Row 3 must show the state of bit 2 of the loaded mask.
                if ((list->item(3)->checkState() == Qt::Checked) != bool(mask & (1ULL << 2))) {
                    d->reject();
                    return;
                }
                if (action == "clear")
                    d->findChild<QPushButton *>("bt_remove")->click();
                else if (action == "select")
                    d->findChild<QPushButton *>("bt_selectall")->click();
                else if (action == "row0")
                    list->item(0)->setCheckState(Qt::Checked);
                else if (action == "row31")
                    list->item(31)->setCheckState(Qt::Checked);
                if (applied)
                    d->findChild<QPushButton *>("bt_apply")->click();
                else
                    d->close();
            });
            button(&dlg, "bt_eventselected")->click();
        }
        button(&dlg, "bt_ok")->click();
        // The mask in the file and in the record must match the expected one.
        QCOMPARE(iniValue("smtp_log_choose").toULongLong(), expected);
        QReadLocker locker(&smtp.lock);
        QCOMPARE(smtp.smtp_log_choose, expected);
    }
};

// Builds the QApplication the widgets need and runs every private slot with its data rows.
QTEST_MAIN(TestNotifyDialogs)
#include "tst_notifydialogs.moc"
