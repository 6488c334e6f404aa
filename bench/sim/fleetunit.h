#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// One simulated UPS: the quantities its SNMP agent and its Modbus/TCP
// interface both report, plus its alarm table, test and shutdown state.
class FleetUnit
{
public:
    enum class Mode
    {
        Normal,
        Silent,
        Refuse
    };

    struct Line
    {
        int voltage = 0; // V
        int current = 0; // 0.1 A
        int frequency = 0; // 0.1 Hz
        int power = 0; // W
        int load = 0; // percent
    };

    struct Alarm
    {
        int id = 0; // alarm table row
        int wellKnown = 0; // N of 1.3.6.1.2.1.33.1.6.3.N
        uint32_t time = 0; // sysUpTime (centiseconds) when added
    };

    // A change the fleet must act on (traps, logging).
    struct Notice
    {
        enum Kind
        {
            AlarmAdded,
            AlarmRemoved,
            OnBattery,
            TestCompleted
        } kind;
        Alarm alarm;
    };

    FleetUnit(int index, const std::string &ip, bool threePhase, bool bareRows, uint32_t seed);

    // Centiseconds since the fleet started (the agents' sysUpTime).
    static uint32_t clock();
    static void resetClock();
    // Counts every change of the alarm table.
    unsigned alarmVersion() const { return m_alarmVersion; }

    int index() const { return m_index; }
    const std::string &ip() const { return m_ip; }
    bool threePhase() const { return m_threePhase; }
    bool bareRows() const { return m_bareRows; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }

    // Alarms by well-known number 1..24; return false when nothing changed.
    bool addAlarm(int wellKnown, uint32_t now);
    bool clearAlarm(int wellKnown);
    void clearAllAlarms();
    bool hasAlarm(int wellKnown) const;
    const std::vector<Alarm> &alarms() const { return m_alarms; }

    // Status bit n of the Modbus discrete inputs (0..47).
    bool statusBit(int n) const;
    bool setStatusBit(int n, bool on, uint32_t now);

    // Commands: the Modbus holding-register codes 1..8 with their value.
    void command(int code, int value, uint32_t now);
    int holdingRegister(int code) const;
    // upsTestId SET with the last sub-identifier of 1.3.6.1.2.1.33.1.7.7.N.
    void startTest(int testType, uint32_t now);
    void setShutdownAfterDelay(int seconds, uint32_t now);
    void setStartupAfterDelay(int seconds);

    // One second of simulated time; `drift` varies the readings a little.
    void tick(uint32_t now, bool drift);
    std::vector<Notice> takeNotices();

    // Named fields that a script may set ("charge", "temperature", ...).
    bool setField(const std::string &name, const std::string &value);

    // Modbus register images.
    uint16_t readingRegister(int slot) const; // 0x0101 + slot, slot 0..72
    std::vector<uint8_t> identityBytes() const; // 0x0201..0x02C0, 384 bytes

    // Identity: 0 manufacturer, 1 model, 2 UPS software, 3 attached devices,
    // 4 agent software, 5 system name, 6 location.
    std::string ident[7];

    int batteryStatus = 2;
    int secondsOnBattery = 0;
    int minutesRemaining = 0;
    int charge = 100;
    int batteryVoltage = 0; // 0.1 V
    int batteryCurrent = 0; // 0.1 A, signed
    int batteryTemperature = 0; // degrees C, signed
    uint32_t inputLineBads = 0;
    int inputLines = 1;
    Line input[3];
    int outputSource = 3;
    int outputFrequency = 500;
    int outputLines = 1;
    Line output[3];
    int bypassFrequency = 500;
    int bypassLines = 1;
    Line bypass[3];
    // upsConfig 1..10: input V, input 0.1 Hz, output V, output 0.1 Hz, VA, W,
    // low-battery minutes, audible (1 disabled 2 enabled 3 muted), low V, high V.
    int config[10] = {};
    int extraRegisters[5] = {};

    // upsTest group.
    std::vector<unsigned long> testId; // OID, starts as 0.0
    int testSpinLock = 1;
    int testSummary = 6; // noTestsInitiated
    std::string testDetail;
    uint32_t testStart = 0;
    int testElapsed = 0;
    // upsControl group.
    int shutdownType = 1;
    int shutdownAfterDelay = -1;
    int startupAfterDelay = -1;
    int rebootWithDuration = -1;
    int autoRestart = 1;

private:
    void applySupply();
    void finishTest(int summary, const char *detail);

    int m_index;
    std::string m_ip;
    bool m_threePhase;
    bool m_bareRows;
    Mode m_mode = Mode::Normal;
    std::mt19937 m_rng;
    std::vector<Alarm> m_alarms;
    int m_nextAlarmId = 1;
    uint8_t m_rawBits[6] = {}; // bits 24..47
    int m_testRemaining = 0;
    int m_holding[9] = {};
    std::vector<Notice> m_notices;
    int m_onBatteryTrapIn = 0;
    unsigned m_alarmVersion = 0;
    unsigned m_pinned = 0; // battery fields set by a script, not derived
    Line m_baseInput, m_baseOutput;
};
