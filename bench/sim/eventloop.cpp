/*
 * Wraps one epoll instance and a map from descriptor to callback. add, modify and remove keep the
 * epoll set and the map in step, and runOnce waits for readiness and calls the callback registered
 * for each ready descriptor.
 */
#include "eventloop.h"

#include <cerrno>

#include <sys/epoll.h>
#include <unistd.h>

EventLoop::EventLoop()
    : m_epoll(epoll_create1(EPOLL_CLOEXEC))
{
}

EventLoop::~EventLoop()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool EventLoop::add(int fd, uint32_t events, Handler handler)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    m_handlers[fd] = std::move(handler);
    return true;
}

void EventLoop::modify(int fd, uint32_t events)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::remove(int fd)
{
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_handlers.erase(fd);
}

void EventLoop::runOnce(int timeoutMs)
{
    epoll_event events[256];
    int n = epoll_wait(m_epoll, events, 256, timeoutMs);
    for (int i = 0; i < n; ++i) {
        // A handler may have removed this or another descriptor meanwhile.
        auto it = m_handlers.find(events[i].data.fd);
        if (it == m_handlers.end())
            continue;
        // Copies the handler so it survives being erased from the map by its own call, as when a
        // handler removes its own descriptor.
        Handler h = it->second;
        h(events[i].events);
    }
}
