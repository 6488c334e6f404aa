#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

class FleetUnit;

// The SNMP agent of one simulated unit: a Net-SNMP server session on the
// unit's own address, answering GET/GETNEXT/GETBULK/SET from the unit's
// state, and a lazily opened client session for its traps.
class SnmpAgent
{
public:
    struct Settings
    {
        std::string community = "public";
        std::string v3User; // empty: no SNMPv3 user
        std::string v3AuthProtocol = "SHA";
        std::string v3AuthPass;
        std::string v3PrivProtocol = "AES";
        std::string v3PrivPass;
        std::string trapHost = "127.0.0.1";
        int trapPort = 0; // 0: no traps
        bool logSets = true;
    };

    // Library set-up, once per process, before any agent opens.
    static bool initLibrary(const Settings &settings, const std::string &stateDir, std::string &error);
    static void shutdownLibrary();
    static uint32_t uptime(); // centiseconds since initLibrary

    SnmpAgent(FleetUnit *unit, const Settings *settings);
    ~SnmpAgent();
    SnmpAgent(const SnmpAgent &) = delete;
    SnmpAgent &operator=(const SnmpAgent &) = delete;

    bool open(int port, std::string &error);
    void close();
    bool isOpen() const { return m_session != nullptr; }
    int fd() const;
    // The socket is readable: take one datagram.
    void readable(netsnmp_large_fd_set *scratch);

    // Rebuild the object list after the unit's table rows changed.
    void rebuild();

    void sendAlarmTrap(bool added, int alarmId, int wellKnown);
    void sendOnBatteryTrap();
    void sendTestCompletedTrap();

    uint64_t requests() const { return m_requests; }

private:
    struct Entry;
    struct Value;

    static int callback(int op, netsnmp_session *session, int reqid, netsnmp_pdu *pdu, void *magic);
    void handle(netsnmp_pdu *pdu);
    bool authorised(netsnmp_pdu *pdu) const;
    const Entry *find(const oid *name, size_t len) const;
    const Entry *next(const oid *name, size_t len) const;
    bool objectExists(const oid *name, size_t len) const;
    Value value(const Entry &entry) const;
    int trySet(const Entry &entry, netsnmp_variable_list *var, bool apply, bool v1);
    void sendTrap(const oid *trapOid, size_t trapLen,
                  const std::vector<std::pair<std::vector<oid>, Value>> &vars);

    FleetUnit *m_unit;
    const Settings *m_settings;
    void *m_session = nullptr;
    void *m_trapSession = nullptr;
    std::vector<Entry> m_entries;
    uint64_t m_requests = 0;
    unsigned m_builtVersion = 0;
};
