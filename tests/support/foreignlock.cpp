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

} // namespace

bool ForeignLock::hold(const QString &file, int releaseAfterMs)
{
    if (!peer.start(
            QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), QString::fromLatin1(kHolder), file, QString::number(releaseAfterMs) }))
        return false;
    return peer.waitForOutput("locked", 20000);
}
