#include "foreignlock.h"

namespace {

// %1 takes the lock: "begin exclusive", or a read transaction kept open, as
// a backup or report tool keeps one (the file can be read, but no write can
// commit).
const char *const kScript = R"(import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
%1
print("locked", flush=True)
hold = float(sys.argv[2])
time.sleep(hold / 1000.0 if hold >= 0 else 600)
db.execute("rollback")
db.close()
print("released", flush=True)
)";

const char *const kExclusive = R"(db.execute("begin exclusive"))";
const char *const kReading = R"(db.execute("begin")
db.execute("select count(*) from sqlite_master").fetchall())";

} // namespace

bool ForeignLock::hold(const QString &file, int releaseAfterMs)
{
    return start(kExclusive, file, releaseAfterMs);
}

bool ForeignLock::holdReading(const QString &file, int releaseAfterMs)
{
    return start(kReading, file, releaseAfterMs);
}

bool ForeignLock::start(const char *take, const QString &file, int releaseAfterMs)
{
    if (!peer.start(QStringLiteral("/usr/bin/python3"),
                    { QStringLiteral("-c"), QString::fromLatin1(kScript).arg(QLatin1String(take)), file,
                      QString::number(releaseAfterMs) }))
        return false;
    return peer.waitForOutput("locked", 20000);
}
