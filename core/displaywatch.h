#pragma once

#include <thread>

// The display going away (its X server ended, the connection broke) is a
// stop like a signal's (StopThread), never an exit() under running workers.
// Qt's xcb layer says "The X11 connection broke" and calls exit() from the
// GUI thread; three ways catch the loss first, whichever comes first: a
// thread of its own that wakes when the server closes the connection, a
// message handler that holds the GUI thread at Qt's warning of a broken
// connection, and an exit guard for any other exit() while it is broken.
// Made after the application and gone before it (the connection is the
// application's); it does nothing on a platform other than xcb.
class DisplayWatch
{
public:
    DisplayWatch();
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch &) = delete;
    DisplayWatch &operator=(const DisplayWatch &) = delete;

    // Puts the exit guard before everything made since: exit() runs what
    // was registered last first, so static objects first used after the
    // guard's registration are destroyed before it runs.
    static void guardExit();

private:
    std::thread m_thread;
    bool m_handler = false;
    int m_wake[2] = { -1, -1 };
};
