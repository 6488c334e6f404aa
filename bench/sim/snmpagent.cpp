/*
 * Serves a simulated unit's UPS data over SNMP on the unit's own address and sends its traps.
 * initLibrary must run once before any agent opens, and shutdownLibrary runs after the last one.
 * Each agent keeps a sorted table of served instance names, rebuilt when the unit's alarm list
 * changes. Incoming PDUs arrive through readable, go through the library callback to handle, and
 * are answered with values read from the FleetUnit or written back to it by SET. Traps use a
 * second, lazily opened session whose source is the unit address.
 */
#include "snmpagent.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net-snmp/library/lcd_time.h>

#include "fleetunit.h"

namespace {

// Kinds of served objects. rebuild and value do arithmetic on this order, such as BatteryStatus +
// i - 1 or InputFrequency + col - 2, so each group must stay contiguous and in column order.
enum Object
{
    SysDescr,
    SysObjectId,
    SysUpTime,
    SysName,
    IdentManufacturer,
    IdentModel,
    IdentUpsSoftware,
    IdentAgentSoftware,
    IdentName,
    IdentAttached,
    BatteryStatus,
    SecondsOnBattery,
    MinutesRemaining,
    ChargeRemaining,
    BatteryVoltage,
    BatteryCurrent,
    BatteryTemperature,
    InputLineBads,
    InputNumLines,
    InputFrequency,
    InputVoltage,
    InputCurrent,
    InputTruePower,
    OutputSource,
    OutputFrequency,
    OutputNumLines,
    OutputVoltage,
    OutputCurrent,
    OutputPower,
    OutputPercentLoad,
    BypassFrequency,
    BypassNumLines,
    BypassVoltage,
    BypassCurrent,
    BypassPower,
    AlarmsPresent,
    AlarmDescr,
    AlarmTime,
    TestId,
    TestSpinLock,
    TestSummary,
    TestDetail,
    TestStartTime,
    TestElapsed,
    ShutdownType,
    ShutdownAfterDelay,
    StartupAfterDelay,
    RebootWithDuration,
    AutoRestart,
    Config1 // Config1 + k - 1 for upsConfig k = 1..10
};

// Prefix shared by every UPS object that upsOid builds.
const oid kUps[] = { 1, 3, 6, 1, 2, 1, 33, 1 };
const oid kSystem[] = { 1, 3, 6, 1, 2, 1, 1 };
// The first two varbinds of every notification sendTrap builds.
const oid kSysUpTime0[] = { 1, 3, 6, 1, 2, 1, 1, 3, 0 };
const oid kTrapOid0[] = { 1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0 };
const oid kTrapOnBattery[] = { 1, 3, 6, 1, 2, 1, 33, 2, 1 };
const oid kTrapTestCompleted[] = { 1, 3, 6, 1, 2, 1, 33, 2, 2 };
const oid kTrapAlarmAdded[] = { 1, 3, 6, 1, 2, 1, 33, 2, 3 };
const oid kTrapAlarmRemoved[] = { 1, 3, 6, 1, 2, 1, 33, 2, 4 };

// Appends tail to the UPS prefix, so upsOid({ 3, 1 }) gives the 8-element prefix followed by 3.1,
// ten sub-identifiers in all.
std::vector<oid> upsOid(std::initializer_list<oid> tail)
{
    std::vector<oid> v(std::begin(kUps), std::end(kUps));
    v.insert(v.end(), tail);
    return v;
}

// Renders an OID as dotted decimal for the SET log, for example { 1, 3, 6 } becomes "1.3.6"; zero
// length gives an empty string.
std::string oidText(const oid *name, size_t len)
{
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        if (i)
            s += '.';
        s += std::to_string(name[i]);
    }
    return s;
}

} // namespace

struct SnmpAgent::Entry
{
    std::vector<oid> name; // full instance
    size_t objectLen; // length of the object part (without instance)
    // An Object value that value() and trySet switch on.
    int object;
    int index; // line 0..2, or alarm position
};

struct SnmpAgent::Value
{
    // type selects which of the other members carries the data. Exception types such as
    // noSuchObject use none of them.
    u_char type = ASN_NULL;
    long integer = 0;
    std::string text;
    std::vector<oid> id;
};

// Configures the process-wide net-snmp state shared by all agents, so it runs once before any
// agent is opened. An empty MIBS and the config and persistence switches keep the library from
// loading MIB files, config files or saved state. stateDir is still set as the persistent
// directory.
bool SnmpAgent::initLibrary(const Settings &settings, const std::string &stateDir, std::string &error)
{
    setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, stateDir.c_str());
    snmp_enable_stderrlog();
    // The variable's value is passed as the debug token list, so only those library debug channels
    // print.
    if (const char *tokens = std::getenv("UPSFLEET_DEBUG")) {
        debug_register_tokens(tokens);
        snmp_set_do_debugging(1);
    }
    // setup_engineID must follow init_snmp, and the engine time below must follow setup_engineID,
    // because it reads the engine ID that was just set.
    init_snmp("upsfleet");
    setup_engineID(nullptr, "upsfleet");
    {
        // The local engine's time entry follows the engine ID just chosen.
        u_char engine[64];
        size_t engineLen = snmpv3_get_engineID(engine, sizeof engine);
        set_enginetime(engine, engineLen, snmpv3_local_snmpEngineBoots(), snmpv3_local_snmpEngineTime(),
                       TRUE);
    }
    // All units share one static clock, restarted here so uptime starts near zero when the library
    // comes up.
    FleetUnit::resetClock();

    if (!settings.v3User.empty()) {
        // Builds an argument line in createUser form: quoted user, auth protocol, quoted auth
        // pass, then the privacy protocol and pass only when a privacy pass is set.
        std::string line
            = "\"" + settings.v3User + "\" " + settings.v3AuthProtocol + " \"" + settings.v3AuthPass + "\"";
        if (!settings.v3PrivPass.empty())
            line += " " + settings.v3PrivProtocol + " \"" + settings.v3PrivPass + "\"";
        // The parser takes a mutable char pointer, so the line is copied into a NUL-terminated
        // buffer.
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        usm_parse_create_usmUser("createUser", buf.data());
        u_char engine[64];
        size_t engineLen = snmpv3_get_engineID(engine, sizeof engine);
        // The parser has no useful return, so success is checked by looking the user up under the
        // local engine ID.
        if (!usm_get_user(engine, engineLen, const_cast<char *>(settings.v3User.c_str()))) {
            error = "cannot create SNMPv3 user " + settings.v3User;
            return false;
        }
    }
    return true;
}

void SnmpAgent::shutdownLibrary()
{
    snmp_shutdown("upsfleet");
}

// The shared simulation clock. The SET log divides it by 100 to print seconds.
uint32_t SnmpAgent::uptime()
{
    return FleetUnit::clock();
}

SnmpAgent::SnmpAgent(FleetUnit *unit, const Settings *settings)
    : m_unit(unit)
    , m_settings(settings)
{
    // The table must exist before any request arrives, because find and next search it.
    rebuild();
}

SnmpAgent::~SnmpAgent()
{
    close();
    if (m_trapSession)
        snmp_sess_close(m_trapSession);
}

// Idempotent: a second call on an open agent returns true without rebinding. The socket binds to
// the unit's own IP, so many agents can share one port number on different addresses.
bool SnmpAgent::open(int port, std::string &error)
{
    if (m_session)
        return true;
    std::string endpoint = "udp:" + m_unit->ip() + ":" + std::to_string(port);
    netsnmp_transport *transport = netsnmp_transport_open_server("upsfleet", endpoint.c_str());
    if (!transport) {
        error = "cannot bind " + endpoint;
        return false;
    }
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_DEFAULT_VERSION;
    // The callback gets this agent back through callback_magic, so the agent must outlive the
    // session. close() in the destructor ensures that.
    session.callback = &SnmpAgent::callback;
    session.callback_magic = this;
    // The agent answers as the authoritative engine, which SNMPv3 requests addressed to it
    // require.
    session.isAuthoritative = SNMP_SESS_AUTHORITATIVE;
    // snmp_sess_add uses the single-session API, so the session is polled by this object through
    // readable() rather than by the library's global session list.
    m_session = snmp_sess_add(&session, transport, nullptr, nullptr);
    if (!m_session) {
        error = "cannot open session on " + endpoint;
        return false;
    }
    return true;
}

void SnmpAgent::close()
{
    if (m_session) {
        snmp_sess_close(m_session);
        m_session = nullptr;
    }
}

// The socket for the caller's select loop, or -1 when the agent is closed or has no transport.
int SnmpAgent::fd() const
{
    if (!m_session)
        return -1;
    netsnmp_transport *t = snmp_sess_transport(m_session);
    return t ? t->sock : -1;
}

// scratch holds only this socket while snmp_sess_read2 runs, then is cleared again, so one fd set
// can be reused for every agent without reading another agent's socket.
void SnmpAgent::readable(netsnmp_large_fd_set *scratch)
{
    int sock = fd();
    if (sock < 0)
        return;
    NETSNMP_LARGE_FD_SET(sock, scratch);
    snmp_sess_read2(m_session, scratch);
    NETSNMP_LARGE_FD_CLR(sock, scratch);
}

// Rebuilds the sorted list of every served instance name. It runs from the constructor and again
// from handle whenever the unit's alarm version changes, because alarm rows are named by alarm id.
// Line counts are capped at 3, since the unit's line arrays are indexed 0..2.
void SnmpAgent::rebuild()
{
    m_entries.clear();
    m_builtVersion = m_unit->alarmVersion();
    const bool bare = m_unit->bareRows();
    auto scalar = [this](std::vector<oid> name, int object) {
        size_t len = name.size();
        name.push_back(0);
        m_entries.push_back({ std::move(name), len, object, 0 });
    };
    auto row = [this, bare](std::vector<oid> name, long instance, int object, int index) {
        size_t len = name.size();
        name.push_back(static_cast<oid>(instance));
        if (!bare)
            name.push_back(0);
        m_entries.push_back({ std::move(name), len, object, index });
    };
    auto sys = [](oid item) {
        std::vector<oid> v(std::begin(kSystem), std::end(kSystem));
        v.push_back(item);
        return v;
    };
    scalar(sys(1), SysDescr);
    scalar(sys(2), SysObjectId);
    scalar(sys(3), SysUpTime);
    scalar(sys(5), SysName);

    const int identObjects[]
        = { IdentManufacturer, IdentModel, IdentUpsSoftware, IdentAgentSoftware, IdentName, IdentAttached };
    // The ident objects do not follow enum order one-to-one, so they go through a lookup array
    // instead of arithmetic.
    for (oid i = 1; i <= 6; ++i)
        scalar(upsOid({ 1, i }), identObjects[i - 1]);
    for (oid i = 1; i <= 7; ++i)
        scalar(upsOid({ 2, i }), BatteryStatus + static_cast<int>(i) - 1);
    scalar(upsOid({ 3, 1 }), InputLineBads);
    scalar(upsOid({ 3, 2 }), InputNumLines);
    for (oid col = 2; col <= 5; ++col)
        for (int line = 0; line < std::min(3, m_unit->inputLines); ++line)
            row(upsOid({ 3, 3, 1, col }), line + 1, InputFrequency + static_cast<int>(col) - 2, line);
    scalar(upsOid({ 4, 1 }), OutputSource);
    scalar(upsOid({ 4, 2 }), OutputFrequency);
    scalar(upsOid({ 4, 3 }), OutputNumLines);
    for (oid col = 2; col <= 5; ++col)
        for (int line = 0; line < std::min(3, m_unit->outputLines); ++line)
            row(upsOid({ 4, 4, 1, col }), line + 1, OutputVoltage + static_cast<int>(col) - 2, line);
    scalar(upsOid({ 5, 1 }), BypassFrequency);
    scalar(upsOid({ 5, 2 }), BypassNumLines);
    for (oid col = 2; col <= 4; ++col)
        for (int line = 0; line < std::min(3, m_unit->bypassLines); ++line)
            row(upsOid({ 5, 3, 1, col }), line + 1, BypassVoltage + static_cast<int>(col) - 2, line);
    scalar(upsOid({ 6, 1 }), AlarmsPresent);
    const auto &alarms = m_unit->alarms();
    // Alarm rows use the alarm's id as instance, but their index field is the alarm's position k
    // in alarms(), which value() uses to read it back.
    for (oid col = 2; col <= 3; ++col)
        for (size_t k = 0; k < alarms.size(); ++k)
            row(upsOid({ 6, 2, 1, col }), alarms[k].id, col == 2 ? AlarmDescr : AlarmTime,
                static_cast<int>(k));
    for (oid i = 1; i <= 6; ++i)
        scalar(upsOid({ 7, i }), TestId + static_cast<int>(i) - 1);
    for (oid i = 1; i <= 5; ++i)
        scalar(upsOid({ 8, i }), ShutdownType + static_cast<int>(i) - 1);
    for (oid i = 1; i <= 10; ++i)
        scalar(upsOid({ 9, i }), Config1 + static_cast<int>(i) - 1);

    // find, next and the GETNEXT/GETBULK walk rely on lexicographic OID order. Insertion order is
    // column-by-column, which only partly matches it, so the sort is required.
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
        return snmp_oid_compare(a.name.data(), a.name.size(), b.name.data(), b.name.size()) < 0;
    });
}

// Returning 1 tells the library the message was consumed. Operations other than a received
// message, and a null magic, are ignored.
int SnmpAgent::callback(int op, netsnmp_session *, int, netsnmp_pdu *pdu, void *magic)
{
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && magic)
        static_cast<SnmpAgent *>(magic)->handle(pdu);
    return 1;
}

// SNMPv3 is accepted only when a v3 user is configured, the USM model is used, and the security
// name matches exactly. v1 and v2c need the community to match in length and bytes. Any other
// version is refused.
bool SnmpAgent::authorised(netsnmp_pdu *pdu) const
{
    if (pdu->version == SNMP_VERSION_3) {
        if (m_settings->v3User.empty() || pdu->securityModel != SNMP_SEC_MODEL_USM)
            return false;
        return pdu->securityName
            && m_settings->v3User == std::string(pdu->securityName, pdu->securityNameLen);
    }
    if (pdu->version != SNMP_VERSION_1 && pdu->version != SNMP_VERSION_2c)
        return false;
    const std::string &c = m_settings->community;
    return pdu->community && pdu->community_len == c.size()
        && std::memcmp(pdu->community, c.data(), c.size()) == 0;
}

// Exact lookup. lower_bound gives the first entry not less than name, and it is returned only if
// it compares equal. Returns null when no entry matches.
const SnmpAgent::Entry *SnmpAgent::find(const oid *name, size_t len) const
{
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), 0, [&](const Entry &e, int) {
        return snmp_oid_compare(e.name.data(), e.name.size(), name, len) < 0;
    });
    if (it != m_entries.end() && snmp_oid_compare(it->name.data(), it->name.size(), name, len) == 0)
        return &*it;
    return nullptr;
}

const SnmpAgent::Entry *SnmpAgent::next(const oid *name, size_t len) const
{
    auto it = std::upper_bound(m_entries.begin(), m_entries.end(), 0, [&](int, const Entry &e) {
        return snmp_oid_compare(name, len, e.name.data(), e.name.size()) < 0;
    });
    return it != m_entries.end() ? &*it : nullptr;
}

bool SnmpAgent::objectExists(const oid *name, size_t len) const
{
    // A known object (scalar or column) whose instance is not served.
    for (const Entry &e : m_entries)
        if (len >= e.objectLen && snmp_oid_compare(e.name.data(), e.objectLen, name, e.objectLen) == 0)
            return true;
    // Columns of tables whose rows are absent right now.
    static const std::vector<std::vector<oid>> columns = {
        upsOid({ 3, 3, 1, 2 }), upsOid({ 3, 3, 1, 3 }), upsOid({ 3, 3, 1, 4 }), upsOid({ 3, 3, 1, 5 }),
        upsOid({ 4, 4, 1, 2 }), upsOid({ 4, 4, 1, 3 }), upsOid({ 4, 4, 1, 4 }), upsOid({ 4, 4, 1, 5 }),
        upsOid({ 5, 3, 1, 2 }), upsOid({ 5, 3, 1, 3 }), upsOid({ 5, 3, 1, 4 }), upsOid({ 6, 2, 1, 2 }),
        upsOid({ 6, 2, 1, 3 }),
    };
    // Lets a v2c GET on an empty table, such as the alarm table with no alarms, answer
    // noSuchInstance rather than noSuchObject. For example, a name under any of these column
    // prefixes matches here even when rebuild made no rows for it.
    for (const auto &c : columns)
        if (len >= c.size() && snmp_oid_compare(c.data(), c.size(), name, c.size()) == 0)
            return true;
    return false;
}

// Reads the current unit state for one entry at request time, so answers reflect the simulation as
// of this moment. Row entries use e.index to pick the line (0..2) or the alarm position.
SnmpAgent::Value SnmpAgent::value(const Entry &e) const
{
    const FleetUnit &u = *m_unit;
    Value v;
    auto integer = [&v](long n) {
        v.type = ASN_INTEGER;
        v.integer = n;
    };
    auto text = [&v](const std::string &s) {
        v.type = ASN_OCTET_STR;
        v.text = s;
    };
    const int i = e.index;
    switch (e.object) {
    case SysDescr:
        // sysDescr embeds the same ident slot as IdentModel, and sysName reads the same slot as
        // IdentName.
        text("Simulated UPS " + u.ident[1] + " (upsfleet)");
        break;
    case SysObjectId:
        v.type = ASN_OBJECT_ID;
        v.id = { 1, 3, 6, 1, 2, 1, 33 };
        break;
    case SysUpTime:
        v.type = ASN_TIMETICKS;
        v.integer = static_cast<long>(uptime());
        break;
    case SysName:
        text(u.ident[5]);
        break;
    case IdentManufacturer:
        text(u.ident[0]);
        break;
    case IdentModel:
        text(u.ident[1]);
        break;
    case IdentUpsSoftware:
        text(u.ident[2]);
        break;
    case IdentAgentSoftware:
        text(u.ident[4]);
        break;
    case IdentName:
        text(u.ident[5]);
        break;
    case IdentAttached:
        text(u.ident[3]);
        break;
    case BatteryStatus:
        integer(u.batteryStatus);
        break;
    case SecondsOnBattery:
        integer(u.secondsOnBattery);
        break;
    case MinutesRemaining:
        integer(u.minutesRemaining);
        break;
    case ChargeRemaining:
        integer(u.charge);
        break;
    case BatteryVoltage:
        integer(u.batteryVoltage);
        break;
    case BatteryCurrent:
        integer(u.batteryCurrent);
        break;
    case BatteryTemperature:
        integer(u.batteryTemperature);
        break;
    case InputLineBads:
        v.type = ASN_COUNTER;
        v.integer = static_cast<long>(u.inputLineBads);
        break;
    case InputNumLines:
        integer(u.inputLines);
        break;
    case InputFrequency:
        integer(u.input[i].frequency);
        break;
    case InputVoltage:
        integer(u.input[i].voltage);
        break;
    case InputCurrent:
        integer(u.input[i].current);
        break;
    case InputTruePower:
        integer(u.input[i].power);
        break;
    case OutputSource:
        integer(u.outputSource);
        break;
    case OutputFrequency:
        integer(u.outputFrequency);
        break;
    case OutputNumLines:
        integer(u.outputLines);
        break;
    case OutputVoltage:
        integer(u.output[i].voltage);
        break;
    case OutputCurrent:
        integer(u.output[i].current);
        break;
    case OutputPower:
        integer(u.output[i].power);
        break;
    case OutputPercentLoad:
        integer(u.output[i].load);
        break;
    case BypassFrequency:
        integer(u.bypassFrequency);
        break;
    case BypassNumLines:
        integer(u.bypassLines);
        break;
    case BypassVoltage:
        integer(u.bypass[i].voltage);
        break;
    case BypassCurrent:
        integer(u.bypass[i].current);
        break;
    case BypassPower:
        integer(u.bypass[i].power);
        break;
    case AlarmsPresent:
        v.type = ASN_GAUGE;
        v.integer = static_cast<long>(u.alarms().size());
        break;
    case AlarmDescr:
        v.type = ASN_OBJECT_ID;
        // The alarm description is an OID under the UPS prefix plus 6.3, ending in the alarm's
        // wellKnown number.
        v.id = upsOid({ 6, 3, static_cast<oid>(u.alarms()[i].wellKnown) });
        break;
    case AlarmTime:
        v.type = ASN_TIMETICKS;
        v.integer = static_cast<long>(u.alarms()[i].time);
        break;
    case TestId:
        v.type = ASN_OBJECT_ID;
        v.id.assign(u.testId.begin(), u.testId.end());
        break;
    case TestSpinLock:
        integer(u.testSpinLock);
        break;
    case TestSummary:
        integer(u.testSummary);
        break;
    case TestDetail:
        text(u.testDetail);
        break;
    case TestStartTime:
        v.type = ASN_TIMETICKS;
        v.integer = static_cast<long>(u.testStart);
        break;
    case TestElapsed:
        integer(u.testElapsed);
        break;
    case ShutdownType:
        integer(u.shutdownType);
        break;
    case ShutdownAfterDelay:
        integer(u.shutdownAfterDelay);
        break;
    case StartupAfterDelay:
        integer(u.startupAfterDelay);
        break;
    case RebootWithDuration:
        integer(u.rebootWithDuration);
        break;
    case AutoRestart:
        integer(u.autoRestart);
        break;
    default:
        // Covers the ten config entries. Any other value leaves the Value as ASN_NULL.
        if (e.object >= Config1 && e.object < Config1 + 10)
            integer(u.config[e.object - Config1]);
        break;
    }
    return v;
}

// 0 or an SNMPv2 error status; `apply` false only checks.
int SnmpAgent::trySet(const Entry &e, netsnmp_variable_list *var, bool apply, bool v1)
{
    // With apply false, only checks type, writability and range. With apply true, it does the same
    // checks and then writes. handle calls it both ways so a whole SET is validated before
    // anything changes.
    FleetUnit &u = *m_unit;
    const uint32_t now = uptime();
    auto needInteger = [&]() { return var->type == ASN_INTEGER && var->val.integer; };
    // The test id must be an OID of exactly base + 1 sub-identifiers, starting with the UPS prefix
    // plus 7.7 and ending in 1..7. For example, prefix.7.7.3 starts test 3, while prefix.7.7 or
    // prefix.7.7.8 is wrongValue.
    if (e.object == TestId) {
        if (var->type != ASN_OBJECT_ID)
            return SNMP_ERR_WRONGTYPE;
        const std::vector<oid> base = upsOid({ 7, 7 });
        // val_len counts bytes, so it is divided by sizeof(oid) to get the sub-identifier count.
        size_t n = var->val_len / sizeof(oid);
        if (n != base.size() + 1
            || snmp_oid_compare(var->val.objid, base.size(), base.data(), base.size()) != 0
            || var->val.objid[n - 1] < 1 || var->val.objid[n - 1] > 7)
            return SNMP_ERR_WRONGVALUE;
        if (apply)
            u.startTest(static_cast<int>(var->val.objid[n - 1]), now);
        return 0;
    }
    // Writable objects are the spin lock, the shutdown group from ShutdownType to AutoRestart, and
    // the config entries except Config1 + 4 and Config1 + 5. Everything else is notWritable before
    // its type is looked at.
    bool writable = e.object == TestSpinLock || (e.object >= ShutdownType && e.object <= AutoRestart)
        || (e.object >= Config1 && e.object < Config1 + 10 && e.object != Config1 + 4
            && e.object != Config1 + 5);
    if (!writable)
        return SNMP_ERR_NOTWRITABLE;
    if (!needInteger())
        return SNMP_ERR_WRONGTYPE;
    long n = *var->val.integer;
    switch (e.object) {
    // Advisory lock: a SET must carry the current value and bumps it by one. For example, after
    // reading 4, a set of 4 succeeds and the lock becomes 5, so a second writer still sending 4
    // gets inconsistentValue.
    case TestSpinLock:
        if (n != u.testSpinLock)
            return SNMP_ERR_INCONSISTENTVALUE;
        if (apply)
            ++u.testSpinLock;
        return 0;
    case ShutdownType:
    case AutoRestart:
        if (n < 1 || n > 2)
            return SNMP_ERR_WRONGVALUE;
        if (apply)
            (e.object == ShutdownType ? u.shutdownType : u.autoRestart) = static_cast<int>(n);
        return 0;
    // -1 is the lowest accepted delay, so -1 and every non-negative delay pass through to the
    // unit.
    case ShutdownAfterDelay:
        if (n < -1)
            return SNMP_ERR_WRONGVALUE;
        if (apply)
            u.setShutdownAfterDelay(static_cast<int>(n), now);
        return 0;
    case StartupAfterDelay:
        if (n < -1)
            return SNMP_ERR_WRONGVALUE;
        if (apply)
            u.setStartupAfterDelay(static_cast<int>(n));
        return 0;
    case RebootWithDuration:
        if (n < -1)
            return SNMP_ERR_WRONGVALUE;
        if (apply)
            u.rebootWithDuration = static_cast<int>(n);
        return 0;
    default:
        // Config1 + 7 accepts only 1..3. Every other writable config entry accepts any
        // non-negative value.
        if (e.object == Config1 + 7 && (n < 1 || n > 3))
            return SNMP_ERR_WRONGVALUE;
        if (n < 0)
            return SNMP_ERR_WRONGVALUE;
        if (apply)
            u.config[e.object - Config1] = static_cast<int>(n);
        (void)v1;
        return 0;
    }
}

// Serves one received PDU. Requests are silently dropped while the unit is not in Normal mode or
// when authorisation fails, and unsupported PDU types are dropped without being counted. The reply
// is a clone of the request, so it keeps the request id and security parameters and, for SET and
// errors, the request varbinds.
void SnmpAgent::handle(netsnmp_pdu *pdu)
{
    if (m_unit->mode() != FleetUnit::Mode::Normal || !authorised(pdu))
        return;
    // Alarm rows appear and disappear with the alarm list, so the table is refreshed before any
    // lookup.
    if (m_builtVersion != m_unit->alarmVersion())
        rebuild();
    const int cmd = pdu->command;
    if (cmd != SNMP_MSG_GET && cmd != SNMP_MSG_GETNEXT && cmd != SNMP_MSG_SET && cmd != SNMP_MSG_GETBULK)
        return;
    ++m_requests;
    const bool v1 = pdu->version == SNMP_VERSION_1;
    netsnmp_pdu *response = snmp_clone_pdu(pdu);
    if (!response)
        return;
    response->command = SNMP_MSG_RESPONSE;
    response->errstat = SNMP_ERR_NOERROR;
    response->errindex = 0;

    struct Result
    {
        std::vector<oid> name;
        Value value;
    };
    std::vector<Result> results;
    long errstat = 0, errindex = 0;
    // 1-based position of the varbind being processed, reported as errindex on failure.
    int position = 0;

    auto exception = [](u_char type) {
        Value v;
        v.type = type;
        return v;
    };

    if (cmd == SNMP_MSG_GET || cmd == SNMP_MSG_GETNEXT) {
        for (netsnmp_variable_list *var = pdu->variables; var; var = var->next_variable) {
            ++position;
            const Entry *e
                = cmd == SNMP_MSG_GET ? find(var->name, var->name_length) : next(var->name, var->name_length);
            if (e) {
                results.push_back({ e->name, value(*e) });
                continue;
            }
            // SNMPv1 has no exception values, so the first miss fails the whole request with
            // noSuchName at that position.
            if (v1) {
                errstat = SNMP_ERR_NOSUCHNAME;
                errindex = position;
                break;
            }
            std::vector<oid> name(var->name, var->name + var->name_length);
            // GETNEXT past the last entry gives endOfMibView. A GET gives noSuchInstance when the
            // object is known but this instance is not served, and noSuchObject otherwise.
            u_char type = cmd == SNMP_MSG_GETNEXT           ? SNMP_ENDOFMIBVIEW
                : objectExists(var->name, var->name_length) ? SNMP_NOSUCHINSTANCE
                                                            : SNMP_NOSUCHOBJECT;
            results.push_back({ name, exception(type) });
        }
    } else if (cmd == SNMP_MSG_GETBULK) {
        std::vector<std::vector<oid>> names;
        for (netsnmp_variable_list *var = pdu->variables; var; var = var->next_variable)
            names.emplace_back(var->name, var->name + var->name_length);
        // Non-repeaters are clamped to 0..varbind count. For example, 3 varbinds with
        // non_repeaters 5 gives 3 non-repeaters and no repeaters.
        const long nonRepeaters = std::clamp<long>(pdu->non_repeaters, 0, static_cast<long>(names.size()));
        const long repeaters = static_cast<long>(names.size()) - nonRepeaters;
        const size_t limit = 60;
        // Advances one walked name to its successor and records it. Past the end, it records
        // endOfMibView and leaves the name unchanged, so that column yields endOfMibView again in
        // later rounds.
        auto step = [&](std::vector<oid> &name) {
            const Entry *e = next(name.data(), name.size());
            if (e) {
                results.push_back({ e->name, value(*e) });
                name = e->name;
                return true;
            }
            results.push_back({ name, exception(SNMP_ENDOFMIBVIEW) });
            return false;
        };
        for (long k = 0; k < nonRepeaters; ++k)
            step(names[static_cast<size_t>(k)]);
        long reps = repeaters > 0 ? std::max<long>(0, pdu->max_repetitions) : 0;
        // A round starts only if all repeaters fit within 60 results. For example, 1 non-repeater
        // and 2 repeaters start rounds while results are at most 58, so that request ends with at
        // most 60 varbinds.
        for (long r = 0; r < reps && results.size() + static_cast<size_t>(repeaters) <= limit; ++r) {
            bool any = false;
            for (long k = nonRepeaters; k < static_cast<long>(names.size()); ++k)
                any |= step(names[static_cast<size_t>(k)]);
            // Stops once every repeater has run off the end in the same round.
            if (!any)
                break;
        }
    } else { // SET
        std::vector<std::pair<const Entry *, netsnmp_variable_list *>> targets;
        // First pass validates every varbind without writing. An unknown instance is noCreation.
        // The first failure stops the pass, so nothing is applied when any varbind fails.
        for (netsnmp_variable_list *var = pdu->variables; var; var = var->next_variable) {
            ++position;
            const Entry *e = find(var->name, var->name_length);
            int status = e ? trySet(*e, var, false, v1) : SNMP_ERR_NOCREATION;
            if (status) {
                // v1 has only badValue and noSuchName: type, value and consistency errors become
                // badValue, and every other failure becomes noSuchName.
                if (v1)
                    status = status == SNMP_ERR_WRONGTYPE || status == SNMP_ERR_WRONGVALUE
                            || status == SNMP_ERR_INCONSISTENTVALUE
                        ? SNMP_ERR_BADVALUE
                        : SNMP_ERR_NOSUCHNAME;
                errstat = status;
                errindex = position;
                break;
            }
            targets.emplace_back(e, var);
        }
        if (!errstat) {
            for (auto &t : targets) {
                // Second pass applies the writes in request order.
                trySet(*t.first, t.second, true, v1);
                if (m_settings->logSets) {
                    char buf[64] = "";
                    // Only integer and OID values are rendered. Other types log an empty value.
                    if (t.second->type == ASN_INTEGER)
                        std::snprintf(buf, sizeof buf, "%ld", *t.second->val.integer);
                    else if (t.second->type == ASN_OBJECT_ID)
                        std::snprintf(buf, sizeof buf, "%s",
                                      oidText(t.second->val.objid, t.second->val_len / sizeof(oid)).c_str());
                    std::printf("%.2f unit %d snmp set %s = %s\n", uptime() / 100.0, m_unit->index(),
                                oidText(t.second->name, t.second->name_length).c_str(), buf);
                }
            }
            // The response of a successful SET echoes the request's varbinds.
            errindex = 0;
        }
        // SET answers never use results, because the response carries the request varbinds.
        results.clear();
    }

    response->errstat = errstat;
    response->errindex = errindex;
    // Error responses and every SET reply keep the cloned request varbinds. Otherwise the varbinds
    // are replaced by the collected results in order.
    const bool keepRequestVarbinds = cmd == SNMP_MSG_SET || errstat;
    if (!keepRequestVarbinds) {
        snmp_free_varbind(response->variables);
        response->variables = nullptr;
        for (const Result &r : results) {
            const Value &v = r.value;
            const void *data = nullptr;
            size_t len = 0;
            // Numeric types are passed as a long. Exception types such as endOfMibView carry no
            // data and length 0.
            switch (v.type) {
            case ASN_INTEGER:
            case ASN_COUNTER:
            case ASN_GAUGE:
            case ASN_TIMETICKS:
                data = &v.integer;
                len = sizeof v.integer;
                break;
            case ASN_OCTET_STR:
                data = v.text.data();
                len = v.text.size();
                break;
            case ASN_OBJECT_ID:
                data = v.id.data();
                len = v.id.size() * sizeof(oid);
                break;
            default:
                break;
            }
            snmp_pdu_add_variable(response, r.name.data(), r.name.size(), v.type, data, len);
        }
    }
    // On a successful send the library takes the PDU. It is freed here only when the send fails.
    if (!snmp_sess_send(m_session, response))
        snmp_free_pdu(response);
}

// Sends one SNMPv2c notification from the unit. A trap port of 0 or less disables traps, and
// nothing is sent outside Normal mode.
void SnmpAgent::sendTrap(const oid *trapOid, size_t trapLen,
                         const std::vector<std::pair<std::vector<oid>, Value>> &vars)
{
    if (m_settings->trapPort <= 0 || m_unit->mode() != FleetUnit::Mode::Normal)
        return;
    // The trap session is opened on first use and reused until the destructor closes it. An open
    // failure is reported and retried on the next trap.
    if (!m_trapSession) {
        std::string peer = "udp:" + m_settings->trapHost + ":" + std::to_string(m_settings->trapPort);
        netsnmp_session session;
        snmp_sess_init(&session);
        session.version = SNMP_VERSION_2c;
        session.peername = const_cast<char *>(peer.c_str());
        session.localname = const_cast<char *>(m_unit->ip().c_str());
        session.community = reinterpret_cast<u_char *>(const_cast<char *>(m_settings->community.c_str()));
        session.community_len = m_settings->community.size();
        // Traps leave from the unit's own address.
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, m_unit->ip().c_str());
        m_trapSession = snmp_sess_open(&session);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, nullptr);
        if (!m_trapSession) {
            std::fprintf(stderr, "unit %d: cannot open trap session to %s\n", m_unit->index(), peer.c_str());
            return;
        }
    }
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    long ticks = static_cast<long>(uptime());
    // sysUpTime.0 and snmpTrapOID.0 go first, the order an SNMPv2 notification requires, followed
    // by the caller's varbinds.
    snmp_pdu_add_variable(pdu, kSysUpTime0, OID_LENGTH(kSysUpTime0), ASN_TIMETICKS, &ticks, sizeof ticks);
    snmp_pdu_add_variable(pdu, kTrapOid0, OID_LENGTH(kTrapOid0), ASN_OBJECT_ID, trapOid,
                          trapLen * sizeof(oid));
    for (const auto &nv : vars) {
        const Value &v = nv.second;
        if (v.type == ASN_OCTET_STR)
            snmp_pdu_add_variable(pdu, nv.first.data(), nv.first.size(), v.type, v.text.data(),
                                  v.text.size());
        else if (v.type == ASN_OBJECT_ID)
            snmp_pdu_add_variable(pdu, nv.first.data(), nv.first.size(), v.type, v.id.data(),
                                  v.id.size() * sizeof(oid));
        else
            snmp_pdu_add_variable(pdu, nv.first.data(), nv.first.size(), v.type, &v.integer,
                                  sizeof v.integer);
    }
    if (!snmp_sess_send(m_trapSession, pdu))
        snmp_free_pdu(pdu);
}

namespace {

// Trap varbind names: standard agents name the instance (scalar .0, row
// index), agents of the ".0" kind send the bare object.
std::vector<oid> trapName(std::vector<oid> object, bool bare, long instance)
{
    // When bareRows is true, the instance is appended, so a scalar gets .0 and an alarm column
    // gets the alarm id. Otherwise the bare object name is sent.
    if (bare)
        object.push_back(static_cast<oid>(instance));
    return object;
}

} // namespace

// Sends alarm-added or alarm-removed with the alarm id and its description OID, named under alarm
// columns 1 and 2.
void SnmpAgent::sendAlarmTrap(bool added, int alarmId, int wellKnown)
{
    const bool standard = m_unit->bareRows();
    Value id;
    id.type = ASN_INTEGER;
    id.integer = alarmId;
    Value descr;
    descr.type = ASN_OBJECT_ID;
    descr.id = upsOid({ 6, 3, static_cast<oid>(wellKnown) });
    std::vector<std::pair<std::vector<oid>, Value>> vars = {
        { trapName(upsOid({ 6, 2, 1, 1 }), standard, alarmId), id },
        { trapName(upsOid({ 6, 2, 1, 2 }), standard, alarmId), descr },
    };
    if (added)
        sendTrap(kTrapAlarmAdded, OID_LENGTH(kTrapAlarmAdded), vars);
    else
        sendTrap(kTrapAlarmRemoved, OID_LENGTH(kTrapAlarmRemoved), vars);
}

// Reports minutes remaining, seconds on battery and config[6] as the on-battery trap's varbinds.
void SnmpAgent::sendOnBatteryTrap()
{
    const bool standard = m_unit->bareRows();
    auto integer = [](long n) {
        Value v;
        v.type = ASN_INTEGER;
        v.integer = n;
        return v;
    };
    std::vector<std::pair<std::vector<oid>, Value>> vars = {
        { trapName(upsOid({ 2, 3 }), standard, 0), integer(m_unit->minutesRemaining) },
        { trapName(upsOid({ 2, 2 }), standard, 0), integer(m_unit->secondsOnBattery) },
        { trapName(upsOid({ 9, 7 }), standard, 0), integer(m_unit->config[6]) },
    };
    sendTrap(kTrapOnBattery, OID_LENGTH(kTrapOnBattery), vars);
}

void SnmpAgent::sendTestCompletedTrap()
{
    const bool standard = m_unit->bareRows();
    std::vector<std::pair<std::vector<oid>, Value>> vars;
    for (oid i = 1; i <= 6; ++i) {
        // A temporary Entry lets value() produce the six test objects. Its objectLen of 10 is the
        // length of upsOid({ 7, i }).
        Entry e { upsOid({ 7, i, 0 }), 10, TestId + static_cast<int>(i) - 1, 0 };
        vars.emplace_back(trapName(upsOid({ 7, i }), standard, 0), value(e));
    }
    sendTrap(kTrapTestCompleted, OID_LENGTH(kTrapTestCompleted), vars);
}
