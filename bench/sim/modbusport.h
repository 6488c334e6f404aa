#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class EventLoop;
class FleetUnit;

// The Modbus/TCP interface of one simulated unit: a listener on the unit's
// own address and its client connections, framed by the MBAP length.
class ModbusPort
{
public:
    ModbusPort(FleetUnit *unit, EventLoop *loop, bool logWrites);
    ~ModbusPort();
    ModbusPort(const ModbusPort &) = delete;
    ModbusPort &operator=(const ModbusPort &) = delete;

    bool open(int port, std::string &error);
    void close();
    bool isOpen() const { return m_listener >= 0; }
    size_t connections() const { return m_connections.size(); }
    uint64_t requests() const { return m_requests; }

    // Answers one request PDU (function code and data); empty: no answer.
    static std::vector<uint8_t> answer(FleetUnit &unit, const uint8_t *pdu, size_t len, bool logWrites,
                                       double now);

private:
    struct Connection
    {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };

    void accept();
    void readable(int fd);
    void writable(int fd);
    void drop(int fd);
    void flush(int fd, Connection &c);

    FleetUnit *m_unit;
    EventLoop *m_loop;
    bool m_logWrites;
    int m_listener = -1;
    std::map<int, Connection> m_connections;
    uint64_t m_requests = 0;
};
