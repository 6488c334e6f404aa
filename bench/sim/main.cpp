// upsfleet: a fleet of simulated UPS units on loopback addresses, answering
// SNMP (UPS-MIB) and/or Modbus/TCP, driven by a script.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fleet.h"

namespace {

// Prints the option summary to standard output.
void usage()
{
    std::puts(
        "usage: upsfleet [options]\n"
        "  --units N               number of units, 1..1000 (1)\n"
        "  --base A.B.C.D          address of unit 1 in 127.0.0.0/8 (127.0.1.1); x.x.x.0 and .255 are "
        "skipped\n"
        "  --snmp-port P           serve SNMP on UDP port P of every unit\n"
        "  --modbus-port P         serve Modbus/TCP on TCP port P of every unit\n"
        "  --community C           SNMPv1/v2c community (public)\n"
        "  --v3-user U             SNMPv3 USM user\n"
        "  --v3-auth MD5|SHA|SHA-256...  authentication protocol (SHA)\n"
        "  --v3-auth-pass X        authentication pass phrase (8 characters or more)\n"
        "  --v3-priv DES|AES...    privacy protocol (AES)\n"
        "  --v3-priv-pass X        privacy pass phrase (none: authNoPriv only)\n"
        "  --trap-port P           send SNMPv2c traps to this UDP port\n"
        "  --trap-host A           ... on this address (127.0.0.1)\n"
        "  --three-phase-every K   every K-th unit is three-phase (0: none)\n"
        "  --alarm-every K         every K-th unit starts with an alarm (0: none)\n"
        "  --bare-every K          every K-th unit serves bare table rows, the others \".0\" rows (0: none)\n"
        "  --seed S                seed of the unit ratings and drift (1)\n"
        "  --steady                readings do not drift\n"
        "  --script FILE           timed actions, see bench/README.md\n"
        "  --control               read actions from standard input too\n"
        "  --duration SECONDS      stop by itself after this time\n"
        "  --pidfile FILE          write the process id there\n"
        "  --quiet                 log no SETs, writes and traps");
}

// Accepts only text that strtol consumes completely, so "", "12x" and "x" are rejected. The long
// result is cast to int.
bool number(const char *text, int &out)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

// Exits with 0 after --help and with 2 for a bad command line. It exits with 1 if the fleet cannot
// start; otherwise it returns the result of run.
int main(int argc, char **argv)
{
    Fleet::Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        size_t eq = arg.find('=');
        // A "--name=value" argument is split at the first '='. Without '=', take uses the next
        // argument.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Consumes the option's value. It exits with 2 when the value is missing, and advances i
        // past a separate value.
        auto take = [&]() -> const char * {
            if (hasValue)
                return value.c_str();
            if (i + 1 >= argc) {
                std::fprintf(stderr, "upsfleet: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto integer = [&](int &target) {
            const char *v = take();
            if (!number(v, target)) {
                std::fprintf(stderr, "upsfleet: %s: not a number: %s\n", arg.c_str(), v);
                std::exit(2);
            }
        };
        // Read as int and then cast, so a negative seed wraps to a large unsigned value.
        int seed = 0;
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (arg == "--units") {
            integer(o.units);
        } else if (arg == "--base") {
            o.base = take();
        } else if (arg == "--snmp-port") {
            integer(o.snmpPort);
        } else if (arg == "--modbus-port") {
            integer(o.modbusPort);
        } else if (arg == "--community") {
            o.snmp.community = take();
        } else if (arg == "--v3-user") {
            o.snmp.v3User = take();
        } else if (arg == "--v3-auth") {
            o.snmp.v3AuthProtocol = take();
        } else if (arg == "--v3-auth-pass") {
            o.snmp.v3AuthPass = take();
        } else if (arg == "--v3-priv") {
            o.snmp.v3PrivProtocol = take();
        } else if (arg == "--v3-priv-pass") {
            o.snmp.v3PrivPass = take();
        } else if (arg == "--trap-port") {
            integer(o.snmp.trapPort);
        } else if (arg == "--trap-host") {
            o.snmp.trapHost = take();
        } else if (arg == "--three-phase-every") {
            integer(o.threePhaseEvery);
        } else if (arg == "--alarm-every") {
            integer(o.alarmEvery);
        } else if (arg == "--bare-every") {
            integer(o.bareEvery);
        } else if (arg == "--seed") {
            integer(seed);
            o.seed = static_cast<uint32_t>(seed);
        } else if (arg == "--steady") {
            o.steady = true;
        } else if (arg == "--script") {
            o.script = take();
        } else if (arg == "--control") {
            o.control = true;
        } else if (arg == "--duration") {
            // atof gives 0 for text it cannot convert.
            o.duration = std::atof(take());
        } else if (arg == "--pidfile") {
            o.pidfile = take();
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else {
            std::fprintf(stderr, "upsfleet: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    // Only enforced when an SNMPv3 user is given.
    if (!o.snmp.v3User.empty() && o.snmp.v3AuthPass.size() < 8) {
        std::fprintf(stderr, "upsfleet: --v3-auth-pass needs at least 8 characters\n");
        return 2;
    }
    // --quiet also turns off logging of SNMP SETs.
    o.snmp.logSets = !o.quiet;

    Fleet fleet(o);
    std::string error;
    if (!fleet.start(error)) {
        std::fprintf(stderr, "upsfleet: %s\n", error.c_str());
        return 1;
    }
    return fleet.run();
}
