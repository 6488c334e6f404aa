#pragma once

#include <string>
#include <vector>

// Timed actions for the fleet, one per line:
//   [at TIME | every PERIOD [after TIME]] unit SEL ACTION...   or   [at TIME] stop
// TIME: 10, 10s, 500ms, 2m.  SEL: all, 5, 3-7, 1,4,9.
class FleetScript
{
public:
    struct Action
    {
        double at = 0; // seconds since start
        double every = 0; // 0: once
        bool allUnits = false;
        std::vector<int> units; // 1-based
        std::vector<std::string> words; // the action, e.g. {"alarm", "add", "2"}
        int line = 0;
    };

    // Parses one line; `now` is the time an untimed line takes.
    static bool parseLine(const std::string &text, double now, Action &action, bool &empty,
                          std::string &error);
    bool load(const std::string &path, std::string &error);
    void add(const Action &action);
    // Actions due at `now`, in order; repeating ones are rescheduled.
    std::vector<Action> takeDue(double now);
    bool empty() const { return m_actions.empty(); }

private:
    std::vector<Action> m_actions;
};
