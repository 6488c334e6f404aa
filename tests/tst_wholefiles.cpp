// Files the station replaces whole (the settings file, the SNMPv3 user table,
// the boot counter, the device list export): a full disk, a directory or a
// link in the file's place, or a settings file that was away for a moment
// never empty, shorten or redirect the file. The old file stays byte for
// byte, the failure is said, and every key the settings file holds survives
// every write.

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWriteLocker>
#include <QtTest>

#include "adminfixture.h"
#include "api.h"
#include "bootcounter.h"
#include "devicedb.h"
#include "devicefiletransfer.h"
#include "inital.h"
#include "mapsetdialog.h"
#include "octetstr.h"
#include "passwordhash.h"
#include "smalldisk.h"
#include "snmpdefs.h"
#include "systemsetdialog.h"
#include "usm.h"
#include "v3mp.h"

using namespace AdminFixture;

namespace {

// Keys that no writer of these tests writes, with the values they must keep.
const QList<QPair<QString, QString>> kForeignKeys {
    { QStringLiteral("smtp_flag"), QStringLiteral("true") },
    { QStringLiteral("smtp_port"), QStringLiteral("2525") },
    { QStringLiteral("smtp_addr"), QStringLiteral("scrambled-sender") },
    { QStringLiteral("smtp_server"), QStringLiteral("scrambled-server") },
    { QStringLiteral("sms_flag"), QStringLiteral("true") },
    { QStringLiteral("sms_comName"), QStringLiteral("/dev/ttyUSB3") },
    { QStringLiteral("data_save_time"), QStringLiteral("0") },
    { QStringLiteral("test_time"), QStringLiteral("03:30") },
    { QStringLiteral("sound_enable"), QStringLiteral("false") },
};

const QByteArray kEngine = "not_needed";

QByteArray readBytes(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

int modeOf(const QString &file)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The settings as on the disk now, read under a name no settings object of
// this process has seen.
QMap<QString, QString> settingsOnDisk(const QString &file)
{
    static int n = 0;
    const QString copy
        = QDir::temp().filePath(QStringLiteral("settings-copy-%1-%2.ini").arg(::getpid()).arg(++n));
    QFile::remove(copy);
    QMap<QString, QString> values;
    if (!writeBytes(copy, readBytes(file)))
        return values;
    {
        const QSettings ini(copy, QSettings::IniFormat);
        for (const QString &key : ini.allKeys())
            values.insert(key, ini.value(key).toString());
    }
    QFile::remove(copy);
    return values;
}

// A settings file holding the foreign keys and the SNMP settings.
QByteArray fullSettings()
{
    QByteArray text = "[General]\n";
    for (const auto &key : kForeignKeys)
        text += key.first.toLatin1() + '=' + key.second.toLatin1() + '\n';
    text += "protocol_type=0\nmsgVersion=2\nsnmp_community=public\nsnmp_port_poll=161\nsnmp_port_trace=162\n"
            "retries=1\ntimeout=1\nMap_path=/srv/map.png\n";
    return text;
}

void addUser(const QString &name)
{
    v3mp->get_usm()->add_usm_user(OctetStr(name.toLocal8Bit()), SNMP_AUTHPROTOCOL_HMACSHA,
                                  SNMP_PRIVPROTOCOL_AES128, OctetStr("authphrase1"), OctetStr("privphrase1"));
}

void makeEngine()
{
    int status = 0;
    delete v3mp;
    v3mp = new v3MP(OctetStr(kEngine), 1, status);
}

// Answers the next message box with OK and keeps its text.
QString *answerBoxes(QObject *context)
{
    auto *text = new QString;
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [text] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *text += box->text() + QLatin1Char('\n');
            box->accept();
        }
    });
    timer->start(20);
    return text;
}

// The writers, by kind of file; each returns whether it reported success.
// target is the file it replaces.
bool runWriter(const QString &kind, const QString &target, int round, QString *boxText)
{
    if (kind == QLatin1String("settings dialog")) {
        SystemSetDialog dialog;
        dialog.findChild<QComboBox *>(QStringLiteral("comboBox_version"))->setCurrentIndex(2);
        QObject context;
        QString *text = answerBoxes(&context);
        dialog.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
        *boxText = *text;
        delete text;
        return boxText->isEmpty();
    }
    if (kind == QLatin1String("automatic login"))
        return set_auto_login(QStringLiteral("admin"), Globa.auto_code, 2, round % 2) == 0;
    if (kind == QLatin1String("map")) {
        MapSetDialog dialog;
        dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit"))->setText(QStringLiteral("/srv/map.png"));
        dialog.findChild<QPushButton *>(QStringLiteral("bt_ok"))->click();
        return true; // says nothing to its caller: the file tells
    }
    if (kind == QLatin1String("SNMPv3 users")) {
        addUser(QStringLiteral("user%1").arg(round));
        return v3mp->get_usm()->save_users(QFile::encodeName(target).constData()) == SNMPv3_USM_OK;
    }
    if (kind == QLatin1String("boot counter"))
        return saveBootCounter(QFile::encodeName(target).constData(), OctetStr(kEngine), 24 + round)
            == SNMP_CLASS_SUCCESS;
    if (kind == QLatin1String("device export"))
        return DeviceFileTransfer::exportFile(target) == DeviceFileTransfer::Done;
    qFatal("no writer %s", qPrintable(kind));
}

// The file a kind replaces, made good while there is room.
QString prepareKind(const QString &kind, const QString &dir)
{
    startProgram(dir);
    login(QStringLiteral("admin"), 2);
    {
        QWriteLocker locker(&global_lock);
        Globa.auto_code = PasswordHash::autoLoginToken(QStringLiteral("admin"), user_list.first().code);
    }
    makeEngine();
    addUser(QStringLiteral("keeper"));
    v3mp->get_usm()->save_users(QFile::encodeName(path.usm_file).constData());
    writeBytes(path.ini_file, fullSettings());
    param_init();
    const QString bootFile = dir + QStringLiteral("/snmpv3_boot_counter");
    saveBootCounter(QFile::encodeName(bootFile).constData(), OctetStr(kEngine), 23);
    writeDeviceDb(path.device_file, { { QStringLiteral("10.1.2.3"), QStringLiteral("unit") } });
    const QString exported = dir + QStringLiteral("/exported.db");
    writeBytes(exported, "an earlier export, kept\n");
    if (kind == QLatin1String("SNMPv3 users"))
        return path.usm_file;
    if (kind == QLatin1String("boot counter"))
        return bootFile;
    if (kind == QLatin1String("device export"))
        return exported;
    return path.ini_file;
}

bool fillDisk(const QString &dir)
{
    QFile filler(dir + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) { }
    return true;
}

// On a small file system of its own (dir): the kind's writer on a full disk,
// then with room again. Prints what the test checks.
int fullDiskChild(const QString &dir, const QString &kind)
{
    const QString target = prepareKind(kind, dir);
    const QStringList others { path.ini_file, path.usm_file };
    QMap<QString, QByteArray> before;
    for (const QString &file : others + QStringList { target })
        before.insert(file, readBytes(file));
    const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (!fillDisk(dir))
        return 5;
    QString boxText;
    const bool reported = runWriter(kind, target, 1, &boxText);
    std::printf("reported %d\n", reported ? 1 : 0);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        std::printf("kept %s %d\n", qPrintable(QFileInfo(it.key()).fileName()),
                    readBytes(it.key()) == it.value());
    std::printf("box names param.ini %d\n", boxText.contains(path.ini_file) ? 1 : 0);
    std::printf("box names usm_users.bin %d\n", boxText.contains(path.usm_file) ? 1 : 0);
    QStringList after = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    after.removeAll(QStringLiteral("filler"));
    std::printf("leftovers %s\n",
                qPrintable(QSet<QString>(after.cbegin(), after.cend())
                               .subtract(QSet<QString>(entries.cbegin(), entries.cend()))
                               .values()
                               .join(QLatin1Char(' '))));
    QFile::remove(dir + QStringLiteral("/filler"));
    const bool again = runWriter(kind, target, 2, &boxText);
    std::printf("with room %d changed %d\n", again ? 1 : 0, readBytes(target) != before.value(target));
    std::printf("child done\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TstWholeFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fullDiskKeepsTheOldFile_data();
    void fullDiskKeepsTheOldFile();
    void notAPlainFileRefused_data();
    void notAPlainFileRefused();
    void keysSurviveAFileAwayForAMoment_data();
    void keysSurviveAFileAwayForAMoment();

private:
    QTemporaryDir *m_dir = nullptr;
};

void TstWholeFiles::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

void TstWholeFiles::cleanup()
{
    delete v3mp;
    v3mp = nullptr;
    reset_shared_state();
    delete m_dir;
    m_dir = nullptr;
}

void TstWholeFiles::fullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    QTest::newRow("settings dialog: param.ini and usm_users.bin") << "settings dialog"
                                                                  << "param.ini";
    QTest::newRow("automatic login: param.ini") << "automatic login"
                                                << "param.ini";
    QTest::newRow("SNMPv3 users") << "SNMPv3 users"
                                  << "usm_users.bin";
    QTest::newRow("boot counter") << "boot counter"
                                  << "snmpv3_boot_counter";
    QTest::newRow("device export") << "device export"
                                   << "exported.db";
}

// On a full disk every write fails, says so and leaves every file as it
// was; nothing is left behind; with room again the same write goes through.
void TstWholeFiles::fullDiskKeepsTheOldFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, file);
    const SmallDiskChild child = runOnSmallDisk(m_dir->filePath(QStringLiteral("disk")), 512,
                                                QStringLiteral("--full-disk-child"), QString(), { kind });
    if (!child.mounted)
        QSKIP(qPrintable("no file system of the test's own can be mounted here: "
                         + QString::fromLocal8Bit(child.said)));
    const QByteArray out = child.out;
    QVERIFY2(child.finished && child.exitCode == 0, (out + child.said).constData());
    QVERIFY2(out.contains("child done"), (out + child.said).constData());
    QVERIFY2(out.contains("reported 0\n"), (out + child.said).constData());
    QVERIFY2(out.contains("kept " + file.toLatin1() + " 1\n"), (out + child.said).constData());
    QVERIFY2(out.contains("kept param.ini 1\n"), (out + child.said).constData());
    QVERIFY2(out.contains("kept usm_users.bin 1\n"), (out + child.said).constData());
    QVERIFY2(out.contains("leftovers \n"), (out + child.said).constData());
    QVERIFY2(out.contains("with room 1 changed 1\n"), (out + child.said).constData());
    if (kind == QLatin1String("settings dialog")) {
        // The box names every file it could not write.
        QVERIFY2(out.contains("box names param.ini 1\n"), out.constData());
        QVERIFY2(out.contains("box names usm_users.bin 1\n"), out.constData());
    }
    QVERIFY2(child.said.contains("No space left on device"), child.said.constData());
}

void TstWholeFiles::notAPlainFileRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("place"); // what stands where the file should be
    for (const char *kind : { "automatic login", "SNMPv3 users", "boot counter", "device export" }) {
        QTest::addRow("%s, a directory", kind) << kind << "directory";
        QTest::addRow("%s, a link", kind) << kind << "link";
    }
}

// A directory or a symbolic link in the file's place is not written
// through, nor replaced: the write fails and says so.
void TstWholeFiles::notAPlainFileRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, place);
    const QString target = prepareKind(kind, m_dir->path());
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(writeBytes(elsewhere, "not the station's\n"));
    QVERIFY(QFile::remove(target));
    if (place == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(target));
    else
        QVERIFY(QFile::link(elsewhere, target));
    QString boxText;
    QVERIFY(!runWriter(kind, target, 1, &boxText));
    if (place == QLatin1String("directory")) {
        QVERIFY(QFileInfo(target).isDir());
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    } else {
        QVERIFY(QFileInfo(target).isSymLink());
    }
    QCOMPARE(readBytes(elsewhere), QByteArray("not the station's\n"));
    // Nothing half written is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList({ QStringLiteral(".*.qvtmp-*") }, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

void TstWholeFiles::keysSurviveAFileAwayForAMoment_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("system settings") << "settings dialog";
    QTest::newRow("automatic login") << "automatic login";
    QTest::newRow("map") << "map";
}

// param.ini away for a moment (a directory in its place, as during a
// restore), then back as it was: the write while it was away fails, and
// the next one keeps every key the file holds. Written files are 0600.
void TstWholeFiles::keysSurviveAFileAwayForAMoment()
{
    QFETCH(QString, kind);
    prepareKind(kind, m_dir->path());
    const QString aside = path.ini_file + QStringLiteral(".restore");
    QString boxText;
    QVERIFY(runWriter(kind, path.ini_file, 0, &boxText));
    QCOMPARE(modeOf(path.ini_file), 0600);
    const QMap<QString, QString> first = settingsOnDisk(path.ini_file);
    for (const auto &key : kForeignKeys)
        QCOMPARE(first.value(key.first), key.second);

    QVERIFY(QFile::rename(path.ini_file, aside));
    QVERIFY(QDir().mkdir(path.ini_file));
    const bool whileAway = runWriter(kind, path.ini_file, 1, &boxText);
    if (kind != QLatin1String("map"))
        QVERIFY(!whileAway);
    if (kind == QLatin1String("settings dialog"))
        QVERIFY2(boxText.contains(path.ini_file), qPrintable(boxText));
    QVERIFY(QDir().rmdir(path.ini_file));
    QVERIFY(QFile::rename(aside, path.ini_file));

    QVERIFY(runWriter(kind, path.ini_file, 2, &boxText));
    const QMap<QString, QString> after = settingsOnDisk(path.ini_file);
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        QVERIFY2(after.contains(it.key()), qPrintable(it.key() + QStringLiteral(" was dropped")));
    for (const auto &key : kForeignKeys)
        QCOMPARE(after.value(key.first), key.second);
    QCOMPARE(modeOf(path.ini_file), 0600);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--full-disk-child") == 0)
        return fullDiskChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TstWholeFiles tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_wholefiles.moc"
