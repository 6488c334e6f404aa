#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

// One epoll set for every socket of the fleet; callbacks by descriptor.
class EventLoop
{
public:
    using Handler = std::function<void(uint32_t events)>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    bool add(int fd, uint32_t events, Handler handler);
    void modify(int fd, uint32_t events);
    void remove(int fd);
    // Waits at most timeoutMs and runs the handlers of ready descriptors.
    void runOnce(int timeoutMs);
    size_t size() const { return m_handlers.size(); }

private:
    int m_epoll;
    std::unordered_map<int, Handler> m_handlers;
};
