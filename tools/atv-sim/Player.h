#pragma once

#include "Console.h"
#include "PlaybackClock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The receiver's player: opens a play's URL with libavformat on a thread of its own, as a
// media player does (ranged GETs over HTTP), takes the duration and reads the stream through,
// then waits for a seek to read on from there. Prints "PLAYING <url> <duration>" once the
// duration is known, "READ-THROUGH <url> <packets>" at the end of the stream, and
// "PLAY-ERROR <url> <error>" when opening or reading fails.
//
// With strict formats it plays only what an Apple TV plays (StrictFormats.h), judged by
// ffprobe: a file is probed before it is read; an HLS stream is played as a player plays it,
// master playlist, media playlists, then each segment in order from the one that holds the
// position, each probed and judged ("SEGMENT <url> <index> <start> <end>"), no further ahead
// of the position than lookAheadTargets target durations; a seek goes on from the segment
// that holds it. "PLAY-ERROR <url> refused: <reason>" for anything refused.
class Player
{
public:
    Player(double speed, bool strictFormats, Console& console);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Replaces whatever plays. `startFraction` is the start as a fraction of the duration.
    void play(const std::string& url, double startFraction);
    void stop();
    // 0 pauses; any other rate resumes.
    void setRate(double rate);
    void seek(double seconds);

    struct Progress
    {
        bool loading; // a play waits for its duration
        bool started; // the duration of what plays is known
        bool running; // not paused
        double duration;
        double position;
    };
    Progress progress() const;

    static constexpr double lookAheadTargets = 2;

private:
    void read(const std::string& url, double startFraction);
    bool admitsFile(const std::string& url, double startFraction);
    void playHls(const std::string& url, const std::string& playlist, double startFraction);
    bool waitUntilDue(double start, double lookAhead);
    std::optional<double> takeSeek(const std::string& url);
    void fail(const std::string& url, const std::string& error);
    void halt();
    static int interrupted(void* player);

    Console& console_;
    double speed_;
    bool strict_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    PlaybackClock clock_;
    std::optional<double> readerSeek_;
    bool loading_ = false; // from a play until its duration is known or it fails
    std::atomic<bool> abort_{false};
    std::thread reader_;
};
