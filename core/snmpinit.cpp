#include "inital.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "bootcounter.h"
#include "octetstr.h"
#include "privatefile.h"
#include "snmp.h"
#include "usm.h"
#include "v3mp.h"

bool sSNMP_init()
{
    // A manager left over from an earlier start-up (tests run it again).
    delete snmp;
    snmp = nullptr;
    delete v3mp;
    v3mp = nullptr;

    // The pass phrases file is owner-only, also when found wider.
    PrivateFile::restrict(path.usm_file);

    Snmp::socket_startup();
    const OctetStr engineId("not_needed");
    const QByteArray bootFile = QFile::encodeName(path.app_dir + QStringLiteral("/snmpv3_boot_counter"));
    unsigned int boots = 0;
    getBootCounter(bootFile.constData(), engineId, boots);
    saveBootCounter(bootFile.constData(), engineId, boots + 1);

    // The I/O thread reads the user table: it exists before the thread starts.
    int status = SNMP_CLASS_ERROR;
    v3mp = new v3MP(engineId, boots + 1, status);
    // The engine's own state files (none are written) belong in the program directory.
    const QString programDir = path.app_dir.isEmpty() ? QCoreApplication::applicationDirPath() : path.app_dir;
    // Never made as a side effect: no state directory where the program's is missing.
    const QString stateDir
        = QFileInfo(programDir).isDir() ? programDir + QStringLiteral("/snmp_state") : QString();
    snmp = new Snmp(status, stateDir, 0, false);
    if (status != SNMP_CLASS_SUCCESS) {
        delete v3mp;
        v3mp = nullptr;
        return false;
    }

    v3mp->get_usm()->load_users(QFile::encodeName(path.usm_file).constData());
    return true;
}
