/*
 * Narrows a file's permissions for as long as the object lives. When the effective user is root,
 * the constructor also drops the calling thread's capabilities that override modes, and the
 * destructor restores them. ok reports whether opening for writing now fails.
 */
#include "restrictedfile.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <QFile>

namespace {

// Raw capget and capset calls. Version 3 uses two 32-bit data words, and pid 0 means the calling
// thread.
bool capabilities(__user_cap_data_struct *data, bool set)
{
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

// All three capability numbers are below 32, so clearing them in data[0] is enough.
constexpr unsigned kPassOverModes
    = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

} // namespace

RestrictedFile::RestrictedFile(const QString &file, QFileDevice::Permissions permissions)
    : m_file(file)
{
    if (!QFile::setPermissions(file, permissions))
        return;
    if (::geteuid() == 0) {
        __user_cap_data_struct data[2] {};
        if (!capabilities(data, false))
            return;
        // The effective sets are saved before clearing, so the destructor can restore exactly
        // these sets.
        m_effective[0] = data[0].effective;
        m_effective[1] = data[1].effective;
        data[0].effective &= ~kPassOverModes;
        if (!capabilities(data, true))
            return;
        m_dropped = true;
    }
    QFile probe(file);
    // Success means the write open fails. A failure at any earlier step leaves m_ok false.
    m_ok = !probe.open(QIODevice::ReadWrite);
}

RestrictedFile::~RestrictedFile()
{
    if (m_dropped) {
        __user_cap_data_struct data[2] {};
        if (capabilities(data, false)) {
            data[0].effective = m_effective[0];
            data[1].effective = m_effective[1];
            capabilities(data, true);
        }
    }
    // Always leaves the file as owner read-write, whatever mode it had before.
    QFile::setPermissions(m_file, QFile::ReadOwner | QFile::WriteOwner);
}
