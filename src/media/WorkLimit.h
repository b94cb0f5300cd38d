#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// The clock that bounds media work; tests drive their own.
using MediaClock = std::function<std::chrono::steady_clock::time_point()>;

// When a piece of media work (a probe, one segment) must stop: its item was torn down, the
// work itself was called off, or its time ran out. FFmpeg's blocking calls ask it through
// their interrupt callback, our loops between packets and frames.
class WorkLimit
{
public:
    WorkLimit(MediaClock clock, std::chrono::steady_clock::duration allowed,
              const std::atomic<bool>* itemCancelled = nullptr,
              const std::atomic<bool>* workCancelled = nullptr);

    bool reached() const;
    // Why the work stopped, for a log line: "cancelled" or "took longer than N s".
    const char* reason() const;

    // For AVIOInterruptCB: `opaque` is a WorkLimit.
    static int interruptCallback(void* opaque);

private:
    MediaClock clock_;
    std::chrono::steady_clock::time_point deadline_;
    const std::atomic<bool>* itemCancelled_;
    const std::atomic<bool>* workCancelled_;
};
