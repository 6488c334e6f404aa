#include "foreignlock.h"

namespace {

const char *const kHolder = R"(import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("begin exclusive")
print("locked", flush=True)
hold = float(sys.argv[2])
time.sleep(hold / 1000.0 if hold >= 0 else 600)
db.execute("rollback")
db.close()
print("released", flush=True)
)";

// A read transaction kept open, as a backup or report tool keeps one: the
// file can be read, but no write can commit.
const char *const kReader = R"(import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("begin")
db.execute("select count(*) from sqlite_master").fetchall()
print("locked", flush=True)
hold = float(sys.argv[2])
time.sleep(hold / 1000.0 if hold >= 0 else 600)
db.execute("rollback")
db.close()
print("released", flush=True)
)";

} // namespace

bool ForeignLock::hold(const QString &file, int releaseAfterMs)
{
    return start(kHolder, file, releaseAfterMs);
}

bool ForeignLock::holdReading(const QString &file, int releaseAfterMs)
{
    return start(kReader, file, releaseAfterMs);
}

bool ForeignLock::start(const char *script, const QString &file, int releaseAfterMs)
{
    if (!peer.start(
            QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), QString::fromLatin1(script), file, QString::number(releaseAfterMs) }))
        return false;
    return peer.waitForOutput("locked", 20000);
}
