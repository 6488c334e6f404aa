// The system settings dialog and the SNMPv3 user editor.

#include <atomic>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QReadLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include "adminfixture.h"
#include "modalanswer.h"
#include "restrictedfile.h"
#include "stderrcapture.h"
#include "admin/usm.h"
#include "api.h"
#include "inital.h"
#include "octetstr.h"
#include "passwordhash.h"
#include "systemsetdialog.h"
#include "usmadduser.h"
#include "v3mp.h"

#include "../snmp/usm.h"

using namespace AdminFixture;

namespace {

// Plain snapshot of one USM user's protocol ids and pass phrases, filled by usmUser so a test can
// compare what the dialog or editor left in the USM after it acted.
struct UserCopy
{
    long auth = 0;
    long priv = 0;
    QString authPass;
    QString privPass;
};

// Looks the name up in the USM of the global v3mp and copies the entry into *out. It returns
// false, leaving *out untouched, when v3mp is null or no user has that name. Pass phrases are
// decoded with the local 8-bit encoding, the same one addUsm uses to encode them, so a phrase
// written by addUsm compares equal here.
bool usmUser(const QString &name, UserCopy *out)
{
    UsmUserNameTableEntry entry;
    // v3mp is tested first, and the || short-circuits, so get_usm is never called after a test
    // such as noMessageProcessing has deleted v3mp.
    if (!v3mp || !v3mp->get_usm()->find_user(OctetStr(name.toLocal8Bit()), &entry))
        return false;
    out->auth = entry.usmUserAuthProtocol;
    out->priv = entry.usmUserPrivProtocol;
    out->authPass = QString::fromLocal8Bit(entry.authPassPhrase.bytes());
    out->privPass = QString::fromLocal8Bit(entry.privPassPhrase.bytes());
    return true;
}

// Adds a user straight to v3mp's USM, bypassing the editor, so v3mp must be set (init creates it).
// Phrases left out become empty OctetStr values; for example addUsm("beta", 2, 1, "authpass1")
// stores ids 2 and 1, the auth phrase, and an empty priv phrase.
void addUsm(const QString &name, long auth, long priv, const QString &a = {}, const QString &p = {})
{
    v3mp->get_usm()->add_usm_user(OctetStr(name.toLocal8Bit()), auth, priv, OctetStr(a.toLocal8Bit()),
                                  OctetStr(p.toLocal8Bit()));
}

// Item texts in index order, so a comparison checks the order as well as the members;
// editorAddDelete relies on this to see a re-added name move to the top.
QStringList comboItems(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Finds the named descendant of type T. A missing one stops the whole run through qFatal rather
// than returning null, so a renamed widget fails at once instead of crashing on a null pointer
// later in the test.
template<typename T> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no child %s", name);
    return c;
}

// Watches Globa from another thread the way the SNMP thread does: under the
// write lock, when the flag is set, the fields must be the complete new set.
class FlagWatcher : public QThread
{
public:
    // Written by the test thread and read by run on each pass; atomic because the two threads
    // share it without the lock.
    std::atomic<bool> stop { false };
    // Number of times run found the flag set. The test waits for it to reach i + 1 after round i,
    // so each OK is counted exactly once.
    std::atomic<int> seen { 0 };
    // Number of sightings where the flag was set but the port or community did not match the
    // round's expected pair, meaning the flag became visible before the fields did.
    std::atomic<int> torn { 0 };
    // wantPort and wantCommunity are written by the test under the write lock, and run reads them
    // under the same lock, so they need no atomics.
    int wantPort = 0;
    QString wantCommunity;

protected:
    // Polls until stop is set. It takes the write lock rather than a read lock because it clears
    // the flag, and it compares the fields in the same hold in which it sees the flag.
    void run() override
    {
        while (!stop) {
            {
                QWriteLocker locker(&global_lock);
                if (Globa.snmp_param_changed) {
                    ++seen;
                    if (Globa.snmp_port_poll != wantPort || Globa.snmp_community != wantCommunity)
                        ++torn;
                    // Clearing the flag lets the next dialog's OK raise it again, so that OK
                    // counts as a new sighting.
                    Globa.snmp_param_changed = 0;
                }
            }
            // The sleep is outside the locked block, so the GUI thread can take the lock for OK
            // between two polls.
            QThread::usleep(50);
        }
    }
};

} // namespace

// Qt Test runs init before and cleanup after every test function and every data row. Each run
// therefore starts with a fresh temporary program directory, an admin login and a new v3MP, and no
// settings file or USM user carries over from one run to the next.
class tst_AdminSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void okWritesSettings_data();
    void okWritesSettings();
    void portsRefused_data();
    void portsRefused();
    void startUpClampsStoredValues();
    void snmpv3FitsTheDialog();
    void editorConnectsWithoutWarnings();
    void flagSetLastUnderOneHold();
    void protocolChange_data();
    void protocolChange();
    void securityNameSelection();
    void noMessageProcessing();
    void editorLoadsUsers();
    void editorOkStoresIds_data();
    void editorOkStoresIds();
    void editorRefusesShortPassPhrase_data();
    void editorRefusesShortPassPhrase();
    void shortPassPhraseInFileReported();
    void editorAddDelete();
    void okSavesUserFileForV3();
    void okKeepsPeriodsTheBoxesCannotShow_data();
    void okKeepsPeriodsTheBoxesCannotShow();
    void okSaysWhatWasNotWritten_data();
    void okSaysWhatWasNotWritten();
    void periodArrows_data();
    void periodArrows();
    void periodGapCannotBeTyped_data();
    void periodGapCannotBeTyped();

private:
    // Owned here; created in init and deleted in cleanup. Deleting a QTemporaryDir removes its
    // files by default, including the ini and usm files the tests write.
    QTemporaryDir *m_dir = nullptr;
};

// Starts the program inside the temporary directory, so path.ini_file and path.usm_file point into
// it.
void tst_AdminSettings::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    startProgram(m_dir->path());
    login("admin", 2);
    {
        QWriteLocker locker(&global_lock);
        // Gives the dialog a login token built from the admin name and the first user's code.
        // okWritesSettings and okSaysWhatWasNotWritten then check the login keys the dialog writes
        // beside the other settings.
        Globa.auto_code = PasswordHash::autoLoginToken("admin", user_list.first().code);
    }
    int status = 0;
    // The QCOMPARE on the next line checks that constructing a v3MP makes it v3MP::I, which is the
    // instance the dialog and editor find on their own.
    v3mp = new v3MP(OctetStr("test-engine"), 1, status);
    QCOMPARE(v3MP::I, v3mp);
}

// v3mp is deleted and nulled before the shared state is reset, and the temporary directory goes
// last, after everything that could still write into it.
void tst_AdminSettings::cleanup()
{
    delete v3mp;
    v3mp = nullptr;
    reset_shared_state();
    delete m_dir;
    m_dir = nullptr;
}

void tst_AdminSettings::okWritesSettings_data()
{
    // The combo index runs from 0 to 2, and the file stores it plus one as msgVersion. The rows
    // cover both port bounds, 1 and 65535.
    QTest::addColumn<int>("version"); // combo index
    QTest::addColumn<QString>("pollPort");
    QTest::addColumn<int>("wantPort");
    QTest::addColumn<bool>("loginFlagBox");

    QTest::newRow("v2") << 1 << "1161" << 1161 << false;
    QTest::newRow("v1 lowest port") << 0 << "1" << 1 << true;
    QTest::newRow("v2 highest port") << 1 << "65535" << 65535 << false;
    QTest::newRow("v3") << 2 << "161" << 161 << false;
}

void tst_AdminSettings::okWritesSettings()
{
    QFETCH(int, version);
    QFETCH(QString, pollPort);
    QFETCH(int, wantPort);
    QFETCH(bool, loginFlagBox);

    addUsm("alpha", 1, 1);
    addUsm("beta", 2, 1, "authpass1");
    SystemSetDialog dialog;
    QVERIFY(child<QCheckBox>(&dialog, "checkBox_snmp")->isChecked());
    QVERIFY(!child<QLineEdit>(&dialog, "lineEdit_tcp_port")->isEnabled());
    QVERIFY(child<QCheckBox>(&dialog, "checkBox_sound")->isHidden());
    // A save time of 10 differs from the start-up value of 5 (see portsRefused), so its key
    // appearing in the file shows that OK wrote it.
    child<QSpinBox>(&dialog, "spinBox_savetime")->setValue(10);
    child<QComboBox>(&dialog, "comboBox_display")->setCurrentIndex(1);
    child<QCheckBox>(&dialog, "checkBox_loginflag")->setChecked(loginFlagBox);
    child<QComboBox>(&dialog, "comboBox_version")->setCurrentIndex(version);
    child<QSpinBox>(&dialog, "spinBox")->setValue(3);
    child<QSpinBox>(&dialog, "spinBox_2")->setValue(7);
    child<QLineEdit>(&dialog, "lineEdit_snmp_port")->setText(pollPort);
    child<QLineEdit>(&dialog, "lineEdit_trap_port")->setText("1162");
    // The angle brackets check that the community string is stored verbatim, with no escaping.
    child<QLineEdit>(&dialog, "lineEdit_snmp_community")->setText("pub<lic>");
    child<QComboBox>(&dialog, "comboBox")->setCurrentIndex(1);
    child<QComboBox>(&dialog, "comboBox_2")->setCurrentIndex(2);
    child<QLineEdit>(&dialog, "lineEdit")->setText("ctx");
    child<QLineEdit>(&dialog, "lineEdit_2")->setText("8000ABCD");
    // The v3 group shows only for index 2. The v1/v2 fields stay filled in on every row, so each
    // branch below also checks which set OK ignored.
    QCOMPARE(child<QGroupBox>(&dialog, "groupBox_snmp_v3")->isHidden(), version != 2);

    QSignalSpy restart(&dialog, &SystemSetDialog::restartSystem);
    child<QPushButton>(&dialog, "bt_ok")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The protocol was not changed, so OK asks no question and emits no restart.
    QCOMPARE(restart.count(), 0);

    QSettings ini(path.ini_file, QSettings::IniFormat);
    QCOMPARE(ini.value("data_save_time").toInt(), 10);
    // The poll period box is left untouched here, and its key stays absent.
    QVERIFY(!ini.contains("tcp_poll_sec"));
    QCOMPARE(ini.value("name_display_flag").toInt(), 1);
    // The automatic login flag is stored inverted from the box: checked gives 0, unchecked gives
    // 1.
    QCOMPARE(ini.value("auto_flag").toInt(), loginFlagBox ? 0 : 1);
    QCOMPARE(getXorEncryptDecrypt(ini.value("auto_name").toString(), 1), QStringLiteral("admin"));
    // Index 2 gives msgVersion 3; index 0 gives 1.
    QCOMPARE(ini.value("msgVersion").toInt(), version + 1);
    QCOMPARE(ini.value("retries").toInt(), 3);
    QCOMPARE(ini.value("timeout").toInt(), 7);
    QCOMPARE(ini.value("snmp_port_poll").toInt(), wantPort);
    QCOMPARE(ini.value("snmp_port_trace").toInt(), 1162);
    QCOMPARE(ini.value("protocol_type").toInt(), 0);
    QVERIFY(!ini.contains("tcp_port"));
    QVERIFY(!ini.contains("sound_enable"));
    if (version == 2) {
        QVERIFY(!ini.contains("snmp_community"));
        QCOMPARE(ini.value("securityLevel").toInt(), 2);
        // Scrambled in the file, plain in memory.
        QVERIFY(ini.value("securityName").toString() != "beta");
        QCOMPARE(getXorEncryptDecrypt(ini.value("securityName").toString(), 1), QStringLiteral("beta"));
        QVERIFY(ini.value("contexName").toString() != "ctx");
        QCOMPARE(getXorEncryptDecrypt(ini.value("contexName").toString(), 1), QStringLiteral("ctx"));
        QCOMPARE(getXorEncryptDecrypt(ini.value("contexEngineID").toString(), 1), QStringLiteral("8000ABCD"));
    } else {
        QCOMPARE(ini.value("snmp_community").toString(), QStringLiteral("pub<lic>"));
        QVERIFY(!ini.contains("securityName"));
        // The user file is written only when v3 is chosen.
        QVERIFY(!QFile::exists(path.usm_file));
    }
    // The settings file holds secrets: owner only.
    QCOMPARE(QFile::permissions(path.ini_file) & QFileDevice::Permissions(0x0077),
             QFileDevice::Permissions());

    // The read lock is held to the end of the function while Globa is read, matching the write
    // lock the dialog takes.
    QReadLocker locker(&global_lock);
    QCOMPARE(Globa.data_save_time, 10);
    QCOMPARE(Globa.name_display_flag, 1);
    QCOMPARE(Globa.msgVersion, version + 1);
    QCOMPARE(Globa.retries, 3);
    QCOMPARE(Globa.timeout, 7);
    QCOMPARE(Globa.snmp_port_poll, wantPort);
    QCOMPARE(Globa.snmp_port_trace, 1162);
    // This is the flag FlagWatcher reads, raised by every accepted OK in this test.
    QCOMPARE(Globa.snmp_param_changed, 1);
    QCOMPARE(Globa.protocol_type, 0);
    QCOMPARE(Globa.auto_flag, loginFlagBox ? 0 : 1);
    if (version == 2) {
        QCOMPARE(Globa.securityName, QStringLiteral("beta"));
        QCOMPARE(Globa.securityLevel, 2);
        QCOMPARE(Globa.contexName, QStringLiteral("ctx"));
        QCOMPARE(Globa.contexEngineID, QStringLiteral("8000ABCD"));
        QCOMPARE(Globa.snmp_community, QStringLiteral("tamrik"));
    } else {
        QCOMPARE(Globa.snmp_community, QStringLiteral("pub<lic>"));
        QCOMPARE(Globa.securityName, QString());
    }
}

void tst_AdminSettings::portsRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("protocol"); // stored protocol_type

    // 16l ends in a letter, not a digit; 65697 is above 65535. Together with 0, empty and -161,
    // every row lies outside 1..65535.
    QTest::newRow("poll port with a letter") << "lineEdit_snmp_port"
                                             << "16l" << 0;
    QTest::newRow("poll port above the range") << "lineEdit_snmp_port"
                                               << "65697" << 0;
    QTest::newRow("poll port 0") << "lineEdit_snmp_port"
                                 << "0" << 0;
    QTest::newRow("poll port empty") << "lineEdit_snmp_port"
                                     << "" << 0;
    QTest::newRow("poll port negative") << "lineEdit_snmp_port"
                                        << "-161" << 0;
    QTest::newRow("trap port letters") << "lineEdit_trap_port"
                                       << "abc" << 0;
    QTest::newRow("trap port 65536") << "lineEdit_trap_port"
                                     << "65536" << 0;
    QTest::newRow("tcp port with a letter") << "lineEdit_tcp_port"
                                            << "50z" << 1;
    QTest::newRow("tcp port above the range") << "lineEdit_tcp_port"
                                              << "70000" << 1;
}

void tst_AdminSettings::portsRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, protocol);

    Globa.protocol_type = protocol;
    Globa.snmp_param_changed = 0;
    const int pollBefore = Globa.snmp_port_poll;
    const int trapBefore = Globa.snmp_port_trace;
    const int tcpBefore = Globa.tcp_port;
    SystemSetDialog dialog;
    // Shown so that isVisible can prove the refused dialog stays open.
    dialog.show();
    child<QSpinBox>(&dialog, "spinBox_savetime")->setValue(10);
    child<QLineEdit>(&dialog, qPrintable(field))->setText(text);
    BoxAnswer box;
    // The answer is registered before the click because the warning box is modal and the click
    // does not return until it is answered.
    answerNextBox(QMessageBox::Ok, &box);
    child<QPushButton>(&dialog, "bt_ok")->click();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("The port must be a number from 1 to 65535!"));
    // Refused as a whole: the dialog stays, nothing is written.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // On refusal the dialog turns to tab 1, where the port fields are.
    QCOMPARE(child<QTabWidget>(&dialog, "tabWidget")->currentIndex(), 1);
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        // The file came fresh from startProgram, so any of these keys being present would mean the
        // refused OK wrote part of the settings.
        for (const char *key :
             { "data_save_time", "snmp_port_poll", "snmp_port_trace", "tcp_port", "auto_flag" })
            QVERIFY2(!ini.contains(key), key);
    }
    QCOMPARE(Globa.data_save_time, 5);
    QCOMPARE(Globa.snmp_port_poll, pollBefore);
    QCOMPARE(Globa.snmp_port_trace, trapBefore);
    QCOMPARE(Globa.tcp_port, tcpBefore);
    QCOMPARE(Globa.snmp_param_changed, 0);

    // Put right, the same OK saves.
    child<QLineEdit>(&dialog, qPrintable(field))->setText(QStringLiteral("1161"));
    child<QPushButton>(&dialog, "bt_ok")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QSettings ini(path.ini_file, QSettings::IniFormat);
    // Maps the field name to the ini key it is saved under; both TCP rows use the last branch.
    const char *key = field == QLatin1String("lineEdit_snmp_port") ? "snmp_port_poll"
        : field == QLatin1String("lineEdit_trap_port")             ? "snmp_port_trace"
                                                                   : "tcp_port";
    QCOMPARE(ini.value(key).toInt(), 1161);
}

// The inner blocks close each QSettings so its values reach the disk before param_init reads them.
// Traced: poll 65697 becomes 161, trap 0 becomes 162, tcp "16l" becomes 502, timeout 100000
// becomes 99, retries -3 becomes 0. Ports outside 1..65535 fall back to these defaults rather than
// the nearest bound, while timeout and retries are clamped into 0..99.
void tst_AdminSettings::startUpClampsStoredValues()
{
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        ini.setValue("snmp_port_poll", 65697);
        ini.setValue("snmp_port_trace", 0);
        ini.setValue("tcp_port", "16l");
        ini.setValue("timeout", 100000);
        ini.setValue("retries", -3);
    }
    param_init();
    QCOMPARE(Globa.snmp_port_poll, 161);
    QCOMPARE(Globa.snmp_port_trace, 162);
    QCOMPARE(Globa.tcp_port, 502);
    QCOMPARE(Globa.timeout, 99);
    QCOMPARE(Globa.retries, 0);
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        ini.setValue("snmp_port_poll", 1);
        ini.setValue("snmp_port_trace", 65535);
        ini.setValue("tcp_port", -502);
        ini.setValue("timeout", 7);
        ini.setValue("retries", 250);
    }
    // The second round keeps the valid port bounds 1 and 65535 and the timeout 7, turns tcp -502
    // into 502, and clamps retries 250 to 99.
    param_init();
    QCOMPARE(Globa.snmp_port_poll, 1);
    QCOMPARE(Globa.snmp_port_trace, 65535);
    QCOMPARE(Globa.tcp_port, 502);
    QCOMPARE(Globa.timeout, 7);
    QCOMPARE(Globa.retries, 99);
}

void tst_AdminSettings::snmpv3FitsTheDialog()
{
    // A desktop with a larger font: the SNMPv3 group must not squeeze OK and Cancel.
    const QFont before = QApplication::font();
    // The scope guard restores the font on every way out, including a failed QVERIFY returning
    // early, so later tests do not run with the larger font.
    auto restoreFont = qScopeGuard([&before]() { QApplication::setFont(before); });
    QFont larger = before;
    larger.setPointSizeF(before.pointSizeF() + 3);
    QApplication::setFont(larger);
    addUsm("alpha", 1, 1);
    Globa.msgVersion = 2;
    SystemSetDialog dialog;
    dialog.show();
    child<QTabWidget>(&dialog, "tabWidget")->setCurrentIndex(1);
    child<QComboBox>(&dialog, "comboBox_version")->setCurrentIndex(2);
    // Processing events and waiting lets the layout settle after the font change and the version
    // switch, before any geometry is read.
    QApplication::processEvents();
    QTest::qWait(50);
    for (const char *name : { "bt_ok", "bt_cancel" }) {
        auto *button = child<QPushButton>(&dialog, name);
        // The button's rectangle is mapped into dialog coordinates, so it must lie wholly inside
        // the dialog's rect.
        const QRect r(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        QVERIFY2(dialog.rect().contains(r), name);
        // A height at or above the size hint means the layout did not squeeze the button.
        QVERIFY2(button->height() >= button->sizeHint().height(), name);
    }
    auto *v3 = child<QGroupBox>(&dialog, "groupBox_snmp_v3");
    QVERIFY(v3->isVisible());
    // Every SNMPv3 control must keep at least its minimum height under the larger font.
    for (const char *name : { "comboBox", "comboBox_2", "lineEdit", "lineEdit_2", "pushButton_usm" }) {
        auto *w = child<QWidget>(&dialog, name);
        QVERIFY2(w->height() >= w->minimumSizeHint().height(), name);
    }
}

namespace {

// Collects warning texts. It sits at file scope because a QtMessageHandler is a plain function
// pointer with no context to carry.
QStringList g_warnings;

// Keeps only warnings; other message types are dropped.
void keepWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}

} // namespace

void tst_AdminSettings::editorConnectsWithoutWarnings()
{
    g_warnings.clear();
    // The handler is active only while the editor is built and wired, and the previous one is
    // restored before any QVERIFY, so test output goes through the usual handler.
    // connectSlotsByName warns when an on_<object>_<signal> slot finds nothing to connect to.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    {
        // The inner scope destroys the editor before the handler is restored, so warnings given on
        // destruction are collected as well.
        Properties editor;
        editor.set_snmp(snmp);
    }
    qInstallMessageHandler(previous);
    for (const QString &w : g_warnings)
        QVERIFY2(!w.contains(QLatin1String("connectSlotsByName")), qPrintable(w));

    // Picking a name still loads that user.
    addUsm("alpha", 1, 1);
    addUsm("beta", 2, 1, "authpass1");
    Properties editor;
    editor.set_snmp(snmp);
    auto *names = child<QComboBox>(&editor, "combo_box_sec_name");
    auto *auth = child<QComboBox>(&editor, "combo_box_auth_prot");
    const int beta = names->findText("beta");
    QVERIFY(beta >= 0);
    names->setCurrentIndex(beta);
    // setCurrentIndex does not emit textActivated, which Qt raises only on user interaction, so
    // the signal is emitted by hand here as a user's pick would.
    emit names->textActivated(QStringLiteral("beta"));
    const int shownBeta = auth->currentIndex();
    const int alpha = names->findText("alpha");
    names->setCurrentIndex(alpha);
    emit names->textActivated(QStringLiteral("alpha"));
    // beta was added with auth id 2 and alpha with id 1, so the auth combo must move when alpha is
    // picked, proving the wiring still loads the chosen user.
    QVERIFY(auth->currentIndex() != shownBeta);
}

void tst_AdminSettings::flagSetLastUnderOneHold()
{
    // Start-up leaves the flag set; the watcher counts only the dialog's.
    Globa.snmp_param_changed = 0;
    FlagWatcher watcher;
    watcher.start();
    // The thread must end on every way out of the test.
    auto stopWatcher = qScopeGuard([&watcher]() {
        watcher.stop = true;
        watcher.wait();
    });
    // Forty rounds give the watcher many chances to catch the flag raised before the new port and
    // community are in place.
    for (int i = 0; i < 40; ++i) {
        SystemSetDialog dialog;
        const int port = 2000 + i;
        const QString community = QStringLiteral("c%1").arg(i);
        {
            // The expected pair is set under the write lock before OK, so the watcher never
            // compares against a pair that is half updated.
            QWriteLocker locker(&global_lock);
            watcher.wantPort = port;
            watcher.wantCommunity = community;
        }
        child<QLineEdit>(&dialog, "lineEdit_snmp_port")->setText(QString::number(port));
        child<QLineEdit>(&dialog, "lineEdit_snmp_community")->setText(community);
        child<QPushButton>(&dialog, "bt_ok")->click();
        // Waits up to 30 s for this round's sighting, so rounds never overlap: after round i the
        // count must be exactly i + 1.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.load(), i + 1, 30000);
    }
    // The guard is dismissed and the thread stopped by hand, so torn is read only after run has
    // returned.
    stopWatcher.dismiss();
    watcher.stop = true;
    watcher.wait();
    QCOMPARE(watcher.torn.load(), 0);
}

void tst_AdminSettings::protocolChange_data()
{
    // stored is the protocol_type at start, 0 for SNMP and 1 for TCP. The key rows press Return,
    // which takes the default button and so must mean No, or Escape; both expect no change.
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("click"); // the protocol box clicked
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("key"); // answered with this key instead of a click when not 0

    QTest::newRow("snmp to tcp, no") << 0 << "checkBox_tcp" << false << 0;
    QTest::newRow("snmp to tcp, yes") << 0 << "checkBox_tcp" << true << 0;
    QTest::newRow("tcp to snmp, yes") << 1 << "checkBox_snmp" << true << 0;
    QTest::newRow("snmp to tcp, Return") << 0 << "checkBox_tcp" << false << int(Qt::Key_Return);
    QTest::newRow("tcp to snmp, Escape") << 1 << "checkBox_snmp" << false << int(Qt::Key_Escape);
}

void tst_AdminSettings::protocolChange()
{
    QFETCH(int, stored);
    QFETCH(QString, click);
    QFETCH(bool, yes);
    QFETCH(int, key);

    Globa.protocol_type = stored;
    Globa.snmp_param_changed = 0;
    SystemSetDialog dialog;
    dialog.show();
    // The TCP box starts checked only when the stored protocol is TCP.
    QCOMPARE(child<QCheckBox>(&dialog, "checkBox_tcp")->isChecked(), stored == 1);
    // The tab says what the station does: the change waits for the next start.
    QCOMPARE(child<QLabel>(&dialog, "label_tip")->text(),
             QStringLiteral("Note:A change of communication protocol applies from the next start: the "
                            "station closes to apply it, and must be started again."));
    child<QCheckBox>(&dialog, qPrintable(click))->click();
    child<QLineEdit>(&dialog, "lineEdit_tcp_port")->setText("1502");
    child<QSpinBox>(&dialog, "spinBox_polltime")->setValue(9);
    // The spy is created after the protocol click, so it counts only what OK emits.
    QSignalSpy restart(&dialog, &SystemSetDialog::restartSystem);
    BoxAnswer box;
    if (key)
        pressOnNextBox(Qt::Key(key), &box);
    else
        answerNextBox(yes ? QMessageBox::Yes : QMessageBox::No, &box);
    child<QPushButton>(&dialog, "bt_ok")->click();
    QVERIFY(box.seen);
    // A restart stops the station: No unless Yes is chosen.
    QCOMPARE(box.defaultButton, QMessageBox::tr("&No"));
    QCOMPARE(box.title, QStringLiteral("To change the protocol"));
    QCOMPARE(box.text,
             QStringLiteral("A change of communication protocol applies from the next start: the station "
                            "closes now and must be started again. Are you sure you want to modify the "
                            "configuration information?"));
    // Only Yes emits restartSystem and closes the dialog; No, Return and Escape leave it open.
    QCOMPARE(restart.count(), yes ? 1 : 0);
    QCOMPARE(dialog.isVisible(), !yes);

    QSettings ini(path.ini_file, QSettings::IniFormat);
    // The periods and the login keys are saved before the question.
    QCOMPARE(ini.value("tcp_poll_sec").toInt(), 9);
    QVERIFY(ini.contains("auto_flag"));
    if (!yes) {
        QVERIFY(!ini.contains("protocol_type"));
        QVERIFY(!ini.contains("tcp_port"));
    } else if (stored == 0) {
        QCOMPARE(ini.value("protocol_type").toInt(), 1);
        QCOMPARE(ini.value("tcp_port").toInt(), 1502);
        QCOMPARE(Globa.tcp_port, 1502);
        QCOMPARE(Globa.snmp_param_changed, 0);
    } else {
        // TCP to SNMP accepted: the flag the SNMP side watches is raised.
        QCOMPARE(ini.value("protocol_type").toInt(), 0);
        QCOMPARE(Globa.snmp_param_changed, 1);
    }
    // The running protocol does not change.
    QCOMPARE(Globa.protocol_type, stored);
}

void tst_AdminSettings::securityNameSelection()
{
    addUsm("one", 1, 1);
    addUsm("two", 1, 1);
    addUsm("three", 1, 1);
    // First pass: the stored name exists and stays selected. Second pass: "gone" is not in the
    // USM, so the combo falls back to its first entry, "one", and OK stores that name in its
    // place.
    for (const auto &[stored, selected] : { std::pair { "two", "two" }, std::pair { "gone", "one" } }) {
        Globa.securityName = stored;
        Globa.msgVersion = 3;
        SystemSetDialog dialog;
        // The combo lists users in the order they were added.
        QCOMPARE(comboItems(child<QComboBox>(&dialog, "comboBox")), (QStringList { "one", "two", "three" }));
        QCOMPARE(child<QComboBox>(&dialog, "comboBox")->currentText(), QString(selected));
        // Under v3 (msgVersion 3) the v1/v2 group is hidden.
        QVERIFY(child<QGroupBox>(&dialog, "groupBox_snmp_v12")->isHidden());
        child<QPushButton>(&dialog, "bt_ok")->click();
        QCOMPARE(Globa.securityName, QString(selected));
    }
}

void tst_AdminSettings::noMessageProcessing()
{
    // Without v3mp the dialog has no USM to list or save. Cleanup's later delete of the nulled
    // pointer does nothing.
    delete v3mp;
    v3mp = nullptr;
    Globa.msgVersion = 3;
    SystemSetDialog dialog;
    QCOMPARE(child<QComboBox>(&dialog, "comboBox")->count(), 0);
    QVERIFY(!child<QPushButton>(&dialog, "pushButton_usm")->isEnabled());
    // OK must still accept, leave securityName empty and write no user file.
    child<QPushButton>(&dialog, "bt_ok")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(Globa.securityName, QString());
    QVERIFY(!QFile::exists(path.usm_file));

    Properties editor;
    // The editor given no snmp shows no names and cannot add users; its OK is pressed to check
    // that it copes.
    editor.set_snmp(nullptr);
    QCOMPARE(child<QComboBox>(&editor, "combo_box_sec_name")->count(), 0);
    QVERIFY(!child<QPushButton>(&editor, "push_button_add_user")->isEnabled());
    child<QPushButton>(&editor, "push_button_ok")->click();
}

void tst_AdminSettings::editorLoadsUsers()
{
    // shaaes is added first, so the editor opens on it: ids 3 and 21 show as HMAC-SHA and AES256,
    // with the phrase and priv fields enabled.
    addUsm("shaaes", 3, 21, "authphrase", "privphrase");
    addUsm("noauth", 1, 1);
    Properties editor;
    editor.set_snmp(snmp);
    auto *names = child<QComboBox>(&editor, "combo_box_sec_name");
    auto *auth = child<QComboBox>(&editor, "combo_box_auth_prot");
    auto *priv = child<QComboBox>(&editor, "combo_box_priv_prot");
    auto *authPass = child<QLineEdit>(&editor, "line_edit_auth_pass");
    auto *privPass = child<QLineEdit>(&editor, "line_edit_priv_pass");
    QCOMPARE(comboItems(names), (QStringList { "shaaes", "noauth" }));
    QCOMPARE(auth->currentText(), QStringLiteral("HMAC-SHA"));
    QCOMPARE(priv->currentText(), QStringLiteral("AES256"));
    QVERIFY(authPass->isEnabled() && privPass->isEnabled() && priv->isEnabled());
    QCOMPARE(authPass->text(), QStringLiteral("authphrase"));
    // Pass phrases never show in clear.
    QCOMPARE(authPass->echoMode(), QLineEdit::Password);
    QCOMPARE(privPass->echoMode(), QLineEdit::Password);

    // noauth has auth id 1, shown at index 0, so its phrase field and the priv combo are disabled.
    names->setCurrentIndex(1);
    emit names->textActivated("noauth");
    QCOMPARE(auth->currentIndex(), 0);
    QVERIFY(!authPass->isEnabled());
    QVERIFY(!priv->isEnabled());
}

void tst_AdminSettings::editorOkStoresIds_data()
{
    QTest::addColumn<int>("authIndex");
    QTest::addColumn<QString>("authPass");
    QTest::addColumn<int>("privIndex");
    QTest::addColumn<QString>("privPass");
    QTest::addColumn<long>("wantAuth");
    QTest::addColumn<long>("wantPriv");
    QTest::addColumn<QString>("wantPrivPass");

    // Traced from the rows: auth index 0, 1 and 2 store ids 1, 2 and 3; priv index 0, 1, 2 and 3
    // store ids 1, 2, 4 and 20. An empty auth phrase stores auth and priv both as 1 whatever was
    // picked, and an empty priv phrase stores priv 1.
    QTest::newRow("md5 without phrase") << 1 << "" << 1 << "p" << 1L << 1L << "";
    QTest::newRow("des without phrase") << 1 << "authpass" << 1 << "" << 2L << 1L << "";
    // Priv none drops the typed priv phrase, and the stored priv phrase is empty.
    QTest::newRow("priv none with phrase") << 2 << "authpass" << 0 << "p" << 3L << 1L << "";
    QTest::newRow("sha aes192") << 2 << "authpass" << 3 << "privpass" << 3L << 20L << "privpass";
    QTest::newRow("md5 aes128") << 1 << "authpass-1" << 2 << "privpass-1" << 2L << 4L << "privpass-1";
    QTest::newRow("none with a short phrase typed") << 0 << "a" << 0 << "" << 1L << 1L << "";
}

void tst_AdminSettings::editorRefusesShortPassPhrase_data()
{
    QTest::addColumn<int>("authIndex");
    QTest::addColumn<QString>("authPass");
    QTest::addColumn<int>("privIndex");
    QTest::addColumn<QString>("privPass");
    // Each row has exactly one phrase under 8 characters, each time with a protocol other than
    // none.
    QTest::newRow("md5, 7 characters") << 1 << "1234567" << 0 << "";
    QTest::newRow("sha, 1 character") << 2 << "a" << 2 << "privpass";
    QTest::newRow("aes128, 7 characters") << 2 << "authpass" << 2 << "1234567";
    QTest::newRow("des, 1 character") << 1 << "authpass" << 1 << "p";
}

// RFC 3414: at least 8 characters, or the agent never answers the user.
void tst_AdminSettings::editorRefusesShortPassPhrase()
{
    QFETCH(int, authIndex);
    QFETCH(QString, authPass);
    QFETCH(int, privIndex);
    QFETCH(QString, privPass);

    // The user starts with ids 3 and 4 and long phrases; a refused OK must leave all of these as
    // they were.
    addUsm("user", 3, 4, "old-authpass", "old-privpass");
    Properties editor;
    editor.set_snmp(snmp);
    editor.show();
    child<QComboBox>(&editor, "combo_box_auth_prot")->setCurrentIndex(authIndex);
    child<QLineEdit>(&editor, "line_edit_auth_pass")->setText(authPass);
    child<QComboBox>(&editor, "combo_box_priv_prot")->setCurrentIndex(privIndex);
    child<QLineEdit>(&editor, "line_edit_priv_pass")->setText(privPass);
    QString said;
    // The hook answers the next dialog; only a QMessageBox is read and accepted.
    onNextDialog([&said](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            said = box->text();
            box->accept();
        }
    });
    child<QPushButton>(&editor, "push_button_ok")->click();
    QCOMPARE(said, QStringLiteral("A pass phrase must have at least 8 characters. Nothing was stored."));
    // The editor stays open after the refusal, so the user can correct the phrase.
    QVERIFY(editor.isVisible());
    UserCopy u;
    QVERIFY(usmUser("user", &u));
    QCOMPARE(u.auth, 3L);
    QCOMPARE(u.priv, 4L);
    QCOMPARE(u.authPass, QStringLiteral("old-authpass"));
}

// A user file holding short pass phrases loads, and says so once.
void tst_AdminSettings::shortPassPhraseInFileReported()
{
    // Built on a standalone USM rather than v3mp, with two users whose phrases are short. The
    // expected warning lists shortauth and shortpriv in the order added, and the semicolon ends
    // the list, so fine and noauth, whose phrases are empty, are not named.
    USM written;
    written.add_usm_user(OctetStr("fine"), 3, 4, OctetStr("authpass"), OctetStr("privpass"));
    written.add_usm_user(OctetStr("shortauth"), 2, 1, OctetStr("abc"), OctetStr());
    written.add_usm_user(OctetStr("shortpriv"), 3, 2, OctetStr("authpass"), OctetStr("p"));
    written.add_usm_user(OctetStr("noauth"), 1, 1, OctetStr(), OctetStr());
    const QByteArray file = QFile::encodeName(m_dir->path() + "/short_users.bin");
    QCOMPARE(written.save_users(file.constData()), 0);
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("pass phrases shorter than 8 characters for shortauth, shortpriv;"));
    // Any warning other than the one declared through ignoreMessage fails the test, so a second
    // report, or one per user, would show up here.
    QTest::failOnWarning(QRegularExpression(".*"));
    USM loaded;
    QCOMPARE(loaded.load_users(file.constData()), 0);
    // All four users load, including the two with short phrases.
    QCOMPARE(loaded.user_count(), 4);
}

void tst_AdminSettings::editorOkStoresIds()
{
    QFETCH(int, authIndex);
    QFETCH(QString, authPass);
    QFETCH(int, privIndex);
    QFETCH(QString, privPass);
    QFETCH(long, wantAuth);
    QFETCH(long, wantPriv);
    QFETCH(QString, wantPrivPass);

    // The user starts with ids 1 and 1 and no phrases, so every id compared below comes from the
    // editor's OK.
    addUsm("user", 1, 1);
    Properties editor;
    editor.set_snmp(snmp);
    child<QComboBox>(&editor, "combo_box_auth_prot")->setCurrentIndex(authIndex);
    child<QLineEdit>(&editor, "line_edit_auth_pass")->setText(authPass);
    child<QComboBox>(&editor, "combo_box_priv_prot")->setCurrentIndex(privIndex);
    child<QLineEdit>(&editor, "line_edit_priv_pass")->setText(privPass);
    child<QPushButton>(&editor, "push_button_ok")->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    UserCopy u;
    QVERIFY(usmUser("user", &u));
    QCOMPARE(u.auth, wantAuth);
    QCOMPARE(u.priv, wantPriv);
    QCOMPARE(u.authPass, authPass);
    QCOMPARE(u.privPass, wantPrivPass);
}

void tst_AdminSettings::editorAddDelete()
{
    addUsm("first", 1, 1);
    // second has short phrases, so re-adding the name must reset it to ids 1 and 1 with empty
    // phrases rather than keep them.
    addUsm("second", 2, 2, "a", "p");
    Properties editor;
    editor.set_snmp(snmp);
    auto *names = child<QComboBox>(&editor, "combo_box_sec_name");

    // Adding an existing name resets it and moves it to the top.
    onNextDialog([](QWidget *w) {
        QCOMPARE(w->windowTitle(), QStringLiteral("Add User Dialog"));
        w->findChild<QLineEdit *>("line_edit_new_name")->setText("second");
        w->findChild<QPushButton *>("buttonOk")->click();
    });
    child<QPushButton>(&editor, "push_button_add_user")->click();
    // Re-adding moves the existing name to the top; it is not listed twice.
    QCOMPARE(comboItems(names), (QStringList { "second", "first" }));
    UserCopy u;
    QVERIFY(usmUser("second", &u));
    QCOMPARE(u.auth, 1L);
    QCOMPARE(u.priv, 1L);
    QCOMPARE(u.authPass, QString());

    onNextDialog([](QWidget *w) {
        w->findChild<QLineEdit *>("line_edit_new_name")->setText("third");
        w->findChild<QPushButton *>("buttonOk")->click();
    });
    child<QPushButton>(&editor, "push_button_add_user")->click();
    QCOMPARE(comboItems(names), (QStringList { "third", "second", "first" }));
    QVERIFY(usmUser("third", &u));

    // Deletes the shown user three times. Each deletion removes that user from the USM and the
    // combo, so the count goes 2, 1 and then 0.
    for (int left = 2; left >= 0; --left) {
        const QString current = names->currentText();
        child<QPushButton>(&editor, "push_button_del_user")->click();
        QVERIFY(!usmUser(current, &u));
        QCOMPARE(names->count(), left);
    }
    QCOMPARE(v3mp->get_usm()->user_count(), 0);
    // With no user left, the phrase and protocol fields are disabled.
    QVERIFY(!child<QLineEdit>(&editor, "line_edit_auth_pass")->isEnabled());
    QVERIFY(!child<QComboBox>(&editor, "combo_box_auth_prot")->isEnabled());
    // OK on an empty list must not add a user back.
    child<QPushButton>(&editor, "push_button_ok")->click();
    QCOMPARE(v3mp->get_usm()->user_count(), 0);
}

void tst_AdminSettings::okSavesUserFileForV3()
{
    // Nothing in the dialog is touched; v3 being stored is enough for OK to write the user file.
    addUsm("keeper", 3, 4, "authphrase", "privphrase");
    Globa.msgVersion = 3;
    SystemSetDialog dialog;
    child<QPushButton>(&dialog, "bt_ok")->click();
    QVERIFY(QFile::exists(path.usm_file));
    // The user file must be owner-only, like the settings file.
    QCOMPARE(QFile::permissions(path.usm_file) & QFileDevice::Permissions(0x0077),
             QFileDevice::Permissions());
    // The file reloads into the same user.
    USM loaded;
    QCOMPARE(loaded.load_users(QFile::encodeName(path.usm_file).constData()), 0);
    UsmUserNameTableEntry entry;
    QVERIFY(loaded.find_user(OctetStr("keeper"), &entry));
    QCOMPARE(entry.usmUserAuthProtocol, 3L);
    QCOMPARE(entry.usmUserPrivProtocol, 4L);
    QCOMPARE(entry.privPassPhrase.bytes(), QByteArray("privphrase"));
}

void tst_AdminSettings::okKeepsPeriodsTheBoxesCannotShow_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("stored");
    // The lowest value the save time box offers is 2 (periodArrows steps from 0 straight to 2), so
    // 0 lies below it, and a poll time of 1 lies below the 5 its box steps to.
    QTest::addColumn<int>("typed"); // -1: the box is left alone
    QTest::addColumn<int>("want");

    QTest::newRow("save time 0 left alone") << "data_save_time" << 0 << -1 << 0;
    QTest::newRow("save time 0 changed") << "data_save_time" << 0 << 7 << 7;
    QTest::newRow("save time 0 set to the lowest") << "data_save_time" << 0 << 2 << 2;
    QTest::newRow("poll time 1 left alone") << "tcp_poll_sec" << 1 << -1 << 1;
    QTest::newRow("poll time 1 changed") << "tcp_poll_sec" << 1 << 9 << 9;
}

// Only OK pressed: a stored period below what the box offers (0 is every
// second) stays as it is, in memory and in the file.
void tst_AdminSettings::okKeepsPeriodsTheBoxesCannotShow()
{
    QFETCH(QString, key);
    QFETCH(int, stored);
    QFETCH(int, typed);
    QFETCH(int, want);
    const bool saveTime = key == QLatin1String("data_save_time");
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        ini.setValue(key, stored);
    }
    {
        QWriteLocker locker(&global_lock);
        (saveTime ? Globa.data_save_time : Globa.tcp_poll_sec) = stored;
    }
    SystemSetDialog dialog;
    QSpinBox *box = child<QSpinBox>(&dialog, saveTime ? "spinBox_savetime" : "spinBox_polltime");
    // The box shows what is stored, not the nearest value it offers.
    QCOMPARE(box->value(), stored);
    // The save time 0 shows its own text, not a bare number.
    if (saveTime && stored == 0)
        QCOMPARE(box->text(), QStringLiteral("0 (a row every second)"));
    if (typed >= 0) {
        // Through another value, as arrows or typing go.
        box->setValue(typed + 1);
        box->setValue(typed);
    }
    child<QPushButton>(&dialog, "bt_ok")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(QSettings(path.ini_file, QSettings::IniFormat).value(key).toInt(), want);
    QReadLocker locker(&global_lock);
    QCOMPARE(saveTime ? Globa.data_save_time : Globa.tcp_poll_sec, want);
}

void tst_AdminSettings::okSaysWhatWasNotWritten_data()
{
    // "ini" puts a directory in the settings file's place, "usm" one in the user file's place, and
    // "dir" makes the program directory read-only so that both fail.
    QTest::addColumn<QString>("blocked"); // a directory in the file's place, or the directory read-only
    QTest::addColumn<int>("version"); // combo index
    QTest::newRow("param.ini, v2") << "ini" << 1;
    QTest::newRow("param.ini, v3") << "ini" << 2;
    QTest::newRow("usm_users.bin") << "usm" << 2;
    QTest::newRow("program directory read-only") << "dir" << 2;
}

// A settings file OK cannot write is said in a box and on stderr: the
// settings apply now and would be gone at the next start.
void tst_AdminSettings::okSaysWhatWasNotWritten()
{
    QFETCH(QString, blocked);
    QFETCH(int, version);
    addUsm("keeper", 3, 4, "authphrase", "privphrase");
    // The user file is saved first so that the "usm" row has a file to replace with a directory.
    QVERIFY(v3mp->get_usm()->save_users(QFile::encodeName(path.usm_file).constData()) == 0);
    {
        QSettings ini(path.ini_file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("retries"), 1);
    }
    QStringList unwritten;
    // Traced: "ini" lists only the settings file, "usm" only the user file, and "dir" lists both.
    if (blocked != QLatin1String("usm"))
        unwritten << path.ini_file;
    if (blocked != QLatin1String("ini"))
        unwritten << path.usm_file;
    // For the file rows, the first file listed is removed and a directory is made at its path, so
    // writing it fails.
    if (blocked != QLatin1String("dir")) {
        QVERIFY(QFile::remove(unwritten.first()));
        QVERIFY(QDir().mkdir(unwritten.first()));
    }

    SystemSetDialog dialog;
    child<QComboBox>(&dialog, "comboBox_version")->setCurrentIndex(version);
    child<QSpinBox>(&dialog, "spinBox")->setValue(4);
    BoxSeen seen;
    StderrCapture err;
    {
        // For the dir row, the program directory allows the owner only read and execute while OK
        // is clicked; the scope ends right after the click.
        std::unique_ptr<RestrictedFile> readOnlyDir;
        if (blocked == QLatin1String("dir")) {
            readOnlyDir = std::make_unique<RestrictedFile>(path.app_dir,
                                                           QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            QVERIFY(readOnlyDir->ok());
        }
        answerNextBox(QMessageBox::Ok, &seen);
        child<QPushButton>(&dialog, "bt_ok")->click();
    }
    // Owner read, write and execute are set back afterwards, so cleanup can empty the temporary
    // directory.
    QVERIFY(QFile::setPermissions(path.app_dir,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(seen.seen);
    const QStringList said = err.lines();
    // Each file is named in the box, and in exactly one stderr line, only when it was not written.
    // For example, the "usm" row names the user file and leaves the settings file out.
    for (const QString &f : { path.ini_file, path.usm_file }) {
        QCOMPARE(seen.text.contains(f), unwritten.contains(f));
        QCOMPARE(said.filter(f + QStringLiteral(": the system settings could not be written")).size(),
                 unwritten.contains(f) ? 1 : 0);
    }
    QVERIFY2(seen.text.contains(QStringLiteral("lost at the next start")), qPrintable(seen.text));
    // The reason is the file's, not the automatic login's, which is written with the others.
    for (const QString &line :
         said.filter(path.ini_file + QStringLiteral(": the system settings could not"))) {
        QVERIFY2(!line.contains(QStringLiteral("automatic login")), qPrintable(line));
        // The line must carry the file's own reason, given in brackets after the file's path.
        QVERIFY2(line.contains(QStringLiteral("(") + path.ini_file + QStringLiteral(": ")), qPrintable(line));
    }
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QReadLocker locker(&global_lock);
    QCOMPARE(Globa.retries, 4);
}

void tst_AdminSettings::periodArrows_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("chinese");
    // Keys pressed in turn ("+" up, "-" down, "P" page up, "p" page down)
    // and the value after each.
    QTest::addColumn<QString>("keys");
    // Each entry is the value after the key of the same index in keys.
    QTest::addColumn<QList<int>>("values");

    // The Chinese rows run the same keys under the translation, so the special text and unit
    // handling are checked in both languages.
    for (bool chinese : { false, true }) {
        const QString language = chinese ? QStringLiteral(", Chinese") : QString();
        QTest::newRow(qPrintable("save time 0, up and back" + language))
            << "data_save_time" << 0 << chinese << "++--" << QList<int> { 2, 3, 2, 0 };
        QTest::newRow(qPrintable("save time 0, down stays" + language))
            << "data_save_time" << 0 << chinese << "-+" << QList<int> { 0, 2 };
        QTest::newRow(qPrintable("poll time 1, up and back" + language))
            << "tcp_poll_sec" << 1 << chinese << "+-" << QList<int> { 5, 1 };
    }
    QTest::newRow("save time 0, a page up and down")
        << "data_save_time" << 0 << false << "Pp" << QList<int> { 11, 0 };
    // From 0, up skips 1 and lands on 2. From 5, down stops at 2, the lowest offered. Page up from
    // 0 goes to 11 and page down comes back to 0.
    QTest::newRow("save time 5, down to the lowest")
        << "data_save_time" << 5 << false << "----" << QList<int> { 4, 3, 2, 2 };
    // 1500 lies above the range: up keeps it, down goes to 999, the top, and then steps normally.
    QTest::newRow("save time 1500, above the range")
        << "data_save_time" << 1500 << false << "+--+" << QList<int> { 1500, 999, 998, 999 };
    // The poll time stored as 0 goes up to 5, and down from 5 returns to 0, below which it stays.
    QTest::newRow("poll time 0") << "tcp_poll_sec" << 0 << false << "+--" << QList<int> { 5, 0, 0 };
}

// A stored period outside the range offered: the arrows go from it straight
// into the range and back, never to a value between; the text of a special
// value stands alone, without a unit after it.
void tst_AdminSettings::periodArrows()
{
    QFETCH(QString, key);
    QFETCH(int, stored);
    QFETCH(bool, chinese);
    QFETCH(QString, keys);
    QFETCH(QList<int>, values);
    QTranslator translator;
    if (chinese) {
        QVERIFY(translator.load(QStringLiteral(":/zh.qm")));
        qApp->installTranslator(&translator);
    }
    // The guard removes the translator on every way out, so later tests see untranslated text.
    auto removeTranslator = qScopeGuard([&] { qApp->removeTranslator(&translator); });
    const bool saveTime = key == QLatin1String("data_save_time");
    {
        QWriteLocker locker(&global_lock);
        (saveTime ? Globa.data_save_time : Globa.tcp_poll_sec) = stored;
    }
    SystemSetDialog dialog;
    auto *box = child<QSpinBox>(&dialog, saveTime ? "spinBox_savetime" : "spinBox_polltime");
    // The unit label beside the box, hidden while the special text is shown.
    auto *unit = child<QLabel>(&dialog, saveTime ? "label_3" : "label_4");
    const QString unitText = unit->text();
    // Only a save time of 0 has special text; a poll time of 0 shows as a plain number.
    auto special = [&] { return saveTime && box->value() == 0; };
    // For the special value, the text stands alone and the unit is hidden. Otherwise the text is
    // the bare number, with the unit shown and its text unchanged.
    auto check = [&](const QString &after) {
        if (special()) {
            const QString text
                = chinese ? QStringLiteral("0（每秒一行）") : QStringLiteral("0 (a row every second)");
            QCOMPARE(box->text(), text);
            QVERIFY2(unit->isHidden(), qPrintable(after));
        } else {
            QCOMPARE(box->text(), QString::number(box->value()));
            QVERIFY2(!unit->isHidden(), qPrintable(after));
            QCOMPARE(unit->text(), unitText);
        }
    };
    QCOMPARE(box->value(), stored);
    check(QStringLiteral("opening"));
    for (int i = 0; i < keys.size(); ++i) {
        const QChar k = keys.at(i);
        // Any character other than +, - and P maps to page down.
        const Qt::Key key = k == QLatin1Char('+') ? Qt::Key_Up
            : k == QLatin1Char('-')               ? Qt::Key_Down
            : k == QLatin1Char('P')               ? Qt::Key_PageUp
                                                  : Qt::Key_PageDown;
        QTest::keyClick(box, key);
        QCOMPARE(box->value(), values.at(i));
        check(QStringLiteral("key %1").arg(i));
    }
    // OK stores what the box shows.
    child<QPushButton>(&dialog, "bt_ok")->click();
    QReadLocker locker(&global_lock);
    // OK stores the value the last key left, including values outside the range the box offers.
    QCOMPARE(saveTime ? Globa.data_save_time : Globa.tcp_poll_sec, values.last());
}

void tst_AdminSettings::periodGapCannotBeTyped_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("want");
    // Typing is refused the same way the arrows refuse: 1 between a stored 0 and the lowest value
    // of 2, 0 once 7 is stored, and 1 with 5 stored all leave the stored value; 12 and 2 are
    // accepted.
    QTest::newRow("1 between 0 and the range") << 0 << "1" << 0;
    QTest::newRow("12 in the range") << 0 << "12" << 12;
    QTest::newRow("2, the lowest") << 0 << "2" << 2;
    QTest::newRow("0 back to every second") << 7 << "0" << 7;
    QTest::newRow("1 with 5 stored") << 5 << "1" << 5;
}

// A value between the stored one and the range cannot be typed either.
void tst_AdminSettings::periodGapCannotBeTyped()
{
    QFETCH(int, stored);
    QFETCH(QString, typed);
    QFETCH(int, want);
    {
        QWriteLocker locker(&global_lock);
        Globa.data_save_time = stored;
    }
    SystemSetDialog dialog;
    dialog.show();
    // Waiting for the window to be exposed lets the key events reach the focused box.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *box = child<QSpinBox>(&dialog, "spinBox_savetime");
    box->setFocus();
    // Selecting all makes the typed text replace the shown value instead of being added to it.
    box->selectAll();
    QTest::keyClicks(box, typed);
    QTest::keyClick(box, Qt::Key_Return);
    // Taking focus away ends the edit, so value reflects what the box finally accepted.
    box->clearFocus();
    QCOMPARE(box->value(), want);
}

QTEST_MAIN(tst_AdminSettings)
#include "tst_admin_settings.moc"
