#pragma once

#include <functional>

#include <QDeadlineTimer>

class QCoreApplication;

// The stop by a signal (SIGTERM, SIGINT, SIGHUP). The handler only wakes a
// thread of its own, which asks the GUI thread to end its loops, as Exit
// does. When the program has not ended kGuiGraceMs later (the GUI thread
// busy or caught in a loop it does not leave), the thread stops the worker
// threads itself, so that they keep what they hold (spools, journals), and
// ends the process with the exit code; within kStopBoundMs in any case.
// A lost display is taken the same way, except that the GUI thread is not
// asked: the thread stops the workers at once and ends the process with
// kDisplayLostExitCode. Before any of that, what the workers hold in memory
// goes to disk (the keepers), so that a worker that does not end in time
// loses nothing it had.
class StopThread
{
public:
    enum class Reason : char
    {
        Signal = 1,
        DisplayLost = 2
    };

    // Installs the handlers and starts the thread; first thing of main.
    static bool install();
    // The application whose loops a stop ends (null when it is gone).
    static void attach(QCoreApplication *app);
    // Asks the stop from any thread (async-signal-safe); the first one asked
    // is the one taken.
    static void ask(Reason reason);
    // Asks the stop and holds the calling thread until the process ends;
    // returns at once when the stop thread was never installed.
    static void stopHere(Reason reason);
    // Whether a stop was asked.
    static bool asked();
    // Exit code of a stop.
    static void setExitCode(int code);

    using WorkerStop = std::function<bool(QDeadlineTimer)>;
    // Runs start unless a stop was asked (false then); from then on a stop
    // that the GUI thread does not take in time runs stop.
    static bool startWorkers(const std::function<void()> &start, WorkerStop stop);
    // The workers are stopped and about to go: stop is not run any more
    // (waits while it runs).
    static void dropWorkers();

    using Keeper = std::function<void(QDeadlineTimer)>;
    // Work the stop thread runs first at a stop, with the stop's bound:
    // it writes what a worker holds in memory, also when the worker does
    // not answer. Returns its id.
    static int addKeeper(Keeper keep);
    // Waits while it runs.
    static void removeKeeper(int id);

    // Translates what the stop thread says (it translates nothing itself);
    // on the GUI thread, once the translator is in.
    static void prepareTexts();

    static constexpr int kGuiGraceMs = 500;
    static constexpr int kStopBoundMs = 900;
    static constexpr int kDisplayLostExitCode = 1;
};
