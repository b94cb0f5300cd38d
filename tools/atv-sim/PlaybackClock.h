#pragma once

#include <chrono>
#include <optional>

// The position the receiver reports. Idle (0 / 0) until a play has told it the duration;
// then the position runs with the clock, `speed` times faster, from the start position, and
// stops at the duration, where it equals the duration exactly. Where the media arrives in
// pieces (HLS), it also stops where what has arrived ends, as a player waits for data.
class PlaybackClock
{
public:
    using Clock = std::chrono::steady_clock;

    explicit PlaybackClock(double speed) : speed_(speed) {}

    // Back to idle; also the state of a play whose duration is not known yet. A pause or seek
    // made then takes effect when the play starts.
    void reset();
    // The duration is known: the position starts at `start` (or at a seek made while loading).
    void start(double duration, double start, Clock::time_point now);

    void pause(Clock::time_point now);
    void resume(Clock::time_point now);
    // A seek drops what had arrived: the position waits at the seek until more arrives.
    void seek(double position, Clock::time_point now);
    // The media has arrived up to `end`; until this is called the whole media has.
    void bufferedTo(double end, Clock::time_point now);

    // A play's duration is known: something plays, paused or not.
    bool started() const { return started_; }
    // Not paused.
    bool running() const { return running_; }
    double duration() const { return duration_; }
    double position(Clock::time_point now) const;

private:
    double clamp(double position) const;

    double speed_;
    bool started_ = false;
    bool running_ = true;
    double duration_ = 0;
    double base_ = 0;
    std::optional<double> seekWhileLoading_;
    std::optional<double> buffered_;
    Clock::time_point since_;
};
