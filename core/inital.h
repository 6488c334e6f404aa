#pragma once

// Shared records, global instances, their locks and the text tables.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QQueue>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVector>

class QTranslator;
class QWidget;
class Snmp;
class TcpConnection;
class v3MP;

constexpr int UPS_IDENT_COUNT = 7;
constexpr int UPS_VALUE_COUNT = 73;
constexpr int UPS_STATUS_BYTES = 6;
constexpr int MAX_DEVICES = 1000;
constexpr int MAX_USERS = 17;
constexpr int EVENT_COUNT = 102;

// Event codes: 0-31 a status bit came on, code + 50 it went off.
constexpr int EVENT_COMM_LOST = 49;
constexpr int EVENT_BIT_OFF_BASE = 50;
constexpr int EVENT_COMM_RESTORED = 99;
constexpr int EVENT_SOFTWARE_ERROR = 100;
constexpr int EVENT_TEST_SMS = 101;

// Indices of the reading block (slot k = Modbus input register 0x0101 + k).
enum UpsSlot
{
    SLOT_BATTERY_STATUS = 0,
    SLOT_SECONDS_ON_BATTERY = 1,
    SLOT_MINUTES_REMAINING = 2,
    SLOT_CHARGE_REMAINING = 3,
    SLOT_BATTERY_VOLTAGE = 4,
    SLOT_BATTERY_CURRENT = 5,
    SLOT_BATTERY_TEMPERATURE = 6,
    SLOT_INPUT_LINE_BADS = 7,
    SLOT_INPUT_NUM_LINES = 8,
    SLOT_INPUT_VOLTAGE = 9,
    SLOT_INPUT_CURRENT = 12,
    SLOT_INPUT_FREQUENCY = 15,
    SLOT_INPUT_POWER = 18,
    SLOT_OUTPUT_SOURCE = 24,
    SLOT_OUTPUT_FREQUENCY = 25,
    SLOT_OUTPUT_NUM_LINES = 26,
    SLOT_OUTPUT_VOLTAGE = 27,
    SLOT_OUTPUT_CURRENT = 30,
    SLOT_OUTPUT_POWER = 33,
    SLOT_OUTPUT_LOAD = 39,
    SLOT_BYPASS_FREQUENCY = 42,
    SLOT_BYPASS_NUM_LINES = 43,
    SLOT_BYPASS_VOLTAGE = 44,
    SLOT_BYPASS_CURRENT = 47,
    SLOT_BYPASS_POWER = 50,
    SLOT_RATED_INPUT_VOLTAGE = 56,
    SLOT_RATED_INPUT_FREQ = 57,
    SLOT_RATED_OUTPUT_VOLTAGE = 58,
    SLOT_RATED_OUTPUT_FREQ = 59,
    SLOT_RATED_ACTIVE_POWER = 60,
    SLOT_RATED_APPARENT_POWER = 62,
    SLOT_RATED_BATTERY_TIME = 64,
    SLOT_BUZZER = 65,
    SLOT_LOW_TRANSFER = 66,
    SLOT_HIGH_TRANSFER = 67
};

// One monitored device.
struct _UPS
{
    QString ip;
    QString name;
    unsigned char level = 0;
    unsigned char protocol = 1;
    unsigned char comm_lost = 1;
    QString ident[UPS_IDENT_COUNT];
    qint32 values[UPS_VALUE_COUNT] = {};
    unsigned char status_bits[UPS_STATUS_BYTES] = {};
    unsigned char prev_lost = 1;
    unsigned char prev_status_bits[UPS_STATUS_BYTES] = {};
    qint32 alarm_acc = 0;
    quint32 alarm_mask = 0;
    qint32 pointx = 0;
    qint32 pointy = 0;
    // SNMP: 1 when the agent serves the bare row form of the per-line objects.
    unsigned char snmp_bare_form = 0;
    // SNMP: main-group objects (bit n: the n-th of the 31) that the agent
    // lacks and that are no longer asked for.
    quint32 snmp_omitted = 0;
    // 1 once a poll has stored a full set of readings; 0 again when cleared.
    unsigned char has_readings = 0;

    bool statusBit(int n) const;
    void setStatusBit(int n, bool on);
    // Values, identity and status cleared, device marked communication-lost.
    void clearReadings();
};

struct _USER
{
    QString name;
    QString code;
    unsigned char level = 0;
};

struct _GLOBAVAL
{
    int data_save_time = 5;
    QString auto_name;
    int tcp_poll_sec = 5;
    int protocol_type = 0;
    int name_display_flag = 0;
    QString auto_code;
    unsigned char auto_level = 0;
    unsigned char auto_flag = 0;
    QString select_dev_ip;
    QString select_dev_name;
    int select_dev_protocol = 0;
    int select_dev_index = 0;
    unsigned char select_dev_lost = 1;
    unsigned char servertime_flag = 0;
    int msgVersion = 2;
    int snmp_port_poll = 161;
    int snmp_port_trace = 162;
    int retries = 1;
    int timeout = 1;
    QString snmp_community;
    int securityLevel = 0;
    QString securityName;
    QString contexName;
    QString contexEngineID;
    unsigned char snmp_param_changed = 0;
    int tcp_port = 502;
};

struct _PATH
{
    QString app_dir;
    QString ini_file;
    QString device_file;
    QString user_file;
    QString smtp_file;
    QString sms_file;
    QString data_dir;
    QString log_dir;
    QString usm_file;
};

// Command codes of set_buf.
enum CommandCode
{
    CMD_SELF_TEST = 1,
    CMD_DISCHARGE_TO_LOW = 2,
    CMD_UNUSED = 3,
    CMD_CANCEL_TEST = 4,
    CMD_WAKE_UP = 5,
    CMD_DISCHARGE_TEST = 6,
    CMD_SHUTDOWN = 7,
    CMD_STANDBY_RESTART = 8
};
constexpr quint16 CMD_NO_VALUE = 0xFFFF;

struct _SET_BUFF
{
    QString ip;
    quint16 cmd = 0;
    quint16 value = CMD_NO_VALUE;
    // Whose outcome is said (CommandOutcome); 0 none.
    quint64 id = 0;
};

// States of a Modbus/TCP connection entry.
enum TcpSocketState
{
    TCP_STATE_CREATE = 2,
    TCP_STATE_DROP = 3,
    TCP_STATE_IN_USE = 9
};

struct _TCP_SOCKET
{
    int state = TCP_STATE_CREATE;
    QString ip;
    TcpConnection *socket = nullptr; // owned and used by net_thread
    unsigned char protocol = 1;
};

// One poll request (kind 0 probe, 1 main group, 2 follow-up).
struct _SNMP_BUF
{
    QString ip;
    int kind = 0;
    int n_input = 0;
    int n_output = 0;
    int n_bypass = 0;
    int n_alarms = 0;
    // Where the device was in ups_list when the request was made (a hint
    // only; -1 when not known).
    int index = -1;
};

struct _TRAP
{
    int ups_index = 0;
    QDateTime time;
    int alarm_bit = 0;
    unsigned char active = 0;
    QString ip;
};

struct _REAL_LOG
{
    QString time;
    QString ip;
    QString name;
    int event = 0;
};

struct _SMS_BUF
{
    QString time;
    QString ip;
    QString name;
    int event = 0;
    QString number; // recipient of a test entry
    // Set once the sender took the entry: numbers then holds the recipients
    // it has still to send to.
    bool started = false;
    QStringList numbers;
    // Records of the spool of the last stop this entry stands for: one per
    // number of numbers once started (0 where none), else at most one.
    QList<qint64> spoolSeqs;
    // Its record in the SMS queue's journal; 0 none.
    qint64 journalSeq = 0;
    // By number: times the message was written to the modem without an
    // answer to it (it may have gone out).
    QMap<QString, int> writes;
    // Its number in this run's queue; 0 until queued.
    qint64 id = 0;
};

struct _SMTP
{
    QReadWriteLock lock;
    unsigned char smtp_flag = 0;
    unsigned char smtp_confirmflag = 0;
    QString smtp_addr;
    QString smtp_account;
    QString smtp_code;
    QString smtp_server;
    int smtp_port = 25;
    quint64 smtp_log_choose = 0;
    QList<QString> smtp_list;
    unsigned char smtp_changed = 0;
};

struct _UPS_CONTROL
{
    QReadWriteLock lock;
    unsigned char test_flag = 0;
    int test_day = 0;
    QString test_time;
    unsigned char changed = 0;
};

struct _SMS
{
    QReadWriteLock lock;
    bool sms_flag = false;
    QString sms_comName;
    int sms_type = 1;
    int sms_state = 0;
    QString sms_testNumber;
    quint64 sms_log_choose = 0;
    QList<QString> sms_phoneList;
    QList<_SMS_BUF> sms_queue;
    // Entries the queue's bound pushed out, logged as not sent by the sender.
    QList<_SMS_BUF> sms_gaveWay;
    qint64 sms_dropped = 0;
    // Empty while SMS go out; else the last failure.
    QString sms_lastFailure;
    bool sound_enable = false;
    bool sound_abort_form = false;
    bool sms_soundActive = false;
    QString sms_manufacturer;
    QString sms_model;
    QString sms_revision;
    QString sms_operator;
    QString sms_centre;
    int sms_signal = 0;
};

// Global records and their locks (all non-recursive).
extern _GLOBAVAL Globa;
extern QReadWriteLock global_lock;
extern QList<_UPS> ups_list;
extern QReadWriteLock data_lock;
extern QList<_USER> user_list;
extern QQueue<_SET_BUFF> set_buf;
extern QReadWriteLock set_lock;
extern _PATH path;
extern QString mapPath;
extern QWidget *mapForm;
extern bool language;
extern QTranslator *translator;
extern QTranslator *qtGloble;
extern Snmp *snmp;
extern v3MP *v3mp;

// Defined with the worker threads.
extern QList<_TCP_SOCKET> tcp_list;
extern QMutex tcp_lock;
extern QQueue<_SNMP_BUF> snmp_queue;
extern QReadWriteLock snmp_queue_lock;
extern QQueue<_TRAP> trap_que;
extern QReadWriteLock trap_lock;
extern QList<_REAL_LOG> real_log;
extern QReadWriteLock real_log_lock;
extern unsigned char real_flag;
extern _SMTP smtp;
extern _UPS_CONTROL control;
extern _SMS sms;

// Text tables, built once at start-up.
extern QStringList event_log;
extern QVector<QString> rtDataArray;
extern QVector<QString> rateDataArray;
extern QVector<QString> bat_fault;
extern QVector<QString> supply_mode;
extern QVector<QString> userlevel;
extern QStringList typeList;
extern QString VerInfo;

// Bounds-checked lookups: out of range gives an empty text.
QString eventText(int code);
QString batteryStatusText(int status);
QString supplyModeText(int source);
QString userLevelText(int level);

// Position of the device with this address in ups_list, -1 when none.
// The caller holds data_lock.
int deviceIndexOf(const QString &ip);
// The same, trying position hint first.
int deviceIndexOf(const QString &ip, int hint);

// 32-bit reading held in slots k (high half) and k + 1 (low half).
quint32 pairValue(const qint32 *values, int k);
// Splits a 32-bit value into slots k and k + 1.
void setPairValue(qint32 *values, int k, quint32 v);
// A group is three-phase when its line count slot (8, 26, 43) holds 3.
bool isThreePhase(const qint32 *values, int lineCountSlot);

// Start-up routines (the main window calls them in system_init order).
void sEvent_Init_Font();
void info_init();
// Fills path from baseDir (the program directory when empty) and runs the
// initialisation routines in order. Returns false when snmp could not be made.
bool system_init(const QString &baseDir = QString());
// The program directory: baseDir, else $QUORVALENT_HOME, else the program file's.
QString programDirectory(const QString &baseDir);
// Why the station cannot run on dir (it does not exist, is not a directory,
// is not writable); empty when it can. Nothing is made or changed.
QString programDirectoryProblem(const QString &dir);
void fill_path(const QString &baseDir);
void param_init();
void creat_path();
void device_init();
// Loads device.db when it was held by another program at start and has come
// free since (devices into ups_list, pollers told); false while still held.
bool device_load_held();
void user_init();
bool sSNMP_init();
void sSMS_User_Init();
void sSmtp_User_Init();

// Clears the text tables and lists, so tests can run the start-up again.
void reset_shared_state();
