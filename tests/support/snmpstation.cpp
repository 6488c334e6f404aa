/*
 * Sets up and tears down the program's global SNMP session (snmp) and message processing (v3mp)
 * for tests. startSnmpStation loads both through system_init on a new temporary directory, and
 * shutDownSnmp first stops the test's thread and then deletes them.
 */
#include "snmpstation.h"

#include <memory>

#include <QTemporaryDir>

#include "inital.h"
#include "octetstr.h"
#include "snmp.h"
#include "snmp_thread.h"
#include "snmpdefs.h"
#include "usm.h"
#include "v3mp.h"

QTemporaryDir *startSnmpStation()
{
    reset_shared_state();
    auto dir = std::make_unique<QTemporaryDir>();
    // On any failure the unique_ptr deletes the temporary directory; on success release() hands it
    // to the caller.
    if (!dir->isValid() || !system_init(dir->path()) || !snmp || !v3mp)
        return nullptr;
    return dir.release();
}

void shutDownSnmp(snmp_thread *&thread)
{
    if (thread) {
        thread->stop();
        thread->wait();
        delete thread;
        // Nulling the pointers means a second call finds nothing left to delete.
        thread = nullptr;
    }
    delete snmp;
    snmp = nullptr;
    delete v3mp;
    v3mp = nullptr;
}

void addShaAesUser(const QString &user, const QString &authPass, const QString &privPass)
{
    v3mp->get_usm()->add_usm_user(OctetStr(user.toLatin1()), SNMP_AUTHPROTOCOL_HMACSHA,
                                  SNMP_PRIVPROTOCOL_AES128, OctetStr(authPass.toLatin1()),
                                  OctetStr(privPass.toLatin1()));
}
