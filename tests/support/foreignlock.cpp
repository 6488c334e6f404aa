#include "foreignlock.h"

namespace {

const char *const kHolder = R"(import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("begin exclusive")
print("locked", flush=True)
time.sleep(600)
)";

} // namespace

bool ForeignLock::hold(const QString &file)
{
    if (!peer.start(QStringLiteral("/usr/bin/python3"),
                    { QStringLiteral("-c"), QString::fromLatin1(kHolder), file }))
        return false;
    return peer.waitForOutput("locked", 20000);
}
