#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "modalanswer.h"

class QDate;
class QTemporaryDir;

// Helpers of the tests of the log viewers, user and settings dialogs.
namespace AdminFixture {

// Fresh shared state and text tables over a program directory, with its
// directories, settings and user list (default admin).
void startProgram(const QString &dir);
// Logged-in user.
void login(const QString &name, int level);
// Appends a device record.
void addDevice(const QString &ip, const QString &name);

// Runs statements on an SQLite file; each statement's binds are the list
// of the same index (may be shorter).
bool execSql(const QString &file, const QStringList &statements, const QList<QVariantList> &binds = {});

// The next message box that shows is answered with the button; its title
// and text are recorded.
using BoxAnswer = BoxSeen;
using ::answerNextBox;
// The next modal dialog: `act` runs on it (it must close it).
void onNextDialog(const std::function<void(QWidget *)> &act);

// The statement that makes a daily data file's table.
QString dataTableSql();
// A daily data file of the device with count rows, one a second from midnight of the day, written
// in one statement; its path, or empty when it could not be written.
QString fillDataDay(const QString &ip, const QDate &day, int count);

// Contents of a text file, or empty.
QString readText(const QString &file);

} // namespace AdminFixture
