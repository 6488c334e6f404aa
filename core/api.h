#pragma once

// Shared routines: device, user and recipient lists, command queues,
// stored-text scrambling and text conversions.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QStringList>

// Device list ("device.db"). Every edit below gives LIST_HELD when another
// program holds device.db (now, or since the start and it is not loaded
// yet): the edit was not made and the operator tries again. An edit waits
// for such a lock a moment only (kDeviceBusyMs): the edits run on the GUI
// thread.
constexpr int LIST_HELD = -2;
constexpr int kDeviceBusyMs = 250;
int add_device(const QString &ip, unsigned char level, unsigned char protocol, const QString &name);
// A run of count addresses from ip; 3 when it stopped at 255.255.255.255.
// It stops at the first row the file refuses (-1, or LIST_HELD); the rows
// before it are kept. addedCount, when given, receives how many devices
// were added.
int sContinue_add_device(const QString &ip, unsigned char level, unsigned char protocol, const QString &name,
                         int count, int *addedCount = nullptr);
// These three return -1 also when no row of the file changed.
int mod_device(const QString &ip, const QString &name);
int sSave_PointXY(const QString &ip, int x, int y);
// Stores the places of several devices in one transaction: how many devices
// got theirs, or -1 when none could be stored.
int sSave_PointsXY(const QList<QPair<QString, QPoint>> &places);
int delete_device(const QString &ip);
int delete_device_log(const QString &ip);
int delete_device_data(const QString &ip);

// Canonical dotted-decimal form of an IPv4 address (each octet read in base
// 10, no leading zeros); empty when the text is not a valid address.
QString canonicalIp(const QString &text);

// User and recipient lists ("user.db", "smtp.db", "sms.db").
int add_user(const QString &name, const QString &code, unsigned char level);
int delete_user(const QString &name, const QString &unused = QString());
int sModify_user(const QString &name, const QString &oldCode, const QString &newCode);
// Replace a recipient list in memory and in its file; false when the file
// could not be written (it keeps its old list).
bool sModify_Smtp_User(const QStringList &list);
bool sModify_SMS_User(const QStringList &list);
// What became of a recipient list a dialog edited.
enum class ListStore
{
    Stored,
    Waiting, // the file is held since the start: in use now, stored once it is loaded
    Busy, // another program holds the file now: nothing changed, try again
    Failed // not stored (said on stderr): in use until the station stops
};
// Applies what a dialog changed (from base, the list as the dialog opened,
// to edited) to the list as it is now, so entries that came meanwhile (a
// late load) stay; then stores it.
ListStore sStore_Smtp_User(const QStringList &base, const QStringList &edited);
ListStore sStore_SMS_User(const QStringList &base, const QStringList &edited);
// Stores the remembered login (Globa and "param.ini"); 0, or -1 when the file
// could not be written (the old file is then kept).
int set_auto_login(const QString &name, const QString &code, unsigned char level, unsigned char flag,
                   QString *error = nullptr);

// Command and connection queues. write_set_buf returns what it did with
// the command.
enum SetResult
{
    SET_QUEUED = 1,
    SET_NOT_AVAILABLE = -1, // no such command over SNMP
    SET_NOT_CONNECTED = -2, // Modbus/TCP unit not on line
    SET_QUEUE_FULL = -3
};
// Commands waiting at most (the self-test of a whole fleet fits).
constexpr int SET_BUF_LIMIT = 2000;
// id, when given, gets the number the command's outcome is reported under
// (CommandOutcome) once it is queued.
int write_set_buf(const QString &ip, int cmd, int value, quint64 *id = nullptr);
void write_tcp_buf(int op, const QString &ip, int protocol);

// Stored-text scrambler: mode 0 before storing, mode 1 after reading.
QString getXorEncryptDecrypt(const QString &text, int mode);
QByteArray qstringToByte(const QString &text);
QString byteToQString(const QByteArray &bytes);
QString utfToChina(const QString &text);

// Test messages of the notification settings.
// Sends the test mail with the stored settings, on the calling thread; true
// when the server accepted it. outcome gets the server's reply or the step
// that failed.
bool sSend_test_mail(const QString &to, QString *outcome = nullptr);
// The same with the given settings (those of a dialog not yet saved). An
// empty sender sends nothing and says so in outcome.
bool sSend_test_mail(const QString &to, const QString &from, const QString &server, int port,
                     const QString &account, const QString &code, QString *outcome = nullptr);
void sSend_Test_SMS(const QString &number);
