#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

// The one seam for time: every delayed step of the AirPlay client and the controller (the
// connection's deadline, the table's pause after a click, the end of a stop, the pace of the
// position requests, the PIN panel's delay, the start's time limit) is scheduled here. The
// program uses real timers; tests may drive the clock.
class Scheduler
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Scheduler() = default;

    virtual Clock::time_point now() const = 0;

    // Runs `step` once `delay` has passed, on the main thread, unless `context` has gone by
    // then. A delay of 0 runs it after the current event.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> step) = 0;

    // The scheduler of the program: Qt's timers and the steady clock.
    static Scheduler& system();
};
