/*
 * Parses lines of an optional 'at T' or 'every T [after T]' prefix followed by 'stop' or 'unit
 * SEL' and action words into Actions, and holds them until due. load parses a file against time 0;
 * Fleet adds control lines parsed against the current time. takeDue returns due actions in time
 * order and requeues periodic ones.
 */
#include "fleetscript.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Accepts a non-negative number with no suffix or s, ms, m or min: '250ms' gives 0.25 and '1.5m'
// gives 90; other suffixes fail.
bool parseTime(const std::string &s, double &seconds)
{
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || v < 0)
        return false;
    std::string unit(end);
    if (unit.empty() || unit == "s")
        seconds = v;
    else if (unit == "ms")
        seconds = v / 1000.0;
    else if (unit == "m" || unit == "min")
        seconds = v * 60.0;
    else
        return false;
    return true;
}

bool parseNumber(const std::string &s, int &n)
{
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end || v < 1 || v > 1000000)
        return false;
    n = static_cast<int>(v);
    return true;
}

// 'all' sets allUnits alone; otherwise numbers and ranges expand in order, so '1-3,7' gives 1, 2,
// 3, 7, while '5-2' or an empty part fails.
bool parseSelection(const std::string &s, FleetScript::Action &a)
{
    if (s == "all") {
        a.allUnits = true;
        return true;
    }
    std::stringstream parts(s);
    std::string part;
    while (std::getline(parts, part, ',')) {
        size_t dash = part.find('-');
        int from = 0, to = 0;
        if (dash == std::string::npos) {
            if (!parseNumber(part, from))
                return false;
            to = from;
        } else if (!parseNumber(part.substr(0, dash), from) || !parseNumber(part.substr(dash + 1), to)
                   || to < from) {
            return false;
        }
        for (int u = from; u <= to; ++u)
            a.units.push_back(u);
    }
    return !a.units.empty();
}

} // namespace

bool FleetScript::parseLine(const std::string &text, double now, Action &a, bool &empty, std::string &error)
{
    // Text from '#' on is a comment.
    std::string line = text.substr(0, text.find('#'));
    std::stringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    empty = w.empty();
    if (empty)
        return true;
    size_t i = 0;
    a.at = now;
    if (w[0] == "at" || w[0] == "every") {
        double t = 0;
        if (w.size() < 2 || !parseTime(w[1], t)) {
            error = "bad time";
            return false;
        }
        i = 2;
        if (w[0] == "at") {
            a.at = now + t;
        } else {
            if (t <= 0) {
                error = "period must be above 0";
                return false;
            }
            a.every = t;
            // The first run is one period away unless 'after' sets the delay: 'every 10 after 2'
            // fires at now+2, then every 10 s.
            a.at = now + t;
            if (w.size() > 3 && w[2] == "after") {
                double after = 0;
                if (!parseTime(w[3], after)) {
                    error = "bad time after 'after'";
                    return false;
                }
                a.at = now + after;
                i = 4;
            }
        }
    }
    // Words after 'stop' are ignored.
    if (i < w.size() && w[i] == "stop") {
        a.words = { "stop" };
        return true;
    }
    if (i + 2 > w.size() || w[i] != "unit" || !parseSelection(w[i + 1], a)) {
        error = "expected 'unit SEL ACTION' or 'stop'";
        return false;
    }
    a.words.assign(w.begin() + static_cast<long>(i) + 2, w.end());
    if (a.words.empty()) {
        error = "missing action";
        return false;
    }
    return true;
}

bool FleetScript::load(const std::string &path, std::string &error)
{
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::string text;
    int number = 0;
    while (std::getline(file, text)) {
        ++number;
        Action a;
        bool empty = false;
        std::string why;
        if (!parseLine(text, 0, a, empty, why)) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        if (!empty) {
            // Only file lines carry a line number, which Fleet::apply prints on failure.
            a.line = number;
            add(a);
        }
    }
    return true;
}

void FleetScript::add(const Action &action)
{
    m_actions.push_back(action);
}

std::vector<FleetScript::Action> FleetScript::takeDue(double now)
{
    std::vector<Action> due;
    std::vector<Action> keep;
    for (Action &a : m_actions) {
        if (a.at <= now) {
            due.push_back(a);
            if (a.every > 0) {
                Action again = a;
                // Missed runs collapse into one: every 1 s, due at 2, taken at 4.5 runs once and
                // next at 5.
                while (again.at <= now)
                    again.at += a.every;
                keep.push_back(again);
            }
        } else {
            keep.push_back(a);
        }
    }
    m_actions.swap(keep);
    // Equal times keep script order.
    std::stable_sort(due.begin(), due.end(), [](const Action &x, const Action &y) { return x.at < y.at; });
    return due;
}
