/*
 * Simulates one UPS whose state is the alarm list plus a few countdowns, with every reading
 * derived from that state. Alarms, commands, test and shutdown timers, and script field writes all
 * change the state, then call applySupply to recompute the input, output and bypass lines and the
 * battery figures. tick advances the countdowns by one second and re-derives the readings. Changes
 * a listener must hear about are queued as notices and drained by takeNotices. readingRegister,
 * statusBit and identityBytes turn the state into Modbus register images; clock supplies the
 * shared sysUpTime in centiseconds.
 */
#include "fleetunit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Shared by every unit, so all agents report the same uptime; resetClock moves it.
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

// Well-known alarm N of the UPS-MIB for status bit b (0..23), and back.
int alarmForBit(int bit)
{
    if (bit == 0)
        return 20;
    if (bit <= 19)
        return bit;
    return bit + 1;
}

// Keeps the low 16 bits, so a negative value such as -112 becomes 0xFF90 in two's complement.
uint16_t word(int v)
{
    return static_cast<uint16_t>(v & 0xFFFF);
}

const int kAlarmOnBattery = 2;
const int kAlarmOnBypass = 9;
const int kAlarmOutputOff = 14;
const int kAlarmShutdownPending = 22;
const int kAlarmTestInProgress = 24;

} // namespace

// Mixing the index into the seed gives each unit its own ratings under one fleet seed. The order
// of the m_rng() draws below (rating, firmware minor, temperature, input voltage, frequency, load)
// fixes every unit's values for a given seed, so inserting a draw shifts all later ones.
FleetUnit::FleetUnit(int index, const std::string &ip, bool threePhase, bool bareRows, uint32_t seed)
    : m_index(index)
    , m_ip(ip)
    , m_threePhase(threePhase)
    , m_bareRows(bareRows)
    , m_rng(seed * 7919u + static_cast<uint32_t>(index))
{
    static const int singleVa[] = { 1000, 2000, 3000, 6000, 10000 };
    static const int threeVa[] = { 10000, 20000, 40000, 60000, 80000 };
    int rating = static_cast<int>(m_rng() % 5);
    int va = threePhase ? threeVa[rating] : singleVa[rating];
    char text[80];

    ident[0] = "Bench Power Systems";
    // Example: a single-phase 3000 VA unit becomes model "BP1-3K".
    std::snprintf(text, sizeof text, "%s-%dK", threePhase ? "BP3" : "BP1", va / 1000);
    ident[1] = text;
    std::snprintf(text, sizeof text, "FW %d.%02u", 2 + index % 3, static_cast<unsigned>(m_rng() % 100));
    ident[2] = text;
    // Forty units per rack letter: unit 41 gets "Rack B1 servers", and letters wrap after Z.
    std::snprintf(text, sizeof text, "Rack %c%d servers", 'A' + (index - 1) / 40 % 26, (index - 1) % 40 + 1);
    ident[3] = text;
    ident[4] = "upsfleet agent 1.0";
    std::snprintf(text, sizeof text, "UPS-%04d", index);
    ident[5] = text;
    // Twenty units per row: units 1..20 are row 1.
    std::snprintf(text, sizeof text, "Bench room, row %d", (index - 1) / 20 + 1);
    ident[6] = text;

    // Three-phase units report three lines on every side, the others one.
    inputLines = outputLines = bypassLines = threePhase ? 3 : 1;
    // Nominal 230 V and 50.0 Hz in and out, real power at 90% of VA, 5 low-battery minutes,
    // audible enabled (2), and a 176..276 V input window.
    config[0] = 230;
    config[1] = 500;
    config[2] = 230;
    config[3] = 500;
    config[4] = va;
    config[5] = va * 9 / 10;
    config[6] = 5;
    config[7] = 2;
    config[8] = 176;
    config[9] = 276;
    for (int i = 0; i < 5; ++i)
        extraRegisters[i] = 0;

    // Values are in 0.1 V: units up to 2000 VA get 48.0 V and up to 3000 VA get 96.0 V. Larger
    // ones get 432.0 V if three-phase, otherwise 240.0 V. Every three-phase rating is at least
    // 10000 VA, so three-phase units always fall in the last case.
    batteryVoltage = va <= 2000 ? 480 : va <= 3000 ? 960 : threePhase ? 4320 : 2400;
    batteryTemperature = 22 + static_cast<int>(m_rng() % 8);
    m_baseInput.voltage = 225 + static_cast<int>(m_rng() % 11);
    m_baseInput.frequency = 499 + static_cast<int>(m_rng() % 3);
    m_baseOutput.voltage = 230;
    m_baseOutput.load = 20 + static_cast<int>(m_rng() % 51);
    testId = { 1, 3, 6, 1, 2, 1, 33, 1, 7, 7, 1 };
    // Fills the line readings before the unit is first read.
    applySupply();
}

uint32_t FleetUnit::clock()
{
    auto d = std::chrono::steady_clock::now() - g_start;
    // Milliseconds divided by 10, so each count is one centisecond.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 10);
}

void FleetUnit::resetClock()
{
    g_start = std::chrono::steady_clock::now();
}

// Rejects numbers outside 1..24 and duplicates, so at most one row exists per well-known alarm.
// Row ids keep increasing and are never reused after a clear.
bool FleetUnit::addAlarm(int wellKnown, uint32_t now)
{
    if (wellKnown < 1 || wellKnown > 24 || hasAlarm(wellKnown))
        return false;
    Alarm alarm;
    alarm.id = m_nextAlarmId++;
    alarm.wellKnown = wellKnown;
    alarm.time = now;
    m_alarms.push_back(alarm);
    ++m_alarmVersion;
    // The alarm table announces every insertion but on-battery and test in progress.
    if (wellKnown != kAlarmOnBattery && wellKnown != kAlarmTestInProgress)
        m_notices.push_back({ Notice::AlarmAdded, alarm });
    // Each transfer to battery counts as one bad input event.
    if (wellKnown == kAlarmOnBattery) {
        ++inputLineBads;
        m_onBatteryTrapIn = 0;
    }
    applySupply();
    // The on-battery notice is queued after applySupply so that readings taken while handling it
    // already show the unit on battery. The repeat notice from tick then waits another 60 ticks.
    if (wellKnown == kAlarmOnBattery) {
        m_notices.push_back({ Notice::OnBattery, alarm });
        m_onBatteryTrapIn = 60;
    }
    return true;
}

bool FleetUnit::clearAlarm(int wellKnown)
{
    auto it = std::find_if(m_alarms.begin(), m_alarms.end(),
                           [wellKnown](const Alarm &a) { return a.wellKnown == wellKnown; });
    if (it == m_alarms.end())
        return false;
    Alarm alarm = *it;
    m_alarms.erase(it);
    ++m_alarmVersion;
    // Removing test in progress queues no removed notice; finishTest reports the test end instead.
    if (wellKnown != kAlarmTestInProgress)
        m_notices.push_back({ Notice::AlarmRemoved, alarm });
    applySupply();
    return true;
}

// Each clearAlarm call erases the front row, so the loop ends. Every row except test in progress
// queues a removed notice.
void FleetUnit::clearAllAlarms()
{
    while (!m_alarms.empty())
        clearAlarm(m_alarms.front().wellKnown);
}

bool FleetUnit::hasAlarm(int wellKnown) const
{
    return std::any_of(m_alarms.begin(), m_alarms.end(),
                       [wellKnown](const Alarm &a) { return a.wellKnown == wellKnown; });
}

bool FleetUnit::statusBit(int n) const
{
    if (n < 0 || n > 47)
        return false;
    if (n < 24)
        return hasAlarm(alarmForBit(n));
    return (m_rawBits[n / 8] >> (n % 8)) & 1;
}

// For alarm bits the result is that of addAlarm or clearAlarm. For raw bits it is true only when
// the bit actually changed.
bool FleetUnit::setStatusBit(int n, bool on, uint32_t now)
{
    if (n < 0 || n > 47)
        return false;
    if (n < 24)
        return on ? addAlarm(alarmForBit(n), now) : clearAlarm(alarmForBit(n));
    uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
    bool was = m_rawBits[n / 8] & mask;
    if (on)
        m_rawBits[n / 8] |= mask;
    else
        m_rawBits[n / 8] &= static_cast<uint8_t>(~mask);
    return was != on;
}

// Codes 1..8 are remembered so function 3 reads return the last value written; code 3 is only
// stored. Code 4 aborts a running test. Code 5 cancels a pending shutdown and turns the output
// back on. Code 7 takes seconds, code 8 takes minutes, and code 6 takes test minutes.
void FleetUnit::command(int code, int value, uint32_t now)
{
    if (code >= 1 && code <= 8)
        m_holding[code] = value & 0xFFFF;
    switch (code) {
    case 1:
        startTest(4, now);
        break;
    case 2:
        startTest(5, now);
        break;
    case 4:
        startTest(2, now);
        break;
    case 5:
        setShutdownAfterDelay(-1, now);
        clearAlarm(kAlarmOutputOff);
        break;
    case 6:
        startTest(3, now);
        // Replaces the default 10-second duration set by startTest; a value of 0 still yields a
        // 1-second test.
        m_testRemaining = std::max(1, (value & 0xFFFF) * 60);
        break;
    case 7:
        setShutdownAfterDelay(value & 0xFFFF, now);
        break;
    case 8:
        setStartupAfterDelay((value & 0xFFFF) * 60);
        break;
    default:
        break;
    }
}

int FleetUnit::holdingRegister(int code) const
{
    return code >= 1 && code <= 8 ? m_holding[code] : 0;
}

// Type 2 aborts only a running test, with summary 4. Type 1 changes only testId. Any other type
// restarts the countdown, even if a test is running: 30 seconds for type 5 and 10 otherwise. The
// test-in-progress alarm queues no added notice.
void FleetUnit::startTest(int testType, uint32_t now)
{
    testId = { 1, 3, 6, 1, 2, 1, 33, 1, 7, 7, static_cast<unsigned long>(testType) };
    if (testType == 2) { // abort
        if (m_testRemaining > 0)
            finishTest(4, "Test aborted");
        return;
    }
    if (testType == 1) // no test
        return;
    ++testSpinLock;
    testSummary = 5;
    testDetail = "Test in progress";
    testStart = now;
    testElapsed = 0;
    m_testRemaining = testType == 5 ? 30 : 10;
    addAlarm(kAlarmTestInProgress, now);
}

void FleetUnit::finishTest(int summary, const char *detail)
{
    m_testRemaining = 0;
    testSummary = summary;
    testDetail = detail;
    clearAlarm(kAlarmTestInProgress);
    m_notices.push_back({ Notice::TestCompleted, Alarm() });
}

// Any negative value cancels; otherwise the pending-shutdown alarm is raised, and tick counts the
// delay down.
void FleetUnit::setShutdownAfterDelay(int seconds, uint32_t now)
{
    shutdownAfterDelay = seconds < 0 ? -1 : seconds;
    if (shutdownAfterDelay < 0)
        clearAlarm(kAlarmShutdownPending);
    else
        addAlarm(kAlarmShutdownPending, now);
}

void FleetUnit::setStartupAfterDelay(int seconds)
{
    startupAfterDelay = seconds < 0 ? -1 : seconds;
}

// Meant to run once per simulated second. It advances the test and both delay countdowns first, so
// an expired shutdown turns the output off before applySupply runs.
void FleetUnit::tick(uint32_t now, bool drift)
{
    if (m_testRemaining > 0) {
        ++testElapsed;
        if (--m_testRemaining == 0)
            finishTest(1, "Test passed");
    }
    // When the delay expires, the pending alarm becomes output off, and the output stays off until
    // command 5 or a startup delay clears it.
    if (shutdownAfterDelay > 0 && --shutdownAfterDelay == 0) {
        shutdownAfterDelay = -1;
        clearAlarm(kAlarmShutdownPending);
        addAlarm(kAlarmOutputOff, now);
    }
    if (startupAfterDelay > 0 && --startupAfterDelay == 0) {
        startupAfterDelay = -1;
        clearAlarm(kAlarmOutputOff);
    }
    // On battery, every 60 seconds costs 2% charge and one minute of runtime. The OnBattery notice
    // repeats every 60 ticks with an empty alarm.
    if (hasAlarm(kAlarmOnBattery)) {
        ++secondsOnBattery;
        if (secondsOnBattery % 60 == 0) {
            charge = std::max(0, charge - 2);
            minutesRemaining = std::max(0, minutesRemaining - 1);
        }
        if (--m_onBatteryTrapIn <= 0) {
            m_notices.push_back({ Notice::OnBattery, Alarm() });
            m_onBatteryTrapIn = 60;
        }
    } else if (charge < 100 && now / 100 % 30 == 0) {
        ++charge;
    }
    // Each drift step moves by -1, 0 or +1, clamped to 215..245 V, 49.8..50.2 Hz and 5..95% load.
    if (drift) {
        std::uniform_int_distribution<int> step(-1, 1);
        m_baseInput.voltage = std::clamp(m_baseInput.voltage + step(m_rng), 215, 245);
        m_baseInput.frequency = std::clamp(m_baseInput.frequency + step(m_rng), 498, 502);
        m_baseOutput.load = std::clamp(m_baseOutput.load + step(m_rng), 5, 95);
    }
    applySupply();
}

// Swapping hands over the queue and leaves it empty, so each notice is returned once.
std::vector<FleetUnit::Notice> FleetUnit::takeNotices()
{
    std::vector<Notice> out;
    out.swap(m_notices);
    return out;
}

// Output source is 2 when the output is off, otherwise 5 on battery, 4 on bypass, and 3 normal.
// Example for a 3000 VA unit (2700 W) at 40% load on one line: power 2700*40/100 = 1080 W, and
// current 1200*10/230 = 52 (5.2 A).
void FleetUnit::applySupply()
{
    bool off = hasAlarm(kAlarmOutputOff);
    bool onBattery = hasAlarm(kAlarmOnBattery);
    bool onBypass = hasAlarm(kAlarmOnBypass);
    outputSource = off ? 2 : onBattery ? 5 : onBypass ? 4 : 3;

    const int lines = outputLines;
    const int va = config[4];
    const int watts = config[5];
    int totalPower = 0;
    for (int i = 0; i < 3; ++i) {
        Line &o = output[i];
        o = Line();
        if (i >= lines || off)
            continue;
        o.voltage = m_baseOutput.voltage;
        o.load = std::clamp(m_baseOutput.load + (i == 1 ? 2 : i == 2 ? -3 : 0), 0, 150);
        o.power = watts / lines * o.load / 100;
        o.current = va / lines * o.load / 100 * 10 / o.voltage;
        o.frequency = onBattery ? 500 : m_baseInput.frequency;
        totalPower += o.power;
    }
    outputFrequency = off ? 0 : onBattery ? 500 : m_baseInput.frequency;
    // Bits of m_pinned keep script-set values instead of recomputing them. Runtime is 400/load*10
    // minutes with a floor of 5: 40% gives 100 and 90% gives 40. Runtime is frozen on battery,
    // where tick lowers it.
    if (!(m_pinned & 1))
        minutesRemaining
            = onBattery ? minutesRemaining : std::max(5, 400 / std::max(1, m_baseOutput.load) * 10);
    if (!onBattery && !(m_pinned & 2))
        secondsOnBattery = 0;
    if (!(m_pinned & 4))
        batteryStatus = charge <= 10 ? 4 : charge <= 30 ? 3 : 2;
    if (!(m_pinned & 8))
        batteryCurrent = onBattery ? -(totalPower * 100 / std::max(1, batteryVoltage)) : charge < 100 ? 5 : 0;

    for (int i = 0; i < 3; ++i) {
        Line &in = input[i];
        in = Line();
        // Input lines read all zero while on battery.
        if (i >= inputLines || onBattery)
            continue;
        in.voltage = m_baseInput.voltage + (i == 1 ? 1 : i == 2 ? -1 : 0);
        in.frequency = m_baseInput.frequency;
        // Off bypass, input power is output power scaled by 100/95. A unit below full charge adds
        // 50 W per line. Example: 1080 W gives 1136 + 50 = 1186 W, and 1186*10/230 = 51 (5.1 A).
        in.power = (onBypass ? totalPower : totalPower * 100 / 95) / inputLines + (charge < 100 ? 50 : 0);
        in.current = in.power * 10 / std::max(1, in.voltage);
    }
    bypassFrequency = m_baseInput.frequency;
    for (int i = 0; i < 3; ++i) {
        Line &b = bypass[i];
        b = Line();
        if (i >= bypassLines)
            continue;
        b.voltage = m_baseInput.voltage + (i == 1 ? 1 : i == 2 ? -1 : 0);
        // Bypass lines always show a voltage, but carry power and current only while the output
        // runs on bypass.
        if (onBypass && !off) {
            b.power = output[i].power;
            b.current = output[i].current;
        }
    }
}

// A value counts as a number only if strtol consumes all of a non-empty string. A numeric field
// given a non-number falls through and returns false. Identity fields accept any text.
bool FleetUnit::setField(const std::string &name, const std::string &value)
{
    char *end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    bool number = end && *end == '\0' && !value.empty();
    struct Field
    {
        const char *name;
        int *target;
    };
    const Field fields[] = {
        { "battery-status", &batteryStatus },
        { "seconds-on-battery", &secondsOnBattery },
        { "minutes-remaining", &minutesRemaining },
        { "charge", &charge },
        { "battery-voltage", &batteryVoltage },
        { "battery-current", &batteryCurrent },
        { "temperature", &batteryTemperature },
        { "input-voltage", &m_baseInput.voltage },
        { "input-frequency", &m_baseInput.frequency },
        { "output-voltage", &m_baseOutput.voltage },
        { "load", &m_baseOutput.load },
        { "audible", &config[7] },
    };
    for (const Field &f : fields) {
        if (name == f.name && number) {
            *f.target = static_cast<int>(v);
            // Pinned fields keep their script value, because applySupply would otherwise overwrite
            // them on the next tick.
            if (name == "minutes-remaining")
                m_pinned |= 1;
            else if (name == "seconds-on-battery")
                m_pinned |= 2;
            else if (name == "battery-status")
                m_pinned |= 4;
            else if (name == "battery-current")
                m_pinned |= 8;
            // Derived quantities follow, except the battery fields set directly.
            if (name == "input-voltage" || name == "input-frequency" || name == "output-voltage"
                || name == "load" || name == "charge")
                applySupply();
            return true;
        }
    }
    static const char *const identNames[] = { "manufacturer",   "model",       "ups-software", "attached",
                                              "agent-software", "system-name", "location" };
    for (int i = 0; i < 7; ++i) {
        if (name == identNames[i]) {
            ident[i] = value;
            return true;
        }
    }
    return false;
}

uint16_t FleetUnit::readingRegister(int slot) const
{
    auto lineValue = [](const Line *lines, int count, int i, int Line::*field) {
        return i < count ? lines[i].*field : 0;
    };
    if (slot < 0 || slot > 72)
        return 0;
    switch (slot) {
    case 0:
        return word(batteryStatus);
    case 1:
        return word(secondsOnBattery);
    case 2:
        return word(minutesRemaining);
    case 3:
        return word(charge);
    case 4:
        return word(batteryVoltage);
    case 5:
        return word(batteryCurrent);
    case 6:
        return word(batteryTemperature);
    case 7:
        return word(static_cast<int>(inputLineBads));
    case 8:
        return word(inputLines);
    case 24:
        return word(outputSource);
    case 25:
        return word(outputFrequency);
    case 26:
        return word(outputLines);
    case 42:
        return word(bypassFrequency);
    case 43:
        return word(bypassLines);
    case 56:
        return word(config[0]);
    case 57:
        return word(config[1]);
    case 58:
        return word(config[2]);
    case 59:
        return word(config[3]);
    case 60:
        return word(config[5] >> 16);
    case 61:
        return word(config[5]);
    case 62:
        return word(config[4] >> 16);
    case 63:
        return word(config[4]);
    case 64:
        return word(config[6]);
    case 65:
        // Reports 1 only for audible enabled (2); disabled and muted both read 0.
        return config[7] == 2 ? 1 : 0;
    case 66:
        return word(config[8]);
    case 67:
        return word(config[9]);
    default:
        break;
    }
    // Slots 68..72 map to extraRegisters[0..4].
    if (slot >= 68)
        return word(extraRegisters[slot - 68]);
    if (slot >= 9 && slot <= 17) {
        static int Line::*const f[] = { &Line::voltage, &Line::current, &Line::frequency };
        return word(lineValue(input, inputLines, (slot - 9) % 3, f[(slot - 9) / 3]));
    }
    if (slot >= 18 && slot <= 23) {
        int v = lineValue(input, inputLines, (slot - 18) / 2, &Line::power);
        return word(slot % 2 == 0 ? v >> 16 : v);
    }
    if (slot >= 27 && slot <= 32) {
        static int Line::*const f[] = { &Line::voltage, &Line::current };
        return word(lineValue(output, outputLines, (slot - 27) % 3, f[(slot - 27) / 3]));
    }
    if (slot >= 33 && slot <= 38) {
        int v = lineValue(output, outputLines, (slot - 33) / 2, &Line::power);
        return word(slot % 2 == 1 ? v >> 16 : v);
    }
    if (slot >= 39 && slot <= 41)
        return word(lineValue(output, outputLines, slot - 39, &Line::load));
    if (slot >= 44 && slot <= 49) {
        static int Line::*const f[] = { &Line::voltage, &Line::current };
        return word(lineValue(bypass, bypassLines, (slot - 44) % 3, f[(slot - 44) / 3]));
    }
    if (slot >= 50 && slot <= 55) {
        int v = lineValue(bypass, bypassLines, (slot - 50) / 2, &Line::power);
        return word(slot % 2 == 0 ? v >> 16 : v);
    }
    return 0;
}

// The seven identity strings are truncated or zero-padded to fixed widths totalling 384 bytes. Two
// bytes make each of the 192 registers, first character in the high byte.
std::vector<uint8_t> FleetUnit::identityBytes() const
{
    // Byte ranges of 0x0201..0x02C0: manufacturer 32, model 64, UPS software 64,
    // attached devices 64, agent software 64, system name 64, location 32.
    static const int order[] = { 0, 1, 2, 3, 4, 5, 6 };
    static const int sizes[] = { 32, 64, 64, 64, 64, 64, 32 };
    std::vector<uint8_t> out;
    out.reserve(384);
    for (int i = 0; i < 7; ++i) {
        const std::string &s = ident[order[i]];
        for (int k = 0; k < sizes[i]; ++k)
            out.push_back(k < static_cast<int>(s.size()) ? static_cast<uint8_t>(s[k]) : 0);
    }
    return out;
}
