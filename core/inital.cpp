/*
 * Holds the program's shared state (device, user and queue lists with their locks, the resolved
 * paths, the translated text tables) and fills it at start in the fixed order of system_init:
 * paths first, since every later step reads them, then the text tables, then param.ini, devices,
 * users, directories, SNMP and the SMS and SMTP users. The lookup helpers turn numeric codes into
 * texts from those tables and give an empty string for any code outside them. param_init reads
 * param.ini through checking readers that fall back to defaults, then writes each locked group
 * under its own lock. reset_shared_state empties all of it again.
 */
#include "inital.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include "api.h"
#include "brokenfile.h"
#include "buildconfig.h"
#include "privatefile.h"
#include "snmp_thread.h"
#include "stationleftovers.h"
#include "usm.h"

_GLOBAVAL Globa;
QReadWriteLock global_lock;
// reset_shared_state clears this list under data_lock; deviceIndexOf reads it without taking any
// lock itself, so its callers decide the locking.
QList<_UPS> ups_list;
QReadWriteLock data_lock;
QList<_USER> user_list;
// Pending settings, emptied by reset_shared_state under set_lock.
QQueue<_SET_BUFF> set_buf;
QReadWriteLock set_lock;
_PATH path;
QString mapPath;
QWidget *mapForm = nullptr;
bool language = false;
QTranslator *translator = nullptr;
QTranslator *qtGloble = nullptr;
Snmp *snmp = nullptr;
v3MP *v3mp = nullptr;

// Indexed directly by event code (0 to 101 once sEvent_Init_Font has run); eventText reads it.
QStringList event_log;
QVector<QString> rtDataArray;
QVector<QString> rateDataArray;
// Indexed by battery status minus one, through batteryStatusText.
QVector<QString> bat_fault;
QVector<QString> supply_mode;
QVector<QString> userlevel;
QStringList typeList;
QString VerInfo;

// Bit n lives in byte n / 8 at position n % 8, lowest bit first: n = 13 reads bit 5 of byte 1. A
// bit outside the array reads as false rather than touching memory past it.
bool _UPS::statusBit(int n) const
{
    if (n < 0 || n >= UPS_STATUS_BYTES * 8)
        return false;
    return (status_bits[n / 8] >> (n % 8)) & 1;
}

// A bit outside the array is ignored. The mask is cast to unsigned char so that the complement
// used for clearing does not carry bits beyond the byte.
void _UPS::setStatusBit(int n, bool on)
{
    if (n < 0 || n >= UPS_STATUS_BYTES * 8)
        return;
    if (on)
        status_bits[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    else
        status_bits[n / 8] &= static_cast<unsigned char>(~(1u << (n % 8)));
}

// Marks the device as unreachable and without readings, and zeroes every ident text, value and
// status byte plus the alarm accumulator; fields not named here are left as they are.
void _UPS::clearReadings()
{
    comm_lost = 1;
    has_readings = 0;
    for (QString &s : ident)
        s.clear();
    for (qint32 &v : values)
        v = 0;
    for (unsigned char &b : status_bits)
        b = 0;
    alarm_acc = 0;
}

namespace {

// An index outside the table gives an empty string, so an unknown code shows as blank text instead
// of failing.
template<typename List> QString lookup(const List &list, int index)
{
    if (index < 0 || index >= list.size())
        return QString();
    return list.at(index);
}

// Uses the same "MainWindow" context as the QT_TRANSLATE_NOOP marks, so the texts are looked up
// under the context they were extracted with.
QString trMain(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

QString eventText(int code)
{
    return lookup(event_log, code);
}

QString batteryStatusText(int status)
{
    // Status codes start at 1: 1 gives "Unknown" and 4 gives "Depleted"; 0 or 5 give an empty
    // string.
    return lookup(bat_fault, status - 1);
}

QString supplyModeText(int source)
{
    // Source codes start at 1: 1 gives "Other Supply" and 7 gives "Reducer Supply".
    return lookup(supply_mode, source - 1);
}

QString userLevelText(int level)
{
    // Levels start at 0: 0 gives "Only Read" and 3 gives "manufacturer User".
    return lookup(userlevel, level);
}

// Linear search that returns the first device with this address, or -1 when there is none.
int deviceIndexOf(const QString &ip)
{
    for (int i = 0; i < ups_list.size(); ++i) {
        if (ups_list.at(i).ip == ip)
            return i;
    }
    return -1;
}

// If the hinted slot still holds this address it is returned without a search; a stale or
// out-of-range hint falls back to the full search.
int deviceIndexOf(const QString &ip, int hint)
{
    if (hint >= 0 && hint < ups_list.size() && ups_list.at(hint).ip == ip)
        return hint;
    return deviceIndexOf(ip);
}

// Joins two adjacent slots, high word first, keeping only the low 16 bits of each: values[k] = 1
// and values[k + 1] = 2 give 65538. A k that leaves no room for k + 1 gives 0.
quint32 pairValue(const qint32 *values, int k)
{
    if (k < 0 || k + 1 >= UPS_VALUE_COUNT)
        return 0;
    return (static_cast<quint32>(values[k]) & 0xFFFFu) * 65536u
        + (static_cast<quint32>(values[k + 1]) & 0xFFFFu);
}

// The inverse of pairValue: 65538 stores 1 and 2. The high half is at most 16 bits, so the stored
// value is never negative; an out-of-range k writes nothing.
void setPairValue(qint32 *values, int k, quint32 v)
{
    if (k < 0 || k + 1 >= UPS_VALUE_COUNT)
        return;
    values[k] = static_cast<qint32>(v >> 16);
    values[k + 1] = static_cast<qint32>(v & 0xFFFFu);
}

// Only a slot holding exactly 3 counts as three-phase; a slot outside the array counts as not.
bool isThreePhase(const qint32 *values, int lineCountSlot)
{
    if (lineCountSlot < 0 || lineCountSlot >= UPS_VALUE_COUNT)
        return false;
    return values[lineCountSlot] == 3;
}

// Builds event_log so that the list index equals the event code. It appends, so a second run
// without reset_shared_state leaves a longer list.
void sEvent_Init_Font()
{
    // Texts for a condition that sets; the text at the same position in offTexts is the one for
    // code plus 50 (code 2 is "Battery operation", code 52 is "Utility supply normal").
    static const char *const onTexts[] = {
        QT_TRANSLATE_NOOP("MainWindow", "Communications between the agent and the UPS fault"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery fault"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery operation"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery low"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery EOD"),
        QT_TRANSLATE_NOOP("MainWindow", "Temperature overrun MAX-value"),
        QT_TRANSLATE_NOOP("MainWindow", "Input fault"),
        QT_TRANSLATE_NOOP("MainWindow", "Output fault"),
        QT_TRANSLATE_NOOP("MainWindow", "Load overrun MAX-value"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass operation"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass fault"),
        QT_TRANSLATE_NOOP("MainWindow", "The UPS output has shutdown as requested"),
        QT_TRANSLATE_NOOP("MainWindow", "The entire UPS has shutdown as commanded"),
        QT_TRANSLATE_NOOP("MainWindow", "Charger subsystem fault"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS output off"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS off"),
        QT_TRANSLATE_NOOP("MainWindow", "Fan fault"),
        QT_TRANSLATE_NOOP("MainWindow", "Fuse fault"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS fault"),
        QT_TRANSLATE_NOOP("MainWindow", "Last diagnostic test failed"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS is awaiting the return of input power"),
        QT_TRANSLATE_NOOP("MainWindow", "A upsShutdownAfterDelay countdown is underway"),
        QT_TRANSLATE_NOOP("MainWindow", "The UPS will turn off power to the load"),
        QT_TRANSLATE_NOOP("MainWindow", "A test is in progress"),
        QT_TRANSLATE_NOOP("MainWindow", "Rectifier operating"),
        QT_TRANSLATE_NOOP("MainWindow", "Inverter operating"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery discharging"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery boost charging"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery switch open"),
        QT_TRANSLATE_NOOP("MainWindow", "Input switch open"),
        QT_TRANSLATE_NOOP("MainWindow", "Output switch open"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass switch open"),
        QT_TRANSLATE_NOOP("MainWindow", "Backup UPS"),
    };
    static const char *const offTexts[] = {
        QT_TRANSLATE_NOOP("MainWindow", "Communications between agent and UPS normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Utility supply normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery voltage normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery resume"),
        QT_TRANSLATE_NOOP("MainWindow", "Temperature normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Input normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Output normal"),
        QT_TRANSLATE_NOOP("MainWindow", "The output load normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Inverter operation"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass normal"),
        QT_TRANSLATE_NOOP("MainWindow", "The UPS output not shutdown as requested"),
        QT_TRANSLATE_NOOP("MainWindow", "The entire UPS not shutdown as commanded"),
        QT_TRANSLATE_NOOP("MainWindow", "Charger subsystem normal"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS output on"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS on"),
        QT_TRANSLATE_NOOP("MainWindow", "Fan normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Fuse normal"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS normal"),
        QT_TRANSLATE_NOOP("MainWindow", "Last diagnostic test success"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS is not awaiting the return of input power"),
        QT_TRANSLATE_NOOP("MainWindow", "No a upsShutdownAfterDelay countdown is underway"),
        QT_TRANSLATE_NOOP("MainWindow", "The UPS will not turn off power to the load"),
        QT_TRANSLATE_NOOP("MainWindow", "No a test is in progress"),
        QT_TRANSLATE_NOOP("MainWindow", "Rectifier stop"),
        QT_TRANSLATE_NOOP("MainWindow", "Inverter stop"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery charging"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery float charging"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery switch close"),
        QT_TRANSLATE_NOOP("MainWindow", "Input switch close"),
        QT_TRANSLATE_NOOP("MainWindow", "Output switch close"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass switch close"),
        QT_TRANSLATE_NOOP("MainWindow", "Online UPS"),
    };

    for (const char *t : onTexts) // 0 to 32
        event_log.append(trMain(t));
    // Sixteen blank entries for codes 33 to 48, so that the next text lands at index 49.
    for (int i = 33; i <= 48; ++i)
        event_log.append(trMain(" "));
    // Paired with code 99 below, by the same plus-50 rule as the two tables.
    event_log.append(trMain(QT_TRANSLATE_NOOP("MainWindow", "Communications fault with the agent"))); // 49
    for (const char *t : offTexts) // 50 to 82
        event_log.append(trMain(t));
    // Sixteen blank entries for codes 83 to 98, keeping code 99 at index 99.
    for (int i = 83; i <= 98; ++i)
        event_log.append(trMain(" "));
    event_log.append(trMain(QT_TRANSLATE_NOOP("MainWindow", "Communications normal with the agent"))); // 99
    event_log.append(trMain(QT_TRANSLATE_NOOP("MainWindow", "system software error"))); // 100
    event_log.append(trMain(QT_TRANSLATE_NOOP("MainWindow", "this is test SMS!"))); // 101
}

// Fills the code-to-text tables read by the lookup helpers; the order of each list is the code
// order those helpers assume. Like sEvent_Init_Font it appends.
void info_init()
{
    // QV_VERSION comes from buildconfig.h.
    VerInfo = QStringLiteral(QV_VERSION);

    typeList << QStringLiteral("GSM") << QStringLiteral("WCDMA") << QStringLiteral("CDMA");

    userlevel << trMain(QT_TRANSLATE_NOOP("MainWindow", "Only Read"))
              << trMain(QT_TRANSLATE_NOOP("MainWindow", "Read/Write"))
              << trMain(QT_TRANSLATE_NOOP("MainWindow", "Administrator"))
              << trMain(QT_TRANSLATE_NOOP("MainWindow", "manufacturer User"));

    bat_fault << trMain(QT_TRANSLATE_NOOP("MainWindow", "Unknown"))
              << trMain(QT_TRANSLATE_NOOP("MainWindow", "Normal"))
              << trMain(QT_TRANSLATE_NOOP("MainWindow", "Low"))
              << trMain(QT_TRANSLATE_NOOP("MainWindow", "Depleted"));

    // Seven entries for source codes 1 to 7.
    static const char *const supply[] = {
        QT_TRANSLATE_NOOP("MainWindow", "Other Supply"),   QT_TRANSLATE_NOOP("MainWindow", "None Supply"),
        QT_TRANSLATE_NOOP("MainWindow", "Utility Supply"), QT_TRANSLATE_NOOP("MainWindow", "Bypass Supply"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery Supply"), QT_TRANSLATE_NOOP("MainWindow", "Booster Supply"),
        QT_TRANSLATE_NOOP("MainWindow", "Reducer Supply"),
    };
    for (const char *t : supply)
        supply_mode << trMain(t);

    // Labels for the real-time readings, kept in this order in rtDataArray.
    static const char *const rt[] = {
        QT_TRANSLATE_NOOP("MainWindow", "Battery State"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery Life(s)"),
        QT_TRANSLATE_NOOP("MainWindow", "Remaining Battery Time(min)"),
        QT_TRANSLATE_NOOP("MainWindow", "Remaining Battery Capacity(%)"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery Voltage(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery Current(A)"),
        QT_TRANSLATE_NOOP("MainWindow", "Battery Temperature(`C)"),
        QT_TRANSLATE_NOOP("MainWindow", "Number of mains failure"),
        QT_TRANSLATE_NOOP("MainWindow", "Input Voltage(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Input Current(A)"),
        QT_TRANSLATE_NOOP("MainWindow", "Input Frequency(Hz)"),
        QT_TRANSLATE_NOOP("MainWindow", "Input Power(W)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Mode"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Frequency(Hz)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Voltage(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Current(A)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Power(W)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Load(%)"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass Frequency(Hz)"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass Voltage(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass Current(A)"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass Power(W)"),
        QT_TRANSLATE_NOOP("MainWindow", "Input Voltage R/S/T(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Input Current R/S/T(A)"),
        QT_TRANSLATE_NOOP("MainWindow", "Input Frequency R/S/T(Hz)"),
        QT_TRANSLATE_NOOP("MainWindow", "Input Power R/S/T(W)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Voltage R/S/T(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Current R/S/T(A)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Power R/S/T(W)"),
        QT_TRANSLATE_NOOP("MainWindow", "Output Load R/S/T(%)"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass Voltage R/S/T(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass Current R/S/T(A)"),
        QT_TRANSLATE_NOOP("MainWindow", "Bypass Power R/S/T(W)"),
    };
    for (const char *t : rt)
        rtDataArray << trMain(t);

    // Labels for the rated values and identity fields, kept in this order in rateDataArray.
    static const char *const rate[] = {
        QT_TRANSLATE_NOOP("MainWindow", "Rated Input Voltage(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Rated Input Frequency(Hz)"),
        QT_TRANSLATE_NOOP("MainWindow", "Rated Output Voltage(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Rated Output Frequency(Hz)"),
        QT_TRANSLATE_NOOP("MainWindow", "Rated Active Power(W)"),
        QT_TRANSLATE_NOOP("MainWindow", "Rated Apparent Power(VA)"),
        QT_TRANSLATE_NOOP("MainWindow", "Rated Battery-Powered Time(min)"),
        QT_TRANSLATE_NOOP("MainWindow", "Buzzer State"),
        QT_TRANSLATE_NOOP("MainWindow", "Undervoltage Point(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Overvoltage Point(V)"),
        QT_TRANSLATE_NOOP("MainWindow", "Manufacturer Name"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS Model"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS Software Version"),
        QT_TRANSLATE_NOOP("MainWindow", "UPS Ident Attached Devices"),
        QT_TRANSLATE_NOOP("MainWindow", "Agent Software Version"),
        QT_TRANSLATE_NOOP("MainWindow", "System Name"),
        QT_TRANSLATE_NOOP("MainWindow", "Agent Location"),
    };
    for (const char *t : rate)
        rateDataArray << trMain(t);
}

// The argument wins, then QUORVALENT_HOME, then the executable's own directory; the result is made
// absolute, so a relative path is taken from the current directory.
QString programDirectory(const QString &baseDir)
{
    QString dir = baseDir;
    if (dir.isEmpty())
        dir = qEnvironmentVariable("QUORVALENT_HOME");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return QDir(dir).absolutePath();
}

// Returns an empty string when the directory can be used, otherwise a message for the user. The
// checks run in order (exists, is a directory, can be written and entered), and the message names
// QUORVALENT_HOME when that variable is set.
QString programDirectoryProblem(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    const QString from
        = qEnvironmentVariableIsEmpty("QUORVALENT_HOME") ? QString() : QStringLiteral(" (QUORVALENT_HOME)");
    struct stat st;
    // stat follows symbolic links, so a link to a directory passes.
    if (::stat(native.constData(), &st) != 0) {
        // A missing directory or a missing directory along the path gets its own advice; any other
        // failure reports the system's reason.
        if (errno == ENOENT || errno == ENOTDIR)
            return QStringLiteral("The program directory %1%2 does not exist: the station does not start. "
                                  "Create it, or point QUORVALENT_HOME at the station's directory.")
                .arg(dir, from);
        return QStringLiteral("The program directory %1%2 cannot be used (%3): the station does not start.")
            .arg(dir, from, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("The program directory %1%2 is not a directory: the station does not start.")
            .arg(dir, from);
    // Both writing and entering are needed to create files inside it; errno from this call is read
    // in the same expression.
    if (::access(native.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("The program directory %1%2 is not writable (%3): the station does not start.")
            .arg(dir, from, QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

// Every file and directory path is derived from the program directory. It also gives USM the
// scrambling pair it uses for its file, with mode 0 for writing and mode 1 for reading, the same
// mode readScrambled uses.
void fill_path(const QString &baseDir)
{
    path.app_dir = programDirectory(baseDir);
    path.ini_file = path.app_dir + QStringLiteral("/param.ini");
    path.device_file = path.app_dir + QStringLiteral("/device.db");
    path.user_file = path.app_dir + QStringLiteral("/user.db");
    path.smtp_file = path.app_dir + QStringLiteral("/smtp.db");
    path.sms_file = path.app_dir + QStringLiteral("/sms.db");
    path.data_dir = path.app_dir + QStringLiteral("/data");
    path.log_dir = path.app_dir + QStringLiteral("/log");
    path.usm_file = path.app_dir + QStringLiteral("/usm_users.bin");
    USM::set_file_scrambling([](const QString &text) { return getXorEncryptDecrypt(text, 0); },
                             [](const QString &text) { return getXorEncryptDecrypt(text, 1); });
}

// Returns whether SNMP was set up; the steps after it run either way. Leftovers are removed before
// any file is loaded.
bool system_init(const QString &baseDir)
{
    fill_path(baseDir);
    StationLeftovers::remove(path.app_dir);
    sEvent_Init_Font();
    info_init();
    param_init();
    device_init();
    user_init();
    creat_path();
    const bool snmpMade = sSNMP_init();
    sSMS_User_Init();
    sSmtp_User_Init();

    // Starts with no device selected and the selection marked as lost.
    Globa.select_dev_ip.clear();
    Globa.select_dev_name.clear();
    Globa.select_dev_protocol = 0;
    Globa.select_dev_index = 0;
    Globa.select_dev_lost = 1;
    return snmpMade;
}

// mkdir makes one level only, so it relies on the program directory existing; a failure here is
// not reported.
void creat_path()
{
    QDir dir;
    if (!dir.exists(path.data_dir))
        dir.mkdir(path.data_dir);
    if (!dir.exists(path.log_dir))
        dir.mkdir(path.log_dir);
}

namespace {

// Numbers that are not numbers read as 0; a missing key gives the default.
// Read wide, so that a number beyond int is seen as out of range, not as junk.
qint64 readWide(const QSettings &ini, const QString &key, qint64 def)
{
    // An invalid value means the key is missing. " 70000 " reads as 70000, "abc" as 0, and a
    // number beyond int keeps its size so the range checks reject it.
    const QVariant v = ini.value(key);
    if (!v.isValid())
        return def;
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

// A value outside low-high (a fixed set of codes or a range) gives the default.
int readInRange(const QSettings &ini, const QString &key, int def, int low, int high)
{
    // The default is also what a missing key gives. Junk text reads as 0, which is kept when 0 is
    // in range (protocol_type "x" gives 0) and replaced otherwise (msgVersion "x" gives 2).
    const qint64 n = readWide(ini, key, def);
    return n >= low && n <= high ? static_cast<int>(n) : def;
}

// A port outside 1-65535 gives the default.
int readPort(const QSettings &ini, const QString &key, int def)
{
    // "0" or "70000" give the default.
    return readInRange(ini, key, def, 1, 65535);
}

// A period: 0 (also a text that is no number) is kept, a negative one gives
// the default; users of a period convert it in 64 bits.
int readPeriod(const QSettings &ini, const QString &key, int def)
{
    return readInRange(ini, key, def, 0, std::numeric_limits<int>::max());
}

// A count kept within the range the settings dialog offers.
int readClamped(const QSettings &ini, const QString &key, int def, int low, int high)
{
    // Out-of-range counts are pulled to the nearest bound rather than replaced: "150" gives 99 and
    // "-3" gives 0.
    return static_cast<int>(qBound(qint64(low), readWide(ini, key, def), qint64(high)));
}

// A time of day "hh:mm" or "hh:mm:ss"; anything else gives the default.
QString readTimeOfDay(const QSettings &ini, const QString &key, const QString &def)
{
    // Built once and anchored, so the whole text must match: "7:30" and "24:00" give the default.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([01][0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9])?")));
    const QString text = ini.value(key, def).toString();
    return pattern.match(text).hasMatch() ? text : def;
}

// Like readWide, but unsigned, for a mask of event codes; junk text reads as 0.
quint64 readU64(const QSettings &ini, const QString &key, quint64 def)
{
    const QVariant v = ini.value(key);
    if (!v.isValid())
        return def;
    bool ok = false;
    const quint64 n = v.toString().trimmed().toULongLong(&ok);
    return ok ? n : 0;
}

// A stored text converts as QVariant does: true unless it is empty, "0" or "false".
bool readBool(const QSettings &ini, const QString &key, bool def)
{
    const QVariant v = ini.value(key);
    if (!v.isValid())
        return def;
    return v.toBool();
}

QString readString(const QSettings &ini, const QString &key, const QString &def)
{
    return ini.value(key, def).toString();
}

// A missing key passes an empty string to the unscrambling.
QString readScrambled(const QSettings &ini, const QString &key)
{
    return getXorEncryptDecrypt(ini.value(key, QString()).toString(), 1);
}

} // namespace

// Loads param.ini into Globa and the locked control, sms and smtp groups; for each group the
// values are read into locals first, so its lock is held only while they are stored.
void param_init()
{
    // It holds secrets: owner-only, also when an older release left it wider.
    PrivateFile::restrict(path.ini_file);
    // Opening a missing file through QSettings creates nothing until a write.
    const QSettings ini(path.ini_file, QSettings::IniFormat);

    // An empty map path is the default.
    mapPath = readString(ini, QStringLiteral("Map_path"), QString());
    Globa.data_save_time = readPeriod(ini, QStringLiteral("data_save_time"), 5);
    Globa.auto_flag = static_cast<unsigned char>(readInRange(ini, QStringLiteral("auto_flag"), 0, 0, 1));
    Globa.auto_name = readScrambled(ini, QStringLiteral("auto_name"));
    Globa.auto_code = readScrambled(ini, QStringLiteral("auto_code"));
    Globa.auto_level = static_cast<unsigned char>(readInRange(ini, QStringLiteral("auto_level"), 0, 0, 3));
    Globa.servertime_flag = readBool(ini, QStringLiteral("servertime_flag"), false) ? 1 : 0;
    Globa.tcp_poll_sec = readPeriod(ini, QStringLiteral("tcp_poll_sec"), 5);
    Globa.protocol_type = readInRange(ini, QStringLiteral("protocol_type"), 0, 0, 1);
    Globa.snmp_port_poll = readPort(ini, QStringLiteral("snmp_port_poll"), 161);
    Globa.snmp_port_trace = readPort(ini, QStringLiteral("snmp_port_trace"), 162);
    Globa.msgVersion = readInRange(ini, QStringLiteral("msgVersion"), 2, 1, 3);
    Globa.contexName = readScrambled(ini, QStringLiteral("contexName"));
    Globa.contexEngineID = readScrambled(ini, QStringLiteral("contexEngineID"));
    Globa.securityName = readScrambled(ini, QStringLiteral("securityName"));
    // The community text is stored as is, not scrambled like the names above.
    Globa.snmp_community = readString(ini, QStringLiteral("snmp_community"), QStringLiteral("tamrik"));
    Globa.securityLevel = readInRange(ini, QStringLiteral("securityLevel"), 0, 0, 2);
    // Retries and timeout are clamped to 0 to 99 rather than reset.
    Globa.retries = readClamped(ini, QStringLiteral("retries"), 1, 0, 99);
    Globa.timeout = readClamped(ini, QStringLiteral("timeout"), 1, 0, 99);
    Globa.tcp_port = readPort(ini, QStringLiteral("tcp_port"), 502);
    Globa.name_display_flag = readInRange(ini, QStringLiteral("name_display_flag"), 0, 0, 1);
    sms.sound_enable = readBool(ini, QStringLiteral("sound_enable"), false);
    sms.sound_abort_form = readBool(ini, QStringLiteral("sound_abort_form"), false);

    // Read outside the lock; control.lock is taken only to store the three values.
    const bool testFlag = readBool(ini, QStringLiteral("test_flag"), false);
    const int testDay = readInRange(ini, QStringLiteral("test_day"), 0, 0, 99);
    const QString testTime = readTimeOfDay(ini, QStringLiteral("test_time"), QStringLiteral("00:00"));
    {
        QWriteLocker locker(&control.lock);
        control.test_flag = testFlag ? 1 : 0;
        control.test_day = testDay;
        control.test_time = testTime;
    }

    const bool smsFlag = readBool(ini, QStringLiteral("sms_flag"), false);
    const QString smsCom = readString(ini, QStringLiteral("sms_comName"), QStringLiteral("/dev/ttyS0"));
    const int smsType = readInRange(ini, QStringLiteral("sms_type"), 1, 0, 2);
    // A missing mask gives 0.
    const quint64 smsMask = readU64(ini, QStringLiteral("sms_log_choose"), 0);
    {
        QWriteLocker locker(&sms.lock);
        sms.sms_flag = smsFlag;
        sms.sms_comName = smsCom;
        sms.sms_type = smsType;
        sms.sms_log_choose = smsMask;
        // The SMS state starts at 0 on each load.
        sms.sms_state = 0;
    }

    const bool smtpFlag = readBool(ini, QStringLiteral("smtp_flag"), false);
    const bool smtpConfirm = readBool(ini, QStringLiteral("smtp_confirmflag"), false);
    const QString smtpAddr = readScrambled(ini, QStringLiteral("smtp_addr"));
    const QString smtpAccount = readScrambled(ini, QStringLiteral("smtp_account"));
    const QString smtpCode = readScrambled(ini, QStringLiteral("smtp_code"));
    const QString smtpServer = readScrambled(ini, QStringLiteral("smtp_server"));
    const int smtpPort = readPort(ini, QStringLiteral("smtp_port"), 25);
    // A missing mask gives 0, as for SMS.
    const quint64 smtpMask = readU64(ini, QStringLiteral("smtp_log_choose"), 0);
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_flag = smtpFlag ? 1 : 0;
        smtp.smtp_confirmflag = smtpConfirm ? 1 : 0;
        smtp.smtp_addr = smtpAddr;
        smtp.smtp_account = smtpAccount;
        smtp.smtp_code = smtpCode;
        smtp.smtp_server = smtpServer;
        smtp.smtp_port = smtpPort;
        smtp.smtp_log_choose = smtpMask;
    }

    {
        QWriteLocker locker(&sms.lock);
        // The sound is marked inactive on each load, under the SMS lock.
        sms.sms_soundActive = false;
    }
    // Marked as changed on every load, whether or not any value differs.
    Globa.snmp_param_changed = 1;
}

// Returns the shared state to what it is before system_init: held broken-file marks are released,
// the text tables and lists are emptied, each container with its own lock is cleared under that
// lock, and Globa is reset last.
void reset_shared_state()
{
    for (const QString &file : BrokenFile::heldFiles())
        BrokenFile::clearHeld(file);
    event_log.clear();
    rtDataArray.clear();
    rateDataArray.clear();
    bat_fault.clear();
    supply_mode.clear();
    userlevel.clear();
    typeList.clear();
    {
        QWriteLocker locker(&data_lock);
        ups_list.clear();
    }
    // user_list is cleared without a lock.
    user_list.clear();
    {
        QWriteLocker locker(&set_lock);
        set_buf.clear();
    }
    {
        QWriteLocker locker(&snmp_queue_lock);
        snmp_queue.clear();
    }
    {
        QWriteLocker locker(&trap_lock);
        trap_que.clear();
    }
    {
        QMutexLocker locker(&tcp_lock);
        tcp_list.clear();
    }
    {
        QWriteLocker locker(&smtp.lock);
        smtp.smtp_list.clear();
    }
    {
        // Phone list, queue, yielded messages, drop count and last failure are cleared together
        // under one lock.
        QWriteLocker locker(&sms.lock);
        sms.sms_phoneList.clear();
        sms.sms_queue.clear();
        sms.sms_gaveWay.clear();
        sms.sms_dropped = 0;
        sms.sms_lastFailure.clear();
    }
    // Every Globa field, including the selection set by system_init, returns to its
    // default-constructed value.
    Globa = _GLOBAVAL();
}
