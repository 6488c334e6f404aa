#pragma once

#include <memory>
#include <string>
#include <vector>

#include "eventloop.h"
#include "fleetscript.h"
#include "snmpagent.h"

class FleetUnit;
class ModbusPort;

// The whole simulated fleet: options, units, their agents and ports, the
// script, and the single event loop that serves them all.
class Fleet
{
public:
    struct Options
    {
        int units = 1;
        std::string base = "127.0.1.1";
        int snmpPort = 0;
        int modbusPort = 0;
        int threePhaseEvery = 0;
        int alarmEvery = 0;
        int bareEvery = 0;
        uint32_t seed = 1;
        double duration = 0;
        bool steady = false;
        bool control = false; // read script lines from stdin
        bool quiet = false;
        std::string script;
        std::string pidfile;
        SnmpAgent::Settings snmp;
    };

    explicit Fleet(const Options &options);
    ~Fleet();

    bool start(std::string &error);
    int run(); // returns the exit code
    static void requestStop();

private:
    struct Member;

    void second();
    void apply(const FleetScript::Action &action);
    bool applyTo(Member &m, const std::vector<std::string> &w);
    void handleNotices(Member &m);
    void setMode(Member &m, int mode);
    void readControl();
    double now() const;

    Options m_options;
    EventLoop m_loop;
    FleetScript m_script;
    std::vector<std::unique_ptr<Member>> m_members;
    netsnmp_large_fd_set m_scratch;
    bool m_scratchInit = false;
    std::string m_stateDir;
    std::string m_controlBuffer;
    bool m_stop = false;
    bool m_libraryUp = false;
};
