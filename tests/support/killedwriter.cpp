/*
 * Simulates SQLite crash damage and reads the result back. killWriterInTransaction runs an
 * embedded Python writer through PeerProcess and kills it once every statement has run, before it
 * commits. tearLastPage truncates the file partway through its last page. sqlite3Says lets the
 * sqlite3 program see either kind of damage on a copy, so recovery happens there and not on the
 * original.
 */
#include "killedwriter.h"

#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "peerprocess.h"

namespace {

// isolation_level=None leaves transaction control to the explicit "begin", so all statements form
// one transaction. With a 10-page cache, changed pages spill into the file early. "written" is
// printed only after the last statement, and the sleep keeps the process alive until it is killed.
const char *const kWriter = R"(import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("pragma cache_size=10")
db.execute("begin")
for statement in sys.argv[2:]:
    db.execute(statement)
print("written", flush=True)
time.sleep(600)
)";

} // namespace

bool killWriterInTransaction(const QString &file, const QStringList &statements)
{
    PeerProcess writer;
    if (!writer.start(QStringLiteral("/usr/bin/python3"),
                      QStringList { QStringLiteral("-c"), QString::fromLatin1(kWriter), file } + statements))
        return false;
    // The marker appears only once every statement has run, so the kill always lands inside the
    // open transaction.
    if (!writer.waitForOutput("written", 20000))
        return false;
    ::kill(static_cast<pid_t>(writer.pid()), SIGKILL);
    // Waits for the killed process to end, so the journal is checked only once the writer is gone.
    writer.stop();
    const QFileInfo journal(file + QStringLiteral("-journal"));
    // An empty or absent journal means nothing was left for recovery to roll back.
    return journal.exists() && journal.size() > 0;
}

bool tearLastPage(const QString &file, int pageSize)
{
    QFile f(file);
    const qint64 size = f.size();
    // Needs at least two whole pages. With pageSize 4096, a file of 8192 bytes becomes 6144, and
    // 8000 bytes is refused as not page-aligned.
    if (size < 2 * pageSize || size % pageSize != 0)
        return false;
    return f.resize(size - pageSize / 2);
}

QString sqlite3Says(const QString &file, const QString &sql)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.db"));
    if (!QFile::copy(file, copy))
        return QString();
    // The journal is copied beside the copy so that sqlite3 sees it as hot and rolls back the
    // copy, leaving the original pair untouched.
    if (QFileInfo::exists(file + QStringLiteral("-journal"))
        && !QFile::copy(file + QStringLiteral("-journal"), copy + QStringLiteral("-journal")))
        return QString();
    QProcess sqlite3;
    sqlite3.setProcessChannelMode(QProcess::MergedChannels);
    PeerProcess::tieToTest(sqlite3);
    sqlite3.start(QStringLiteral("sqlite3"), { copy, sql });
    if (!sqlite3.waitForFinished(20000))
        return QString();
    // Channels are merged, so error messages come back in the same string. The result is empty
    // when the copy or the run fails.
    return QString::fromUtf8(sqlite3.readAll()).trimmed();
}
